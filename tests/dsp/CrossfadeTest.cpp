#include <gtest/gtest.h>

#include "dsp/Crossfade.h"

using namespace velmarod;

namespace {

int24 I24(int32_t v) { return int24::FromValue(v); }

// For every frame type: the ends come back exactly, positions beyond the
// ends give the nearer end, both for a forward and a backward range.
template <class T>
void CheckEnds(T a, T b) {
  EXPECT_EQ(wioCrossfade(10, 10, 20, a, b), a);
  EXPECT_EQ(wioCrossfade(20, 10, 20, a, b), b);
  EXPECT_EQ(wioCrossfade(5, 10, 20, a, b), a);
  EXPECT_EQ(wioCrossfade(25, 10, 20, a, b), b);
  EXPECT_EQ(wioCrossfade(30, 20, 10, a, b), a);
  EXPECT_EQ(wioCrossfade(5, 20, 10, a, b), b);
  EXPECT_EQ(wioCrossfade(20, 20, 10, a, b), a);
  EXPECT_EQ(wioCrossfade(10, 20, 10, a, b), b);
}

}  // namespace

TEST(Crossfade, EndsComeBackExactlyForAllTwelveFrameTypes) {
  CheckEnds<uint8_t>(0, 255);
  CheckEnds<uint8_t>(255, 1);
  CheckEnds<int16_t>(-32768, 32767);
  CheckEnds<int16_t>(1234, -4321);
  CheckEnds<int32_t>(INT32_MIN, INT32_MAX);
  CheckEnds<int32_t>(-7, 123456789);
  CheckEnds<float>(-1.25f, 0.3f);
  CheckEnds<double>(0.1, -3.5);
  CheckEnds<int24>(I24(-8388608), I24(8388607));
  CheckEnds<int24>(I24(-1), I24(1));
  CheckEnds<StereoFrame<uint8_t>>({0, 255}, {255, 0});
  CheckEnds<StereoFrame<int16_t>>({-32768, 5}, {32767, -5});
  CheckEnds<StereoFrame<int32_t>>({INT32_MIN, 1}, {INT32_MAX, -1});
  CheckEnds<StereoFrame<float>>({0.5f, -0.5f}, {2.0f, 4.0f});
  CheckEnds<StereoFrame<double>>({0.25, 7.0}, {-0.25, 9.0});
  CheckEnds<StereoFrame<int24>>({I24(-8388608), I24(3)}, {I24(8388607), I24(-3)});
}

TEST(Crossfade, EqualPositionsGiveTheMean) {
  EXPECT_EQ(wioCrossfade(0, 5, 5, int16_t{100}, int16_t{200}), 150);
  EXPECT_EQ(wioCrossfade(99, 5, 5, int16_t{-100}, int16_t{-200}), -150);
  // The mean is formed in the normalised scale and falls just short of 150.5.
  EXPECT_EQ(wioCrossfade(5, 5, 5, int16_t{100}, int16_t{201}), 150);
  EXPECT_EQ(wioCrossfade(5, 5, 5, 1.0, 2.0), 1.5);
  EXPECT_EQ(wioCrossfade(5, 5, 5, uint8_t{100}, uint8_t{102}), 101);
}

TEST(Crossfade, HalfwayFigures) {
  // x_a = -128/127, x_b = 1: in exact arithmetic the mean scales to -0.5
  // (which would store 127), but blended in double it scales to
  // -0.4999999999999991, which rounds to 0 and stores 128.
  EXPECT_EQ(wioCrossfade(5, 0, 10, uint8_t{0}, uint8_t{255}), 128);
  EXPECT_EQ(wioCrossfade(3, 3, 3, uint8_t{0}, uint8_t{255}), 128);
  // (51 x -128 + 49 x 127) / 100 = -3.05 -> -3 -> 125.
  EXPECT_EQ(wioCrossfade(49, 0, 100, uint8_t{0}, uint8_t{255}), 125);
  EXPECT_EQ(wioCrossfade(5, 0, 10, int16_t{0}, int16_t{1000}), 500);
  EXPECT_EQ(wioCrossfade(5, 0, 10, int32_t{0}, int32_t{1000000}), 500000);
  EXPECT_EQ(wioCrossfade(5, 0, 10, I24(0), I24(1000)).Value(), 500);
  // Floating blends are not clamped.
  EXPECT_EQ(wioCrossfade(5, 0, 10, 2.0, 4.0), 3.0);
  EXPECT_EQ(wioCrossfade(5, 0, 10, 2.0f, 4.0f), 3.0f);
  const StereoFrame<float> f = wioCrossfade(1, 0, 2, StereoFrame<float>{2.0f, -4.0f}, StereoFrame<float>{4.0f, -8.0f});
  EXPECT_EQ(f.left, 3.0f);
  EXPECT_EQ(f.right, -6.0f);
}

TEST(Crossfade, BackwardRangeBlendsTheSameWay) {
  // pos 3 with from 10, to 0: 0.3 a + 0.7 b.
  EXPECT_NEAR(wioCrossfade(3, 10, 0, 1.0, 2.0), 0.3 * 1.0 + 0.7 * 2.0, 1e-15);
  EXPECT_EQ(wioCrossfade(3, 10, 0, int16_t{1000}, int16_t{2000}), 1700);
  EXPECT_EQ(wioCrossfade(7, 0, 10, int16_t{1000}, int16_t{2000}), 1700);
}

TEST(Crossfade, StereoChannelsAreIndependent) {
  const StereoFrame<int16_t> r =
      wioCrossfade(1, 0, 4, StereoFrame<int16_t>{0, 4000}, StereoFrame<int16_t>{4000, 0});
  EXPECT_EQ(r.left, 1000);
  EXPECT_EQ(r.right, 3000);
  const StereoFrame<uint8_t> rb = wioCrossfade(1, 0, 4, StereoFrame<uint8_t>{128, 228}, StereoFrame<uint8_t>{228, 128});
  EXPECT_EQ(rb.left, 153);
  EXPECT_EQ(rb.right, 203);
  const StereoFrame<int24> r24 = wioCrossfade(3, 0, 4, StereoFrame<int24>{I24(0), I24(-4000)},
                                              StereoFrame<int24>{I24(4000), I24(0)});
  EXPECT_EQ(r24.left.Value(), 3000);
  EXPECT_EQ(r24.right.Value(), -1000);
  const StereoFrame<int32_t> r32 = wioCrossfade(2, 0, 4, StereoFrame<int32_t>{-100, 100}, StereoFrame<int32_t>{100, -100});
  EXPECT_EQ(r32.left, 0);
  EXPECT_EQ(r32.right, 0);
  const StereoFrame<double> rd = wioCrossfade(1, 0, 2, StereoFrame<double>{0.0, 1.0}, StereoFrame<double>{1.0, 0.0});
  EXPECT_EQ(rd.left, 0.5);
  EXPECT_EQ(rd.right, 0.5);
}

TEST(Crossfade, NegativeInt24KeepsItsSign) {
  // -1/3 of the way from 0 to -3000 in the 32-bit scale, shifted back.
  EXPECT_EQ(wioCrossfade(1, 0, 3, I24(0), I24(-3000)).Value(), -1000);
  EXPECT_EQ(wioCrossfade(1, 0, 2, I24(-1), I24(-1)).Value(), -1);
}

TEST(Crossfade, ExtremePositionsDoNotOverflow) {
  // The position differences span the whole 32-bit range.
  EXPECT_NEAR(wioCrossfade(0, INT32_MIN, INT32_MAX, 0.0, 2.0), 2.0 * 2147483648.0 / 4294967295.0, 1e-15);
}
