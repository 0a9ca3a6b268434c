// A batch of recordings restored several at once, each on a thread of its
// own, gives what it gives restored one after another: the same destination
// files to the byte and the same final report, line by line, every file's
// clip counts and report lines under that file and no other. The built
// program runs one batch unattended twice, each time in a fresh copy of the
// same folder: with every processor it may use, and with "Disable Parallel
// Processing". It may use three processors at most, so that two files are in
// flight at once and the longest file's chunks run on the worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "ComparableReport.h"
#include "UnattendedProgram.h"
#include "core/TextFile.h"
#include "support/ProcessorLimit.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kProcessorsAtMost = 3;
// A 32-bit float stereo source keeps its type in the temporary WAV (8-byte
// frames), which is cut into chunks of 1,000,000 bytes: 125,000 frames. The
// chunks run on the worker threads when there are at least three per
// processor.
constexpr uint32_t kFloatStereoChunkFrames = 125000;

constexpr const char* kVolumeClips = " exceeded max level in vol normalization";
constexpr const char* kFrequencyClips = " exceeded max level in freq normalization";

// One recording of the batch. A loud one plays chords near full scale in
// short bursts over a quiet background: the frequency correction's gain
// takes its bursts past full scale, and the volume gain that brings its
// average level to the target takes them far past it. A quiet one plays a
// single voice at a steady low level, which both gains keep below full scale.
struct Take {
  std::string stem;
  uint16_t tag;  // 1 PCM, 3 float
  uint16_t bits;
  uint16_t channels;
  uint32_t frames;
  bool loud;
  uint32_t seed;  // which notes, how long each, how long the bursts
  std::string Source() const { return stem + ".wav"; }
  std::string Destination() const { return stem + "_NEW.wav"; }
};

// Notes that change every fifth of a second between the pitches of two
// octaves above 700 Hz, where the volume step measures the level, over a
// faint hiss: music to the hiss step, which takes for hiss only what stays
// in a band for a while, and leaves the notes. The phase runs on from note
// to note and the level glides, so that no click is made.
std::vector<double> Recording(const Take& take) {
  std::vector<double> v(static_cast<size_t>(take.frames) * take.channels);
  uint32_t seed = take.seed;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const double noteSeconds = 0.18 + 0.01 * (take.seed % 5);
  const double burstShare = 0.16 + 0.02 * (take.seed % 5);
  const int voices = take.loud ? 2 : 1;
  const double voiceLevel[2] = {take.loud ? 0.6 : 1.0, 0.4};
  double phase[2] = {0.0, 0.0};
  double frequency[2] = {0.0, 0.0};
  int64_t note = -1;
  double level = 0.0;
  for (uint32_t i = 0; i < take.frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const int64_t n = static_cast<int64_t>(t / noteSeconds);
    if (n != note) {
      note = n;
      frequency[0] = 700.0 * std::pow(2.0, static_cast<double>(next() % 24) / 12.0);
      frequency[1] = frequency[0] * std::pow(2.0, static_cast<double>(3 + next() % 5) / 12.0);
    }
    const double target = !take.loud ? 0.06 : std::fmod(t, 0.5) < 0.5 * burstShare ? 0.9 : 0.03;
    level += (target - level) * 0.005;
    double x = 0.0;
    for (int voice = 0; voice < voices; ++voice) {
      phase[voice] += 2.0 * M_PI * frequency[voice] / kRate;
      x += voiceLevel[voice] * std::sin(phase[voice]);
    }
    for (int c = 0; c < take.channels; ++c) {
      const double hiss = (static_cast<double>(next() % 65536) / 65536.0 - 0.5) * 0.006;
      v[static_cast<size_t>(i) * take.channels + c] = level * x * (c == 0 ? 1.0 : 0.85) + hiss;
    }
  }
  return v;
}

// What one run of the program left: whether it ended by itself, its exit
// code and printed text, the folder it ran in, its session log and its
// stage marks.
struct BatchRun {
  ProgramRun program;
  fs::path folder;
  std::string log;
  std::string marks;
};

// Sets an environment variable for a scope; the programs started meanwhile
// inherit it.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~EnvironmentSetting() { ::unsetenv(name_); }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* name_;
};

