/*
 * Implements the toolkit-free rules for the options dialogs. Every numeric read goes through
 * Trimmed, AllDigits and DigitsValue, so all fields share one notion of what counts as a number.
 * The field records use ReadClamped, ReadFrequencyText and the list helpers in From or Open and in
 * Store to move values to and from GlobalSettings. The row table kRows feeds the switch mapping,
 * the control-id lookup and the screen-reader names with their Alt keys.
 */
#include "ui/options/OptionsRules.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/Format.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// These are the six characters that std::isspace treats as white space in the C locale.
constexpr const char* kBlanks = " \t\r\n\v\f";

// For "  12 " this gives "12". Empty or all-blank text gives an empty string, which AllDigits then
// rejects.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// True when every character from position from onward is a decimal digit. A start at or past the
// end counts as false, so an empty text and a lone minus are never numbers.
bool AllDigits(const std::string& text, std::size_t from) {
  if (from >= text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Digits (with an optional leading minus) as a 64-bit value, saturated far
// outside the 32-bit range so that a long run of digits cannot overflow.
int64_t DigitsValue(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  int64_t value = 0;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    // The cap is applied after each digit, so twenty digits give 2^40 rather than wrapping round.
    // Callers then either reject that value as beyond 32 bits or clamp it to a range end.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 40);
  }
  return negative ? -value : value;
}

std::string Decimal(int32_t value) { return std::to_string(value); }

// Settings hold switches as 1 or 0, while readers treat any nonzero value as ticked.
int32_t Tick(bool ticked) { return ticked ? 1 : 0; }

// A caption as read aloud: "&&" stands for one ampersand, a single one marks
// the Alt letter and is dropped.
std::string StripCaptionMarks(const std::string& caption) {
  std::string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&') {
      // For "A&&B" the second ampersand is copied and skipped, giving "A&B". For "&Setup" the lone
      // ampersand is dropped.
      if (i + 1 < caption.size() && caption[i + 1] == '&') text += caption[++i];
      continue;
    }
    text += caption[i];
  }
  return text;
}

// Rows are listed in screen order. A row's index is also its slot in OptionSwitches::on, and the
// index plus one is its help Alt digit. The trailing letter appears only where the Setup caption
// marks no mnemonic; every other row leaves setupAltKey at 0.
const std::array<OptionRow, 7> kRows{{
    {1050, "Minimize &Big Clicks", "Minimize Big Clicks", &GlobalSettings::minimizeBigClicks, 1065, "&Setup", 1057,
     "bigclicks.htm"},
    {1051, "Minimize S&mall Pops", "Minimize Pops", &GlobalSettings::minimizePops, 1066, "S&etup", 1058,
     "smallpops.htm"},
    {1052, "Ste&reo Modifiers", "Stereo Modifiers", &GlobalSettings::stereoModifiers, 1010, "Setup", 1059,
     "stereomodifiers.htm", 'd'},
    {1053, "F&ilter Frequencies", "Filter Frequencies", &GlobalSettings::filterFrequencies, 1011, "Setup", 1060,
     "filterfrequencies.htm", 'l'},
    {1054, "Mi&nimize Tape Hiss", "Minimize Noise", &GlobalSettings::minimizeNoise, 1012, "Se&tup", 1061,
     "minimizehiss.htm"},
    {1055, "Normalize &Frequency", "Normalize Frequency", &GlobalSettings::normalizeFrequency, 1013, "Set&up", 1062,
     "normalizefrequency.htm"},
    {1056, "Normalize &Volume", "Normalize Volume", &GlobalSettings::normalizeVolume, 1014, "Setup", 1063,
     "normalizevolume.htm", 'o'},
}};

// Each paragraph is translated on its own, and the results are joined with one blank line between
// them. An empty list gives an empty string.
std::string Paragraphs(std::initializer_list<const char*> english) {
  std::string text;
  for (const char* paragraph : english) {
    if (!text.empty()) text += "\n\n";
    text += Translate(paragraph);
  }
  return text;
}

}  // namespace

// The clamp is done in 64 bits and both range ends are 32-bit values, so the cast back to 32 bits
// always keeps the clamped value.
int32_t ClampToRange(int64_t value, IntRange range) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, range.min, range.max));
}

