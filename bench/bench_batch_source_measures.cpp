// What measuring a source as its decoder gives it costs, against the processor
// time of the restoration it is part of: the whole unattended batch with the
// default operations (Minimize Big Clicks, Minimize Small Pops) on a
// ten-minute stereo 16-bit 44.1 kHz recording, and the measure alone over the
// same samples in blocks of two seconds, as the WAV reader hands them over: in
// 16 bits, as float samples (the most work: each is checked for being a
// number), and as the MPEG decoder's fixed-point samples.
//
// A run that deletes its sources also measures where the sound of the
// source lies over time (its profile, dsp/SoundProfile.h), and the same of
// the destination as it reads it back, and weighs one against the other.
//
// Counters: restoration_cpu_s (processor time of the whole run, all its
// threads), and for each layout measure_cpu_s_<layout> and
// measure_share_pct_<layout>, the measure's time as a percentage of the
// restoration's; the same with the profile taken too
// (measure_cpu_s_<layout>_profiled, measure_share_pct_<layout>_profiled),
// and compare_cpu_s and compare_share_pct for weighing the profiles of the
// recording and of the recording at another level against each other. A
// deleting run's measure costs a profiled measure of the source, one of the
// destination and a comparison.
//
// The second benchmark weighs the reading of a source's length from its own
// bytes (frames or pages walked to the end of the file, boxes and block
// headers read) against the same restoration, for the recording encoded
// into each kind by ffmpeg: length_cpu_s_<kind> and length_share_pct_<kind>.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/BatchBench.h"
#include "bench/ScratchHome.h"
#include "bench/ToolRun.h"
#include "codec/SourceLength.h"
#include "core/Settings.h"
#include "dsp/SampleLevels.h"
#include "dsp/SoundProfile.h"

using namespace velmarod;

namespace {

constexpr int64_t kSeconds = 600;
constexpr size_t kBlockFrames = 2 * 44100;
// The measure alone is short: it is repeated, and the time of one taken.
constexpr int kRepeats = 10;

const bench::ScratchHome gHome("source-measures");

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Processor seconds of one measure of the samples, block by block, with the
// profile of their sound or without it; the last measure in levels.
template <class Measure>
double MeasureSeconds(size_t samples, size_t blockSamples, bool profile, const Measure& measure,
                      SampleLevels& levels) {
  const double start = ProcessCpuSeconds();
  for (int r = 0; r < kRepeats; ++r) {
    levels = SampleLevels{};
    if (profile) levels.profile.Start(44100);
    for (size_t at = 0; at < samples; at += blockSamples) measure(at, std::min(blockSamples, samples - at), levels);
    benchmark::DoNotOptimize(levels);
  }
  return (ProcessCpuSeconds() - start) / kRepeats;
}

void BM_SourceMeasuresAgainstTheDefaultRestoration(benchmark::State& state) {
  bench::BatchBench batch(gHome, kSeconds, {&GlobalSettings::minimizeBigClicks, &GlobalSettings::minimizePops});
  const std::filesystem::path& work = batch.work;

  // The samples of the recording in the three layouts the measure meets.
  std::ifstream in(work / "record.wav", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t samples = (file.size() - 44) / 2;
  std::vector<int16_t> pcm(samples);
  std::memcpy(pcm.data(), file.data() + 44, samples * 2);
  std::vector<float> floats(samples);
  std::vector<int32_t> fixed(samples);
  for (size_t i = 0; i < samples; ++i) {
    floats[i] = static_cast<float>(pcm[i]) / 32767.0f;
    fixed[i] = static_cast<int32_t>(pcm[i]) * (1 << 13);
  }

  // The recording 6 dB quieter, as a destination to weigh against it.
  std::vector<int16_t> quieter(samples);
  for (size_t i = 0; i < samples; ++i) quieter[i] = static_cast<int16_t>(pcm[i] / 2);

  bool failed = false;
  double restoration = 0, compare = 0;
  // Seconds of each layout's measure, without the profile and with it.
  double seconds[3][2] = {};
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    if (!batch.Run()) failed = true;
    restoration += ProcessCpuSeconds() - start;

    const size_t block = 2 * kBlockFrames;
    SampleLevels levels, other;
    for (int profiled = 0; profiled < 2; ++profiled) {
      seconds[0][profiled] += MeasureSeconds(samples, block, profiled != 0, [&](size_t at, size_t n, SampleLevels& l) {
        MeasureSamples(reinterpret_cast<const uint8_t*>(pcm.data() + at), n * 2, 1, 16, 2, l);
      }, levels);
      seconds[1][profiled] += MeasureSeconds(samples, block, profiled != 0, [&](size_t at, size_t n, SampleLevels& l) {
        MeasureSamples(reinterpret_cast<const uint8_t*>(floats.data() + at), n * 4, 3, 32, 2, l);
      }, other);
      // The MPEG decoder hands over each channel of a frame of 1152 samples.
      seconds[2][profiled] += MeasureSeconds(samples, 1152, profiled != 0, [&](size_t at, size_t n, SampleLevels& l) {
        MeasureFixedPointSamples(fixed.data() + at, n, 28, (at / 1152) % 2, l);
      }, other);
    }
    MeasureSeconds(samples, block, true, [&](size_t at, size_t n, SampleLevels& l) {
      MeasureSamples(reinterpret_cast<const uint8_t*>(quieter.data() + at), n * 2, 1, 16, 2, l);
    }, other);
    const double from = ProcessCpuSeconds();
    for (int r = 0; r < kRepeats; ++r) {
      const SoundComparison comparison = CompareSound(levels.profile, other.profile);
      if (!comparison.Holds()) failed = true;
      benchmark::DoNotOptimize(comparison);
    }
    compare += (ProcessCpuSeconds() - from) / kRepeats;
  }
  if (failed) state.SkipWithError("the batch run did not succeed, or the quieter recording did not hold its sound");
  const double runs = static_cast<double>(state.iterations());
  state.counters["restoration_cpu_s"] = restoration / runs;
  const char* layouts[] = {"pcm16", "float32", "fixed"};
  for (int l = 0; l < 3; ++l) {
    for (int profiled = 0; profiled < 2; ++profiled) {
      const std::string name = std::string(layouts[l]) + (profiled != 0 ? "_profiled" : "");
      state.counters["measure_cpu_s_" + name] = seconds[l][profiled] / runs;
      state.counters["measure_share_pct_" + name] = 100.0 * seconds[l][profiled] / restoration;
    }
  }
  state.counters["compare_cpu_s"] = compare / runs;
  state.counters["compare_share_pct"] = 100.0 * compare / restoration;
}
BENCHMARK(BM_SourceMeasuresAgainstTheDefaultRestoration)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Runs ffmpeg with args (no shell); true when it ended with status 0.
bool RunFfmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-v", "error", "-y"});
  return bench::RunTool("ffmpeg", args);
}

