// The presets as a user meets them, end to end without a screen: a preset
// applied and then an unattended run, a preset that outlives the program, and
// a preset file of an earlier edition.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "batch/BatchTestSupport.h"
#include "batch/Unattended.h"
#include "core/SettingsBackup.h"
#include "core/TextFile.h"
#include "presets/BuiltInPresets.h"
#include "presets/PresetActions.h"
#include "presets/PresetFiles.h"
#include "presets/PresetMatching.h"
#include "presets/PresetSettings.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class PresetsAcceptanceTest : public BatchTestBase {
 protected:
  void TearDown() override {
    gSettings.presetsDirectory.clear();
    BatchTestBase::TearDown();
  }
  static std::string UnixLog(const fs::path& file) {
    std::string text;
    EXPECT_TRUE(ReadTextFile(file.string(), text)) << file;
    return text;
  }
};

TEST_F(PresetsAcceptanceTest, A78RpmPresetThenAnUnattendedRunDoesExactlyItsSteps) {
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 2, 44100, 2.0));  // the right channel is 0.8 of the left
  // Start from settings that tick what the preset turns off.
  gSettings.minimizeNoise = 1;
  gSettings.normalizeVolume = 1;
  gSettings.normalizeFrequency = 1;
  SaveGlobalSettings();

  PresetList list = BuildPresetList();
  const SPRESET* preset = FindPresetByName(list, "Vinyl, 78 rpm, after 1930");
  ASSERT_NE(preset, nullptr);
  std::string message;
  ASSERT_TRUE(ApplyPreset(*preset, message)) << message;
  WriteProfileInt(kSettingsSection, "Create Log Files", 1);
  WriteProfileString(kSettingsSection, "Log Directory", dir.string());

  // The unattended run reads the settings from the store, as a new start would.
  InitSettingsDefaults();
  std::string arg0 = "velmarod", arg1 = "/tbm", arg2 = "song.wav";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  std::ostringstream err;
  ASSERT_EQ(RunFromCommandLine(3, argv, err), 0) << err.str();

  const std::string log = UnixLog(dir / "velmarod4_log.txt");
  for (const char* step : {"Will filter frequencies", "Will minimize big clicks", "Will minimize small pops",
                           "Will apply stereo modifiers"}) {
    EXPECT_EQ(CountOf(log, step), 1u) << step;
  }
  for (const char* step : {"Will remove DC level", "Will minimize hiss", "Will normalize frequencies",
                           "Will normalize volume"}) {
    EXPECT_EQ(CountOf(log, step), 0u) << step;
  }

  // Center channel extraction: both channels of the result are the same
  // signal. The one bin at half the sample rate stays each channel's own, so
  // a sample may differ by one step of rounding; the source's channels
  // differ by thousands.
  const std::vector<uint8_t> out = ReadBytes(dir / "song_NEW.wav");
  ASSERT_GT(out.size(), 44u + 4 * 44100);
  EXPECT_EQ(Le16(out, 22), 2);
  EXPECT_EQ(Le16(out, 34), 16);
  // The samples follow the "data" chunk's header.
  size_t data = 12;
  while (data + 8 <= out.size() && std::memcmp(&out[data], "data", 4) != 0) data += 8 + Le32(out, data + 4);
  ASSERT_LE(data + 8, out.size());
  size_t differing = 0, nonZero = 0;
  int maxDifference = 0;
  for (size_t at = data + 8; at + 4 <= out.size(); at += 4) {
    const int left = static_cast<int16_t>(Le16(out, at));
    const int right = static_cast<int16_t>(Le16(out, at + 2));
    if (std::abs(left - right) > 1) ++differing;
    maxDifference = std::max(maxDifference, std::abs(left - right));
    if (left != 0) ++nonZero;
  }
  EXPECT_EQ(differing, 0u) << maxDifference;
  EXPECT_GT(nonZero, 44100u);
}

TEST_F(PresetsAcceptanceTest, ACreatedPresetOutlivesTheProgramAndRestoresItsSettings) {
  const fs::path presets = dir / "my presets";
  WriteProfileString(kSettingsSection, "Presets Directory", presets.string());
  WriteProfileInt(kSettingsSection, "Display Current Preset", 1);

  // One run of the program: the user tunes the settings and saves them as a preset.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LoadGlobalSettings();
    gSettings.minimizeBigClicks = 0;
    gSettings.minimizePops = 1;
    gSettings.dePopPeakFactor = 37;
    gSettings.minimizeNoise = 1;
    gSettings.deNoiseNoiseTrigger = 12;
    std::string message;
    const bool ok = CreatePresetFile("Zz my tapes", "Worn cassettes", message);
    SaveGlobalSettings();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // The next start.
  InitSettingsDefaults();
  LoadGlobalSettings();
  EXPECT_EQ(MainWindowTitle(), "Velmarod - Zz my tapes");
  PresetList list = BuildPresetList();
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].name, "Zz my tapes");
  EXPECT_EQ(list[0].description, "Worn cassettes");

  std::string message;
  ASSERT_TRUE(ApplyPreset(list[3], message));  // "Vinyl, no big clicks, small pops"
  EXPECT_EQ(MainWindowTitle(), "Velmarod - Vinyl, no big clicks, small pops");
  ASSERT_TRUE(ApplyPreset(list[0], message));
  EXPECT_EQ(gSettings.dePopPeakFactor, 37);
  EXPECT_EQ(gSettings.minimizeNoise, 1);
  EXPECT_EQ(gSettings.deNoiseNoiseTrigger, 12);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "DePop Peak Factor", 0), 37);
  EXPECT_EQ(MainWindowTitle(), "Velmarod - Zz my tapes");
}

TEST_F(PresetsAcceptanceTest, APresetOfThePreviousEditionShowsTheRewrittenPrecision) {
  const fs::path docs = TestRoot() / "home/Documents";
  fs::remove_all(docs / "Velmarod4 (64 bits)/Presets");
  std::string old = "Preset@BDescription From the old version\nMinimize@BPops 1\nDePop@BPeak@BFactor 30\n"
                    "Small@BPops@BExtra@BPrecision 0\nSmall@BPops@BLow@BFreq@BDrums@BFix 1\n";
  std::u16string units = u"\uFEFF";
  for (char c : old) {
    if (c == '\n') units += u'\r';
    units += static_cast<char16_t>(c);
  }
  fs::create_directories(docs / "Velmarod3/Presets");
  std::ofstream(docs / "Velmarod3/Presets/Old@Bfavourite.txt", std::ios::binary)
      .write(reinterpret_cast<const char*>(units.data()), static_cast<std::streamsize>(units.size() * 2));
  MigratePresetsFromPreviousVersion();
  ASSERT_TRUE(fs::exists(docs / "Velmarod4 (64 bits)/Presets/Old@Bfavourite.txt"));

  gSettings.presetsDirectory.clear();
  PresetList list = BuildPresetList();
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[0].name, "Old favourite");
  const std::vector<SPRESETITEM> expected = {
      {"Minimize Pops", 1}, {"DePop Peak Factor", 30}, {"Small Pops Precision", 2}};
  EXPECT_EQ(list[0].items, expected);

  gSettings.smallPopsPrecision = 0;
  std::string message;
  ASSERT_TRUE(ApplyPreset(list[0], message));
  EXPECT_EQ(gSettings.smallPopsPrecision, 2);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Small Pops Precision", -1), 2);
  fs::remove_all(docs / "Velmarod4 (64 bits)");
  fs::remove_all(docs / "Velmarod3");
}

}  // namespace