std::optional<int32_t> ParseSignedInt(const std::string& text) {
  const std::string t = Trimmed(text);
  // Only a minus at the very front is skipped, so "+5", "1.5" and "5-" all fail here.
  if (!AllDigits(t, !t.empty() && t[0] == '-' ? 1 : 0)) return std::nullopt;
  const int64_t value = DigitsValue(t);
  // DigitsValue saturates at 2^40, so a very long run of digits lands here too. It gives nullopt
  // rather than a wrapped value.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t ReadSignedInt(const std::string& text) { return ParseSignedInt(text).value_or(0); }

// Unlike ParseSignedInt, nothing is refused. With a range of 10..50, "abc" reads as 0 and stores
// 10, while "999999" stores 50.
int32_t ReadClamped(const std::string& text, IntRange range) {
  const std::string t = Trimmed(text);
  if (!AllDigits(t, !t.empty() && t[0] == '-' ? 1 : 0)) return ClampToRange(0, range);
  return ClampToRange(DigitsValue(t), range);
}

std::string ClampFieldText(const std::string& text, IntRange range) { return Decimal(ReadClamped(text, range)); }

std::optional<int32_t> StepFieldValue(const std::string& text, int position, IntRange range) {
  if (position != 0 && position != 2) return std::nullopt;
  // The text is first read with no range, so a value already outside the range steps from itself
  // before the clamp. For example, "7" with the up arrow gives 8, but with range 1..5 it gives 5.
  // The step is added in 64 bits, so INT32_MAX plus one clamps back instead of overflowing.
  const int64_t value = int64_t{ReadClamped(text, kUnboundedRange)} + (position == 0 ? -1 : 1);
  return ClampToRange(value, range);
}

std::optional<std::string> ValidateNumberText(const std::string& text, IntRange range) {
  const std::string t = Trimmed(text);
  // This is the same test ReadClamped applies, but it refuses the text instead of reading it as 0.
  // For example, " 150 " with range 0..100 comes back as "100".
  if (!AllDigits(t, !t.empty() && t[0] == '-' ? 1 : 0)) return std::nullopt;
  return ClampFieldText(t, range);
}

std::optional<std::string> ValidateFrequencyText(const std::string& text) {
  if (!ReadFrequencyText(text)) return std::nullopt;
  // The text is returned as typed, without trimming. ReadFrequencyText trims it again whenever it
  // is read.
  return text;
}

std::string NotANumberMessage(const std::string& fieldName) {
  // FormatLocalized receives both the English format and its translation, with the field name
  // filling %s.
  return FormatLocalized("Please enter a valid number in the %s field",
                         Translate("Please enter a valid number in the %s field"), fieldName);
}

std::string NotANumberInRowMessage(const std::string& columnHead, int row) {
  return FormatLocalized("Please enter a valid number in the %s field of row %d",
                         Translate("Please enter a valid number in the %s field of row %d"), columnHead, row);
}

std::string FieldNameOfLabel(const std::string& caption) {
  std::string name;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    // "&&" stands for one ampersand; a single one marks the mnemonic.
    if (caption[i] == '&') {
      if (i + 1 < caption.size() && caption[i + 1] == '&') name += caption[++i];
      continue;
    }
    name += caption[i];
  }
  // The colon is removed only after trimming, and the name is trimmed again, so "Gain :" gives
  // Gain in quotes. A caption made only of blanks gives an empty pair of quotes.
  name = Trimmed(name);
  if (!name.empty() && name.back() == ':') name = Trimmed(name.substr(0, name.size() - 1));
  return "\"" + name + "\"";
}

int SettingToListSelection(int32_t value, int entryCount) {
  // With 5 entries, 4 gives 4, while 5 or -1 gives -1, which shows no selection.
  return value >= 0 && value < entryCount ? static_cast<int>(value) : -1;
}

// With nothing selected the stored value is returned, so a value beyond the list's entries
// survives an OK untouched.
int32_t ListSelectionToSetting(int selection, int32_t stored) { return selection >= 0 ? selection : stored; }

std::span<const OptionRow> OptionRows() { return kRows; }

