// The output pages' rules: what a stored value selects, what a save stores
// (a list without a selection keeps the stored value), the title rule and the
// EXT page's defaults and extension check.
#include "ui/advanced/OutputPageRules.h"

#include <gtest/gtest.h>

#include "core/Settings.h"
#include "core/Startup.h"

using namespace velmarod;

namespace {

// Every test that uses this fixture starts with the core services up and the profile pointed at
// the program's registry key.
class OutputPageRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    // The key is deleted after the profile is chosen, so each test starts from an empty store and
    // any value read back comes from its own writes or from a default.
    DeleteSettingsKey();
  }
};

}  // namespace

// The match ignores case and the first item in list order wins, so "e" picks index 2, the item
// that saves as "EXT". A value that no item begins with gives -1.
TEST(OutputPageRules, PrefixSelectionIgnoresCaseAndTakesTheFirstMatch) {
  EXPECT_EQ(OutputFormatSelection("WAV"), 0);
  EXPECT_EQ(OutputFormatSelection("mp3"), 1);
  EXPECT_EQ(OutputFormatSelection("e"), 2);
  EXPECT_EQ(OutputFormatSelection("OGG"), -1);
  // "3" is a prefix of both "32 kbps" and "320 kbps", and the earlier item wins, so the order of
  // Mp3BitRateItems decides which one is picked.
  EXPECT_EQ(SelectItemByPrefix(Mp3BitRateItems(), "3"), 3);    // "32 kbps" before "320 kbps"
  EXPECT_EQ(SelectItemByPrefix(Mp3BitRateItems(), "320"), 14);
  EXPECT_EQ(SelectItemByPrefix(Mp3RateItems(), "96000"), -1);
}

// Index 1 stores "MP3" and index 2 stores "EXT" whatever was stored before. Index -1 returns the
// stored text unchanged, so even a format with no item, such as "OGG", survives a save.
TEST(OutputPageRules, OutputFormatWithoutSelectionKeepsTheStoredValue) {
  EXPECT_EQ(OutputFormatToStore(1, "mp3"), "MP3");
  EXPECT_EQ(OutputFormatToStore(2, "WAV"), "EXT");
  EXPECT_EQ(OutputFormatToStore(-1, "OGG"), "OGG");
}

// The page counts as selected only when the stored format equals its own exactly, case included,
// so a stored "mp3" leaves the MP3 page not selected, and so does an empty value on the EXT page.
TEST(OutputPageRules, TitleRuleComparesExactly) {
  EXPECT_EQ(OutputPageTitle("WAV", "WAV"), "Output settings for WAV files (this is the selected output)");
  EXPECT_EQ(OutputPageTitle("MP3", "mp3"), "Output settings for MP3 files (this is NOT the selected output)");
  EXPECT_EQ(OutputPageTitle("MP3", "MP3"), "Output settings for MP3 files (this is the selected output)");
  EXPECT_EQ(OutputPageTitle("EXT", "EXT"), "External output converter settings (this is the selected output)");
  EXPECT_EQ(OutputPageTitle("EXT", ""), "External output converter settings (this is NOT the selected output)");
}