// Runs the program unattended over every take, in list order, in a fresh
// copy of the sources: all seven operations, loud enough gains that the
// loud takes clip, WAV destinations of the sources' own types, the sources
// deleted after a success.
BatchRun RunBatchOnACopy(const fs::path& sources, const std::vector<Take>& takes, bool disableParallel) {
  BatchRun run;
  run.folder = MakeTempDir(disableParallel ? "one-at-a-time" : "all-processors");
  std::vector<std::string> listed;
  for (const Take& take : takes) {
    fs::copy_file(sources / take.Source(), run.folder / take.Source());
    listed.push_back(take.Source());
  }
  WriteRunSettings(run.folder / "batch.rgk",
                   {"Minimize Big Clicks", "Minimize Pops", "Filter Frequencies", "Minimize Noise",
                    "Normalize Frequency", "Normalize Volume", "Stereo Modifiers"},
                   {{"Disable Parallel Processing", disableParallel ? "1" : "0"},
                    {"Normalize Vol dB", "-8"},
                    {"Gain Frequency", "6"},
                    {"Output WAV Match Input", "1"},
                    {"Create Log Files", "1"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}});
  const fs::path marks = MakeTempDir("stage-marks") / "marks.txt";
  {
    const EnvironmentSetting markStages("VELMAROD_STAGE_TIMES", marks.string());
    run.program = RunUnattended(run.folder, "batch.rgk", listed);
  }
  ReadTextFile((run.folder / "velmarod4_log.txt").string(), run.log);
  run.marks = ReadString(marks);
  return run;
}

// The clip lines the report holds for each take: those after the lines of
// the take before it (which end with its success line and what follows)
// and before its own success line. Empty when a take has no success line.
std::map<std::string, std::vector<std::string>> ClipLinesByTake(const std::vector<std::string>& report,
                                                                const std::vector<Take>& takes) {
  std::map<std::string, std::vector<std::string>> byTake;
  size_t from = 0;
  for (const Take& take : takes) {
    const std::string success = "Success: " + take.Destination() + " is the new file";
    size_t line = from;
    while (line < report.size() && report[line].rfind(success, 0) != 0) ++line;
    if (line == report.size()) return {};
    std::vector<std::string>& clips = byTake[take.stem];
    for (size_t i = from; i < line; ++i) {
      if (report[i].find(kVolumeClips) != std::string::npos || report[i].find(kFrequencyClips) != std::string::npos) {
        clips.push_back(report[i]);
      }
    }
    from = line + 1;
  }
  return byTake;
}

// From the stage marks ("<seconds> <stage>\t<file>"): when each file's
// restoration began ("file") and ended ("output", its output begins).
std::map<std::string, std::pair<double, double>> Restorations(const std::string& marks) {
  std::map<std::string, std::pair<double, double>> spans;
  std::istringstream in(marks);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    const size_t tab = line.find('\t');
    if (space == std::string::npos || tab == std::string::npos || tab < space) continue;
    const double seconds = std::strtod(line.substr(0, space).c_str(), nullptr);
    const std::string stage = line.substr(space + 1, tab - space - 1);
    const std::string file = line.substr(tab + 1);
    if (stage == "file") spans.try_emplace(file, seconds, -1.0);
    if (stage == "output" && spans.count(file) != 0) spans[file].second = seconds;
  }
  return spans;
}

// The pairs of files whose restorations overlapped in time.
std::vector<std::string> OverlappingRestorations(const std::map<std::string, std::pair<double, double>>& spans) {
  std::vector<std::string> pairs;
  for (auto a = spans.begin(); a != spans.end(); ++a) {
    for (auto b = std::next(a); b != spans.end(); ++b) {
      if (a->second.first < b->second.second && b->second.first < a->second.second) {
        pairs.push_back(a->first + " and " + b->first);
      }
    }
  }
  return pairs;
}

class ConcurrentRestorationTest : public BatchTestBase {};