const OptionRow* FindOptionRow(int controlId) {
  // This is a linear search in screen order that compares the id against all three button columns.
  // The first match wins, so an id shared by two rows always finds the upper one.
  for (const OptionRow& row : kRows) {
    if (row.checkId == controlId || row.setupId == controlId || row.helpButtonId == controlId) return &row;
  }
  return nullptr;
}

std::string OptionRowHelpCaption(int32_t displayGraphics) {
  return displayGraphics != 0 ? std::string("?") : Translate("Help");
}

// Row 0 gives '1' and row 6 gives '7'. Any index past the table gives 0, meaning no key.
int OptionRowHelpKey(std::size_t row) { return row < kRows.size() ? '1' + static_cast<int>(row) : 0; }

std::string OptionRowHelpName(std::size_t row) {
  if (row >= kRows.size()) return std::string();
  // The caption is translated before its marks are stripped, so the announced name follows the
  // translated wording. The key is appended as a single digit character.
  return Translate("Help") + ": " + StripCaptionMarks(Translate(kRows[row].caption)) + " (Alt+" +
         static_cast<char>(OptionRowHelpKey(row)) + ")";
}

std::string OptionRowSetupName(std::size_t row) {
  if (row >= kRows.size()) return std::string();
  const std::string setup = Translate(kRows[row].setupCaption);
  int key = kRows[row].setupAltKey;
  // Without a fixed letter, the first single ampersand in the translated caption names the key,
  // and "&&" is skipped as a literal. For example, "S&etup" gives 'e', shown as Alt+E after
  // toupper. A trailing '&' marks nothing, because the loop stops one character short of the end.
  for (std::size_t i = 0; key == 0 && i + 1 < setup.size(); ++i) {
    if (setup[i] == '&') {
      if (setup[i + 1] != '&') key = setup[i + 1];
      ++i;
    }
  }
  std::string name = StripCaptionMarks(setup) + ": " + StripCaptionMarks(Translate(kRows[row].caption));
  // A caption with no mark and no setupAltKey is announced without any Alt part.
  if (key != 0) name += std::string(" (Alt+") + static_cast<char>(std::toupper(key)) + ")";
  return name;
}

std::string OptionsHelpTopic(int32_t displayGraphics) {
  return std::string(kHelpTopicPrefix) + (displayGraphics != 0 ? "options.htm" : "optionstxt.htm");
}

OptionSwitches SwitchesFromSettings(const GlobalSettings& settings) {
  OptionSwitches switches;
  // Pointer-to-member access lets one loop cover all seven switches. The table's order alone
  // decides which slot maps to which setting.
  for (std::size_t i = 0; i < kRows.size(); ++i) switches.on[i] = settings.*(kRows[i].member) != 0;
  return switches;
}

void StoreSwitches(const OptionSwitches& switches, GlobalSettings& settings) {
  // Writes 1 or 0, so a switch stored with any other nonzero value is normalised by the first
  // store.
  for (std::size_t i = 0; i < kRows.size(); ++i) settings.*(kRows[i].member) = Tick(switches.on[i]);
}

bool IsFilterFrequenciesActive(const GlobalSettings& s) {
  const int32_t notches[] = {s.filterRemFreq1, s.filterRemFreq2, s.filterRemFreq3,
                             s.filterRemFreq4, s.filterRemFreq5, s.filterRemFreq6};
  // Each value is tested against its own off value. filterLoPassFreq, filterHiPassFreq2 and the
  // notches are off at 0, while filterHiPassFreq and filterLoPassFreq2 are off at kFilterOff. This
  // matches how FilterFrequenciesFields::Store writes empty fields.
  return s.filterCut60Hz != 0 || s.filterCut50Hz != 0 || s.filterLoPassFreq != 0 || s.filterHiPassFreq != kFilterOff ||
         s.filterLoPassFreq2 != kFilterOff || s.filterHiPassFreq2 != 0 ||
         std::any_of(std::begin(notches), std::end(notches), [](int32_t f) { return f != 0; });
}

bool IsStereoModifiersActive(const GlobalSettings& s) {
  return s.stereoModifiersCenterOnly != 0 || s.stereoModifiersLF2MN != 0 || s.stereoModifiersReverseChannels != 0;
}

