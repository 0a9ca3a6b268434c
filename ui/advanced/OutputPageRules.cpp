#include "ui/advanced/OutputPageRules.h"

#include <iterator>

#include "core/Paths.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// The stored sample types of the WAV page's list, in its order.
struct SampleTypeItem {
  // Untranslated text, passed through Translate by WavSampleTypeItems.
  const char* text;
  int32_t bitDepth;
  int32_t isFloat;
};
// A row's position is WavPageState::sampleType. WavSettingsFromPage reads the depth and float flag
// from the row, and WavPageFromSettings maps them back by explicit comparisons.
constexpr SampleTypeItem kWavSampleTypes[] = {
    {"16 bits", 16, 0}, {"24 bits", 24, 0}, {"32 bits", 32, 0}, {"Float32", 32, 1}, {"Float64", 64, 1},
};

// One item per value in table order, for example 44100 with " Hz" gives "44100 Hz". When translate
// is set, the whole joined text goes through Translate.
template <size_t N>
std::vector<std::string> NumberItems(const int32_t (&values)[N], const char* unit, bool translate) {
  std::vector<std::string> items;
  for (int32_t v : values) {
    const std::string text = std::to_string(v) + unit;
    items.push_back(translate ? Translate(text) : text);
  }
  return items;
}

// Position of the first equal value, -1 when the table lacks it.
template <size_t N>
int IndexOf(const int32_t (&values)[N], int32_t value) {
  for (size_t i = 0; i < N; ++i) {
    if (values[i] == value) return static_cast<int>(i);
  }
  return -1;
}

// Only the table's size is used. It rejects -1 (no selection) as well as positions past the end.
template <size_t N>
bool InRange(const int32_t (&)[N], int index) {
  return index >= 0 && index < static_cast<int>(N);
}

}  // namespace

const std::vector<std::string>& OutputFormatItems() {
  static const std::vector<std::string> items = {"WAV", "MP3", "EXT"};
  return items;
}

// compare takes the item's first wanted.size() characters, so an item shorter than the prefix
// never matches. The first match wins: stored bit rate 32 selects "32 kbps" (position 3) before
// "320 kbps", and stored 12 selects "128 kbps".
int SelectItemByPrefix(const std::vector<std::string>& items, const std::string& prefix) {
  const std::string wanted = LowerCase(prefix);
  for (size_t i = 0; i < items.size(); ++i) {
    if (LowerCase(items[i]).compare(0, wanted.size(), wanted) == 0) return static_cast<int>(i);
  }
  return -1;
}

int OutputFormatSelection(const std::string& stored) { return SelectItemByPrefix(OutputFormatItems(), stored); }

// Any position outside 0..2, such as -1, returns the stored text unchanged.
std::string OutputFormatToStore(int selected, const std::string& stored) {
  const auto& items = OutputFormatItems();
  if (selected < 0 || selected >= static_cast<int>(items.size())) return stored;
  return items[static_cast<size_t>(selected)];
}

std::string OutputPageNote() {
  return Translate(
      "To change settings for an output file type, please select it from the list on the left (below Output "
      "branch).");
}

// Exact and case-sensitive, unlike the case-ignoring prefix match of OutputFormatSelection.
bool IsSelectedOutput(const std::string& kind, const std::string& storedFormat) { return kind == storedFormat; }

// Any kind other than "WAV" or "MP3" gets the external converter title.
std::string OutputPageTitle(const std::string& kind, const std::string& storedFormat) {
  const bool selected = IsSelectedOutput(kind, storedFormat);
  if (kind == "WAV") {
    return Translate(selected ? "Output settings for WAV files (this is the selected output)"
                              : "Output settings for WAV files (this is NOT the selected output)");
  }
  if (kind == "MP3") {
    return Translate(selected ? "Output settings for MP3 files (this is the selected output)"
                              : "Output settings for MP3 files (this is NOT the selected output)");
  }
  return Translate(selected ? "External output converter settings (this is the selected output)"
                            : "External output converter settings (this is NOT the selected output)");
}

std::string OutputTypePageNote() {
  return Translate("To change the selected output file type, click Output on the left panel.");
}

// ---- WAV ---------------------------------------------------------------------------

std::vector<std::string> WavRateItems() { return NumberItems(kWavRates, " Hz", true); }

std::vector<std::string> ChannelItems() { return {Translate("Mono"), Translate("Stereo")}; }

std::vector<std::string> WavSampleTypeItems() {
  std::vector<std::string> items;
  for (const SampleTypeItem& item : kWavSampleTypes) items.push_back(Translate(item.text));
  return items;
}

// Each field comes from its own settings getter; nothing is checked against the page's tables
// here.
WavOutputSettings ReadWavOutputSettings() {
  WavOutputSettings s;
  s.sampleRate = GetOutputWavSampleRate();
  s.channels = GetOutputWavChannels();
  s.bitDepth = GetOutputWavBitDepth();
  s.headerFormat = GetOutputWavFormat();
  s.isFloat = GetOutputWavIsFloat();
  s.matchInput = GetOutputWavMatchInput();
  return s;
}

// All six keys are written on every save, including unchanged ones.
void WriteWavOutputSettings(const WavOutputSettings& s) {
  WriteProfileInt(kSettingsSection, "Output WAV Format", s.headerFormat);
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", s.matchInput);
  WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", s.sampleRate);
  WriteProfileInt(kSettingsSection, "Output WAV Channels", s.channels);
  WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", s.bitDepth);
  WriteProfileInt(kSettingsSection, "Output WAV Is Float", s.isFloat);
}

