// What the presets dialogs do: applying, deleting, naming a new preset and
// what a selected list position shows.
#include <sys/mount.h>
#include <unistd.h>

#include "PresetTestSupport.h"
#include "presets/BuiltInPresets.h"
#include "presets/PresetActions.h"
#include "presets/PresetFiles.h"
#include "presets/PresetSettings.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Shared fixture for the dialog actions. TearDown restores the default registry profile before the
// base teardown, because one test switches the profile to a blocked key.
class PresetActionsTest : public PresetTestBase {
 protected:
  void TearDown() override {
    SetRegistryProfile(kRegistryKey, kProfileName);
    PresetTestBase::TearDown();
  }
  // Returns the integer stored under key in the settings section. It gives nullopt when the key is
  // missing or not stored as an integer, which lets tests tell a value that was never written from
  // a written one.
  static std::optional<int32_t> Stored(const std::string& key) {
    for (const ProfileValue& v : EnumerateSettingsValues(kSettingsSection)) {
      if (v.name == key && v.type == kProfileTypeInt) return v.intValue;
    }
    return std::nullopt;
  }
};

TEST_F(PresetActionsTest, ApplyingWritesTheItemsAndKeepsEverythingElse) {
  PresetList list = BuildPresetList();
  const SPRESET* fifth = FindPresetByName(list, "Vinyl, some clicks, well preserved");
  ASSERT_NE(fifth, nullptr);
  // Filter DB 1 is set both in the store and in use, because the fifth preset lacks that key and
  // must leave it alone.
  WriteProfileInt(kSettingsSection, "Filter DB 1", 33);
  WriteProfileString(kSettingsSection, "Current Dir", "/");
  gSettings.filterDB1 = 33;
  gSettings.smallPopsHighFrequenciesOnly = 1;
  gSettings.createLogFiles = 1;  // changed in this session, not stored yet
  // Set to a value the preset's 32 must replace.
  gSettings.dePopPeakFactor = 50;
  // Recorded so the test can check that applying leaves the working folder unchanged.
  const fs::path before = fs::current_path();
  const size_t storedBefore = EnumerateSettingsValues(kSettingsSection).size();

  std::string message;
  ASSERT_TRUE(ApplyPreset(*fifth, message));
  EXPECT_TRUE(message.empty());
  for (const SPRESETITEM& item : fifth->items) {
    // FindPresetSetting is dereferenced without a check, so every key the preset holds must map to
    // a setting field.
    EXPECT_EQ(*FindPresetSetting(gSettings, item.key), item.value) << item.key;
    EXPECT_EQ(Stored(item.key), item.value) << item.key;
  }
  EXPECT_EQ(gSettings.dePopPeakFactor, 32);
  EXPECT_EQ(gSettings.minimizeNoise, 1);
  // Settings the preset does not name are kept, in the store and in use.
  EXPECT_EQ(gSettings.filterDB1, 33);
  EXPECT_EQ(Stored("Filter DB 1"), 33);
  EXPECT_EQ(gSettings.smallPopsHighFrequenciesOnly, 1);
  EXPECT_EQ(gSettings.createLogFiles, 1);
  // A setting changed only in memory is not written to the store by applying.
  EXPECT_EQ(Stored("Small Pops High Frequencies Only"), std::nullopt);
  // 54 new values: "Filter DB 1" is not among them.
  EXPECT_EQ(EnumerateSettingsValues(kSettingsSection).size(), storedBefore + 54);
  // The current folder stays.
  EXPECT_EQ(fs::current_path(), before);
}