// Stored fields are sampleRate, channels, bitDepth, isFloat, headerFormat, matchInput. Rates map
// to positions (8000 to 0, 44100 to 7, 48000 to 8, 96000 to 9, 192000 to 10) and an unknown rate
// shows 7. Channels 1 show 0 and any other count shows 1. Header 0 ticks 44, header 1 ticks 46 and
// header 2 ticks neither. An unknown depth such as 8 bits shows type 0.
TEST(OutputPageRules, WavPageShowsTheStoredValuesOrTheirFallbacks) {
  struct Case {
    WavOutputSettings stored;
    int rate, channels, sampleType;
    bool header44, header46;
  } cases[] = {
      {{44100, 2, 16, 0, 1, 1}, 7, 1, 0, false, true},
      {{22000, 1, 8, 0, 0, 0}, 7, 0, 0, true, false},   // unknown rate and depth fall back
      {{192000, 3, 24, 1, 2, 1}, 10, 1, 3, false, false},  // float 24 shows Float32; header 2 neither
      {{8000, 2, 64, 1, 1, 1}, 0, 1, 4, false, true},
      {{96000, 2, 32, 0, 1, 1}, 9, 1, 2, false, true},
      {{48000, 2, 24, 0, 1, 1}, 8, 1, 1, false, true},
  };
  for (const Case& c : cases) {
    const WavPageState page = WavPageFromSettings(c.stored);
    // The stored rate, or the depth and float flag, is streamed with the failure so a broken case
    // can be found.
    EXPECT_EQ(page.rate, c.rate) << c.stored.sampleRate;
    EXPECT_EQ(page.channels, c.channels);
    EXPECT_EQ(page.sampleType, c.sampleType) << c.stored.bitDepth << "/" << c.stored.isFloat;
    EXPECT_EQ(page.header44, c.header44);
    EXPECT_EQ(page.header46, c.header46);
  }
}

TEST(OutputPageRules, WavSaveStoresEachPositionsValue) {
  const WavOutputSettings stored{22000, 2, 8, 0, 2, 1};
  // A stored oddity becomes its fallback at the next save.
  WavOutputSettings s = WavSettingsFromPage(WavPageFromSettings(stored), stored);
  // The 22000 rate was shown at position 7 and so saves as 44100, and the 8-bit depth was shown at
  // type 0 and so saves as 16-bit integer.
  EXPECT_EQ(s.sampleRate, 44100);
  EXPECT_EQ(s.bitDepth, 16);
  EXPECT_EQ(s.isFloat, 0);
  EXPECT_EQ(s.headerFormat, 1);  // neither header ticked writes 1

  // Row i is the (bitDepth, isFloat) pair that sample type i saves: 16, 24 and 32 bit integer,
  // then 32 and 64 bit float.
  const int depths[5][2] = {{16, 0}, {24, 0}, {32, 0}, {32, 1}, {64, 1}};
  for (int i = 0; i < 5; ++i) {
    WavPageState page;
    page.sampleType = i;
    page.header44 = true;
    // Channel position 0 saves 1 channel, a ticked 44 header saves headerFormat 0, and an unticked
    // match box saves matchInput 0.
    page.channels = 0;
    page.matchInput = false;
    s = WavSettingsFromPage(page, stored);
    EXPECT_EQ(s.bitDepth, depths[i][0]);
    EXPECT_EQ(s.isFloat, depths[i][1]);
    EXPECT_EQ(s.headerFormat, 0);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.matchInput, 0);
  }
  // No selection anywhere keeps every stored value.
  WavPageState none;
  // -1 is a list with no selection, and each such list keeps its stored field instead of writing a
  // position's value.
  none.rate = none.channels = none.sampleType = -1;
  s = WavSettingsFromPage(none, {96000, 1, 24, 0, 1, 1});
  EXPECT_EQ(s.sampleRate, 96000);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.bitDepth, 24);
}

