#pragma once
// The rules of the Options dialog and the seven settings dialogs, without any
// toolkit: which setting each row and field stands for, the ranges and how a
// field's text becomes a stored value, the steppers, the list positions, and
// the two checks that turn off an operation that would do nothing. The
// dialogs only move text and ticks between their controls and these records.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/Settings.h"

namespace velmarod {

// ---- Numbers in text fields ---------------------------------------------------------

struct IntRange {
  int32_t min;
  int32_t max;
};

// The range of a setting as the settings themselves hold it (kSettingRanges),
// so that a field offers what a settings file and the store may hold.
// The rows are searched here rather than through FindSettingRange: GCC with
// -fsanitize=undefined does not take the test of its pointer for a constant.
constexpr IntRange RangeOfSetting(int32_t GlobalSettings::*member) {
  for (const SettingRange& range : kSettingRanges) {
    if (range.member == member) return IntRange{range.low, range.high};
  }
  return IntRange{INT32_MIN, INT32_MAX};
}

inline constexpr IntRange kSlopeTriggerRange = RangeOfSetting(&GlobalSettings::bigClicksSlopeTrigger);
inline constexpr IntRange kPeakFactorRange = RangeOfSetting(&GlobalSettings::dePopPeakFactor);
// Trigger and factor share their range.
inline constexpr IntRange kNoiseRange = RangeOfSetting(&GlobalSettings::deNoiseNoiseTrigger);
// The six rows of each column share theirs.
inline constexpr IntRange kFilterDbRange = RangeOfSetting(&GlobalSettings::filterDB1);
inline constexpr IntRange kFilterQRange = RangeOfSetting(&GlobalSettings::filterQ1);
// The normalisation fields have no range of their own: the steppers stop at
// the ends of the stored type instead of wrapping round.
inline constexpr IntRange kUnboundedRange{INT32_MIN, INT32_MAX};
// "Remove frequencies above" and the band's lower bound are off at this value.
inline constexpr int32_t kFilterOff = 2147483647;

int32_t ClampToRange(int64_t value, IntRange range);

// A field read as a signed integer: blanks at both ends are ignored, then an
// optional minus sign and at least one digit, nothing else. Anything else, and
// a number beyond the 32-bit range, is not a number.
std::optional<int32_t> ParseSignedInt(const std::string& text);
// The same read where text that is not a number counts as 0.
int32_t ReadSignedInt(const std::string& text);
// A field as OK stores it: text that is not a number reads as 0, and the
// value is clamped to the range (a number with too many digits gives the end
// of the range it lies beyond, not 0).
int32_t ReadClamped(const std::string& text, IntRange range);
// The field's text after it lost the focus: ReadClamped, written back in
// decimal.
std::string ClampFieldText(const std::string& text, IntRange range);
// A stepper press on a field: position 0 is the down arrow, 2 the up arrow,
// anything else no step (nullopt). The result is clamped to the range, so the
// ends of the range, and of the integer type, are never passed.
std::optional<int32_t> StepFieldValue(const std::string& text, int position, IntRange range);

// The check of a field that must hold a number, made when the field is left
// and again by OK and Enter: its text, trimmed, must be digits with an
// optional leading minus sign (a lone minus, and an empty field, are not a
// number). Valid text comes back clamped to the range; invalid text gives
// nullopt and the field keeps what was typed.
std::optional<std::string> ValidateNumberText(const std::string& text, IntRange range);
// The same check for a frequency field, where empty means off: the text
// itself when it is empty or a frequency (ReadFrequencyText), else nullopt.
std::optional<std::string> ValidateFrequencyText(const std::string& text);
// The message shown when a field is refused, naming the field (translated),
// and its caption.
std::string NotANumberMessage(const std::string& fieldName);
// The same for a field of a table of rows, called by its column's head and
// its row (1 the top row): "... in the dB field of row 3".
std::string NotANumberInRowMessage(const std::string& columnHead, int row);
inline constexpr const char* kNotANumberCaption = "Not a number";
// How a message names the field a label stands before: the label's caption
// without its mnemonic and its closing colon, in quotes ("&Level (dB):"
// gives "Level (dB)" in quotes).
std::string FieldNameOfLabel(const std::string& caption);

// ---- Drop-down lists ------------------------------------------------------------------

// The list position of a stored value, -1 when the list does not offer it.
int SettingToListSelection(int32_t value, int entryCount);
// The value stored from a list: its position, or the stored value unchanged
// when nothing is selected (a value the list does not offer is kept).
int32_t ListSelectionToSetting(int selection, int32_t stored);

// ---- The Options dialog -----------------------------------------------------------------

// One operation row of the Options dialog.
struct OptionRow {
  int checkId;
  const char* caption;
  const char* settingName;
  int32_t GlobalSettings::*member;
  int setupId;
  const char* setupCaption;
  int helpButtonId;
  const char* helpTopic;  // the topic file; "::/html/us/" goes before it
  // The Alt letter of a Setup button whose caption marks none: "Setup" holds
  // five letters for seven buttons. 0 where the caption carries its own.
  char setupAltKey = 0;
};
// The seven rows in their order on screen (also the tab order).
std::span<const OptionRow> OptionRows();
// The row whose check box, Setup or "?" button has this id, or nullptr.
const OptionRow* FindOptionRow(int controlId);

// The caption of a row's help button: "?", or "Help" (translated) in
// text-only mode, the same in every row.
std::string OptionRowHelpCaption(int32_t displayGraphics);
// The Alt key of a row's help button: its row's number, '1' to '7'. The
// captions show no letter ("?" has none), so the dialog's accelerator table
// carries these keys, and the Setup buttons' setupAltKey.
int OptionRowHelpKey(std::size_t row);
// What a screen reader announces for a row's help and Setup buttons, whose
// captions are alike in every row: the button, the row's operation and its
// Alt key ("Help: Minimize Big Clicks (Alt+1)", "Setup: Stereo Modifiers
// (Alt+D)").
std::string OptionRowHelpName(std::size_t row);
std::string OptionRowSetupName(std::size_t row);

inline constexpr const char* kHelpTopicPrefix = "::/html/us/";
// The Options dialog's own topic: "optionstxt.htm" in text-only mode.
std::string OptionsHelpTopic(int32_t displayGraphics);

// The switches as check states, and back.
struct OptionSwitches {
  bool on[7] = {};
};
OptionSwitches SwitchesFromSettings(const GlobalSettings& settings);
void StoreSwitches(const OptionSwitches& switches, GlobalSettings& settings);

// Whether any setting of an operation does something; a ticked operation
// with none of them active would change nothing and is turned off.
bool IsFilterFrequenciesActive(const GlobalSettings& settings);
bool IsStereoModifiersActive(const GlobalSettings& settings);
std::string FilterFrequenciesInactiveWarning();  // translated
std::string StereoModifiersInactiveWarning();    // translated

// The one-time tips: their texts (translated) and where they are remembered.
std::string TapeHissTipText();
std::string TapeHissTipTitle();
inline constexpr const char* kTapeHissTipKey = "Warn Minimize Hiss";
std::string SmallPopsTipText();
std::string SmallPopsTipTitle();
inline constexpr const char* kSmallPopsTipKey = "Tips on Small Pops Usage";

// ---- The settings dialogs: the fields as text and ticks ---------------------------------

// Each record holds a dialog's controls as the user sees them. From() fills
// it from the settings; Store() writes it back and is what OK does.

struct BigClicksFields {
  std::string slopeTrigger;
  bool filterBelow38Hz = false;
  int precision = -1;  // list position
  static BigClicksFields From(const GlobalSettings& settings);
  void Store(GlobalSettings& settings) const;
};
inline constexpr int kBigClicksPrecisionEntries = 2;

struct SmallPopsFields {
  std::string peakFactor;
  int timeWindow = -1;  // list position
  int precision = -1;   // list position
  bool boostHighFrequencies = false;
  bool highFrequenciesOnly = false;
  bool pulleyTurntable = false;
  static SmallPopsFields From(const GlobalSettings& settings);
  void Store(GlobalSettings& settings) const;
};
inline constexpr int kTimeWindowEntries = 5;
inline constexpr int kSmallPopsPrecisionEntries = 4;

struct DeNoiseFields {
  std::string noiseTrigger;
  std::string noiseFactor;
  bool ignoreSilentPassages = false;
  bool restrictPrediction = false;
  static DeNoiseFields From(const GlobalSettings& settings);
  void Store(GlobalSettings& settings) const;
};
// "Detect and ignore non-tape passages" follows Restrict Prediction: ticked
// and usable only while the latter is off.
inline bool IgnoreSilentTicked(bool restrictPrediction) { return !restrictPrediction; }
inline bool IgnoreSilentEnabled(bool restrictPrediction) { return !restrictPrediction; }

struct FilterFrequenciesFields {
  bool cut50Hz = false;
  bool cut60Hz = false;
  bool removeHarmonics = false;
  bool harmonicsEnabled = false;
  std::string loPass;   // remove below
  std::string hiPass;   // remove above
  std::string loPass2;  // band from
  std::string hiPass2;  // band to
  std::string notchFreq[6];
  std::string notchDb[6];
  std::string notchQ[6];
  // Opening the dialog while neither hum box is set clears "Filter Remove
  // Harmonics" in the settings themselves.
  static FilterFrequenciesFields Open(GlobalSettings& settings);
  // Stores the fields. A frequency field holding anything but digits (or a
  // number beyond the integer range) is refused: nothing is stored and the
  // field's index is returned (0..3 the range fields, 4..9 the notches).
  std::optional<int> Store(GlobalSettings& settings) const;
};
// Harmonics can be removed only together with the hum.
inline bool HarmonicsUsable(bool cut50Hz, bool cut60Hz) { return cut50Hz || cut60Hz; }
// A frequency field's text: empty, or digits within the integer range.
std::optional<int32_t> ReadFrequencyText(const std::string& text);

struct NormalizeFrequencyFields {
  std::string gain;
  bool balanceChannels = false;
  bool suppressClipping = false;
  static NormalizeFrequencyFields From(const GlobalSettings& settings);
  void Store(GlobalSettings& settings) const;
};

struct NormalizeVolumeFields {
  std::string level;
  bool balanceChannels = false;
  bool suppressClipping = false;
  static NormalizeVolumeFields From(const GlobalSettings& settings);
  void Store(GlobalSettings& settings) const;
};

struct StereoModifiersFields {
  bool lowToMono = false;
  bool centerOnly = false;
  bool reverseChannels = false;
  static StereoModifiersFields From(const GlobalSettings& settings);
  void Store(GlobalSettings& settings) const;
  // A click on one of the two exclusive boxes unticks the other when both
  // are now ticked.
  void ClickedLowToMono();
  void ClickedCenterOnly();
};

}  // namespace velmarod