void BM_SourceLengthReadingsAgainstTheDefaultRestoration(benchmark::State& state) {
  bench::BatchBench batch(gHome, kSeconds, {&GlobalSettings::minimizeBigClicks, &GlobalSettings::minimizePops});
  const std::filesystem::path& work = batch.work;
  // The kinds whose readings walk the whole file, and some that read their
  // headers alone, at bit rates users choose.
  struct Kind {
    const char* name;
    const char* file;
    std::vector<std::string> codec;
  };
  const Kind kinds[] = {
      {"mp3_320k_without_info", "l1.mp3", {"-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0"}},
      {"mp3_vbr_with_info", "l2.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
      {"mp2_384k", "l3.mp2", {"-c:a", "mp2", "-b:a", "384k"}},
      {"aac_adts", "l4.aac", {"-c:a", "aac", "-b:a", "256k", "-f", "adts"}},
      {"ac3_640k", "l5.ac3", {"-c:a", "ac3", "-b:a", "640k"}},
      {"ogg_vorbis_q8", "l6.ogg", {"-c:a", "libvorbis", "-q:a", "8"}},
      {"opus", "l7.opus", {"-c:a", "libopus", "-b:a", "256k"}},
      {"flac", "l8.flac", {"-c:a", "flac"}},
      {"wavpack", "l9.wv", {"-c:a", "wavpack"}},
      {"aac_m4a", "l10.m4a", {"-c:a", "aac", "-b:a", "256k"}},
      {"wma", "l11.wma", {"-c:a", "wmav2", "-b:a", "192k"}},
      {"mka_opus", "l12.mka", {"-c:a", "libopus", "-b:a", "256k"}},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const Kind& k : kinds) {
    std::vector<std::string> args = {"-i", (work / "record.wav").string()};
    args.insert(args.end(), k.codec.begin(), k.codec.end());
    args.push_back((work / k.file).string());
    if (!std::filesystem::exists(work / k.file) && !RunFfmpeg(args)) {
      state.SkipWithError("ffmpeg could not make the files");
      return;
    }
    files.emplace_back(k.name, (work / k.file).string());
  }

  bool failed = false;
  double restoration = 0;
  std::vector<double> reading(files.size(), 0.0);
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    if (!batch.Run()) failed = true;
    restoration += ProcessCpuSeconds() - start;
    for (size_t i = 0; i < files.size(); ++i) {
      const double from = ProcessCpuSeconds();
      for (int r = 0; r < kRepeats; ++r) {
        const SourceLength length = ReadSourceLength(files[i].second);
        if (!length.counted || !length.cut.empty() || !length.damaged.empty()) failed = true;
        benchmark::DoNotOptimize(length.samples);
      }
      reading[i] += (ProcessCpuSeconds() - from) / kRepeats;
    }
  }
  if (failed) state.SkipWithError("the batch run did not succeed, or a whole file did not read as whole");
  const double runs = static_cast<double>(state.iterations());
  state.counters["restoration_cpu_s"] = restoration / runs;
  for (size_t i = 0; i < files.size(); ++i) {
    state.counters["length_cpu_s_" + files[i].first] = reading[i] / runs;
    state.counters["length_share_pct_" + files[i].first] = 100.0 * reading[i] / restoration;
  }
}
BENCHMARK(BM_SourceLengthReadingsAgainstTheDefaultRestoration)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
