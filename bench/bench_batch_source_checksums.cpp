// What checking every checksum a source carries costs, against the processor
// time of the restoration it is part of: the whole unattended batch with the
// default operations (Minimize Big Clicks, Minimize Small Pops) on a
// ten-minute stereo 16-bit 44.1 kHz recording, and the checks of that
// recording encoded into each kind that carries checksums, by the encoders
// that write them.
//
// WavPack and FLAC files are decoded into the temporary WAV by their own
// libraries, which check the checksums of the samples on the way; the checks
// cost what that decoding costs beyond the plain decoding it takes the place
// of (the decoding graph's, whose decoders use the same libraries).
//
// Counters: restoration_cpu_s (processor time of the whole run, all its
// threads); for each kind, bytes_cpu_s_<kind> (the reading of the file's
// bytes, its length and the checksums of its frames, pages or blocks, as one
// walk over the file); for WavPack and FLAC, decode_cpu_s_<kind> (the one
// decoding into the temporary WAV with every check of the samples) and
// plain_cpu_s_<kind> (the graph's decoding into a WAV file, all its threads);
// checks_share_pct_<kind>, the reading of the bytes and what the checked
// decoding costs beyond the plain one, as a percentage of the restoration
// (below zero where the checked decoding is the cheaper).
#include <benchmark/benchmark.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/BatchBench.h"
#include "bench/ScratchHome.h"
#include "bench/ToolRun.h"
#include "codec/ConvertWithGraph.h"
#include "codec/LosslessSource.h"
#include "codec/SourceLength.h"
#include "codec/graph/FilterGraph.h"
#include "core/Settings.h"

using namespace velmarod;

namespace {

constexpr int64_t kSeconds = 600;
// The checks are short beside the restoration: repeated, and the time of one taken.
constexpr int kRepeats = 3;

const bench::ScratchHome gHome("source-checksums");

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Kind {
  const char* name;
  const char* file;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
};

const std::vector<std::string> kFfmpeg = {"-v", "error", "-y", "-i", "{in}"};

std::vector<std::string> Ffmpeg(std::vector<std::string> codec) {
  std::vector<std::string> args = kFfmpeg;
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back("{out}");
  return args;
}

const Kind kKinds[] = {
    {"wavpack_md5", "c1.wv", "wavpack", {"-q", "-y", "-m", "{in}", "-o", "{out}"}},
    {"wavpack_hh_md5", "c2.wv", "wavpack", {"-q", "-y", "-hh", "-m", "{in}", "-o", "{out}"}},
    {"flac", "c3.flac", "flac", {"-s", "-f", "{in}", "-o", "{out}"}},
    {"flac_8", "c4.flac", "flac", {"-s", "-f", "-8", "{in}", "-o", "{out}"}},
    {"ogg_flac", "c5.oga", "flac", {"-s", "-f", "--ogg", "{in}", "-o", "{out}"}},
    {"tta", "c6.tta", "ffmpeg", Ffmpeg({"-c:a", "tta"})},
    {"mp3_crc_320k", "c7.mp3", "lame", {"--quiet", "-p", "-b", "320", "{in}", "{out}"}},
    {"mp2_crc_384k", "c8.mp2", "ffmpeg", Ffmpeg({"-c:a", "libtwolame", "-error_protection", "1", "-b:a", "384k"})},
    {"ac3_640k", "c9.ac3", "ffmpeg", Ffmpeg({"-c:a", "ac3", "-b:a", "640k"})},
    {"eac3_640k", "c10.eac3", "ffmpeg", Ffmpeg({"-c:a", "eac3", "-b:a", "640k"})},
    {"ogg_vorbis_q8", "c11.ogg", "ffmpeg", Ffmpeg({"-c:a", "libvorbis", "-q:a", "8"})},
};

void BM_SourceChecksumsAgainstTheDefaultRestoration(benchmark::State& state) {
  bench::BatchBench batch(gHome, kSeconds, {&GlobalSettings::minimizeBigClicks, &GlobalSettings::minimizePops});
  const std::filesystem::path& work = batch.work;
  for (const Kind& k : kKinds) {
    std::vector<std::string> args;
    for (const std::string& a : k.args) {
      args.push_back(a == "{in}" ? (work / "record.wav").string() : a == "{out}" ? (work / k.file).string() : a);
    }
    if (!std::filesystem::exists(work / k.file) && !bench::RunTool(k.tool, args)) {
      state.SkipWithError((std::string(k.tool) + " could not make " + k.file).c_str());
      return;
    }
  }

  if (!EnsureGraphRuntime()) {
    state.SkipWithError("the decoding graph could not be started");
    return;
  }
  bool failed = false;
  double restoration = 0;
  const size_t kinds = std::size(kKinds);
  std::vector<double> bytes(kinds, 0.0), decode(kinds, 0.0), plain(kinds, 0.0);
  const std::string wav = (work / "decoded.wav").string();
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    if (!batch.Run()) failed = true;
    restoration += ProcessCpuSeconds() - start;
    for (size_t i = 0; i < kinds; ++i) {
      const std::string file = (work / kKinds[i].file).string();
      const std::string lossless = LosslessKindOf(file);
      for (int r = 0; r < kRepeats; ++r) {
        double from = ProcessCpuSeconds();
        const SourceLength length = ReadSourceLength(file);
        bytes[i] += (ProcessCpuSeconds() - from) / kRepeats;
        if (!length.counted || !length.cut.empty() || !length.damaged.empty()) failed = true;
        if (lossless.empty()) continue;
        from = ProcessCpuSeconds();
        const LosslessResult checked = DecodeLosslessSource(file, lossless, wav);
        decode[i] += (ProcessCpuSeconds() - from) / kRepeats;
        std::filesystem::remove(wav);
        if (checked.outcome != LosslessDecode::kDecoded || !checked.checksums.damaged.empty()) failed = true;
        from = ProcessCpuSeconds();
        if (!ConvertWithDirectShow(file, wav)) failed = true;
        plain[i] += (ProcessCpuSeconds() - from) / kRepeats;
        std::filesystem::remove(wav);
      }
    }
  }
  if (failed) state.SkipWithError("the batch run did not succeed, or a whole file did not read or decode as whole");
  const double runs = static_cast<double>(state.iterations());
  state.counters["restoration_cpu_s"] = restoration / runs;
  for (size_t i = 0; i < kinds; ++i) {
    const std::string name = kKinds[i].name;
    state.counters["bytes_cpu_s_" + name] = bytes[i] / runs;
    if (decode[i] != 0.0) {
      state.counters["decode_cpu_s_" + name] = decode[i] / runs;
      state.counters["plain_cpu_s_" + name] = plain[i] / runs;
    }
    state.counters["checks_share_pct_" + name] = 100.0 * (bytes[i] + decode[i] - plain[i]) / restoration;
  }
}
BENCHMARK(BM_SourceChecksumsAgainstTheDefaultRestoration)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
