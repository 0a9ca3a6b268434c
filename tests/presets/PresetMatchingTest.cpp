// Which preset the settings correspond to, and the main window's title.
#include "PresetTestSupport.h"
#include "presets/BuiltInPresets.h"
#include "presets/PresetActions.h"
#include "presets/PresetFiles.h"
#include "presets/PresetMatching.h"
#include "presets/PresetSettings.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class PresetMatchingTest : public PresetTestBase {
 protected:
  const SPRESET& BuiltIn(const std::string& name) {
    builtIns.clear();
    BuildBuiltInPresets(builtIns);
    const SPRESET* preset = FindPresetByName(builtIns, name);
    EXPECT_NE(preset, nullptr) << name;
    return *preset;
  }
  // The settings in force with a built-in preset's items put in.
  void UseSettingsOf(const std::string& name) {
    for (const SPRESETITEM& item : BuiltIn(name).items) *FindPresetSetting(gSettings, item.key) = item.value;
  }
  PresetList builtIns;
};

TEST_F(PresetMatchingTest, NothingMatchesWhileEveryOperationIsOff) {
  UseSettingsOf("Vinyl, standard");
  for (const char* key : {"Minimize Big Clicks", "Minimize Pops", "Minimize Noise", "Filter Frequencies",
                          "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"}) {
    *FindPresetSetting(gSettings, key) = 0;
  }
  // Even a user preset holding every switch off.
  WritePresetFile("all-off.txt", "Preset@BDescription d\nMinimize@BBig@BClicks 0\nMinimize@BPops 0\n");
  EXPECT_EQ(FindMatchingPresetName(), "Custom user settings");
}

// Applied as "Use selected" applies them, one after the other (each over what
// the one before left), every built-in preset is then named, also after the
// settings were loaded again from the store.
TEST_F(PresetMatchingTest, TheBuiltInPresetsAreRecognisedAfterUse) {
  PresetList list;
  BuildBuiltInPresets(list);
  ASSERT_EQ(list.size(), static_cast<size_t>(kBuiltInPresetCount));
  for (const SPRESET& preset : list) {
    SCOPED_TRACE(preset.name);
    std::string message;
    ASSERT_TRUE(ApplyPreset(preset, message)) << message;
    EXPECT_EQ(FindMatchingPresetName(), preset.name);
    InitSettingsDefaults();
    LoadGlobalSettings();
    gSettings.presetsDirectory = folder.string();
    EXPECT_EQ(FindMatchingPresetName(), preset.name) << "after loading the settings again";
  }
}