// A rate missing from kWavRates shows as 44100 Hz (position 7). Only channels 1 shows mono. Float
// with depth 64 gives 4 and any other float gives 3. Non-float 24 gives 1, 32 gives 2, and
// anything else, such as 8, gives 0 ("16 bits"). A header format other than 0 or 1 ticks neither
// box.
WavPageState WavPageFromSettings(const WavOutputSettings& stored) {
  WavPageState page;
  const int rate = IndexOf(kWavRates, stored.sampleRate);
  page.rate = rate >= 0 ? rate : IndexOf(kWavRates, 44100);
  page.channels = stored.channels == 1 ? 0 : 1;
  if (stored.isFloat != 0) {
    page.sampleType = stored.bitDepth == 64 ? 4 : 3;
  } else {
    page.sampleType = stored.bitDepth == 24 ? 1 : stored.bitDepth == 32 ? 2 : 0;
  }
  page.header44 = stored.headerFormat == 0;
  page.header46 = stored.headerFormat == 1;
  page.matchInput = stored.matchInput != 0;
  return page;
}

// Each field starts from stored. Unless header44 is ticked the format becomes 1, so neither box
// ticked saves the 46-byte header. For example, sampleType 3 stores depth 32 with isFloat 1.
WavOutputSettings WavSettingsFromPage(const WavPageState& page, const WavOutputSettings& stored) {
  WavOutputSettings s = stored;
  s.headerFormat = page.header44 ? 0 : 1;
  s.matchInput = page.matchInput ? 1 : 0;
  if (InRange(kWavRates, page.rate)) s.sampleRate = kWavRates[page.rate];
  if (page.channels == 0 || page.channels == 1) s.channels = page.channels == 0 ? 1 : 2;
  if (page.sampleType >= 0 && page.sampleType < static_cast<int>(std::size(kWavSampleTypes))) {
    s.bitDepth = kWavSampleTypes[page.sampleType].bitDepth;
    s.isFloat = kWavSampleTypes[page.sampleType].isFloat;
  }
  return s;
}

// ---- MP3 ---------------------------------------------------------------------------

// The MP3 lists keep the items they are made with, untranslated.
std::vector<std::string> Mp3RateItems() { return NumberItems(kMp3Rates, " Hz", false); }
std::vector<std::string> Mp3BitRateItems() { return NumberItems(kMp3BitRates, " kbps", false); }

Mp3OutputSettings ReadMp3OutputSettings() {
  Mp3OutputSettings s;
  s.sampleRate = GetOutputMp3SampleRate();
  s.channels = GetOutputMp3Channels();
  s.bitRate = GetOutputMp3BitRate();
  return s;
}

// The three keys are written at once, in the order shown.
void WriteMp3OutputSettings(const Mp3OutputSettings& s) {
  WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", s.sampleRate);
  WriteProfileInt(kSettingsSection, "Output MP3 Channels", s.channels);
  WriteProfileInt(kSettingsSection, "Output MP3 Bit Rate", s.bitRate);
}

// Starts from current, so a stored value that no item begins with leaves that list where it was.
// The stored number is turned into text and prefix-matched, for example 44100 gives "44100 Hz" at
// position 7.
Mp3PageState Mp3PageFromSettings(const Mp3OutputSettings& stored, const Mp3PageState& current) {
  Mp3PageState page = current;
  const int rate = SelectItemByPrefix(Mp3RateItems(), std::to_string(stored.sampleRate));
  if (rate >= 0) page.rate = rate;
  page.channels = stored.channels == 1 ? 0 : 1;
  const int bitRate = SelectItemByPrefix(Mp3BitRateItems(), std::to_string(stored.bitRate));
  if (bitRate >= 0) page.bitRate = bitRate;
  return page;
}

// Same rule as the WAV page: positions out of range keep the stored rate and bit rate, and only 0
// or 1 changes channels.
Mp3OutputSettings Mp3SettingsFromPage(const Mp3PageState& page, const Mp3OutputSettings& stored) {
  Mp3OutputSettings s = stored;
  if (InRange(kMp3Rates, page.rate)) s.sampleRate = kMp3Rates[page.rate];
  if (page.channels == 0 || page.channels == 1) s.channels = page.channels == 0 ? 1 : 2;
  if (InRange(kMp3BitRates, page.bitRate)) s.bitRate = kMp3BitRates[page.bitRate];
  return s;
}

// ---- EXT ---------------------------------------------------------------------------

std::string ExtPageExplanation() {
  return Translate(
      "Use this option to configure an external program to convert from WAV to the final format that you want. "
      "Leave \"%src\" (source file name) as is, as well as \"%dst\" (dst file name). Read program documentation "
      "for details and examples.");
}

// Writes to the store immediately, not at the page's save.
void ResetExternalOutputDefaults() {
  WriteProfileString(kSettingsSection, "Output External Command", kDefaultOutputExternalCommand);
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", kDefaultOutputExtCmdExtension);
}

// Only '/' and '\\' are refused; an empty extension passes.
bool IsAcceptableOutputExtension(const std::string& extension) {
  return extension.find('/') == std::string::npos && extension.find('\\') == std::string::npos;
}

// The command is written before the check, so a refused extension still saves the typed command.
bool SaveExternalOutput(const std::string& command, const std::string& extension) {
  WriteProfileString(kSettingsSection, "Output External Command", command);
  if (!IsAcceptableOutputExtension(extension)) return false;
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", extension);
  return true;
}

// Two separately translated sentences joined by a blank line.
std::string RefusedExtensionMessage() {
  return Translate("The output extension cannot contain \"/\" or \"\\\": it would place the destination files in "
                   "another folder.") +
         "\n\n" + Translate("The previous output extension is kept.");
}

}  // namespace velmarod
