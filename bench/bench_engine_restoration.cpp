// Processor time, wall time and peak memory of the restoration steps on a
// generated ten-minute stereo 16-bit 44.1 kHz recording: the default chain
// (Minimize Big Clicks by the default method, Minimize Small Pops at normal
// precision), all seven operations, and on request each operation alone, on
// one worker (single-thread mode) and on two.
//
// Each case runs in a child process of its own, so its peak memory is its own
// and nothing one case leaves behind (heap, caches) helps the next. The steps
// run in the order of the per-file pipeline with the settings' defaults.
//
//   bench_engine_restoration [--cases default,all,each,OPERATION] [--threads 1,2]
//                            [--keep FOLDER] [--seconds N]
//   bench_engine_restoration --compare FOLDER_A FOLDER_B
//
// OPERATION is one of the seven cases of `each` (filter-frequencies,
// tape-hiss, big-clicks, small-pops, normalize-frequency, normalize-volume,
// stereo-modifiers), run alone.
//
// --keep leaves each case's result (of the first thread count) in FOLDER as
// <case>.wav; --compare reports, for every WAV of FOLDER_A, how far the
// samples of the same name in FOLDER_B differ (16-bit steps). --seconds sets
// the recording's length (600 unless given; at most three hours), to see that
// peak memory does not grow with the length of a file.
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ScratchHome.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Startup.h"
#include "engine/ClickPopSteps.h"
#include "engine/FilterFrequenciesStep.h"
#include "engine/HissStep.h"
#include "engine/NormalizeFrequencyStep.h"
#include "engine/NormalizeVolumeStep.h"
#include "engine/StereoModifiersStep.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;
constexpr int64_t kDefaultSeconds = 600;
constexpr int64_t kMaxSeconds = 3 * 3600;  // 1.9 GB of data, well inside a WAV's limit
constexpr uint32_t kHeaderBytes = 46;

void Put32(std::ostream& out, uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
void Put16(std::ostream& out, uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }

// Music-like tones with hiss, hum, a DC offset and clicks, in the program's
// 46-byte header, written a second at a time so the parent stays small.
void WriteRecording(const fs::path& p, int64_t seconds) {
  const int64_t frames = seconds * kRate;
  const uint32_t dataBytes = static_cast<uint32_t>(frames * 4);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write("RIFF", 4);
  Put32(out, dataBytes + kHeaderBytes - 8);
  out.write("WAVEfmt ", 8);
  Put32(out, 18);
  Put16(out, 1);
  Put16(out, 2);
  Put32(out, kRate);
  Put32(out, kRate * 4);
  Put16(out, 4);
  Put16(out, 16);
  Put16(out, 0);
  out.write("data", 4);
  Put32(out, dataBytes);

  std::mt19937 rng(7);
  std::normal_distribution<double> hiss(0.0, 0.01);
  std::uniform_real_distribution<double> crackle(-0.3, 0.3);
  std::vector<int16_t> second(static_cast<size_t>(kRate) * 2);
  for (int64_t f0 = 0; f0 < frames; f0 += kRate) {
    for (int64_t f = f0; f < f0 + kRate; ++f) {
      const double t = static_cast<double>(f) / kRate;
      // A slow swell so the level moves the way music does.
      const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.05 * t);
      for (int c = 0; c < 2; ++c) {
        double v = swell * (0.25 * std::sin(2 * M_PI * 220.0 * t + c) + 0.1 * std::sin(2 * M_PI * 1375.0 * t) +
                            0.05 * std::sin(2 * M_PI * 3520.0 * t + 0.5 * c)) +
                   hiss(rng) + 0.05 * std::sin(2 * M_PI * 50.0 * t) + 0.01;
        if (f % 9973 == 0) v += 0.5;                          // big clicks
        if (f % 1201 == static_cast<int64_t>(c)) v += crackle(rng);  // small pops
        v = std::max(-1.0, std::min(1.0, v));
        second[static_cast<size_t>(2 * (f - f0) + c)] = static_cast<int16_t>(std::lround(v * 32767.0));
      }
    }
    out.write(reinterpret_cast<const char*>(second.data()), static_cast<std::streamsize>(second.size() * 2));
  }
}