std::string FilterFrequenciesInactiveWarning() {
  return Translate(
      "The Filter Frequencies option is checked, but no one of the settings for this option was activated, so using "
      "this option would have no effect on the final results. For this reason, this option will be unchecked.");
}

std::string StereoModifiersInactiveWarning() {
  return Translate(
      "The Stereo Modifiers option is checked, but no one of the settings for this option was activated, so using "
      "this option would have no effect on the final results. For this reason, this option will be unchecked.");
}

std::string TapeHissTipText() {
  return Paragraphs({"To work in automatic mode (default), Minimize Tape Hiss requires that you record the source "
                     "files in a specific way. It is simple, but if you don't do that you may get funny \"sci-fi\" "
                     "sounds or no hiss removal at all!",
                     "The good news: if you record your files as we say you very probably won't need to make any "
                     "individual adjust - the automatic mode does the job for you.",
                     "Please read the help screen for this option in order to get the best possible results."});
}

std::string TapeHissTipTitle() { return Translate("Minimize Tape Hiss - Important tip"); }

std::string SmallPopsTipText() {
  return Paragraphs({"If your processed files are too bright or have increased high frequency noise, try disabling "
                     "\"Compensate High Frequencies\".",
                     "If you hear some little \"ghost noises\" in your processed files, particularly with solo "
                     "instruments playing over an almost silent background, try setting Precision as \"Very High\". ",
                     "See program documentation for more usage tips."});
}

std::string SmallPopsTipTitle() { return Translate("Some tips on Minimize Small Pops"); }

// ---- Settings dialogs --------------------------------------------------------------------

BigClicksFields BigClicksFields::From(const GlobalSettings& s) {
  BigClicksFields f;
  f.slopeTrigger = Decimal(s.bigClicksSlopeTrigger);
  f.filterBelow38Hz = s.bigClicksFilterBelow38Hz != 0;
  // A stored precision outside the two entries shows no selection, and Store then keeps that
  // value.
  f.precision = SettingToListSelection(s.bigClicksExtraPrecision, kBigClicksPrecisionEntries);
  return f;
}

void BigClicksFields::Store(GlobalSettings& s) const {
  s.bigClicksSlopeTrigger = ReadClamped(slopeTrigger, kSlopeTriggerRange);
  s.bigClicksFilterBelow38Hz = Tick(filterBelow38Hz);
  s.bigClicksExtraPrecision = ListSelectionToSetting(precision, s.bigClicksExtraPrecision);
}

SmallPopsFields SmallPopsFields::From(const GlobalSettings& s) {
  SmallPopsFields f;
  f.peakFactor = Decimal(s.dePopPeakFactor);
  f.timeWindow = SettingToListSelection(s.dePopTimeWindow, kTimeWindowEntries);
  f.precision = SettingToListSelection(s.smallPopsPrecision, kSmallPopsPrecisionEntries);
  f.boostHighFrequencies = s.boostHighFrequencies != 0;
  f.highFrequenciesOnly = s.smallPopsHighFrequenciesOnly != 0;
  f.pulleyTurntable = s.smallPopsPulleyTurntable != 0;
  return f;
}

void SmallPopsFields::Store(GlobalSettings& s) const {
  // Text fields are clamped rather than refused here. A list with no selection keeps its stored
  // value.
  s.dePopPeakFactor = ReadClamped(peakFactor, kPeakFactorRange);
  s.boostHighFrequencies = Tick(boostHighFrequencies);
  s.smallPopsHighFrequenciesOnly = Tick(highFrequenciesOnly);
  s.smallPopsPulleyTurntable = Tick(pulleyTurntable);
  s.dePopTimeWindow = ListSelectionToSetting(timeWindow, s.dePopTimeWindow);
  s.smallPopsPrecision = ListSelectionToSetting(precision, s.smallPopsPrecision);
}

DeNoiseFields DeNoiseFields::From(const GlobalSettings& s) {
  DeNoiseFields f;
  f.noiseTrigger = Decimal(s.deNoiseNoiseTrigger);
  f.noiseFactor = Decimal(s.deNoiseNoiseFactor);
  f.restrictPrediction = s.deNoiseRestrictPrediction != 0;
  // The box shows what Restrict Prediction allows, not what was stored.
  f.ignoreSilentPassages = IgnoreSilentTicked(f.restrictPrediction);
  return f;
}

