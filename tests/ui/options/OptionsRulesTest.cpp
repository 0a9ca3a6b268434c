// The rules of the Options dialog and the settings dialogs, without a screen:
// reading and clamping fields, steppers, list positions, the activity checks
// and how each dialog's fields map to the settings.
#include "ui/options/OptionsRules.h"

#include <gtest/gtest.h>

#include "core/Settings.h"

using namespace velmarod;

// ParseSignedInt accepts only an optional minus followed by digits, with surrounding spaces
// allowed, and only within int32. A leading plus is refused, and so is a value one past either
// end. ReadSignedInt reads the same text but gives 0 wherever ParseSignedInt gives nothing.
TEST(OptionsRules, ReadsSignedIntegersAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {"0", 0},           {"42", 42},          {"-24", -24},          {"  7 ", 7},
      {"", std::nullopt}, {"-", std::nullopt}, {"1-2", std::nullopt}, {"12abc", std::nullopt},
      {"+5", std::nullopt}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseSignedInt(c.text), c.expected);
    // value_or(0) ties the two readers together on every case: for example, "12abc" parses to
    // nothing, so it must read as 0.
    EXPECT_EQ(ReadSignedInt(c.text), c.expected.value_or(0));
  }
}

// ClampFieldText reads the text as ReadSignedInt does and rewrites it as the nearest value inside
// the range. These cases show that kSlopeTriggerRange runs from 0 to 140, kPeakFactorRange ends at
// 99 and kNoiseRange spans -100 to 100.
TEST(OptionsRules, FocusLossClampsIntoTheFieldsRange) {
  EXPECT_EQ(ClampFieldText("500", kSlopeTriggerRange), "140");
  EXPECT_EQ(ClampFieldText("-3", kSlopeTriggerRange), "0");
  // A non-number reads as 0, and 0 lies inside this range, so the result is "0" rather than an
  // end.
  EXPECT_EQ(ClampFieldText("abc", kSlopeTriggerRange), "0");
  EXPECT_EQ(ClampFieldText("150", kPeakFactorRange), "99");
  EXPECT_EQ(ClampFieldText("-250", kNoiseRange), "-100");
  EXPECT_EQ(ClampFieldText("250", kNoiseRange), "100");
  // Too many digits is still a large number, not 0.
  EXPECT_EQ(ClampFieldText("99999999999", kSlopeTriggerRange), "140");
  EXPECT_EQ(ClampFieldText("-99999999999", kNoiseRange), "-100");
  // Not a number in a range that excludes 0 takes the nearest end.
  EXPECT_EQ(ReadClamped("", kFilterQRange), 1);
}

// StepFieldValue steps up one at position 2 and down one at position 0. Position 1 gives nothing.
// A step never leaves the range. A text outside the range comes back as the near end: for example,
// "500" stepped up gives 140. At the int32 ends of kUnboundedRange the value stays put instead of
// wrapping.
TEST(OptionsRules, SteppersMoveByOneAndStopAtTheEnds) {
  struct Case {
    const char* text;
    int position;
    IntRange range;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {"70", 2, kSlopeTriggerRange, 71},     {"70", 0, kSlopeTriggerRange, 69},
      {"140", 2, kSlopeTriggerRange, 140},   {"", 0, kSlopeTriggerRange, 0},
      {"0", 0, kPeakFactorRange, 0},         {"99", 2, kPeakFactorRange, 99},
      {"70", 1, kSlopeTriggerRange, std::nullopt},
      {"-24", 0, kUnboundedRange, -25},      {"2147483647", 2, kUnboundedRange, INT32_MAX},
      {"-2147483648", 0, kUnboundedRange, INT32_MIN},
      {"500", 2, kSlopeTriggerRange, 140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.position));
    EXPECT_EQ(StepFieldValue(c.text, c.position, c.range), c.expected);
  }
}