// Every setting a preset holds, with the operation whose switch decides
// whether it is compared. "Small Pops High Frequencies Only" is compared too,
// but preset files never hold it; it is checked on a preset made in memory.
struct HeldSetting {
  const char* key;
  const char* operation;
};
const HeldSetting kHeldSettings[] = {
    {"Big Clicks Slope Trigger", "Minimize Big Clicks"},
    {"Big Clicks Delta", "Minimize Big Clicks"},
    {"Big Clicks Extra Precision", "Minimize Big Clicks"},
    {"Big Clicks Filter Below 38 Hz", "Minimize Big Clicks"},
    {"DePop Peak Factor", "Minimize Pops"},
    {"DePop Time Window", "Minimize Pops"},
    {"Boost High Frequencies", "Minimize Pops"},
    {"Small Pops Pulley Turntable", "Minimize Pops"},
    {"Small Pops Precision", "Minimize Pops"},
    {"DeNoise Noise Trigger", "Minimize Noise"},
    {"DeNoise Noise Factor", "Minimize Noise"},
    {"DeNoise Ignore Silent Passages", "Minimize Noise"},
    {"DeNoise Restrict Prediction", "Minimize Noise"},
    {"Filter Cut 60Hz", "Filter Frequencies"},
    {"Filter Cut 50Hz", "Filter Frequencies"},
    {"Filter Remove Harmonics", "Filter Frequencies"},
    {"Filter LoPass Freq", "Filter Frequencies"},
    {"Filter HiPass Freq", "Filter Frequencies"},
    {"Filter LoPass Freq2", "Filter Frequencies"},
    {"Filter HiPass Freq2", "Filter Frequencies"},
    {"Filter Rem Freq 1", "Filter Frequencies"},
    {"Filter Rem Freq 2", "Filter Frequencies"},
    {"Filter Rem Freq 3", "Filter Frequencies"},
    {"Filter Rem Freq 4", "Filter Frequencies"},
    {"Filter Rem Freq 5", "Filter Frequencies"},
    {"Filter Rem Freq 6", "Filter Frequencies"},
    {"Filter DB 1", "Filter Frequencies"},
    {"Filter DB 2", "Filter Frequencies"},
    {"Filter DB 3", "Filter Frequencies"},
    {"Filter DB 4", "Filter Frequencies"},
    {"Filter DB 5", "Filter Frequencies"},
    {"Filter DB 6", "Filter Frequencies"},
    {"Filter Q 1", "Filter Frequencies"},
    {"Filter Q 2", "Filter Frequencies"},
    {"Filter Q 3", "Filter Frequencies"},
    {"Filter Q 4", "Filter Frequencies"},
    {"Filter Q 5", "Filter Frequencies"},
    {"Filter Q 6", "Filter Frequencies"},
    {"Gain Frequency", "Normalize Frequency"},
    {"Balance Channels Frequency", "Normalize Frequency"},
    {"Supress Clipping Frequency", "Normalize Frequency"},
    {"Cut Below 20Hz", "Normalize Frequency"},
    {"Normalize Vol dB", "Normalize Volume"},
    {"Balance Channels", "Normalize Volume"},
    {"Supress Clipping", "Normalize Volume"},
    {"Stereo Modifiers LF2MN", "Stereo Modifiers"},
    {"Stereo Modifiers Center Only", "Stereo Modifiers"},
    {"Stereo Modifiers Reverse Channels", "Stereo Modifiers"},
};
const char* const kSwitches[] = {"Minimize Big Clicks", "Minimize Pops",    "Minimize Noise",  "Filter Frequencies",
                                 "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"};

// A user preset saved from the settings in force ("New preset"), and a change
// of one setting afterwards: named while the setting's operation is off,
// "Custom user settings" while it is on (every other operation is on).
TEST_F(PresetMatchingTest, EveryHeldSettingCountsWhileItsOperationIsOnAndOnlyThen) {
  auto saveAsMine = [this] {
    std::filesystem::remove(folder / "Mine.txt");
    std::string message;
    ASSERT_TRUE(CreatePresetFile("Mine", "", message)) << message;
  };
  for (const HeldSetting& held : kHeldSettings) {
    for (int operationOn : {1, 0}) {
      SCOPED_TRACE(std::string(held.key) + (operationOn ? " with " : " without ") + held.operation);
      for (const char* key : kSwitches) *FindPresetSetting(gSettings, key) = 1;
      *FindPresetSetting(gSettings, held.operation) = operationOn;
      saveAsMine();
      ASSERT_EQ(FindMatchingPresetName(), "Mine");
      int32_t& value = *FindPresetSetting(gSettings, held.key);
      const int32_t saved = value;
      value = saved == 5 ? 6 : 5;
      EXPECT_EQ(FindMatchingPresetName(), operationOn ? "Custom user settings" : "Mine");
      value = saved;
    }
  }

  SPRESET highOnly(kUserPresetId, "High only", "");
  highOnly.AddItem("Minimize Pops", 1);
  highOnly.AddItem("Small Pops High Frequencies Only", 1);
  const PresetList list = {highOnly};
  gSettings.minimizePops = 1;
  gSettings.smallPopsHighFrequenciesOnly = 1;
  EXPECT_EQ(FindMatchingPresetNameIn(list, gSettings), "High only");
  gSettings.smallPopsHighFrequenciesOnly = 0;
  EXPECT_EQ(FindMatchingPresetNameIn(list, gSettings), "Custom user settings");
  // With the operation off, in the preset and in the settings, it is not.
  PresetList popsOff = {highOnly};
  popsOff.front().items.front().value = 0;
  gSettings.minimizePops = 0;
  gSettings.minimizeBigClicks = 1;
  EXPECT_EQ(FindMatchingPresetNameIn(popsOff, gSettings), "High only");
}