// Out-of-range items are clamped, for example 500 becomes 99, -3 becomes 0 and a Q of 0 becomes 1.
// The clamped value is the one both used and stored.
TEST_F(PresetActionsTest, AppliedValuesAreBroughtIntoTheirRanges) {
  SPRESET odd(kUserPresetId, "odd", "");
  odd.AddItem("DePop Peak Factor", 500);
  odd.AddItem("DePop Time Window", -3);
  odd.AddItem("Filter Q 2", 0);
  std::string message;
  ASSERT_TRUE(ApplyPreset(odd, message));
  EXPECT_EQ(gSettings.dePopPeakFactor, 99);
  EXPECT_EQ(gSettings.dePopTimeWindow, 0);
  EXPECT_EQ(gSettings.filterQ2, 1);
  EXPECT_EQ(Stored("DePop Peak Factor"), 99);
  EXPECT_EQ(Stored("DePop Time Window"), 0);
  EXPECT_EQ(Stored("Filter Q 2"), 1);
}

TEST_F(PresetActionsTest, AStoreThatCannotBeWrittenIsLoggedAndReported) {
  // A file where the store's folder should be: every write fails.
  const fs::path config = TestRoot() / "config";
  WriteBytes(config / "BlockedKey", "not a folder");
  // TearDown switches the profile back, so later tests are unaffected.
  SetRegistryProfile("BlockedKey", kProfileName);
  PresetList list = BuildPresetList();
  std::string message;
  EXPECT_FALSE(ApplyPreset(*FindPresetByName(list, "Vinyl, hi-fi, mono"), message));
  EXPECT_FALSE(message.empty());
  // The first failed write is logged under the preset's first key, since Minimize Big Clicks heads
  // the table.
  EXPECT_NE(GetSessionLog().find("Could not store setting \"Minimize Big Clicks\" of preset \"Vinyl, hi-fi, mono\""),
            std::string::npos);
  // The settings in use are the preset's all the same.
  EXPECT_EQ(gSettings.stereoModifiersCenterOnly, 1);
}

TEST_F(PresetActionsTest, DeleteRemovesTheFileTheEntryWasReadFrom) {
  // A user preset named like a built-in one, and one whose file name uses the
  // older question-mark escape, so that rebuilding the file name from the
  // preset's name would miss it.
  WritePresetFile("Vinyl,@Bstandard.txt", "Preset@BDescription mine\nMinimize@BPops 1\n");
  // Per the assertions below, this file reads back as the name "x?y".
  WritePresetFile("x@Gy.txt", "Preset@BDescription q\nMinimize@BPops 1\n");
  WritePresetFile("x@Cy.txt", "Preset@BDescription other\nMinimize@BPops 0\n");
  PresetList list = BuildPresetList();
  ASSERT_EQ(list.size(), 13u);
  ASSERT_EQ(list[0].name, "Vinyl, standard");
  ASSERT_EQ(list[2].name, "x?y");
  ASSERT_EQ(list[2].description, "q");

  std::string message;
  EXPECT_EQ(DeleteUserPreset(list, 2, message), DeletePresetResult::Deleted);
  EXPECT_FALSE(fs::exists(folder / "x@Gy.txt"));
  EXPECT_TRUE(fs::exists(folder / "x@Cy.txt"));

  EXPECT_EQ(DeleteUserPreset(list, 0, message), DeletePresetResult::Deleted);
  EXPECT_FALSE(fs::exists(folder / "Vinyl,@Bstandard.txt"));
  // After two deletions, one user preset remains ahead of the ten built-ins.
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].name, "x?y");
  EXPECT_EQ(list[1].name, "Vinyl, traditional");

  // Built-in presets and positions outside the list are left alone.
  const PresetList kept = list;
  // Position 2 now holds a built-in preset, while -1 and 11 (the list size) fall outside the list.
  // None of these change the list or set a message.
  EXPECT_EQ(DeleteUserPreset(list, 2, message), DeletePresetResult::Nothing);
  EXPECT_EQ(DeleteUserPreset(list, -1, message), DeletePresetResult::Nothing);
  EXPECT_EQ(DeleteUserPreset(list, 11, message), DeletePresetResult::Nothing);
  EXPECT_EQ(list, kept);
  EXPECT_TRUE(message.empty());
}