// ValidateNumberText returns the trimmed text clamped into the range, or nothing. Unlike
// ClampFieldText, it refuses the empty text, a lone minus, a second minus and a decimal point
// instead of reading them as 0.
TEST(OptionsRules, NumberCheckOfTheGainAndQualityFields) {
  EXPECT_EQ(ValidateNumberText("-200", kFilterDbRange), "-150");
  EXPECT_EQ(ValidateNumberText("400", kFilterDbRange), "150");
  EXPECT_EQ(ValidateNumberText(" 12 ", kFilterDbRange), "12");
  EXPECT_EQ(ValidateNumberText("0", kFilterQRange), "1");
  for (const char* bad : {"-", "", "1-2", "a", "--1", "1.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ValidateNumberText(bad, kFilterDbRange), std::nullopt);
  }
}

// ValidateFrequencyText keeps an empty text as it is. Otherwise it takes only unsigned digits up
// to INT32_MAX. A value one past that is refused, not clamped.
TEST(OptionsRules, FrequencyFieldsTakeDigitsOrNothing) {
  EXPECT_EQ(ValidateFrequencyText(""), "");
  EXPECT_EQ(ValidateFrequencyText("440"), "440");
  EXPECT_EQ(ValidateFrequencyText("2147483647"), "2147483647");
  for (const char* bad : {"-5", "12k", "2147483648", "1.5", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ValidateFrequencyText(bad), std::nullopt);
  }
}

// The refusal names the field as the user sees it: its label without the
// mnemonic and the colon, in quotes; a column head as it stands.
TEST(OptionsRules, TheRefusalNamesTheField) {
  struct Case {
    const char* caption;
    const char* name;
  };
  // FieldNameOfLabel drops a single '&', turns "&&" into a literal '&' and removes a trailing
  // colon. It then quotes the result. A caption without a colon, such as a column head, is only
  // quoted.
  const Case cases[] = {
      {"&Level (dB):", "\"Level (dB)\""},
      {"Gain (dB)", "\"Gain (dB)\""},
      {"Remove frequencies bet&ween:", "\"Remove frequencies between\""},
      {"&Noise Trigger (-100 to 100):", "\"Noise Trigger (-100 to 100)\""},
      {"Bass && treble:", "\"Bass & treble\""},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldNameOfLabel(c.caption), c.name) << c.caption;
  // NotANumberMessage puts its argument into the sentence as given, so a bare column head stays
  // unquoted. NotANumberInRowMessage appends the row number after "field of row".
  EXPECT_EQ(NotANumberMessage("dB"), "Please enter a valid number in the dB field");
  EXPECT_EQ(NotANumberMessage(FieldNameOfLabel("&Level (dB):")),
            "Please enter a valid number in the \"Level (dB)\" field");
  EXPECT_EQ(NotANumberInRowMessage("Q", 4), "Please enter a valid number in the Q field of row 4");
}

// SettingToListSelection gives -1 for a value the list cannot show, either at or beyond the second
// argument or below 0. ListSelectionToSetting turns a -1 selection back into its second argument,
// here 2.
TEST(OptionsRules, ListPositionsKeepAValueTheListDoesNotOffer) {
  EXPECT_EQ(SettingToListSelection(1, 2), 1);
  EXPECT_EQ(SettingToListSelection(2, 2), -1);
  EXPECT_EQ(SettingToListSelection(-1, 4), -1);
  EXPECT_EQ(ListSelectionToSetting(0, 2), 0);
  EXPECT_EQ(ListSelectionToSetting(-1, 2), 2);
}

// FindOptionRow looks a row up by its control id and gives nullptr for an unknown id. The loop
// checks that each row's member pointer is the one the settings table holds under the row's name,
// so a row wired to another setting fails.
TEST(OptionsRules, RowsAndTopics) {
  ASSERT_EQ(OptionRows().size(), 7u);
  EXPECT_STREQ(OptionRows()[1].settingName, "Minimize Pops");
  EXPECT_EQ(OptionRows()[1].member, &GlobalSettings::minimizePops);
  EXPECT_STREQ(OptionRows()[4].helpTopic, "minimizehiss.htm");
  EXPECT_EQ(FindOptionRow(1011), &OptionRows()[3]);
  EXPECT_EQ(FindOptionRow(1063), &OptionRows()[6]);
  EXPECT_EQ(FindOptionRow(999), nullptr);
  // Every row's member is the setting its name says.
  for (const OptionRow& row : OptionRows()) {
    const SettingDescriptor* setting = FindSetting(row.settingName);
    ASSERT_NE(setting, nullptr) << row.settingName;
    EXPECT_EQ(setting->intMember, row.member) << row.settingName;
  }
  // The argument picks one of two help pages: 1 gives options.htm and 0 gives optionstxt.htm.
  EXPECT_EQ(OptionsHelpTopic(1), "::/html/us/options.htm");
  EXPECT_EQ(OptionsHelpTopic(0), "::/html/us/optionstxt.htm");

  GlobalSettings s;
  s.minimizeBigClicks = 1;
  s.normalizeVolume = 1;
  // on[0] follows minimizeBigClicks, on[1] minimizePops and on[6] normalizeVolume. StoreSwitches
  // writes each switch back into the same member.
  OptionSwitches sw = SwitchesFromSettings(s);
  EXPECT_TRUE(sw.on[0]);
  EXPECT_FALSE(sw.on[1]);
  EXPECT_TRUE(sw.on[6]);
  sw.on[0] = false;
  sw.on[1] = true;
  StoreSwitches(sw, s);
  EXPECT_EQ(s.minimizeBigClicks, 0);
  EXPECT_EQ(s.minimizePops, 1);
}

TEST(OptionsRules, ActivityChecks) {
  GlobalSettings s;
  EXPECT_FALSE(IsFilterFrequenciesActive(s));
  // Harmonics, notch gains and qualities alone do nothing.
  s.filterRemoveHarmonics = 1;
  s.filterDB3 = 6;
  s.filterQ2 = 40;
  EXPECT_FALSE(IsFilterFrequenciesActive(s));
  // Each case starts from default settings, so only the one change it makes is in effect.
  const auto active = [](auto change) {
    GlobalSettings t;
    change(t);
    return IsFilterFrequenciesActive(t);
  };
  EXPECT_TRUE(active([](GlobalSettings& t) { t.filterCut60Hz = 1; }));
  EXPECT_TRUE(active([](GlobalSettings& t) { t.filterCut50Hz = 1; }));
  EXPECT_TRUE(active([](GlobalSettings& t) { t.filterLoPassFreq = 30; }));
  EXPECT_TRUE(active([](GlobalSettings& t) { t.filterHiPassFreq = 15000; }));
  EXPECT_TRUE(active([](GlobalSettings& t) { t.filterLoPassFreq2 = 100; }));
  EXPECT_TRUE(active([](GlobalSettings& t) { t.filterHiPassFreq2 = 200; }));
  EXPECT_TRUE(active([](GlobalSettings& t) { t.filterRemFreq6 = 1000; }));

  GlobalSettings st;
  EXPECT_FALSE(IsStereoModifiersActive(st));
  st.stereoModifiersReverseChannels = 1;
  EXPECT_TRUE(IsStereoModifiersActive(st));
}

TEST(OptionsRules, BigClicksFields) {
  GlobalSettings s;
  // From turns each setting into what its control shows: numbers become text, flags become ticks
  // and the method becomes a list position.
  BigClicksFields f = BigClicksFields::From(s);
  EXPECT_EQ(f.slopeTrigger, "70");
  EXPECT_TRUE(f.filterBelow38Hz);
  EXPECT_EQ(f.precision, 1);
  // A value typed and confirmed with Enter is clamped by OK.
  f.slopeTrigger = "500";
  f.filterBelow38Hz = false;
  f.precision = 0;
  f.Store(s);
  EXPECT_EQ(s.bigClicksSlopeTrigger, 140);
  EXPECT_EQ(s.bigClicksFilterBelow38Hz, 0);
  EXPECT_EQ(s.bigClicksExtraPrecision, 0);
  // The third method, which the list does not offer, survives OK.
  s.bigClicksExtraPrecision = 2;
  f = BigClicksFields::From(s);
  // Precision 2 maps to selection -1. Store, given -1, writes the stored 2 back, not a list
  // position.
  EXPECT_EQ(f.precision, -1);
  f.Store(s);
  EXPECT_EQ(s.bigClicksExtraPrecision, 2);
}

TEST(OptionsRules, SmallPopsFields) {
  GlobalSettings s;
  s.dePopTimeWindow = 9;
  s.smallPopsPrecision = 3;
  SmallPopsFields f = SmallPopsFields::From(s);
  EXPECT_EQ(f.peakFactor, "24");
  // A time window of 9 is not in the list, so it shows as -1 and Store leaves it at 9. Precision 3
  // is offered, so it shows as itself.
  EXPECT_EQ(f.timeWindow, -1);
  EXPECT_EQ(f.precision, 3);
  EXPECT_TRUE(f.boostHighFrequencies);
  f.peakFactor = "150";
  f.highFrequenciesOnly = true;
  f.pulleyTurntable = true;
  f.boostHighFrequencies = false;
  f.precision = 2;
  f.Store(s);
  // The typed "150" is clamped to the peak factor's end, 99.
  EXPECT_EQ(s.dePopPeakFactor, 99);
  EXPECT_EQ(s.dePopTimeWindow, 9);
  EXPECT_EQ(s.smallPopsPrecision, 2);
  EXPECT_EQ(s.boostHighFrequencies, 0);
  EXPECT_EQ(s.smallPopsHighFrequenciesOnly, 1);
  EXPECT_EQ(s.smallPopsPulleyTurntable, 1);
}

TEST(OptionsRules, DeNoiseFields) {
  GlobalSettings s;
  s.deNoiseIgnoreSilentPassages = 0;
  DeNoiseFields f = DeNoiseFields::From(s);
  // Restrict Prediction off: the box shows ticked, whatever was stored.
  EXPECT_TRUE(f.ignoreSilentPassages);
  f.noiseTrigger = "-250";
  f.noiseFactor = "250";
  f.Store(s);
  EXPECT_EQ(s.deNoiseNoiseTrigger, -100);
  EXPECT_EQ(s.deNoiseNoiseFactor, 100);
  // The box was shown ticked, so Store writes 1 over the stored 0.
  EXPECT_EQ(s.deNoiseIgnoreSilentPassages, 1);
  s.deNoiseRestrictPrediction = 1;
  s.deNoiseIgnoreSilentPassages = 1;
  EXPECT_FALSE(DeNoiseFields::From(s).ignoreSilentPassages);
  // IgnoreSilentEnabled is the inverse of Restrict Prediction: the box can be used only while
  // Restrict Prediction is off.
  EXPECT_FALSE(IgnoreSilentEnabled(true));
  EXPECT_TRUE(IgnoreSilentEnabled(false));
}

TEST(OptionsRules, FilterFrequenciesFieldsWithTheDefaults) {
  GlobalSettings s;
  s.filterRemoveHarmonics = 1;
  // Open takes the settings by reference and may change them, unlike the From of the other
  // dialogs.
  FilterFrequenciesFields f = FilterFrequenciesFields::Open(s);
  // Harmonics without hum removal are cleared at opening.
  EXPECT_EQ(s.filterRemoveHarmonics, 0);
  EXPECT_FALSE(f.harmonicsEnabled);
  for (const std::string* text : {&f.loPass, &f.hiPass, &f.loPass2, &f.hiPass2}) EXPECT_EQ(*text, "");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f.notchFreq[i], "");
    EXPECT_EQ(f.notchDb[i], "-150");
    EXPECT_EQ(f.notchQ[i], "10");
  }
  GlobalSettings stored;
  stored.filterHiPassFreq = 5;
  stored.filterLoPassFreq2 = 5;
  // Store returns nothing when every field is accepted. An empty field does not always mean 0: an
  // empty hiPass or loPass2 becomes kFilterOff, while an empty loPass or hiPass2 becomes 0.
  EXPECT_EQ(f.Store(stored), std::nullopt);
  const GlobalSettings defaults;
  EXPECT_EQ(stored.filterHiPassFreq, kFilterOff);
  EXPECT_EQ(stored.filterLoPassFreq2, kFilterOff);
  EXPECT_EQ(stored.filterLoPassFreq, 0);
  EXPECT_EQ(stored.filterHiPassFreq2, 0);
  EXPECT_EQ(stored.filterDB4, defaults.filterDB4);
  EXPECT_EQ(stored.filterQ4, defaults.filterQ4);
}