void DeNoiseFields::Store(GlobalSettings& s) const {
  s.deNoiseNoiseTrigger = ReadClamped(noiseTrigger, kNoiseRange);
  s.deNoiseNoiseFactor = ReadClamped(noiseFactor, kNoiseRange);
  s.deNoiseIgnoreSilentPassages = Tick(ignoreSilentPassages);
  s.deNoiseRestrictPrediction = Tick(restrictPrediction);
}

namespace {

// The notch settings in row order.
std::array<int32_t GlobalSettings::*, 6> NotchFreqs() {
  // The three tables index the same six rows, so entry i of each belongs to notch i. Open and
  // Store both rely on that order.
  return {&GlobalSettings::filterRemFreq1, &GlobalSettings::filterRemFreq2, &GlobalSettings::filterRemFreq3,
          &GlobalSettings::filterRemFreq4, &GlobalSettings::filterRemFreq5, &GlobalSettings::filterRemFreq6};
}
std::array<int32_t GlobalSettings::*, 6> NotchDbs() {
  return {&GlobalSettings::filterDB1, &GlobalSettings::filterDB2, &GlobalSettings::filterDB3,
          &GlobalSettings::filterDB4, &GlobalSettings::filterDB5, &GlobalSettings::filterDB6};
}
std::array<int32_t GlobalSettings::*, 6> NotchQs() {
  return {&GlobalSettings::filterQ1, &GlobalSettings::filterQ2, &GlobalSettings::filterQ3,
          &GlobalSettings::filterQ4, &GlobalSettings::filterQ5, &GlobalSettings::filterQ6};
}

// Frequencies above 0 show as numbers; 0 (off) as an empty field.
std::string PositiveOrEmpty(int32_t value) { return value > 0 ? Decimal(value) : std::string(); }
// The fields whose off value is the largest integer show it empty too.
std::string InnerOrEmpty(int32_t value) {
  // Only 1 through kFilterOff - 1 are shown. Zero, negatives and kFilterOff itself all show as an
  // empty field.
  return value >= 1 && value <= kFilterOff - 1 ? Decimal(value) : std::string();
}

}  // namespace

