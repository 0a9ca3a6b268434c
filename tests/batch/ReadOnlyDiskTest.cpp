// A destination disk that turns read-only in the middle of a run (as the
// system does to a disk after an error; the stop points library makes its
// folder behave so from the first file's last rename on): every file it stopped is named
// with the read-only disk and the way out, the first one too, whose whole
// temporary WAV could no longer take its destination's name; no source is
// lost, and nothing is said to be a matter of other programs or of "nothing
// to do".
#include <gtest/gtest.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/ScopedEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class ReadOnlyDiskTest : public BatchTestBase {};

}  // namespace

TEST_F(ReadOnlyDiskTest, EveryFileTheReadOnlyDiskStoppedIsNamedWithItAndTheWayOut) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const std::vector<std::string> files = {"k1.wav", "k2.wav", "k3.wav", "k4.wav", "k5.wav"};
  std::vector<std::vector<uint8_t>> sources;
  for (size_t i = 0; i < files.size(); ++i) {
    sources.push_back(MakeWav(1, 16, 2, 44100, 0.5 + 0.1 * static_cast<double>(i)));
    WriteBytes(dir / files[i], sources.back());
  }
  const fs::path disk = MakeTempDir("read-only-disk");
  WriteRunSettings(dir / "run.rgk", {"Minimize Pops"}, {{"Create Log Files", "0"}, {"Disable Parallel Processing", "1"}},
                   {{"Destination Directory", disk.string()}, {"Output Format", "WAV"}}, false);
  ProgramRun run;
  {
    ScopedEnvironment env;
    env.Set("LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS);
    env.Set("VELMAROD_READ_ONLY_AT_RENAME", "k1_NEW.wav:" + disk.string());
    run = RunUnattended(dir, "run.rgk", files);
  }
  ASSERT_TRUE(run.ended);
  const std::string& output = run.output;
  EXPECT_EQ(run.exitCode, 1) << output;
  // Nothing was lost.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadBytes(dir / files[i]), sources[i]) << files[i];
  // Each file is named with the read-only disk: its folder and the way out.
  for (const std::string& file : files) {
    bool named = false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(file, 0) == 0 && line.find("(Read-only file system)") != std::string::npos &&
          line.find(disk.string()) != std::string::npos &&
          line.find("1<tab>Destination Directory<tab>FOLDER") != std::string::npos) {
        named = true;
      }
    }
    EXPECT_TRUE(named) << file << "\n" << output;
  }
  EXPECT_NE(output.find("k1.wav was not restored: the disk of the destination folder " + disk.string() +
                        " turned read-only (Read-only file system)"),
            std::string::npos)
      << output;
  for (const char* wrong : {"nothing to do", "close all", "Always copy temporary files", "Module Audio"}) {
    EXPECT_EQ(output.find(wrong), std::string::npos) << wrong << "\n" << output;
  }
}

// The destination disk turns read-only while the decoder process writes the
// temporary WAV of a source GStreamer decodes: the file is named with the
// temporary file's folder, the system's reason and the way out, as the
// run's own temporary files are, never as a damaged source; the source is
// kept.
TEST_F(ReadOnlyDiskTest, ADiskTurnedReadOnlyWhileTheDecoderWritesIsNamedAsSuchNotAsADamagedSource) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  if (FindTool("oggenc").empty()) GTEST_SKIP() << "oggenc (vorbis-tools) is not installed";
  WriteBytes(dir / "in.wav", MakeWav(1, 16, 2, 44100, 6.0));
  ASSERT_TRUE(EncodeInFolder("oggenc", {"-Q", "-o", "{out}", "{in}"}, dir, "take.ogg"));
  fs::remove(dir / "in.wav");
  const std::vector<uint8_t> source = ReadBytes(dir / "take.ogg");
  const fs::path disk = MakeTempDir("read-only-while-decoding");
  WriteRunSettings(dir / "run.rgk", {"Minimize Pops"}, {{"Create Log Files", "0"}},
                   {{"Destination Directory", disk.string()}, {"Output Format", "MP3"}}, false);
  ProgramRun run;
  {
    ScopedEnvironment env;
    env.Set("LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS);
    env.Set("VELMAROD_READ_ONLY_AT_WRITTEN", "200000:take_TMP.WAV:" + disk.string());
    run = RunUnattended(dir, "run.rgk", std::vector<std::string>{"take.ogg"});
  }
  ASSERT_TRUE(run.ended);
  const std::string& output = run.output;
  EXPECT_EQ(run.exitCode, 1) << output;
  ASSERT_TRUE(fs::exists(disk.string() + ".read-only")) << "the disk never turned read-only\n" << output;
  EXPECT_EQ(ReadBytes(dir / "take.ogg"), source);
  EXPECT_NE(output.find("take.ogg could not be processed: its temporary file take_TMP.WAV could not be written in " +
                        disk.string() + ", whose disk turned read-only (Read-only file system). The source file was "
                        "kept. The system makes a disk read-only after an error: check the disk and mount it again "
                        "for writing, or name a folder on another disk in a settings file given with /cfg= "
                        "(1<tab>Destination Directory<tab>FOLDER), and process the file again."),
            std::string::npos)
      << output;
  for (const char* wrong : {"damaged", "no decoder could read", "convert it to a standard WAV file"}) {
    EXPECT_EQ(output.find(wrong), std::string::npos) << wrong << "\n" << output;
  }
}
