/*
 * Decides which audio file types the input masks hold and tests which of them this machine can
 * decode. AutoDetectTypes turns the masks text into the list to test, TestInputFormats runs a
 * FileTypeTester on each entry and sorts it into passed, failed or untested, and
 * BuildAutoDetectMessage words the outcome. RunFormatAutoDetect shows that outcome and returns the
 * new masks, which hold only the passed types. DecoderSelfTester is the tester the program uses,
 * and callers may hand in another with the same signature.
 */
#include "ui/advanced/InputPageRules.h"

#include "codec/DecoderSelfTest.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// The compressed types whose decoders differ from machine to machine.
constexpr std::array<const char*, 5> kProbedTypes = {"flac", "aac", "m4a", "ogg", "wma"};
// These types need no test. They open every passed list and are skipped when the masks name them,
// so they never appear twice.
constexpr std::array<const char*, 4> kAlwaysDecoded = {"wav", "mp3", "mp2", "mpa"};

// An empty list gives an empty string, so a run where nothing passed still yields a well-formed
// line.
std::string JoinTypes(const std::vector<std::string>& types, const char* separator) {
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += separator;
    out += types[i];
  }
  return out;
}

// "This file type ..." for one type, "These file types ..." for more.
std::string ListLine(const std::vector<std::string>& types, const char* one, const char* many) {
  // Only the lead-in is translated; the type names are joined with spaces and the line ends with a
  // blank line.
  return Translate(types.size() == 1 ? one : many) + JoinTypes(types, " ") + "\n\n";
}

}  // namespace

// Returns -1 when the stored value matches no choice, so the caller can tell an unknown setting
// from the first choice.
int Mp3DecodingChoiceIndex(const std::string& value) {
  for (size_t i = 0; i < kMp3DecodingValues.size(); ++i) {
    if (value == kMp3DecodingValues[i]) return static_cast<int>(i);
  }
  return -1;
}

// An out-of-range choice, such as -1 when nothing is ticked, falls back to the first value instead
// of storing nothing.
std::string Mp3DecodingForChoice(int firstTicked) {
  if (firstTicked < 0 || firstTicked >= static_cast<int>(kMp3DecodingValues.size())) {
    return kMp3DecodingValues[0];
  }
  return kMp3DecodingValues[static_cast<size_t>(firstTicked)];
}

// An emptied masks field is stored as "wav" so that Browse always has at least one type to look
// for.
std::string InputMasksToStore(const std::string& edited) { return edited.empty() ? std::string("wav") : edited; }

std::string InputPageExplanation() {
  return Translate(
             "These are the file extensions (file types) that Velmarod looks for, when you click the Browse button "
             "on Velmarod main screen. ") +
         Translate("You can manually add other file types to the input mask, always separating them with semicolons. ") +
         Translate("Some file types, like flac, require GStreamer decoders installed in the computer. ") +
         Translate("Such decoders are free and come with the GStreamer plugin packages of your distribution. ") +
         Translate("Please see Velmarod documentation for details.");
}

// Example: "WAV;Flac" becomes wav, flac, aac, m4a, ogg, wma. Entries are lowercased so that "Flac"
// matches the probed "flac" and is not added a second time.
std::vector<std::string> AutoDetectTypes(const std::string& masksText) {
  std::vector<std::string> types;
  SplitString(masksText, types, ';');
  for (std::string& type : types) type = LowerCase(type);
  for (const char* probed : kProbedTypes) {
    bool present = false;
    for (const std::string& type : types) present = present || type == probed;
    if (!present) types.emplace_back(probed);
  }
  return types;
}

bool IsAlwaysDecodedType(const std::string& type) {
  for (const char* always : kAlwaysDecoded) {
    if (type == always) return true;
  }
  return false;
}