std::optional<int32_t> ReadFrequencyText(const std::string& text) {
  const std::string t = Trimmed(text);
  // Empty text means off and reads as 0. A minus sign is never accepted here, so "-50" is refused
  // rather than clamped.
  if (t.empty()) return 0;
  if (!AllDigits(t, 0)) return std::nullopt;
  const int64_t value = DigitsValue(t);
  // Saturated long inputs exceed INT32_MAX, so they are refused as well.
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

FilterFrequenciesFields FilterFrequenciesFields::Open(GlobalSettings& s) {
  FilterFrequenciesFields f;
  f.cut60Hz = s.filterCut60Hz != 0;
  f.cut50Hz = s.filterCut50Hz != 0;
  // Harmonics keep their stored tick only while a hum box is set. Otherwise the setting is cleared
  // as soon as the dialog opens, even if it is later cancelled, and the box shows disabled and
  // unticked.
  if (s.filterCut60Hz != 0 || s.filterCut50Hz != 0) {
    f.removeHarmonics = s.filterRemoveHarmonics != 0;
    f.harmonicsEnabled = true;
  } else {
    s.filterRemoveHarmonics = 0;
    f.removeHarmonics = false;
    f.harmonicsEnabled = false;
  }
  f.loPass = PositiveOrEmpty(s.filterLoPassFreq);
  f.hiPass = InnerOrEmpty(s.filterHiPassFreq);
  f.loPass2 = InnerOrEmpty(s.filterLoPassFreq2);
  f.hiPass2 = InnerOrEmpty(s.filterHiPassFreq2);
  const auto freqs = NotchFreqs();
  const auto dbs = NotchDbs();
  const auto qs = NotchQs();
  for (int i = 0; i < 6; ++i) {
    f.notchFreq[i] = PositiveOrEmpty(s.*freqs[i]);
    // dB and Q are clamped for display only. The settings keep their stored values until Store
    // writes the clamped text back.
    f.notchDb[i] = Decimal(ClampToRange(s.*dbs[i], kFilterDbRange));
    f.notchQ[i] = Decimal(ClampToRange(s.*qs[i], kFilterQRange));
  }
  return f;
}

std::optional<int> FilterFrequenciesFields::Store(GlobalSettings& s) const {
  // This order defines the index Store returns on refusal.
  const std::string* frequencyTexts[10] = {&loPass,       &hiPass,       &loPass2,      &hiPass2,
                                           &notchFreq[0], &notchFreq[1], &notchFreq[2], &notchFreq[3],
                                           &notchFreq[4], &notchFreq[5]};
  int32_t frequency[10] = {};
  // All ten fields are checked before anything is written, so a refused field leaves every setting
  // as it was. For example, hiPass2 holding "12a" fails on the fourth read and returns 3.
  for (int i = 0; i < 10; ++i) {
    const std::optional<int32_t> read = ReadFrequencyText(*frequencyTexts[i]);
    if (!read) return i;
    frequency[i] = *read;
  }
  s.filterCut60Hz = Tick(cut60Hz);
  s.filterCut50Hz = Tick(cut50Hz);
  s.filterRemoveHarmonics = Tick(removeHarmonics);
  s.filterLoPassFreq = frequency[0];
  // An empty "remove above" or band start is off, which is the largest value.
  s.filterHiPassFreq = frequency[1] == 0 ? kFilterOff : frequency[1];
  s.filterLoPassFreq2 = frequency[2] == 0 ? kFilterOff : frequency[2];
  // An empty band end stays 0, which is the off value IsFilterFrequenciesActive tests for.
  s.filterHiPassFreq2 = frequency[3];
  const auto freqs = NotchFreqs();
  const auto dbs = NotchDbs();
  const auto qs = NotchQs();
  for (int i = 0; i < 6; ++i) {
    s.*freqs[i] = frequency[4 + i];
    // Notch dB and Q are clamped rather than refused, so only a frequency field can make Store
    // fail.
    s.*dbs[i] = ReadClamped(notchDb[i], kFilterDbRange);
    s.*qs[i] = ReadClamped(notchQ[i], kFilterQRange);
  }
  return std::nullopt;
}

NormalizeFrequencyFields NormalizeFrequencyFields::From(const GlobalSettings& s) {
  return {Decimal(s.gainFrequency), s.balanceChannelsFrequency != 0, s.supressClippingFrequency != 0};
}

void NormalizeFrequencyFields::Store(GlobalSettings& s) const {
  // Gain has no range of its own, so it is held only to the 32-bit limits.
  s.gainFrequency = ReadClamped(gain, kUnboundedRange);
  s.balanceChannelsFrequency = Tick(balanceChannels);
  s.supressClippingFrequency = Tick(suppressClipping);
}

NormalizeVolumeFields NormalizeVolumeFields::From(const GlobalSettings& s) {
  return {Decimal(s.normalizeVolDB), s.balanceChannels != 0, s.supressClipping != 0};
}

void NormalizeVolumeFields::Store(GlobalSettings& s) const {
  s.normalizeVolDB = ReadClamped(level, kUnboundedRange);
  s.balanceChannels = Tick(balanceChannels);
  s.supressClipping = Tick(suppressClipping);
}

StereoModifiersFields StereoModifiersFields::From(const GlobalSettings& s) {
  return {s.stereoModifiersLF2MN != 0, s.stereoModifiersCenterOnly != 0, s.stereoModifiersReverseChannels != 0};
}

void StereoModifiersFields::Store(GlobalSettings& s) const {
  s.stereoModifiersLF2MN = Tick(lowToMono);
  s.stereoModifiersCenterOnly = Tick(centerOnly);
  s.stereoModifiersReverseChannels = Tick(reverseChannels);
}

void StereoModifiersFields::ClickedLowToMono() {
  // The box already holds its new state when this runs. Unticking either box never changes the
  // other.
  if (lowToMono && centerOnly) centerOnly = false;
}

void StereoModifiersFields::ClickedCenterOnly() {
  // This mirrors ClickedLowToMono: ticking centre-only while low-to-mono is on unticks
  // low-to-mono.
  if (lowToMono && centerOnly) lowToMono = false;
}

}  // namespace velmarod