enum Operation : unsigned {
  kFilter = 1u << 0,
  kHiss = 1u << 1,
  kBigClicks = 1u << 2,
  kSmallPops = 1u << 3,
  kNormFrequency = 1u << 4,
  kNormVolume = 1u << 5,
  kStereo = 1u << 6,
};

struct Case {
  std::string name;
  unsigned ops;
};

const Case kEachOperation[] = {
    {"filter-frequencies", kFilter},        {"tape-hiss", kHiss},
    {"big-clicks", kBigClicks},             {"small-pops", kSmallPops},
    {"normalize-frequency", kNormFrequency}, {"normalize-volume", kNormVolume},
    {"stereo-modifiers", kStereo},
};

std::vector<Case> CasesNamed(const std::string& list) {
  std::vector<Case> cases;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "default") {
      cases.push_back({"default-chain", kBigClicks | kSmallPops});
    } else if (item == "all") {
      cases.push_back({"all-seven", kFilter | kHiss | kBigClicks | kSmallPops | kNormFrequency | kNormVolume | kStereo});
    } else if (item == "each") {
      cases.insert(cases.end(), std::begin(kEachOperation), std::end(kEachOperation));
    } else if (const auto one = std::find_if(std::begin(kEachOperation), std::end(kEachOperation),
                                             [&](const Case& c) { return c.name == item; });
               one != std::end(kEachOperation)) {
      cases.push_back(*one);
    } else {
      std::cerr << "unknown case " << item << "\n";
      std::exit(2);
    }
  }
  return cases;
}

std::vector<int> ThreadCounts(const std::string& list) {
  std::vector<int> counts;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) counts.push_back(std::max(1, std::atoi(item.c_str())));
  return counts;
}

// threads 1: single-thread mode; otherwise the process is held to that many
// processors, so the scheduler's thread limit follows.
void UseThreads(int threads) {
  gSettings.disableParallelProcessing = threads == 1 ? 1 : 0;
  if (threads <= 1) return;
  cpu_set_t all;
  sched_getaffinity(0, sizeof(all), &all);
  cpu_set_t use;
  CPU_ZERO(&use);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < threads; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &use);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof(use), &use);
}

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

// The steps of `ops` over path, in the pipeline's order, with the defaults of
// a fresh settings store. 0 on success.
int RunSteps(const std::string& path, unsigned ops) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return -1;
  const int hissFlags = gSettings.deNoiseRestrictPrediction != 0 ? kDeNoiseApply : (kDeNoiseCollect | kDeNoiseApply);
  int result = 0;
  auto step = [&](unsigned op, const std::function<int()>& run) {
    if (result == 0 && (ops & op)) result = run();
  };
  step(kFilter, [&] { return DoFilters<int16_t>(f, path); });
  step(kHiss, [&] { return DeNoise<int16_t>(f, path, hissFlags, nullptr); });
  step(kBigClicks, [&] { return DoBigClicks<int16_t>(f, path); });
  step(kSmallPops, [&] { return DoSmallPops<int16_t>(f, path); });
  step(kNormFrequency, [&] { return NormalizeFrequency<int16_t>(f, path); });
  step(kNormVolume, [&] { return Normalize<int16_t>(f, path); });
  step(kStereo, [&] { return StereoModifiers<int16_t>(f, path); });
  std::fclose(f);
  return result;
}

