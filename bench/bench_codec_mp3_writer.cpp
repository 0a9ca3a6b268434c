// The serial-encoder floor of a batch written as MP3: the wall and processor
// time that the program's MP3 writer needs to encode one take alone, on one
// thread, with the MP3 settings of a run. However many processors restore a
// batch, the MP3 of its longest take is written by one encoder, so a run
// over that batch cannot end sooner than this.
//
//   bench_codec_mp3_writer TAKE.wav [--settings FILE] [--repeat N]
//
// TAKE.wav is a canonical 16-bit PCM WAV file (44-byte header, one or two
// channels). Its samples are copied once into a temporary WAV laid out as a
// restored file is when its output is written; the writer then encodes that
// N times (once unless given). --settings FILE takes the settings from a
// settings file as the program's /cfg= switch does (the MP3 sample rate,
// channels and bit rate among them); without it the defaults apply. Each
// encoding prints one line, and the median of them closes the output:
//   median: <seconds> s of audio, wall <s> s, processor <s> s, <bytes> bytes
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/ScratchHome.h"
#include "codec/Mp3Writer.h"
#include "core/AudioError.h"
#include "core/OwnedResources.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/SettingsIo.h"
#include "core/Startup.h"
#include "dsp/WavImage.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

constexpr size_t kCanonicalHeaderBytes = 44;
constexpr size_t kCopyPieceBytes = 1 << 20;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Copies the take's samples into `temporary` behind a 46-byte header, as the
// restoration leaves a file. Returns the seconds of audio, or a negative
// number (with the reason said) when the take is not a canonical 16-bit PCM
// WAV file of one or two channels.
double WriteTemporaryWav(const fs::path& take, const fs::path& temporary) {
  std::ifstream in(take, std::ios::binary);
  unsigned char h[kCanonicalHeaderBytes];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) {
    std::cerr << take << " cannot be read as a WAV file\n";
    return -1;
  }
  const uint16_t channels = Le16(h + 22);
  const uint32_t rate = Le32(h + 24);
  const uint32_t dataBytes = Le32(h + 40);
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || Le32(h + 16) != 16 ||
      Le16(h + 20) != kWaveFormatPcm || (channels != 1 && channels != 2) || Le16(h + 34) != 16 ||
      Le16(h + 32) != 2 * channels || rate == 0 || std::memcmp(h + 36, "data", 4) != 0) {
    std::cerr << take << " is no canonical 16-bit PCM WAV file of one or two channels\n";
    return -1;
  }
  WavImageHeader header{};
  InitWavHeader(header, WaveFormatEx{kWaveFormatPcm, channels, rate, rate * 2 * channels,
                                     static_cast<uint16_t>(2 * channels), 16, 0},
                dataBytes);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  std::vector<char> piece(kCopyPieceBytes);
  for (uint32_t left = dataBytes; left > 0;) {
    const size_t n = std::min<size_t>(left, piece.size());
    if (!in.read(piece.data(), static_cast<std::streamsize>(n))) {
      std::cerr << take << " holds fewer samples than its header says\n";
      return -1;
    }
    out.write(piece.data(), static_cast<std::streamsize>(n));
    left -= static_cast<uint32_t>(n);
  }
  out.close();
  if (!out) {
    std::cerr << "cannot write " << temporary << "\n";
    return -1;
  }
  return static_cast<double>(dataBytes) / (2.0 * channels * rate);
}

struct Encoding {
  double wall = 0;
  double processor = 0;
  uintmax_t bytes = 0;
};

void PrintEncoding(const char* label, double audioSeconds, const Encoding& e) {
  std::printf("%s: %.1f s of audio, wall %.3f s, processor %.3f s, %ju bytes\n", label, audioSeconds, e.wall,
              e.processor, e.bytes);
  std::fflush(stdout);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path take;
  fs::path settings;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--settings" && i + 1 < argc) {
      settings = fs::absolute(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 100) {
        std::cerr << "--repeat takes a whole number from 1 to 100\n";
        return 2;
      }
      repeat = static_cast<int>(n);
    } else if (take.empty() && !arg.empty() && arg[0] != '-') {
      take = fs::absolute(arg);
    } else {
      take.clear();
      break;
    }
  }
  if (take.empty()) {
    std::cerr << "usage: " << argv[0] << " TAKE.wav [--settings FILE] [--repeat N]\n";
    return 2;
  }

  bench::ScratchHome home("mp3-writer");
  InitializeCoreServices();
  SetRegistryProfile(kRegistryKey, kProfileName);
  if (!settings.empty()) {
    const SettingsImportResult imported = ImportSettingsBackup(settings.string());
    if (!imported.Usable()) {
      std::cerr << "no setting could be taken from " << settings << (imported.failure.empty() ? "" : ": ")
                << imported.failure << "\n";
      return 2;
    }
  }
  LoadGlobalSettings();
  InitAudioErrorTable();
  // The MP3 settings are read once, as a run reads them as it starts.
  const OutputSettingsForRun outputSettings;

  const fs::path temporary = home.dir / "work" / "take.$$$";
  const double audioSeconds = WriteTemporaryWav(take, temporary);
  if (audioSeconds < 0) return 1;
  const fs::path destination = home.dir / "work" / "take_NEW.mp3";
  const OwnedFile tmp(temporary.string(), "rb");
  if (!tmp) {
    std::cerr << "cannot open " << temporary << "\n";
    return 1;
  }

  std::vector<double> walls, processors;
  uintmax_t bytes = 0;
  for (int r = 0; r < repeat; ++r) {
    std::error_code ec;
    fs::remove(destination, ec);
    SetAudioErrorCode(kAudioErrorNone);
    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    const int result = ConvertWavToMp3(tmp.get(), temporary.string(), destination.string(), take.string());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    const double processor = ProcessCpuSeconds() - cpuStart;
    const uintmax_t written = fs::file_size(destination, ec);
    if (result != 0 || ec || written == 0) {
      std::cerr << "the MP3 writer failed (audio error " << result << ")\n";
      return 1;
    }
    bytes = written;
    walls.push_back(wall.count());
    processors.push_back(processor);
    PrintEncoding("encoding", audioSeconds, Encoding{wall.count(), processor, written});
  }
  PrintEncoding("median", audioSeconds, Encoding{Median(walls), Median(processors), bytes});
  return 0;
}