TEST(OptionsRules, FilterFrequenciesFieldsStoreAndRefuse) {
  GlobalSettings s;
  s.filterCut50Hz = 1;
  s.filterRemoveHarmonics = 1;
  s.filterHiPassFreq = 2147483647;
  s.filterHiPassFreq2 = 2147483647;
  s.filterDB1 = 900;
  FilterFrequenciesFields f = FilterFrequenciesFields::Open(s);
  EXPECT_TRUE(f.removeHarmonics);
  EXPECT_TRUE(f.harmonicsEnabled);
  // A high-pass setting of INT32_MAX shows as an empty field, and the notch dB of 900 shows
  // clamped to 150.
  EXPECT_EQ(f.hiPass, "");
  EXPECT_EQ(f.hiPass2, "");
  EXPECT_EQ(f.notchDb[0], "150");
  EXPECT_EQ(s.filterDB1, 900);  // the display does not change the setting

  f.loPass = "0";
  f.hiPass = "0";
  f.loPass2 = "";
  f.hiPass2 = "300";
  f.notchFreq[2] = "1000";
  f.notchDb[2] = "-200";
  f.notchQ[2] = "";
  f.notchDb[3] = "1-2";
  // A "0" in hiPass is stored as kFilterOff. Notch dB and Q text is read with clamping: "-200"
  // becomes -150, an empty Q becomes 1 (its lower end) and "1-2" becomes 0. None of these refuse
  // the store.
  EXPECT_EQ(f.Store(s), std::nullopt);
  EXPECT_EQ(s.filterLoPassFreq, 0);
  EXPECT_EQ(s.filterHiPassFreq, kFilterOff);
  EXPECT_EQ(s.filterLoPassFreq2, kFilterOff);
  EXPECT_EQ(s.filterHiPassFreq2, 300);
  EXPECT_EQ(s.filterRemFreq3, 1000);
  EXPECT_EQ(s.filterDB3, -150);
  EXPECT_EQ(s.filterQ3, 1);
  EXPECT_EQ(s.filterDB4, 0);

  // A frequency that is not a number is refused, and nothing is stored.
  const GlobalSettings before = s;
  f.cut60Hz = true;
  f.hiPass = "12k";
  // The returned number identifies the refused field. Here hiPass gives 1 and the sixth notch
  // frequency gives 9, consistent with counting loPass, hiPass, loPass2 and hiPass2 from 0, then
  // the six notch frequencies. The cut60Hz tick stays unstored, so every field is checked before
  // anything is written.
  EXPECT_EQ(f.Store(s), 1);
  EXPECT_EQ(s.filterCut60Hz, before.filterCut60Hz);
  EXPECT_EQ(s.filterHiPassFreq, before.filterHiPassFreq);
  f.hiPass = "";
  f.notchFreq[5] = "99999999999";
  EXPECT_EQ(f.Store(s), 9);
  f.notchFreq[5] = "2147483647";
  EXPECT_EQ(f.Store(s), std::nullopt);
  EXPECT_EQ(s.filterRemFreq6, 2147483647);
  // ReadFrequencyText trims spaces and, like ValidateFrequencyText, refuses a minus sign.
  EXPECT_EQ(ReadFrequencyText(" 440 "), 440);
  EXPECT_EQ(ReadFrequencyText("-5"), std::nullopt);
}