TEST_F(PresetMatchingTest, OnlyTheSettingsOfOperationsThatAreOnAreCompared) {
  UseSettingsOf("Vinyl, standard");
  EXPECT_EQ(FindMatchingPresetName(), "Vinyl, standard");
  gSettings.dePopPeakFactor = 25;
  EXPECT_EQ(FindMatchingPresetName(), "Custom user settings");

  UseSettingsOf("Vinyl, traditional");
  gSettings.filterDB3 = 20;  // Filter Frequencies is off
  EXPECT_EQ(FindMatchingPresetName(), "Vinyl, traditional");

  UseSettingsOf("Vinyl, 78 rpm, after 1930");
  EXPECT_EQ(FindMatchingPresetName(), "Vinyl, 78 rpm, after 1930");
  gSettings.filterRemFreq1 = 100;  // Filter Frequencies is on
  EXPECT_EQ(FindMatchingPresetName(), "Custom user settings");
}

TEST_F(PresetMatchingTest, UserPresetsAreSearchedFirstAndEmptyOnesSkipped) {
  UseSettingsOf("Vinyl, standard");
  WritePresetFile("a-empty.txt", "Preset@BDescription nothing\n");
  EXPECT_EQ(FindMatchingPresetName(), "Vinyl, standard");

  std::string message;
  ASSERT_TRUE(CreatePresetFile("My standard", "", message));
  EXPECT_EQ(FindMatchingPresetName(), "My standard");

  // A preset of a few settings matches every state in which they agree.
  WritePresetFile("0-pops.txt", "Preset@BDescription d\nMinimize@BPops 1\n");
  EXPECT_EQ(FindMatchingPresetName(), "0-pops");
  gSettings.minimizePops = 0;
  EXPECT_EQ(FindMatchingPresetName(), "Custom user settings");
}

TEST_F(PresetMatchingTest, OneItemAtATime) {
  const SPRESET& fifth = BuiltIn("Vinyl, some clicks, well preserved");
  int flag = 1;
  MatchPresetItem(fifth, "Filter DB 1", 77, flag);  // not held
  MatchPresetItem(fifth, "Small Pops High Frequencies Only", 1, flag);
  EXPECT_EQ(flag, 1);
  MatchPresetItem(fifth, "DePop Peak Factor", 32, flag);
  EXPECT_EQ(flag, 1);
  MatchPresetItem(fifth, "depop peak factor", 1, flag);  // keys compare exactly
  EXPECT_EQ(flag, 1);
  MatchPresetItem(fifth, "DePop Peak Factor", 31, flag);
  EXPECT_EQ(flag, 0);
  MatchPresetItem(fifth, "DePop Peak Factor", 32, flag);  // once 0 it stays 0
  EXPECT_EQ(flag, 0);

  SPRESET twice(kUserPresetId, "t", "");
  twice.AddItem("Minimize Pops", 1);
  twice.AddItem("Minimize Pops", 0);
  flag = 1;
  MatchPresetItem(twice, "Minimize Pops", 1, flag);
  EXPECT_EQ(flag, 0);
}

TEST_F(PresetMatchingTest, TheTitleNamesThePresetWhileAskedTo) {
  UseSettingsOf("Vinyl, hi-fi, mono");
  gSettings.displayCurrentPreset = 0;
  EXPECT_EQ(MainWindowTitle(), "Velmarod");
  gSettings.displayCurrentPreset = 1;
  EXPECT_EQ(MainWindowTitle(), "Velmarod - Vinyl, hi-fi, mono");
  gSettings.stereoModifiersReverseChannels = 1;
  EXPECT_EQ(MainWindowTitle(), "Velmarod - Custom user settings");
  // A preset file added meanwhile counts at the next call.
  std::string message;
  ASSERT_TRUE(CreatePresetFile("Reversed mono", "", message));
  EXPECT_EQ(MainWindowTitle(), "Velmarod - Reversed mono");
}

}  // namespace
