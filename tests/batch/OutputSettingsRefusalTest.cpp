// Output settings that no file can be written with are refused before the
// run touches any file: every output that uses "Output WAV Sample Rate" (a
// WAV destination, and the WAV file an external command is given) refuses a
// rate outside the rates of recordings, and nothing is renamed, made or
// deleted; an output that does not use it goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

class OutputSettingsRefusalTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    recording = MakeWav(1, 16, 2, 44100, 1.0);
  }
  static Strings Names(const fs::path& folder) {
    Strings names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Empty() {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    ClearFinalReport();
    ClearSessionLog();
  }
  std::vector<uint8_t> recording;
};

struct Case {
  const char* what;
  const char* format;
  std::function<void()> settings;
  const char* refusal;  // the reason each file is named with; null: the run goes on
};

}  // namespace

TEST_F(OutputSettingsRefusalTest, AnOutputWavSampleRateOutsideTheRatesOfRecordingsIsRefusedForEveryOutputThatUsesIt) {
  const auto wavRate = [](int rate) {
    return [rate] {
      WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
      WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", rate);
    };
  };
  const Case cases[] = {
      {"WAV at 100 Hz", "WAV", wavRate(100),
       "the output settings ask for a sample rate of 100 Hz, and WAV files are written at 4000 to 768000 Hz"},
      {"WAV at 768001 Hz", "WAV", wavRate(768001),
       "the output settings ask for a sample rate of 768001 Hz, and WAV files are written at 4000 to 768000 Hz"},
      {"EXT at 100 Hz", "EXT", wavRate(100),
       "the output settings ask for a sample rate of 100 Hz for the WAV file given to the external command, and "
       "WAV files are written at 4000 to 768000 Hz"},
      {"EXT at 3999 Hz", "EXT", wavRate(3999),
       "the output settings ask for a sample rate of 3999 Hz for the WAV file given to the external command, and "
       "WAV files are written at 4000 to 768000 Hz"},
      {"EXT at 1000000 Hz", "EXT", wavRate(1000000),
       "the output settings ask for a sample rate of 1000000 Hz for the WAV file given to the external command, "
       "and WAV files are written at 4000 to 768000 Hz"},
      {"EXT with 0 channels", "EXT",
       [] {
         WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
         WriteProfileInt(kSettingsSection, "Output WAV Channels", 0);
       },
       "the output settings ask for 0 channels"},
      {"MP3 at 0 Hz", "MP3", [] { WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", 0); },
       "the output settings ask for a sample rate of 0 Hz"},
      // Outputs that do not use the setting go on.
      {"MP3, WAV rate 100 Hz", "MP3", wavRate(100), nullptr},
      {"EXT matching its input, WAV rate 100 Hz", "EXT",
       [] {
         WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
         WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 100);
       },
       nullptr},
      {"EXT at 4000 Hz", "EXT", wavRate(4000), nullptr},
  };
  const Strings listed = {"one.wav", "two.wav"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Empty();
    DeleteSettingsKey();
    InitSettingsDefaults();
    LoadGlobalSettings();
    gSettings.warnLowDiskSpace = 0;
    gSettings.restoreAfterProcessing = 0;
    gSettings.createLogFiles = 0;
    // The listed file would take this name first: a refusal must come before it.
    gSettings.oldFileSuffix = "_OLD";
    WriteProfileString(kSettingsSection, "Output Format", c.format);
    WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "wav");
    WriteProfileString(kSettingsSection, "Output External Command", "cat \"%src\" > \"%dst\"");
    c.settings();
    for (const std::string& name : listed) WriteBytes(dir / name, recording);
    FolderWatch watch(dir);
    ASSERT_TRUE(watch.ok());
    SetMainFileList("one.wav\r\ntwo.wav");
    RunBatch(ui->GetMainWindow());
    const std::string report = GetFinalReport();
    EXPECT_EQ(report.find("DePopSplitBands"), std::string::npos) << report;
    if (c.refusal == nullptr) {
      EXPECT_TRUE(GetLastBatchOutcome().started) << report;
      EXPECT_EQ(GetLastBatchOutcome().succeeded, 2) << report;
      continue;
    }
    EXPECT_FALSE(GetLastBatchOutcome().started) << report;
    for (const std::string& name : listed) {
      EXPECT_NE(report.find(name + " was not processed: " + c.refusal), std::string::npos) << report;
      EXPECT_EQ(ReadBytes(dir / name), recording);
    }
    // Nothing was made, renamed (not even to the old-suffix name and back)
    // or deleted.
    EXPECT_EQ(watch.Made(), Strings{}) << report;
    EXPECT_EQ(Names(dir), listed) << report;
    EXPECT_EQ(report.find("renamed back"), std::string::npos) << report;
  }
}
