// The same recording gives the same file on every run: each restoration
// operation alone, and all seven together, run by the built program
// unattended as a user runs it, twice with every processor it may use and
// once with one worker, must write three destination files identical to the
// byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"
#include "support/ProcessorLimit.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;
// A 64-bit float stereo source keeps its type in the temporary WAV (16-byte
// frames), whose chunks are the shortest the engine cuts: 62,500 frames.
constexpr uint32_t kChunkFrames = 62500;
// The chunks run on worker threads only when there are at least three per
// processor; the child is given at most this many processors, so that a
// short recording is enough.
constexpr int kProcessorsAtMost = 3;

const char* const kOperations[] = {"Minimize Big Clicks", "Minimize Pops",    "Filter Frequencies",
                                   "Minimize Noise",      "Normalize Frequency", "Normalize Volume",
                                   "Stereo Modifiers"};
constexpr int kAllOperations = -1;

// Music whose level rises and falls, a steady hiss and clicks, different in
// the two channels; the same samples on every call.
std::vector<double> Recording(uint32_t frames) {
  std::vector<double> v(static_cast<size_t>(frames) * 2);
  uint32_t seed = 12345;
  auto hiss = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.02;
  };
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double swell = 0.55 + 0.45 * std::sin(2.0 * M_PI * 0.23 * t);
    const double music = swell * (0.3 * std::sin(2.0 * M_PI * 330.0 * t) + 0.12 * std::sin(2.0 * M_PI * 2210.0 * t));
    double click = 0.0;
    if (i % 15013 == 7000) click = 0.7;
    if (i % 15013 == 7001) click = -0.4;
    v[2 * static_cast<size_t>(i)] = music + hiss() + click;
    v[2 * static_cast<size_t>(i) + 1] = 0.7 * music + 0.2 * std::sin(2.0 * M_PI * 523.0 * t) + hiss() + click;
  }
  return v;
}

// kAllOperations, or the index of the one operation ticked.
class SameOutputEveryRunTest : public BatchTestBase, public ::testing::WithParamInterface<int> {};

TEST_P(SameOutputEveryRunTest, TwoRunsOnEveryProcessorAndOneOnOneWorkerWriteTheSameFile) {
  const fs::path exe = BuiltProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const ProcessorLimit processors(kProcessorsAtMost);
  if (processors.count() < 2) GTEST_SKIP() << "one processor: the chunks never run on worker threads here";

  // One chunk more than the worker threads need.
  const uint32_t frames = (3 * static_cast<uint32_t>(processors.count()) + 1) * kChunkFrames + 777;
  const std::vector<uint8_t> source = CanonicalWav(Recording(frames), 3, 64, 2, kRate);
  WriteBytes(dir / "take.wav", source);

  const int ticked = GetParam();
  for (int op = 0; op < static_cast<int>(std::size(kOperations)); ++op) {
    WriteProfileInt(kSettingsSection, kOperations[op], ticked == kAllOperations || ticked == op ? 1 : 0);
  }
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Create Log Files", 1);

  struct Run {
    int disableParallel;
    const char* chunksLine;  // how the log says the chunks ran
  };
  const Run runs[] = {{0, "(multithreaded)"}, {0, "(multithreaded)"}, {1, "(single thread)"}};
  std::vector<std::vector<uint8_t>> outputs;
  for (const Run& run : runs) {
    SCOPED_TRACE(::testing::Message() << "run " << outputs.size() + 1);
    WriteProfileInt(kSettingsSection, "Disable Parallel Processing", run.disableParallel);
    fs::remove(dir / "take_NEW.wav");
    fs::remove(dir / "velmarod4_log.txt");
    std::string output;
    const int status = RunUnattendedWatching(exe, dir, "take.wav", [](pid_t, const std::string&) {}, output);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::string log;
    ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log)) << output;
    EXPECT_NE(log.find(run.chunksLine), std::string::npos) << log;
    outputs.push_back(ReadBytes(dir / "take_NEW.wav"));
    ASSERT_GE(outputs.back().size(), static_cast<size_t>(frames) * 16);  // every frame is there
  }
  // The operation did change the recording, and did it the same way each time.
  EXPECT_NE(outputs[0], source);
  EXPECT_TRUE(outputs[0] == outputs[1]) << "two runs on every processor differ";
  EXPECT_TRUE(outputs[0] == outputs[2]) << "every processor and one worker differ";
  EXPECT_EQ(ReadBytes(dir / "take.wav"), source);
}

INSTANTIATE_TEST_SUITE_P(EachOperationAndAll, SameOutputEveryRunTest,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, kAllOperations));

}  // namespace
