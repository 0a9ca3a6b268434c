// Whole-file conversions at a change of sample rate, against a slow reference
// of the two passes written out here: every two-second block resampled on its
// own and laid end to end, then a block-long window centred on every seam
// resampled again and cross-faded in, with the new data's weight rising from
// 0 at the window's start to 1 on the seam and falling back toward 0; the
// file ends after the frames the source's length calls for. Destinations are
// double, so every value is compared exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "ResampleReference.h"
#include "WavFixture.h"
#include "dsp/WaveFile.h"
#include "support/TestEnvironment.h"
#include "waveconv/WavConversion.h"

using namespace velmarod;
using namespace wavfixture;
namespace fs = std::filesystem;

namespace {

// Channel c of a 16-bit source as doubles, frames [first, first + count),
// zero past the end of the data.
std::vector<double> Window(const std::vector<int16_t>& src, int channels, int c, uint64_t first, uint64_t count) {
  const uint64_t frames = src.size() / channels;
  std::vector<double> w(count, 0.0);
  for (uint64_t f = 0; f < count; ++f) {
    if (first + f < frames) w[f] = src[(first + f) * channels + c] / 32767.0;
  }
  return w;
}

// The expected destination samples of one channel.
std::vector<double> ReferenceChannel(const std::vector<int16_t>& src, int channels, int c, uint32_t srcRate,
                                     uint32_t dstRate) {
  const uint64_t F = src.size() / channels;
  const uint64_t B = 2ull * srcRate, D = 2ull * dstRate, h = D / 2;
  const uint64_t n = (F + B - 1) / B;
  std::vector<double> out;
  for (uint64_t k = 0; k < n; ++k) {
    const std::vector<double> block = refresample::RefMono(Window(src, channels, c, k * B, B), static_cast<int>(D));
    out.insert(out.end(), block.begin(), block.end());
  }
  if (n >= 2) {
    for (uint64_t i = 0; i < n; ++i) {
      const std::vector<double> fresh =
          refresample::RefMono(Window(src, channels, c, i * B + B / 2, B), static_cast<int>(D));
      const uint64_t at = i * D + h;
      if (out.size() < at + D) out.resize(at + D, 0.0);
      for (uint64_t f = 0; f < D; ++f) {
        const double old = out[at + f];
        const double a = static_cast<double>(f), hd = static_cast<double>(h), Dd = static_cast<double>(D);
        out[at + f] = f < h ? ((hd - a) * old + a * fresh[f]) / hd : ((Dd - a) * fresh[f] + (a - hd) * old) / (Dd - hd);
      }
    }
  }
  const uint64_t r = F - (n - 1) * B;
  out.resize((n - 1) * D + r * dstRate / srcRate);
  return out;
}

TEST(ConversionReference, SeamsAndEndsMatchTheSlowReference) {
  const fs::path dir = test::MakeTempDir("ref");
  struct Case {
    uint32_t srcRate, dstRate, frames;
    uint16_t channels;
  };
  // Last blocks under and over half a block, exactly whole blocks, and both
  // directions of the rate change.
  const Case cases[] = {{40, 55, 3 * 80 + 25, 1}, {40, 55, 3 * 80 + 61, 2}, {55, 40, 4 * 110, 1},
                        {55, 40, 2 * 110 + 1, 2}, {44, 96, 5 * 88 + 43, 2}};
  for (const Case& c : cases) {
    const WaveFormatEx in = Format(1, c.channels, c.srcRate, 16);
    const WaveFormatEx out = Format(3, c.channels, c.dstRate, 64);
    std::vector<int16_t> samples;
    std::vector<uint8_t> data;
    uint32_t seed = 7;
    for (uint32_t k = 0; k < c.frames * c.channels; ++k) {
      seed = seed * 1103515245u + 12345u;
      const int16_t v = static_cast<int16_t>(static_cast<int32_t>((seed >> 16) & 0xFFFF) - 32768) / 2;
      samples.push_back(v);
      PutLe(data, static_cast<uint16_t>(v), 2);
    }
    WriteWav(dir / "src.wav", in, data);
    wioFile file{};
    ASSERT_EQ(wioOpen(&file, (dir / "src.wav").string(), 0, 1, [](const std::string&) {},
                      [](const std::string&) {}),
              0u);
    const int result = wioWAV2WAV(in, file, out, (dir / "dst.wav").string());
    wioClose(&file);
    ASSERT_EQ(result, 0);
    const std::vector<uint8_t> bytes = ReadBytes(dir / "dst.wav");
    std::vector<std::vector<double>> expected;
    for (int ch = 0; ch < c.channels; ++ch)
      expected.push_back(ReferenceChannel(samples, c.channels, ch, c.srcRate, c.dstRate));
    ASSERT_EQ(bytes.size(), 46 + expected[0].size() * 8 * c.channels) << c.srcRate << "->" << c.dstRate;
    int wrong = 0;
    for (size_t j = 0; j < expected[0].size(); ++j) {
      for (int ch = 0; ch < c.channels; ++ch) {
        double v;
        std::memcpy(&v, bytes.data() + 46 + (j * c.channels + ch) * 8, 8);
        if (v != expected[ch][j]) {
          if (wrong < 5) ADD_FAILURE() << c.srcRate << "->" << c.dstRate << " frame " << j << " channel " << ch
                                       << ": " << v << " expected " << expected[ch][j];
          ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << c.srcRate << "->" << c.dstRate << " frames " << c.frames;
  }
}

}  // namespace
