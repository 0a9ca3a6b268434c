// What decoding sources in a process of their own costs: the start of a
// decoder that is handed nothing (the loading of its libraries and of
// GStreamer's list of plugins, to its end), and two batches of Ogg Vorbis
// files (stereo 44.1 kHz, as ffmpeg encodes them) decoded into their
// temporary WAVs as a run that may delete its sources decodes them: six
// 3-minute files, and twelve 10-second pieces of the same recording. Each
// batch is decoded by the decoder process (started for the batch, as a run
// starts it, and ended after it) and in the bench's own process, in pairs
// whose order alternates, with GStreamer's list of plugins made before
// (warm, as a user's is after the first run).
//
// The figure is processor time (user and system) of the whole process tree:
// this process and every decoder it started, which the system counts once
// the decoder is reaped. Wall time follows the machine's load; the load
// average is printed before and after, so that a busy machine's figures are
// read as such.
//
// Counters of each batch: inproc_cpu_s and child_cpu_s (medians over the
// pairs), child_extra_pct (the median of the pairs' ratios, in percent over
// the decodes in this process) and child_extra_total_pct (of the sums),
// inproc_wall_s and child_wall_s (medians), load_before and load_after (the
// one-minute load average).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BatchBench.h"
#include "bench/ScratchHome.h"
#include "bench/ToolRun.h"
#include "codec/ConvertWithGraph.h"
#include "codec/DecoderProcess.h"
#include "codec/graph/FilterGraph.h"
#include "core/SessionLog.h"
#include "core/Settings.h"

using namespace velmarod;

