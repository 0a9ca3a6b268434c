#pragma once
// The rules of the Advanced Options Input page, without a window: which
// decoder choice a radio position stands for, what the masks edit stores, the
// page's explanation, and the format auto-detection that runs the decoder
// self-test for every candidate type and rewrites the masks from the result.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/UserInterface.h"

namespace velmarod {

// "Mp3 decoding" values in the order of the page's four radio buttons
// (built-in, system, tested, highest priority).
inline constexpr std::array<const char*, 4> kMp3DecodingValues = {"internal", "windows", "tested",
                                                                  "highestpriority"};
// The radio position of a stored "Mp3 decoding" (exact comparison), -1 for none.
int Mp3DecodingChoiceIndex(const std::string& value);
// The value for the first ticked radio button; none ticked (-1) gives "internal".
std::string Mp3DecodingForChoice(int firstTicked);

// What the masks edit shows while "Never DirectShow" is ticked and after it is
// unticked again.
inline constexpr const char* kMasksWithoutDecoders = "wav;mp3;mp2;mpa";
inline constexpr const char* kMasksDefault = "wav;mp3;mp2;mpa;wma";

// "Input Masks" for the text of the masks edit: as typed, "wav" when empty.
std::string InputMasksToStore(const std::string& edited);

// The explanation below the masks, each piece translated.
std::string InputPageExplanation();

// The types auto-detection goes through: the masks split at ';', each
// lower-cased, in their order, then each of flac, aac, m4a, ogg and wma that
// is not among them.
std::vector<std::string> AutoDetectTypes(const std::string& masksText);

// The types the program always decodes itself; auto-detection skips them and
// counts them as passed.
bool IsAlwaysDecodedType(const std::string& type);

// The decoder self-test of one type: returns non-zero when the test ran, sets
// works to 1 when the type decodes, and appends its log lines to testLog.
using FileTypeTester = std::function<int(const std::string& type, int& works, std::string& testLog)>;

struct AutoDetectOutcome {
  std::vector<std::string> passed;
  std::vector<std::string> failed;
  std::vector<std::string> untested;
  std::string masks;    // the passed types joined by ';'
  std::string message;  // the "Test completed" box's text
};

// The result box's text for the three lists (ends in exactly one newline).
std::string BuildAutoDetectMessage(const std::vector<std::string>& passed, const std::vector<std::string>& failed,
                                   const std::vector<std::string>& untested);
// The tip shown when some type failed or could not be tested.
std::string AutoDetectTipText();
inline constexpr const char* kAutoDetectTipTitle = "Velmarod 64 bits - a tip";
inline constexpr const char* kAutoDetectTipKey = "Info needs 64 bits decoder";

// Tests every type of the masks text with tester under the progress window,
// logging each result into the session log, and builds the outcome. A Stop
// pressed in the progress window does not change the test: the user-abort
// flag is lowered before each type and again at the end, so that neither a
// later test nor the next run sees it, and a type whose test it interrupted
// is tested again.
AutoDetectOutcome TestInputFormats(const std::string& masksText, const FileTypeTester& tester);

// The whole Auto detect of the page: TestInputFormats, then the result box
// and, when a type did not pass, the one-time tip over parent; returns the
// new masks for the edit.
std::string RunFormatAutoDetect(UiWindow parent, const std::string& masksText, const FileTypeTester& tester);

// The program's own self-test (TestFileTypeDecoding).
FileTypeTester DecoderSelfTester();

}  // namespace velmarod
