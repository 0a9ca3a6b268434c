#pragma once
// For tests that measure one stream in two ways (in parts, on a thread of its
// own, behind its writer) and hold the two measures to be the same to the
// last bit.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "dsp/SampleLevels.h"

namespace velmarod::test {

// The same double to the last bit: +0 is not -0, a NaN only its own pattern.
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The figures of the whole stream and of each channel: the counts, the sums
// of squares and the loudest sample. Where the measure stands between calls
// and the profile are left to the caller, since how far those agree depends
// on how the stream was handed over.
inline void ExpectSameFigures(const SampleLevels& x, const SampleLevels& y) {
  EXPECT_EQ(x.samples, y.samples);
  EXPECT_TRUE(SameBits(x.sumSquares, y.sumSquares)) << x.sumSquares << " against " << y.sumSquares;
  EXPECT_TRUE(SameBits(x.peak, y.peak)) << x.peak << " against " << y.peak;
  EXPECT_EQ(x.nearFullScale, y.nearFullScale);
  EXPECT_EQ(x.atFullScale, y.atFullScale);
  EXPECT_EQ(x.beyondFullScale, y.beyondFullScale);
  EXPECT_EQ(x.nonFinite, y.nonFinite);
  EXPECT_EQ(x.sound, y.sound);
  EXPECT_EQ(x.atFlat, y.atFlat);
  EXPECT_EQ(x.reachingFlat, y.reachingFlat);
  EXPECT_EQ(x.channels, y.channels);
  for (size_t r = 0; r < SampleLevels::kRunChannels; ++r) {
    SCOPED_TRACE("channel " + std::to_string(r));
    EXPECT_EQ(x.channel[r].samples, y.channel[r].samples);
    EXPECT_TRUE(SameBits(x.channel[r].sumSquares, y.channel[r].sumSquares))
        << x.channel[r].sumSquares << " against " << y.channel[r].sumSquares;
    EXPECT_EQ(x.channel[r].values.Count(), y.channel[r].values.Count());
  }
}

}  // namespace velmarod::test
