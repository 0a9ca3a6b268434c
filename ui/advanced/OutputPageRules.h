#pragma once
// The rules of the four output pages of the Advanced Options (Output, WAV,
// MP3, EXT), without a window: the lists' items and what each position
// stands for, which item a stored value selects, what a save stores, the
// title rule and the EXT page's defaults and extension check.
//
// The output settings have no variable: the pages read and write them in the
// settings store directly. Lists are mapped by position; a list without a
// selection keeps the stored value.
#include <cstdint>
#include <string>
#include <vector>

namespace velmarod {

// Kinds of destination, in the order of the Output page's list.
const std::vector<std::string>& OutputFormatItems();  // "WAV", "MP3", "EXT"

// The first item that begins with prefix, ignoring case; -1 when none does.
// An empty prefix selects the first item.
int SelectItemByPrefix(const std::vector<std::string>& items, const std::string& prefix);

// ---- Output page ---------------------------------------------------------------
// The position the stored "Output Format" selects (by prefix), or -1.
int OutputFormatSelection(const std::string& stored);
// "Output Format" for a list position; with no selection the stored value stays.
std::string OutputFormatToStore(int selected, const std::string& stored);
// The note below the list in graphical mode.
std::string OutputPageNote();

// ---- title rule of the WAV, MP3 and EXT pages ------------------------------------
// kind: "WAV", "MP3" or "EXT"; selected when the stored "Output Format" equals
// it exactly.
bool IsSelectedOutput(const std::string& kind, const std::string& storedFormat);
std::string OutputPageTitle(const std::string& kind, const std::string& storedFormat);
// The note under the WAV, MP3 and EXT pages in graphical mode.
std::string OutputTypePageNote();

// ---- WAV page ---------------------------------------------------------------------
inline constexpr int32_t kWavRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 192000};
std::vector<std::string> WavRateItems();          // "8000 Hz" ... "192000 Hz", translated
std::vector<std::string> ChannelItems();          // "Mono", "Stereo", translated
std::vector<std::string> WavSampleTypeItems();    // "16 bits", "24 bits", "32 bits", "Float32", "Float64"

// The stored WAV settings and what the page shows for them.
struct WavOutputSettings {
  int32_t sampleRate = 44100;
  int32_t channels = 2;
  int32_t bitDepth = 16;
  int32_t isFloat = 0;
  int32_t headerFormat = 1;  // 0 the 44-byte header, 1 the 46-byte header
  int32_t matchInput = 1;
};
WavOutputSettings ReadWavOutputSettings();
void WriteWavOutputSettings(const WavOutputSettings& settings);

struct WavPageState {
  int rate = 7;        // position in WavRateItems
  int channels = 1;    // 0 mono, 1 stereo
  int sampleType = 0;  // position in WavSampleTypeItems
  bool header44 = false;  // "Velmarod 2 header" ticked
  bool header46 = true;   // "Velmarod 3 header" ticked
  bool matchInput = true;
};
WavPageState WavPageFromSettings(const WavOutputSettings& stored);
// What a save stores: positions of -1 (no selection) keep the stored values.
WavOutputSettings WavSettingsFromPage(const WavPageState& page, const WavOutputSettings& stored);

// ---- MP3 page ---------------------------------------------------------------------
inline constexpr int32_t kMp3Rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
inline constexpr int32_t kMp3BitRates[] = {8, 16, 24, 32, 48, 56, 64, 96, 112, 128, 160, 192, 224, 256, 320};
std::vector<std::string> Mp3RateItems();     // "8000 Hz" ... "48000 Hz"
std::vector<std::string> Mp3BitRateItems();  // "8 kbps" ... "320 kbps"

struct Mp3OutputSettings {
  int32_t sampleRate = 44100;
  int32_t channels = 2;
  int32_t bitRate = 128;
};
Mp3OutputSettings ReadMp3OutputSettings();
void WriteMp3OutputSettings(const Mp3OutputSettings& settings);

struct Mp3PageState {
  int rate = -1;     // position in Mp3RateItems, -1 none
  int channels = 1;  // 0 mono, 1 stereo
  int bitRate = -1;  // position in Mp3BitRateItems, -1 none
};
// A stored value that no item begins with leaves that list's current position.
Mp3PageState Mp3PageFromSettings(const Mp3OutputSettings& stored, const Mp3PageState& current);
Mp3OutputSettings Mp3SettingsFromPage(const Mp3PageState& page, const Mp3OutputSettings& stored);

// ---- EXT page ---------------------------------------------------------------------
// The explanation above the Reset button.
std::string ExtPageExplanation();
// Writes the program's default command and extension to the store at once.
void ResetExternalOutputDefaults();
// An extension that holds a path separator would place the destination in
// another folder: it is refused.
bool IsAcceptableOutputExtension(const std::string& extension);
// Stores the command as typed and the extension when it is acceptable;
// false when the extension was refused (the stored one stays).
bool SaveExternalOutput(const std::string& command, const std::string& extension);
std::string RefusedExtensionMessage();

}  // namespace velmarod
