// What decoding each source in a process of its own costs: the start of a
// decoder that is handed nothing (the loading of its libraries, to its
// end), and six 3-minute Ogg Vorbis files (stereo 44.1 kHz, as ffmpeg
// encodes them) decoded into their temporary WAVs by decoder processes
// against the same decodes in the run's own process, measured as a run
// that may delete its sources measures them.
//
// Counters: empty_start_cpu_ms and empty_start_wall_ms (one decoder);
// inproc_cpu_s and child_cpu_s (the six decodes: this process and its
// decoders, all threads); inproc_wall_s and child_wall_s; child_extra_pct,
// what the decoder processes add to the processor time of the decodes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BatchBench.h"
#include "bench/ScratchHome.h"
#include "bench/ToolRun.h"
#include "codec/ConvertWithGraph.h"
#include "codec/DecoderProcess.h"
#include "codec/graph/FilterGraph.h"
#include "core/Settings.h"

using namespace velmarod;

namespace {

constexpr int64_t kSeconds = 180;
constexpr int kFiles = 6;

const bench::ScratchHome gHome("decoder-process");

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
double AllCpuSeconds() { return CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN); }

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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

void BM_EmptyDecoderStart(benchmark::State& state) {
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

void BM_SixFilesThroughTheDecoderProcess(benchmark::State& state) {
  const std::filesystem::path work = gHome.dir / "work";
  const std::string ogg = (work / "record.ogg").string();
  if (!std::filesystem::exists(ogg)) {
    bench::WriteRecording(work / "record.wav", kSeconds);
    if (!bench::RunTool("ffmpeg", {"-v", "error", "-y", "-i", (work / "record.wav").string(), "-c:a", "libvorbis",
                                   "-q:a", "5", ogg})) {
      state.SkipWithError("ffmpeg could not make record.ogg");
      return;
    }
  }
  if (!EnsureGraphRuntime()) {
    state.SkipWithError("the decoding graph could not be started");
    return;
  }
  gSettings.deleteAfterProcessing = 1;
  gSettings.createLogFiles = 0;
  gSettings.logToRegistry = 0;
  const std::string wav = (work / "decoded.wav").string();
  bool failed = false;
  double inproc = 0, child = 0, inprocWall = 0, childWall = 0;
  const auto decodeSix = [&](const std::string& decoder, double& cpu, double& wall) {
    SetDecoderProcessPath(decoder);
    const double c = AllCpuSeconds(), w = WallSeconds();
    for (int i = 0; i < kFiles; ++i) {
      CountedSamples samples;
      if (!ConvertWithDirectShow(ogg, wav, &samples) || !samples.known) failed = true;
      std::filesystem::remove(wav);
    }
    cpu += AllCpuSeconds() - c;
    wall += WallSeconds() - w;
  };
  for (auto _ : state) {
    decodeSix("", inproc, inprocWall);
    decodeSix(VELMAROD_DECODER, child, childWall);
  }
  SetDecoderProcessPath("");
  if (failed) state.SkipWithError("a decode did not succeed");
  const double runs = static_cast<double>(state.iterations());
  state.counters["inproc_cpu_s"] = inproc / runs;
  state.counters["child_cpu_s"] = child / runs;
  state.counters["inproc_wall_s"] = inprocWall / runs;
  state.counters["child_wall_s"] = childWall / runs;
  state.counters["child_extra_pct"] = 100.0 * (child - inproc) / inproc;
}
BENCHMARK(BM_SixFilesThroughTheDecoderProcess)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
