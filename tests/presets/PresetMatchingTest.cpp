// Which preset the settings correspond to, and the main window's title.
#include "PresetTestSupport.h"
#include "presets/BuiltInPresets.h"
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

TEST_F(PresetMatchingTest, TheBuiltInPresetsAreRecognised) {
  for (int k = 0; k < kBuiltInPresetCount; ++k) {
    InitSettingsDefaults();
    LoadGlobalSettings();
    gSettings.presetsDirectory = folder.string();
    PresetList list;
    BuildBuiltInPresets(list);
    UseSettingsOf(list[static_cast<size_t>(k)].name);
    EXPECT_EQ(FindMatchingPresetName(), list[static_cast<size_t>(k)].name);
  }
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
