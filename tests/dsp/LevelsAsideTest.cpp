// Samples measured on a thread beside their decoder give, to the last bit,
// what measuring them on the decoder's own thread gives, however they are
// handed over, and more of them than may wait at once.
#include "dsp/LevelsAside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/WaveFormat.h"
#include "support/SameLevels.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

void ExpectSameLevels(const SampleLevels& x, const SampleLevels& y) {
  ExpectSameFigures(x, y);
  EXPECT_EQ(x.nextChannel, y.nextChannel);
  const SoundProfile& a = x.profile;
  const SoundProfile& b = y.profile;
  ASSERT_EQ(a.Blocks().size(), b.Blocks().size());
  for (size_t i = 0; i < a.Blocks().size(); ++i) {
    ASSERT_EQ(a.Middle(i), b.Middle(i));
    ASSERT_EQ(std::memcmp(a.Blocks()[i].power.data(), b.Blocks()[i].power.data(), sizeof a.Blocks()[i].power), 0);
  }
  EXPECT_TRUE(SameBits(a.FoldLevelDb(), b.FoldLevelDb()));
  EXPECT_TRUE(SameBits(a.RoundingPower(kSoundBands), b.RoundingPower(kSoundBands)));
}

struct Stream {
  const char* name;
  uint16_t tag;
  uint16_t bits;
  uint16_t channels;
};

// Tones and noise with runs at full scale, and for float samples some
// beyond it and some that are no number.
std::vector<uint8_t> Samples(const Stream& s, size_t frames) {
  std::vector<uint8_t> bytes;
  uint32_t seed = 7;
  for (size_t f = 0; f < frames; ++f) {
    for (uint16_t c = 0; c < s.channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      double v = 0.4 * std::sin(2.0 * M_PI * (300.0 + 200.0 * c) * static_cast<double>(f) / 44100.0) +
                 0.05 * (static_cast<double>(seed >> 8) / (1u << 24) - 0.5);
      if (f % 30011 < 5) v = (f / 30011) % 2 == 0 ? 1.0 : -1.0;
      if (s.tag == kWaveFormatIeeeFloat) {
        float x = static_cast<float>(v);
        if (f % 50021 == 3) x = 1.75f;
        if (f % 70001 == 9) x = std::numeric_limits<float>::quiet_NaN();
        const auto* p = reinterpret_cast<const uint8_t*>(&x);
        bytes.insert(bytes.end(), p, p + 4);
      } else {
        const double full = s.bits == 16 ? 32767.0 : 8388607.0;
        const auto n = static_cast<int32_t>(std::lround(v * full));
        for (int i = 0; i < s.bits / 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
      }
    }
  }
  return bytes;
}

TEST(LevelsAsideTest, MeasuresWhatTheDecodersThreadMeasures) {
  const Stream streams[] = {
      {"16-bit stereo", kWaveFormatPcm, 16, 2},
      {"24-bit mono", kWaveFormatPcm, 24, 1},
      {"float stereo", kWaveFormatIeeeFloat, 32, 2},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    // Some 6 to 9 MiB: more than may wait to be measured at once.
    const std::vector<uint8_t> bytes = Samples(s, 1'500'000);
    const size_t sampleBytes = s.bits / 8;
    // Parts of whole samples, of changing sizes, some ending inside a frame.
    std::vector<size_t> parts;
    for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
      const size_t n = std::min(bytes.size() - at, (1 + (k * 7919) % 20000) * sampleBytes);
      parts.push_back(n);
      at += n;
    }
    SampleLevels inline_, aside;
    inline_.profile.Start(44100);
    aside.profile.Start(44100);
    {
      LevelsAside measuring(aside, s.tag, s.bits, s.channels);
      size_t at = 0;
      for (size_t n : parts) {
        MeasureSamples(bytes.data() + at, n, s.tag, s.bits, s.channels, inline_);
        measuring.Take(bytes.data() + at, n);
        at += n;
      }
      measuring.Finish();
    }
    EXPECT_GT(inline_.atFlat, 0u);
    EXPECT_FALSE(inline_.profile.Blocks().empty());
    ExpectSameLevels(inline_, aside);
  }
}

// Taken then let go without Finish: what was handed over is measured all the
// same before the levels may go.
TEST(LevelsAsideTest, GoingWaitsForTheMeasure) {
  const Stream s{"16-bit stereo", kWaveFormatPcm, 16, 2};
  const std::vector<uint8_t> bytes = Samples(s, 600'000);
  SampleLevels inline_, aside;
  {
    LevelsAside measuring(aside, s.tag, s.bits, s.channels);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
      const size_t n = std::min<size_t>(4096, bytes.size() - at);
      MeasureSamples(bytes.data() + at, n, s.tag, s.bits, s.channels, inline_);
      measuring.Take(bytes.data() + at, n);
    }
  }
  EXPECT_EQ(aside.samples, bytes.size() / 2);
  ExpectSameLevels(inline_, aside);
}

}  // namespace