// One case in a child process; prints its line. False when it failed.
bool RunCase(const fs::path& source, const fs::path& scratch, const Case& c, int threads, const fs::path& keep) {
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const fs::path work = scratch / (c.name + "-" + std::to_string(threads) + ".wav");
    fs::copy_file(source, work, fs::copy_options::overwrite_existing);
    UseThreads(threads);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const int result = RunSteps(work.string(), c.ops);
    const auto end = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &after);
    const double cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
                       Seconds(before.ru_stime);
    const double wall = std::chrono::duration<double>(end - start).count();
    std::printf("%-20s %7d %12.2f %9.2f %13.1f%s\n", c.name.c_str(), threads, cpu, wall, after.ru_maxrss / 1024.0,
                result == 0 ? "" : ("   FAILED with " + std::to_string(result)).c_str());
    std::fflush(stdout);
    std::error_code ec;
    if (result == 0 && !keep.empty()) {
      fs::create_directories(keep, ec);
      fs::rename(work, keep / (c.name + ".wav"), ec);
      if (ec) fs::copy_file(work, keep / (c.name + ".wav"), fs::copy_options::overwrite_existing, ec);
    }
    fs::remove(work, ec);
    std::_Exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<int16_t> ReadSamples(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<int64_t>(in.tellg());
  std::vector<int16_t> samples(static_cast<size_t>(std::max<int64_t>(0, size - kHeaderBytes) / 2));
  in.seekg(kHeaderBytes);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  return samples;
}

int Compare(const fs::path& a, const fs::path& b) {
  int worst = 0;
  for (const auto& entry : fs::directory_iterator(a)) {
    if (entry.path().extension() != ".wav") continue;
    const auto x = ReadSamples(entry.path());
    const auto y = ReadSamples(b / entry.path().filename());
    if (x.size() != y.size()) {
      std::printf("%-28s lengths differ: %zu and %zu samples\n", entry.path().filename().c_str(), x.size(), y.size());
      worst = 1 << 16;
      continue;
    }
    int largest = 0;
    size_t differing = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      const int d = std::abs(static_cast<int>(x[i]) - static_cast<int>(y[i]));
      if (d != 0) ++differing;
      largest = std::max(largest, d);
    }
    std::printf("%-28s %zu samples, %zu differ, largest difference %d step(s)\n", entry.path().filename().c_str(),
                x.size(), differing, largest);
    worst = std::max(worst, largest);
  }
  return worst <= 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string caseList = "default,all";
  std::string threadList = "1,2";
  fs::path keep;
  int64_t seconds = kDefaultSeconds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--compare" && i + 2 < argc) return Compare(argv[i + 1], argv[i + 2]);
    if (arg == "--cases" && i + 1 < argc) {
      caseList = argv[++i];
    } else if (arg == "--threads" && i + 1 < argc) {
      threadList = argv[++i];
    } else if (arg == "--keep" && i + 1 < argc) {
      keep = fs::absolute(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtoll(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || seconds < 1 || seconds > kMaxSeconds) {
        std::cerr << "--seconds takes a whole number from 1 to " << kMaxSeconds << "\n";
        return 2;
      }
    } else {
      std::cerr << "usage: " << argv[0] << " [--cases default,all,each,OPERATION] [--threads 1,2] [--keep FOLDER]"
                << " [--seconds N]\n"
                << "       " << argv[0] << " --compare FOLDER_A FOLDER_B\n";
      return 2;
    }
  }
  const std::vector<Case> cases = CasesNamed(caseList);
  const std::vector<int> threads = ThreadCounts(threadList);

  bench::ScratchHome home("restoration");
  InitializeCoreServices();
  SetRegistryProfile(kRegistryKey, kProfileName);
  LoadGlobalSettings();
  gSettings.cpuSleep = 0;
  gSettings.bigClicksExtraPrecision = 1;  // the default method
  gSettings.smallPopsPrecision = 1;       // normal precision
  InitAudioErrorTable();

  const fs::path source = home.dir / "source.wav";
  std::printf("generating a %lld-second stereo 16-bit %u Hz recording...\n", static_cast<long long>(seconds), kRate);
  WriteRecording(source, seconds);
  std::printf("%-20s %7s %12s %9s %13s\n", "case", "threads", "processor-s", "wall-s", "peak-MiB");
  bool ok = true;
  for (const Case& c : cases) {
    for (size_t t = 0; t < threads.size(); ++t) {
      ok = RunCase(source, home.dir, c, threads[t], t == 0 ? keep : fs::path()) && ok;
    }
  }
  return ok ? 0 : 1;
}