TEST(OptionsRules, NormalisationAndStereoFields) {
  GlobalSettings s;
  NormalizeVolumeFields v = NormalizeVolumeFields::From(s);
  EXPECT_EQ(v.level, "-24");
  v.level = "x";
  v.balanceChannels = false;
  v.Store(s);
  // The level field has no range, so the non-number "x" is stored as 0.
  EXPECT_EQ(s.normalizeVolDB, 0);
  EXPECT_EQ(s.balanceChannels, 0);
  EXPECT_EQ(s.supressClipping, 1);
  NormalizeFrequencyFields fr = NormalizeFrequencyFields::From(s);
  fr.gain = "6";
  fr.suppressClipping = false;
  fr.Store(s);
  EXPECT_EQ(s.gainFrequency, 6);
  EXPECT_EQ(s.supressClippingFrequency, 0);
  EXPECT_EQ(s.balanceChannelsFrequency, 1);

  StereoModifiersFields st{true, true, true};
  // Both stored as 1 are shown as they are until one is clicked.
  GlobalSettings both;
  both.stereoModifiersLF2MN = 1;
  both.stereoModifiersCenterOnly = 1;
  EXPECT_TRUE(StereoModifiersFields::From(both).lowToMono);
  EXPECT_TRUE(StereoModifiersFields::From(both).centerOnly);
  // With both boxes ticked, clicking low-to-mono clears center-only. Clicking center-only later
  // clears low-to-mono. Reverse channels is left untouched either time.
  st.ClickedLowToMono();
  EXPECT_TRUE(st.lowToMono);
  EXPECT_FALSE(st.centerOnly);
  EXPECT_TRUE(st.reverseChannels);
  st.centerOnly = true;
  st.ClickedCenterOnly();
  EXPECT_FALSE(st.lowToMono);
  EXPECT_TRUE(st.centerOnly);
  st.Store(s);
  EXPECT_EQ(s.stereoModifiersLF2MN, 0);
  EXPECT_EQ(s.stereoModifiersCenterOnly, 1);
  EXPECT_EQ(s.stereoModifiersReverseChannels, 1);
}