// The file is removed after the list is built. Deleting the entry still reports Deleted and leaves
// no message.
TEST_F(PresetActionsTest, AFileAlreadyGoneIsTakenOffTheListWithoutAMessage) {
  WritePresetFile("gone.txt", "Preset@BDescription d\nMinimize@BPops 1\n");
  PresetList list = BuildPresetList();
  fs::remove(folder / "gone.txt");
  std::string message;
  EXPECT_EQ(DeleteUserPreset(list, 0, message), DeletePresetResult::Deleted);
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(list.size(), 10u);
}

TEST_F(PresetActionsTest, AFileThatCannotBeRemovedStaysListed) {
  const fs::path locked = folder / "locked";
  fs::create_directories(locked);
  // Mounting needs privileges the run may lack, in which case the test is skipped.
  if (::mount("velmarod-test", locked.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount";
  WriteBytes(locked / "keep.txt", Utf16FileBytes("Preset@BDescription d\nMinimize@BPops 1\n"));
  // Remounting read-only makes removing keep.txt fail while the file can still be read.
  const bool readOnly =
      ::mount("velmarod-test", locked.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
  if (readOnly) {
    gSettings.presetsDirectory = locked.string();
    PresetList list = BuildPresetList();
    std::string message;
    EXPECT_EQ(DeleteUserPreset(list, 0, message), DeletePresetResult::Refused);
    EXPECT_EQ(message,
              "Could not delete the selected preset. Reason: the system did not allow Velmarod to delete the preset "
              "file.");
    // The refused entry stays listed: 10 built-ins plus keep.txt.
    EXPECT_EQ(list.size(), 11u);
    EXPECT_TRUE(fs::exists(locked / "keep.txt"));
  }
  ::umount2(locked.c_str(), MNT_DETACH);
  if (!readOnly) GTEST_SKIP() << "cannot make the folder read-only";
}

// A name matching a listed one in any letter case counts as taken. Leading or trailing spaces are
// not trimmed, so such names pass.
TEST_F(PresetActionsTest, ANewNameMustBeGivenAndUnused) {
  const std::vector<std::string> listed = PresetNames(BuildPresetList());
  struct Case {
    const char* name;
    NewPresetNameCheck expected;
  };
  const Case cases[] = {
      {"", NewPresetNameCheck::Empty},
      {"Vinyl, standard", NewPresetNameCheck::Taken},
      {"vinyl, standard", NewPresetNameCheck::Taken},
      {"VINYL, HI-FI, MONO", NewPresetNameCheck::Taken},
      {" Vinyl, standard", NewPresetNameCheck::Ok},
      {"Vinyl, standard ", NewPresetNameCheck::Ok},
      {"My tapes", NewPresetNameCheck::Ok},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckNewPresetName(c.name, listed), c.expected) << '"' << c.name << '"';
}

// The list holds "mine" at 0 followed by the ten built-ins, so position 2 is "Vinyl, standard" and
// 11 lies just past the end.
TEST_F(PresetActionsTest, WhatASelectedPositionShows) {
  WritePresetFile("mine.txt", "Preset@BDescription my own\nMinimize@BPops 1\n");
  const PresetList list = BuildPresetList();
  const PresetSelectionView none = DescribeSelection(list, -1);
  EXPECT_EQ(none.explanation, "Here you have the selected preset explained. Click on one preset name to select it.");
  EXPECT_FALSE(none.useEnabled);
  EXPECT_FALSE(none.deleteEnabled);
  const PresetSelectionView user = DescribeSelection(list, 0);
  EXPECT_EQ(user.explanation, "my own");
  EXPECT_TRUE(user.useEnabled);
  EXPECT_TRUE(user.deleteEnabled);
  const PresetSelectionView builtIn = DescribeSelection(list, 2);
  EXPECT_EQ(builtIn.explanation, "Minimizes big clicks and small pops with normal precision enabled for both.");
  EXPECT_TRUE(builtIn.useEnabled);
  EXPECT_FALSE(builtIn.deleteEnabled);
  EXPECT_FALSE(DescribeSelection(list, 11).useEnabled);
}

}  // namespace