namespace {

constexpr int64_t kSeconds = 180;
constexpr int kLongFiles = 6;
constexpr int kShortFiles = 12;
constexpr int64_t kShortSeconds = 10;
// Pairs of the same batch, one of each way, their order alternating.
constexpr int kPairs = 5;

const bench::ScratchHome gHome("decoder-process");

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
double TreeCpuSeconds() { return CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN); }

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Starts the decoder with no request (its input closed at once) and waits
// for its end; false when it could not be started.
bool StartEmptyDecoder() {
  std::string program = VELMAROD_DECODER;
  std::string mode = "--decode";
  char* argv[] = {program.data(), mode.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started && waitpid(pid, &status, 0) == pid;
}

// GStreamer's list of plugins, made in the scratch home before anything is
// measured, as a user's own cache keeps it.
bool WarmRuntime() {
  static const bool warm = EnsureGraphRuntime();
  return warm;
}

void BM_EmptyDecoderStart(benchmark::State& state) {
  if (!WarmRuntime()) {
    state.SkipWithError("the decoding graph could not be started");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c = CpuSeconds(RUSAGE_CHILDREN), w = WallSeconds();
    if (!StartEmptyDecoder()) {
      state.SkipWithError("the decoder could not be started");
      return;
    }
    cpu += CpuSeconds(RUSAGE_CHILDREN) - c;
    wall += WallSeconds() - w;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["empty_start_cpu_ms"] = 1000 * cpu / runs;
  state.counters["empty_start_wall_ms"] = 1000 * wall / runs;
}
BENCHMARK(BM_EmptyDecoderStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The Ogg files of a batch: the generated recording whole, or cut into
// pieces of `seconds` (0: whole), `count` of them.
std::vector<std::string> BatchFiles(int count, int64_t seconds, std::string& error) {
  const std::filesystem::path work = gHome.dir / "work";
  const std::string wav = (work / "record.wav").string();
  if (!std::filesystem::exists(wav)) bench::WriteRecording(wav, kSeconds);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string ogg =
        (work / (seconds == 0 ? std::string("record.ogg") : "piece" + std::to_string(i) + ".ogg")).string();
    if (!std::filesystem::exists(ogg)) {
      std::vector<std::string> args = {"-v", "error", "-y"};
      if (seconds != 0) {
        for (const std::string& a : {std::string("-ss"), std::to_string(i * seconds), std::string("-t"),
                                     std::to_string(seconds)})
          args.push_back(a);
      }
      for (const std::string& a : {std::string("-i"), wav, std::string("-c:a"), std::string("libvorbis"),
                                   std::string("-q:a"), std::string("5"), ogg})
        args.push_back(a);
      if (!bench::RunTool("ffmpeg", args)) {
        error = "ffmpeg could not make " + ogg;
        return {};
      }
    }
    files.push_back(ogg);
  }
  return files;
}

// Decodes the batch in this process, or through the decoder process (started
// for the batch and ended after it, so that the system counts its time);
// adds the processor and wall seconds. False when a decode did not succeed.
bool DecodeBatch(bool inDecoder, const std::vector<std::string>& files, double& cpu, double& wall) {
  SetDecoderProcessPath(inDecoder ? VELMAROD_DECODER : "");
  const std::string wav = (gHome.dir / "work" / "decoded.wav").string();
  bool decoded = true;
  const double c = TreeCpuSeconds(), w = WallSeconds();
  for (const std::string& file : files) {
    CountedSamples samples;
    ClearSessionLog();
    if (!ConvertWithDirectShow(file, wav, &samples) || !samples.known) {
      // What went wrong, for whoever reads the figures.
      std::fprintf(stderr, "%s was not decoded %s:\n%s\n", file.c_str(),
                   inDecoder ? "by the decoder process" : "in this process", GetSessionLog().c_str());
      decoded = false;
    }
    std::filesystem::remove(wav);
  }
  EndIdleDecoders();
  cpu = TreeCpuSeconds() - c;
  wall = WallSeconds() - w;
  SetDecoderProcessPath("");
  return decoded;
}

// One batch done both ways, in pairs whose order alternates, each way once
// before anything is counted (the files are in the page cache, the
// libraries too): run(inDecoder, files, cpu, wall) does it one way.
using BatchRun = bool (*)(bool inDecoder, const std::vector<std::string>& files, double& cpu, double& wall);
void MeasurePairs(benchmark::State& state, const std::vector<std::string>& files, BatchRun run) {
  bool failed = false;
  std::vector<double> inproc, child, inprocWall, childWall, ratios;
  double inprocSum = 0, childSum = 0;
  const double loadBefore = LoadAverage();
  for (auto _ : state) {
    double cpu = 0, wall = 0;
    failed = !run(false, {files.front()}, cpu, wall) || !run(true, {files.front()}, cpu, wall);
    for (int pair = 0; pair < kPairs && !failed; ++pair) {
      double a = 0, aw = 0, b = 0, bw = 0;
      const bool decoderFirst = pair % 2 == 1;
      if (decoderFirst) failed = !run(true, files, b, bw);
      failed = !run(false, files, a, aw) || failed;
      if (!decoderFirst) failed = !run(true, files, b, bw) || failed;
      inproc.push_back(a);
      child.push_back(b);
      inprocWall.push_back(aw);
      childWall.push_back(bw);
      ratios.push_back(100.0 * (b - a) / a);
      inprocSum += a;
      childSum += b;
    }
  }
  if (failed) state.SkipWithError("a decode did not succeed");
  state.counters["inproc_cpu_s"] = Median(inproc);
  state.counters["child_cpu_s"] = Median(child);
  state.counters["child_extra_pct"] = Median(ratios);
  state.counters["child_extra_total_pct"] = inprocSum > 0 ? 100.0 * (childSum - inprocSum) / inprocSum : 0;
  state.counters["inproc_wall_s"] = Median(inprocWall);
  state.counters["child_wall_s"] = Median(childWall);
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = LoadAverage();
}

// The files of a batch, with GStreamer's list of plugins made; none (the
// state told why) when either could not be made.
std::vector<std::string> ReadyBatch(benchmark::State& state, int count, int64_t seconds) {
  std::string error;
  std::vector<std::string> files = BatchFiles(count, seconds, error);
  if (files.empty()) {
    state.SkipWithError(error.c_str());
    return {};
  }
  if (!WarmRuntime()) {
    state.SkipWithError("the decoding graph could not be started");
    return {};
  }
  return files;
}

void MeasureBatch(benchmark::State& state, int count, int64_t seconds) {
  const std::vector<std::string> files = ReadyBatch(state, count, seconds);
  if (files.empty()) return;
  gSettings.deleteAfterProcessing = 1;
  gSettings.createLogFiles = 0;
  gSettings.logToRegistry = 0;
  MeasurePairs(state, files, &DecodeBatch);
}

// The program installed twice: with its decoder beside it, and without it
// (it then decodes in its own process), both the files just built.
std::filesystem::path Install(bool withDecoder) {
  const std::filesystem::path folder =
      gHome.dir / (withDecoder ? "install-with" : "install-without") / "libexec" / "velmarod";
  const auto place = [&folder](const std::filesystem::path& built) {
    const std::filesystem::path there = folder / built.filename();
    std::error_code error;
    std::filesystem::remove(there, error);
    std::filesystem::create_hard_link(built, there, error);
    if (error) std::filesystem::copy_file(built, there, std::filesystem::copy_options::overwrite_existing);
  };
  std::filesystem::create_directories(folder);
  place(VELMAROD_PROGRAM_ITSELF);
  if (withDecoder) place(VELMAROD_DECODER);
  return folder / std::filesystem::path(VELMAROD_PROGRAM_ITSELF).filename();
}

// Runs the installed program unattended on the files with its default
// operations and waits for its end; the processor seconds of it and of
// every process it waited for (its decoders), and its wall seconds. False
// when it did not restore every file.
bool RunProgram(const std::filesystem::path& program, const std::vector<std::string>& files, double& cpu,
                double& wall) {
  std::vector<std::string> args = {program.string(), "/tbm"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0) environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const double c = CpuSeconds(RUSAGE_CHILDREN), w = WallSeconds();
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  const bool ended = started && waitpid(pid, &status, 0) == pid;
  cpu = CpuSeconds(RUSAGE_CHILDREN) - c;
  wall = WallSeconds() - w;
  bool restored = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (const std::string& file : files) {
    std::filesystem::path made(file);
    made.replace_filename(made.stem().string() + "_NEW.wav");
    restored = restored && std::filesystem::exists(made);
    std::error_code ignored;
    std::filesystem::remove(made, ignored);
  }
  return restored;
}

std::filesystem::path gInstalledWith;
std::filesystem::path gInstalledWithout;
bool RunProgramBatch(bool inDecoder, const std::vector<std::string>& files, double& cpu, double& wall) {
  return RunProgram(inDecoder ? gInstalledWith : gInstalledWithout, files, cpu, wall);
}

// The whole program on a batch, installed with its decoder and without it;
// the counters as MeasureBatch's.
void MeasureWholeProgram(benchmark::State& state, int count, int64_t seconds) {
  std::vector<std::string> files = ReadyBatch(state, count, seconds);
  if (files.empty()) return;
  // Files of their own: the same file listed twice, or under two names, is
  // one recording, which a run restores once.
  if (seconds == 0) {
    for (int i = 0; i < count; ++i) {
      const std::filesystem::path copy = gHome.dir / "work" / ("long" + std::to_string(i) + ".ogg");
      if (!std::filesystem::exists(copy)) std::filesystem::copy_file(files[static_cast<size_t>(i)], copy);
      files[static_cast<size_t>(i)] = copy.string();
    }
  }
  gInstalledWith = Install(true);
  gInstalledWithout = Install(false);
  MeasurePairs(state, files, &RunProgramBatch);
}

void BM_SixLongFiles(benchmark::State& state) { MeasureBatch(state, kLongFiles, 0); }
BENCHMARK(BM_SixLongFiles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_TwelveShortFiles(benchmark::State& state) { MeasureBatch(state, kShortFiles, kShortSeconds); }
BENCHMARK(BM_TwelveShortFiles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_WholeProgramSixLongFiles(benchmark::State& state) { MeasureWholeProgram(state, kLongFiles, 0); }
BENCHMARK(BM_WholeProgramSixLongFiles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_WholeProgramTwelveShortFiles(benchmark::State& state) {
  MeasureWholeProgram(state, kShortFiles, kShortSeconds);
}
BENCHMARK(BM_WholeProgramTwelveShortFiles)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