TEST_F(ConcurrentRestorationTest, FilesRestoredAtOnceGiveTheFilesAndReportOfFilesRestoredInTurn) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  const ProcessorLimit processors(kProcessorsAtMost);
  // With two processors the program restores one file at a time.
  if (processors.count() < 3) GTEST_SKIP() << "fewer than three processors: no two files are restored at once here";

  const auto seconds = [](double s) { return static_cast<uint32_t>(s * kRate); };
  // One chunk more than the worker threads need.
  const uint32_t longFrames = (3 * static_cast<uint32_t>(processors.count()) + 1) * kFloatStereoChunkFrames + 4321;
  // A loud take and a quiet one begin the list, so that they are restored
  // beside each other.
  const std::vector<Take> takes = {
      {"side_a", 1, 16, 2, seconds(5.0), true, 11},
      {"spoken", 1, 24, 1, seconds(8.0), false, 22},
      {"concert", 3, 32, 2, longFrames, true, 33},
      {"ballad", 1, 32, 2, seconds(4.0), false, 44},
      {"encore", 1, 24, 2, seconds(3.0), true, 55},
  };
  const fs::path sources = MakeTempDir("sources");
  for (const Take& take : takes) {
    WriteBytes(sources / take.Source(), CanonicalWav(Recording(take), take.tag, take.bits, take.channels, kRate));
  }

  const BatchRun atOnce = RunBatchOnACopy(sources, takes, false);
  const BatchRun inTurn = RunBatchOnACopy(sources, takes, true);

  for (const BatchRun* run : {&atOnce, &inTurn}) {
    ASSERT_TRUE(run->program.ended) << run->program.output;
    ASSERT_EQ(run->program.exitCode, 0) << run->program.output;
  }
  // The concurrent path was taken: the longest file's chunks ran on the
  // worker threads, and at least two files were being restored at the same
  // time. Run one at a time, no two restorations meet.
  EXPECT_NE(atOnce.log.find("(multithreaded)"), std::string::npos) << atOnce.log;
  const auto spansAtOnce = Restorations(atOnce.marks);
  const auto spansInTurn = Restorations(inTurn.marks);
  for (const Take& take : takes) {
    for (const auto* spans : {&spansAtOnce, &spansInTurn}) {
      ASSERT_EQ(spans->count(take.Source()), 1u) << take.Source() << "\n" << atOnce.marks << "\n" << inTurn.marks;
      ASSERT_GE(spans->at(take.Source()).second, spans->at(take.Source()).first) << atOnce.marks << inTurn.marks;
    }
  }
  ASSERT_FALSE(OverlappingRestorations(spansAtOnce).empty()) << atOnce.marks;
  EXPECT_TRUE(OverlappingRestorations(spansInTurn).empty()) << inTurn.marks;

  // The same destination files, to the byte, and nothing else made or left.
  std::vector<std::string> namesAtOnce, namesInTurn;
  for (const auto& e : fs::directory_iterator(atOnce.folder)) namesAtOnce.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(inTurn.folder)) namesInTurn.push_back(e.path().filename().string());
  std::sort(namesAtOnce.begin(), namesAtOnce.end());
  std::sort(namesInTurn.begin(), namesInTurn.end());
  EXPECT_EQ(namesAtOnce, namesInTurn);
  for (const Take& take : takes) {
    SCOPED_TRACE(take.Destination());
    const std::vector<uint8_t> restoredAtOnce = ReadBytes(atOnce.folder / take.Destination());
    ASSERT_GT(restoredAtOnce.size(), static_cast<size_t>(take.frames) * take.channels * take.bits / 8);
    EXPECT_TRUE(restoredAtOnce == ReadBytes(inTurn.folder / take.Destination()))
        << "restored at once and in turn, the file differs";
  }

  // The same report, line by line, once the processing times are blanked.
  const std::vector<std::string> reportAtOnce = ReportLines(atOnce.program.output);
  const std::vector<std::string> reportInTurn = ReportLines(inTurn.program.output);
  ASSERT_FALSE(reportInTurn.empty()) << inTurn.program.output;
  EXPECT_EQ(reportAtOnce, reportInTurn) << "restored at once:\n"
                                        << atOnce.program.output << "\nin turn:\n"
                                        << inTurn.program.output;

  // The clip lines stand under their own files: each loud take has its two,
  // a quiet take none.
  for (const BatchRun* run : {&atOnce, &inTurn}) {
    SCOPED_TRACE(run == &atOnce ? "restored at once" : "restored in turn");
    const auto clips = ClipLinesByTake(ReportLines(run->program.output), takes);
    ASSERT_EQ(clips.size(), takes.size()) << run->program.output;
    for (const Take& take : takes) {
      const std::vector<std::string>& lines = clips.at(take.stem);
      if (!take.loud) {
        EXPECT_TRUE(lines.empty()) << take.stem << "\n" << run->program.output;
        continue;
      }
      ASSERT_EQ(lines.size(), 2u) << take.stem << "\n" << run->program.output;
      EXPECT_NE(lines[0].find(kFrequencyClips), std::string::npos) << lines[0];
      EXPECT_NE(lines[1].find(kVolumeClips), std::string::npos) << lines[1];
    }
  }
}

}  // namespace
