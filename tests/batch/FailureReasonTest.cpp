// The reason a file was not processed names what really stood in the way and
// what to do about it: a full destination disk is no damaged source, a folder
// that refuses the old suffix's rename is no missing file, and an 8-bit
// recording is no damaged file for MP3 or external-command output.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "codec/MpegTestFixtures.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDamagedReason = "no decoder could read audio from it";

class FailureReasonTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    // Nothing but decoding and output: the samples that arrive are checked.
    gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
    gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
    gSettings.stereoModifiers = gSettings.checkDCLevel = 0;
    gSettings.createLogFiles = 0;
  }
  void Run(const std::string& list) {
    SetMainFileList(list);
    RunBatch(ui->GetMainWindow());
  }
};

// A small file system mounted for the test (root only), else unusable.
class SmallDisk {
 public:
  SmallDisk(const fs::path& path, const char* options, bool readOnlyAfterFill,
            const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files = {})
      : path_(path) {
    fs::create_directories(path_);
    if (::geteuid() != 0 || ::mount("velmarod-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
      return;
    mounted_ = true;
    for (const auto& [name, bytes] : files) WriteBytes(path_ / name, bytes);
    usable_ = !readOnlyAfterFill || ::mount("velmarod-test", path_.c_str(), "tmpfs",
                                            MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, options) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool usable() const { return usable_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  bool usable_ = false;
};

// The destination disk fills while the source is decoded into the temporary
// WAV: the reason is the full disk, with the room the temporary WAV needs
// (8 s of 16-bit stereo: 46 + 352,800 x 4 bytes) and what to do, whatever
// the decoder.
TEST_F(FailureReasonTest, AFullDestinationDiskDuringDecodingIsNamedAsTheReason) {
  SmallDisk small(dir / "small", "size=1m", false);
  if (!small.usable()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"long.wav", MakeWav(1, 16, 2, 44100, 8.0)},
      {"long.mp3", MakeMp3Frames(44100, 8.0)},
  };
  gSettings.destinationDirectory = (dir / "small").string();
  gSettings.deleteAfterProcessing = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.name, c.bytes);
    ClearFinalReport();
    Run(c.name);
    const std::string report = GetFinalReport();
    const std::string temporary = (dir / "small" / "long_TMP.WAV").string();
    EXPECT_NE(report.find(std::string(c.name) + " could not be processed: the temporary file " + temporary +
                          " could not be written (Disk full or disk quota exceeded). It needs about 1.4 MB there. "
                          "Free some space in " +
                          (dir / "small").string() + "/, or choose another destination folder"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find(kDamagedReason), std::string::npos) << report;
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_EQ(ReadBytes(dir / c.name), c.bytes);
    for (const auto& e : fs::directory_iterator(dir / "small")) ADD_FAILURE() << "left behind: " << e.path();
  }
}

// "Old File Suffix" asks that the listed file be renamed first; a folder that
// refuses it gives that refusal and its system reason, not a missing file.
TEST_F(FailureReasonTest, AFolderThatRefusesTheOldSuffixRenameIsNamedAsTheReason) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  SmallDisk in(dir / "in", "size=4m", true, {{"song.wav", wav}});
  if (!in.usable()) GTEST_SKIP() << "cannot make a read-only source folder here (needs root)";
  fs::create_directories(dir / "out");
  gSettings.oldFileSuffix = "_OLD";
  gSettings.destinationDirectory = (dir / "out").string();
  gSettings.deleteAfterProcessing = 1;
  fs::current_path(dir / "in");
  Run("song.wav");
  fs::current_path(dir);
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("song.wav was not processed: it could not be renamed to song_OLD.wav, as \"Old File Suffix\" "
                        "asks (Read-only file system). Allow changes in its folder, or clear \"Old File Suffix\" in a "
                        "settings file given with /cfg= (1<tab>Old File Suffix<tab> with nothing after the second "
                        "tab), and process it again."),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("No such file"), std::string::npos) << report;
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(ReadBytes(dir / "in" / "song.wav"), wav);
  for (const auto& e : fs::directory_iterator(dir / "out")) ADD_FAILURE() << "left behind: " << e.path();
}

// The byte of an 8-bit sample widened to 16 bits as the conversion widens
// every integer sample: its bits moved to the top, (b - 128) x 256, so that
// narrowing it again gives the same byte back.
int16_t Widened(uint8_t b) { return static_cast<int16_t>((static_cast<int>(b) - 128) * 256); }

// An 8-bit recording with MP3 or external-command output, both made from
// 16-bit samples: it is widened to 16 bits and processed, not refused.
TEST_F(FailureReasonTest, AnEightBitRecordingIsWidenedForMp3AndCommandOutput) {
  const std::vector<uint8_t> wav = MakeWav(1, 8, 2, 44100, 1.5);
  const size_t frames = (wav.size() - 44) / 2;
  for (const char* format : {"EXT", "MP3"}) {
    SCOPED_TRACE(format);
    WriteBytes(dir / "eight.wav", wav);
    WriteProfileString(kSettingsSection, "Output Format", format);
    WriteProfileString(kSettingsSection, "Output External Command", "cp \"%src\" \"%dst\"");
    WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "wav16");
    ClearFinalReport();
    Run("eight.wav");
    const std::string report = GetFinalReport();
    ASSERT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_EQ(report.find(kDamagedReason), std::string::npos) << report;
    if (std::string(format) == "EXT") {
      // The command copied the temporary WAV: every sample is the widened byte.
      const std::vector<uint8_t> out = ReadBytes(dir / "eight_NEW.wav16");
      ASSERT_EQ(out.size(), 46 + 4 * frames);
      EXPECT_EQ(Le16(out, 34), 16);
      EXPECT_EQ(Le32(out, 42), 4 * frames);
      size_t wrong = 0;
      for (size_t i = 0; i < 2 * frames; ++i) {
        wrong += static_cast<int16_t>(Le16(out, 46 + 2 * i)) != Widened(wav[44 + i]) ? 1 : 0;
      }
      EXPECT_EQ(wrong, 0u);
    } else {
      const std::vector<uint8_t> mp3 = ReadBytes(dir / "eight_NEW.mp3");
      const uint64_t samples = WalkMpegFrames(mp3).samples;
      // The encoder adds its delay and pads the last frame: within three frames.
      EXPECT_GE(samples, frames);
      EXPECT_LE(samples, frames + 3 * 1152);
    }
  }
}

// 8-bit WAV files are read by the program's own WAV conversion: they need
// no GStreamer decoder, whatever the output.
TEST_F(FailureReasonTest, AnEightBitRecordingNeedsNoGStreamerDecoder) {
  const std::vector<uint8_t> wav = MakeWav(1, 8, 1, 22050, 1.5);
  gSettings.neverDirectShow = 1;
  for (const char* format : {"MP3", "WAV"}) {
    SCOPED_TRACE(format);
    WriteBytes(dir / "eight.wav", wav);
    WriteProfileString(kSettingsSection, "Output Format", format);
    ClearFinalReport();
    Run("eight.wav");
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find("Success: eight_NEW."), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / "eight.wav"), wav);
  }
}

}  // namespace