TEST(OutputPageRules, Mp3ListsWithoutSelectionKeepTheStoredValues) {
  Mp3PageState none;
  // Stored fields are sampleRate, channels, bitRate. No rate item begins with "96000", so the rate
  // shows -1, while bit rate 3 is matched by prefix to index 3, "32 kbps".
  Mp3PageState page = Mp3PageFromSettings({96000, 2, 3}, none);
  EXPECT_EQ(page.rate, -1);
  EXPECT_EQ(page.bitRate, 3);
  Mp3OutputSettings s = Mp3SettingsFromPage(page, {96000, 2, 3});
  EXPECT_EQ(s.sampleRate, 96000);  // never 0 Hz
  EXPECT_EQ(s.bitRate, 32);        // "3" selected "32 kbps"

  // A value no item begins with leaves the list where it was.
  Mp3PageState current;
  // When the stored rate and bit rate match no item, Mp3PageFromSettings leaves the positions
  // given in `current` untouched, and the save then writes what those positions hold.
  current.rate = 8;
  current.bitRate = 9;
  page = Mp3PageFromSettings({96000, 1, 1000}, current);
  EXPECT_EQ(page.rate, 8);
  EXPECT_EQ(page.bitRate, 9);
  EXPECT_EQ(page.channels, 0);
  s = Mp3SettingsFromPage(page, {96000, 1, 1000});
  EXPECT_EQ(s.sampleRate, 48000);
  EXPECT_EQ(s.bitRate, 128);
  EXPECT_EQ(s.channels, 1);

  // The page fields run rate, channels, bitRate. With rate and bit rate at -1 both stored values
  // are kept, and channel position 1 writes 2 channels.
  s = Mp3SettingsFromPage(Mp3PageState{-1, 1, -1}, {22050, 1, 0});
  EXPECT_EQ(s.bitRate, 0);  // kept as stored, whatever it is
  EXPECT_EQ(s.channels, 2);
}

TEST_F(OutputPageRulesTest, SettingsRoundTripThroughTheStore) {
  WriteWavOutputSettings({96000, 1, 24, 0, 0, 0});
  const WavOutputSettings wav = ReadWavOutputSettings();
  EXPECT_EQ(wav.sampleRate, 96000);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bitDepth, 24);
  EXPECT_EQ(wav.headerFormat, 0);
  EXPECT_EQ(wav.matchInput, 0);
  // GetOutputWavFormat reads back the headerFormat that WriteWavOutputSettings stored.
  EXPECT_EQ(GetOutputWavFormat(), 0);
  WriteMp3OutputSettings({22050, 1, 320});
  EXPECT_EQ(GetOutputMp3SampleRate(), 22050);
  EXPECT_EQ(GetOutputMp3Channels(), 1);
  EXPECT_EQ(GetOutputMp3BitRate(), 320);
}

// The reset overwrites values already in the store, and once the key is deleted the getters fall
// back to the same constants, so a reset and an empty store give the same command and extension.
TEST_F(OutputPageRulesTest, ResetWritesTheDefaultsTheSettingsUse) {
  WriteProfileString(kSettingsSection, "Output External Command", "lame %src %dst");
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "mp3");
  ResetExternalOutputDefaults();
  EXPECT_EQ(GetProfileString(kSettingsSection, "Output External Command", "?"), kDefaultOutputExternalCommand);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Output Ext Cmd Extension", "?"), kDefaultOutputExtCmdExtension);
  // The stored defaults are what the program reads with nothing stored.
  DeleteSettingsKey();
  EXPECT_EQ(GetOutputExternalCommand(), kDefaultOutputExternalCommand);
  EXPECT_EQ(GetOutputExtCmdExtension(), kDefaultOutputExtCmdExtension);
}

// A refused extension makes SaveExternalOutput return false and keeps the earlier extension, yet
// the command given is still written. Spaces are not trimmed.
TEST_F(OutputPageRulesTest, AnExtensionWithAPathSeparatorIsRefused) {
  EXPECT_TRUE(SaveExternalOutput("flac -o \"%dst\" \"%src\"", " flac "));
  EXPECT_EQ(GetOutputExtCmdExtension(), " flac ");  // stored as typed
  // The extension " flac " carries over from the first save into every pass of this loop.
  for (const char* bad : {"../x", "a/b", "/", "x\\y"}) {
    EXPECT_FALSE(IsAcceptableOutputExtension(bad)) << bad;
    EXPECT_FALSE(SaveExternalOutput("cmd2", bad)) << bad;
    EXPECT_EQ(GetOutputExtCmdExtension(), " flac ");
    EXPECT_EQ(GetOutputExternalCommand(), "cmd2");  // the command is still stored
  }
  // An empty extension and one that holds a dot are both accepted. Only the path separators are
  // refused.
  EXPECT_TRUE(IsAcceptableOutputExtension(""));
  EXPECT_TRUE(IsAcceptableOutputExtension("tar.gz"));
}