std::string BuildAutoDetectMessage(const std::vector<std::string>& passed, const std::vector<std::string>& failed,
                                   const std::vector<std::string>& untested) {
  // The passed line is always present because the always-decoded types fill it even when every
  // test fails.
  std::string text = "\n" + Translate("These file types passed: ") + JoinTypes(passed, " ") + "\n\n";
  if (!failed.empty()) {
    text += ListLine(failed, "This file type did not pass: ", "These file types did not pass: ");
  }
  if (!untested.empty()) {
    text += ListLine(untested, "This file type could not be tested: ", "These file types could not be tested: ");
  }
  if (!failed.empty() || !untested.empty()) {
    text += Translate("If you intend to process only the file types that passed the test, Velmarod 64 bits is ready "
                      "for them.") +
            "\n\n" +
            Translate("If however you want to use some file type that did not pass the test, or could not be "
                      "tested, please read \"Input masks\" and \"Auto detect\" on the help screen for Advanced "
                      "Options.");
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Trailing newlines from the last section are trimmed and exactly one is put back, whichever
  // sections were written.
  return text + "\n";
}

std::string AutoDetectTipText() {
  return Translate("You see this screen because some file types could not be decoded on this computer. Please "
                   "ignore this if you intend to process wav or mp3 files only.") +
         "\n\n" +
         Translate("To decode an audio file that is not wav, mp3, mp2 or mpa, you need the GStreamer decoder for "
                   "that file type. Most decoders come with the packages gstreamer1.0-plugins-good, "
                   "gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly and gstreamer1.0-libav.") +
         "\n\n" +
         Translate("After installing a decoder, click Auto detect again: the file types that pass are added to the "
                   "input masks.") +
         "\n\n" +
         Translate("Of course you don't need other decoders if you intend to process only the file types that "
                   "passed this test.");
}

// The result's masks hold the passed types only, so a failed or untested type drops out of the
// masks. For example, "wav;flac" with only flac passing gives "wav;mp3;mp2;mpa;flac".
AutoDetectOutcome TestInputFormats(const std::string& masksText, const FileTypeTester& tester) {
  LogLine("Will test file formats");
  const std::vector<std::string> types = AutoDetectTypes(masksText);
  ProgressControl("", "1");
  SetProgressLine1(Translate("Test in progress"));

  AutoDetectOutcome out;
  for (const char* always : kAlwaysDecoded) out.passed.emplace_back(always);
  std::string testLog;  // shared by the whole run, as the self-test appends to it
  // n is at least 5, because AutoDetectTypes appends every probed type that is missing, so the
  // percentage below never divides by zero. With n = 6 the first step shows 16.
  const int n = static_cast<int>(types.size());
  for (int i = 0; i < n; ++i) {
    const std::string& type = types[static_cast<size_t>(i)];
    if (IsAlwaysDecodedType(type)) continue;
    SetProgressLine2(FormatLocalized("Testing file type %s", Translate("Testing file type %s"), type));
    SetProgressPercent((i + 1) * 100 / n);
    // Stop does not end the test; a raised flag would make the decoding
    // graph give up on loading and fail the types that follow. A type whose
    // test saw Stop arrive is tested again.
    SetUserAbort(0);
    int works = 0;
    std::string ownLog;
    // The return value says whether the test could run at all; works says whether the type
    // decoded.
    int ran = tester(type, works, ownLog);
    if (GetUserAbort() != 0) {
      SetUserAbort(0);
      works = 0;
      ownLog.clear();
      // The retry happens only once, and its result stands even if Stop arrives again.
      ran = tester(type, works, ownLog);
    }
    // Each entry shows the lines of its own test only.
    testLog += ownLog;
    // The type's own log is written to the session log only for failed or untested types, never
    // for passed ones.
    const std::string entry = ownLog.empty() ? std::string("Test log not available.\n")
                                             : "Test log follows.\n" + ownLog + "\n";
    if (ran != 0) {
      AppendToSessionLog("Test succeeded for file type = " + type + ".\n");
      if (works != 0) {
        AppendToSessionLog("File extension " + type + " is supported. It works.\n");
        out.passed.push_back(type);
      } else {
        AppendToSessionLog("However, file extension " + type +
                         " is not supported.\nExtra GStreamer decoder is necessary.\n");
        AppendToSessionLog(entry);
        out.failed.push_back(type);
      }
    } else {
      AppendToSessionLog("Could not test file type " + type + ".\nFile type will be removed from the list.\n");
      AppendToSessionLog(entry);
      out.untested.push_back(type);
    }
  }
  // This closes the progress bracket opened at the start, and the abort flag is cleared so that
  // Stop pressed during the run does not reach the next operation.
  ProgressControl("", "2");
  SetUserAbort(0);

  out.message = BuildAutoDetectMessage(out.passed, out.failed, out.untested);
  out.masks = JoinTypes(out.passed, ";");
  return out;
}

std::string RunFormatAutoDetect(UiWindow parent, const std::string& masksText, const FileTypeTester& tester) {
  const AutoDetectOutcome outcome = TestInputFormats(masksText, tester);
  MyMessageBoxEx(parent, outcome.message, "Test completed", 0, 400);
  // The one-time tip appears only when some type failed or could not be tested.
  if (!outcome.failed.empty() || !outcome.untested.empty()) {
    ShowOneTimeMessage(parent, AutoDetectTipText(), kAutoDetectTipTitle, kSettingsSection, kAutoDetectTipKey, 360,
                       380);
  }
  LogLine("Done testing file formats");
  return outcome.masks;
}

FileTypeTester DecoderSelfTester() {
  return [](const std::string& type, int& works, std::string& testLog) {
    return TestFileTypeDecoding(type, works, testLog);
  };
}

}  // namespace velmarod
