/*
 * Tests the FFT entry points: the complex FFT against a long-double DFT worked from its
 * definition, forward, inverse and round trip, over power-of-two sizes; the fast transform against
 * reference::ReferenceFft, with the real-input and half-spectrum forms required to agree bit for
 * bit; the hook that installs another transform for every entry point; results that are the same
 * across threads and array offsets; small hand-worked figures; and the helpers and CPU throttle.
 * The installed transform, throttle level, sleep function and sleep counter are global, so the
 * tests that change them restore them afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "dsp/Fft.h"
#include "support/ReferenceFft.h"

using namespace velmarod;

namespace {

// Slow reference: the DFT straight from its definition, angles reduced
// modulo n so the reference keeps its accuracy for large n.
std::vector<std::complex<double>> ReferenceDft(const std::vector<std::complex<double>>& x, bool inverse) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t k = 0; k < n; ++k) {
    // Sums in long double so the reference's own rounding stays well below the tolerances the
    // tests allow.
    std::complex<long double> sum = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing j*k modulo n before scaling keeps every angle in [0, 2π), where cos and sin stay
      // accurate however large n is.
      const size_t r = (j * k) % n;
      const long double a = sign * 2.0L * 3.14159265358979323846264338327950288L * r / n;
      sum += std::complex<long double>(x[j].real(), x[j].imag()) * std::complex<long double>(std::cos(a), std::sin(a));
    }
    // The inverse is divided by n, the scaling FFT(1, ...) is checked against below.
    if (inverse) sum /= static_cast<long double>(n);
    out[k] = std::complex<double>(static_cast<double>(sum.real()), static_cast<double>(sum.imag()));
  }
  return out;
}

// Four buffers of the same length n: complex input and complex output.
struct Arrays {
  std::vector<double> reIn, imIn, reOut, imOut;
  explicit Arrays(size_t n) : reIn(n), imIn(n), reOut(n), imOut(n) {}
};

}  // namespace

class FftSizes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FftSizes, MatchesReferenceDftBothWaysAndRoundTrips) {
  const uint32_t n = GetParam();
  // Seeded by n, so each size gets its own data but the same data on every run.
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Arrays a(n);
  std::vector<std::complex<double>> x(n);
  for (uint32_t i = 0; i < n; ++i) {
    a.reIn[i] = dist(rng);
    a.imIn[i] = dist(rng);
    x[i] = {a.reIn[i], a.imIn[i]};
  }
  // Rounding error grows with the size, so the bound does too: 1.024e-9 at n = 1024.
  const double tol = 1e-12 * n;

  FFT(0, a.reIn.data(), a.imIn.data(), a.reOut.data(), a.imOut.data(), n);
  const auto fwd = ReferenceDft(x, false);
  for (uint32_t k = 0; k < n; ++k) {
    ASSERT_NEAR(a.reOut[k], fwd[k].real(), tol) << "bin " << k;
    ASSERT_NEAR(a.imOut[k], fwd[k].imag(), tol) << "bin " << k;
  }

  Arrays b(n);
  // The inverse outputs are n times smaller, so the bound is scaled by 1/n, with an absolute floor
  // of 1e-14.
  FFT(1, a.reIn.data(), a.imIn.data(), b.reOut.data(), b.imOut.data(), n);
  const auto inv = ReferenceDft(x, true);
  for (uint32_t k = 0; k < n; ++k) {
    ASSERT_NEAR(b.reOut[k], inv[k].real(), tol / n + 1e-14) << "bin " << k;
    ASSERT_NEAR(b.imOut[k], inv[k].imag(), tol / n + 1e-14) << "bin " << k;
  }

  // Forward output fed back through the inverse must return the input, e.g. within about 2.06e-11
  // at n = 2048.
  const double roundTrip = 1e-13 + 1e-14 * n;
  FFT(1, a.reOut.data(), a.imOut.data(), b.reIn.data(), b.imIn.data(), n);
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_NEAR(b.reIn[i], a.reIn[i], roundTrip);
    ASSERT_NEAR(b.imIn[i], a.imIn[i], roundTrip);
  }
}

// Size 1 is included: its transform is the input itself.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSizes, ::testing::Values(1u, 2u, 4u, 8u, 16u, 64u, 256u, 1024u, 2048u));

// The fast transform against the program's first one, kept as the slow
// reference, on the sizes the operations use; and the reference itself
// against the DFT, so a fault in either shows.
class FftAgainstSlowReference : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FftAgainstSlowReference, EveryEntryPointAgrees) {
  const uint32_t n = GetParam();
  // A different seed from the other suite, so the two do not test the same data.
  std::mt19937 rng(n + 7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Arrays fast(n), slow(n);
  for (uint32_t i = 0; i < n; ++i) {
    fast.reIn[i] = slow.reIn[i] = dist(rng);
    fast.imIn[i] = slow.imIn[i] = dist(rng);
  }
  // The recurrence's twiddle factors drift along a block, the more the longer
  // it is: the slow reference is the less accurate of the two, so the bound
  // is relative to the spectrum's size (about sqrt(n) for these inputs).
  const double tol = 1e-10 * n;
  for (int inverse : {0, 1}) {
    // Inverse outputs are divided by n, so the bound shrinks with them.
    const double scale = inverse ? 1.0 / n : 1.0;
    FFT(inverse, fast.reIn.data(), fast.imIn.data(), fast.reOut.data(), fast.imOut.data(), n);
    reference::ReferenceFft(inverse, slow.reIn.data(), slow.imIn.data(), slow.reOut.data(), slow.imOut.data(), n);
    for (uint32_t k = 0; k < n; ++k) {
      ASSERT_NEAR(fast.reOut[k], slow.reOut[k], tol * scale) << "inverse " << inverse << " bin " << k;
      ASSERT_NEAR(fast.imOut[k], slow.imOut[k], tol * scale) << "inverse " << inverse << " bin " << k;
    }
    // Real input, through FFT with no imaginary part and through FFTReal.
    FFT(inverse, fast.reIn.data(), nullptr, fast.reOut.data(), fast.imOut.data(), n);
    reference::ReferenceFft(inverse, slow.reIn.data(), nullptr, slow.reOut.data(), slow.imOut.data(), n);
    for (uint32_t k = 0; k < n; ++k) {
      ASSERT_NEAR(fast.reOut[k], slow.reOut[k], tol * scale) << "real, inverse " << inverse << " bin " << k;
      ASSERT_NEAR(fast.imOut[k], slow.imOut[k], tol * scale) << "real, inverse " << inverse << " bin " << k;
    }
  }
  std::vector<double> re(n), im(n);
  // EXPECT_EQ on vectors compares every double exactly: FFTReal must give the very values FFT
  // gives with a null imaginary part.
  FFTReal(fast.reIn.data(), re.data(), im.data(), n);
  FFT(0, fast.reIn.data(), nullptr, fast.reOut.data(), fast.imOut.data(), n);
  EXPECT_EQ(re, fast.reOut);
  EXPECT_EQ(im, fast.imOut);

  // The half-spectrum forms give the same values as the whole-spectrum ones.
  std::vector<double> halfRe(n / 2 + 1), halfIm(n / 2 + 1), fromHalf(n), fromWhole(n);
  // The half spectrum holds bins 0 to n / 2, n / 2 + 1 values: 3 for n = 4, 1 for n = 1.
  FFTRealHalf(fast.reIn.data(), halfRe.data(), halfIm.data(), n);
  EXPECT_EQ(halfRe, std::vector<double>(re.begin(), re.begin() + n / 2 + 1));
  EXPECT_EQ(halfIm, std::vector<double>(im.begin(), im.begin() + n / 2 + 1));
  // Both inverses must give the same bits, and must give back the real input within 1e-12.
  InverseFFTRealHalf(halfRe.data(), halfIm.data(), fromHalf.data(), n);
  InverseFFTRealPart(re.data(), im.data(), fromWhole.data(), n);
  EXPECT_EQ(fromHalf, fromWhole);
  for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(fromHalf[i], fast.reIn[i], 1e-12) << "sample " << i;

  // The real part of an inverse, also of a spectrum that is not symmetric.
  std::vector<double> realPart(n);
  // The random complex input is used as a spectrum; it is not conjugate-symmetric, so its inverse
  // has an imaginary part, and only the real part is compared.
  InverseFFTRealPart(fast.reIn.data(), fast.imIn.data(), realPart.data(), n);
  reference::ReferenceFft(1, slow.reIn.data(), slow.imIn.data(), slow.reOut.data(), slow.imOut.data(), n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(realPart[i], slow.reOut[i], tol / n) << "sample " << i;

  // The DFT costs n² terms, so it is kept to n up to 1024, about a million long-double products.
  if (n <= 1024) {
    std::vector<std::complex<double>> x(n);
    for (uint32_t i = 0; i < n; ++i) x[i] = {slow.reIn[i], slow.imIn[i]};
    const auto dft = ReferenceDft(x, false);
    // Recomputed because slow.reOut was overwritten by the inverse just above.
    reference::ReferenceFft(0, slow.reIn.data(), slow.imIn.data(), slow.reOut.data(), slow.imOut.data(), n);
    for (uint32_t k = 0; k < n; ++k) {
      ASSERT_NEAR(slow.reOut[k], dft[k].real(), 1e-12 * n) << "bin " << k;
      ASSERT_NEAR(slow.imOut[k], dft[k].imag(), 1e-12 * n) << "bin " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OperationSizes, FftAgainstSlowReference,
                         ::testing::Values(1u, 2u, 4u, 512u, 1024u, 2048u, 4096u, 16384u));

// At the longest block the operations use, the slow reference's twiddle
// recurrence has drifted far more than the fast transform's error: measured
// on a few bins of the DFT taken straight from its definition.
TEST(Fft, FastTransformIsTheMoreAccurateAtTheLongestBlock) {
  const uint32_t n = 32768;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Arrays fast(n), slow(n);
  // Real input only; the imaginary arrays are given as null below.
  for (uint32_t i = 0; i < n; ++i) fast.reIn[i] = slow.reIn[i] = dist(rng);
  FFT(0, fast.reIn.data(), nullptr, fast.reOut.data(), fast.imOut.data(), n);
  reference::ReferenceFft(0, slow.reIn.data(), nullptr, slow.reOut.data(), slow.imOut.data(), n);
  double fastError = 0.0, slowError = 0.0;
  // Bins spread up to 16383, just under n / 2.
  for (uint32_t k : {1u, 77u, 1000u, 4097u, 9999u, 12345u, 16000u, 16383u}) {
    std::complex<long double> sum = 0;
    for (uint32_t j = 0; j < n; ++j) {
      // The product is reduced modulo n in 64 bits so the angle stays in [0, 2π).
      const uint64_t r = (static_cast<uint64_t>(j) * k) % n;
      const long double a = -2.0L * 3.14159265358979323846264338327950288L * r / n;
      sum += static_cast<long double>(fast.reIn[j]) * std::complex<long double>(std::cos(a), std::sin(a));
    }
    // The error of a bin is the magnitude of its complex difference from the long-double sum.
    auto error = [&](const Arrays& x) {
      return static_cast<double>(std::abs(std::complex<long double>(x.reOut[k], x.imOut[k]) - sum));
    };
    fastError = std::max(fastError, error(fast));
    slowError = std::max(slowError, error(slow));
  }
  // The spectrum's bins are about sqrt(n) = 181 in size here.
  EXPECT_LT(fastError, 1e-11);
  // The slow reference must be off by more than ten times the fast transform's worst error.
  EXPECT_GT(slowError, 10 * fastError);
}

TEST(Fft, InstalledTransformServesEveryEntryPoint) {
  // Static because a lambda converted to the function pointer FftFunction cannot capture; reset so
  // a repeated run starts from 0.
  static int calls = 0;
  calls = 0;
  const FftFunction counting = [](int inverse, const double* reIn, const double* imIn, double* reOut, double* imOut,
                                  uint32_t n) {
    ++calls;
    reference::ReferenceFft(inverse, reIn, imIn, reOut, imOut, n);
  };
  // Returns the transform installed before, here none; installing null at the end returns the
  // counting one.
  ASSERT_EQ(SetFftFunction(counting), nullptr);
  const uint32_t n = 64;
  std::vector<double> x(n), re(n), im(n), out(n), slowRe(n), slowIm(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = std::sin(i * 0.3);
  FFT(0, x.data(), nullptr, re.data(), im.data(), n);
  FFTReal(x.data(), re.data(), im.data(), n);
  InverseFFTRealPart(re.data(), im.data(), out.data(), n);
  std::vector<double> halfRe(n / 2 + 1), halfIm(n / 2 + 1), fromHalf(n);
  FFTRealHalf(x.data(), halfRe.data(), halfIm.data(), n);
  InverseFFTRealHalf(halfRe.data(), halfIm.data(), fromHalf.data(), n);
  EXPECT_EQ(SetFftFunction(nullptr), counting);
  // Five entry points, five calls: each one went through the installed transform exactly once.
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(halfRe, std::vector<double>(re.begin(), re.begin() + n / 2 + 1));
  // Each result came from the installed reference: the same values bit for bit.
  reference::ReferenceFft(0, x.data(), nullptr, slowRe.data(), slowIm.data(), n);
  EXPECT_EQ(re, slowRe);
  EXPECT_EQ(im, slowIm);
  std::vector<double> back(n), backIm(n);
  // InverseFFTRealPart must equal the real part of the reference's inverse bit for bit.
  reference::ReferenceFft(1, re.data(), im.data(), back.data(), backIm.data(), n);
  EXPECT_EQ(out, back);
}

TEST(Fft, ResultsDoNotDependOnThreadOrArrayAlignment) {
  const uint32_t n = 4096;
  // n + 1 values are filled, but only the first n are transformed.
  std::vector<double> x(n + 1), y(n + 1);
  for (uint32_t i = 0; i <= n; ++i) {
    x[i] = std::sin(i * 0.011) + 0.3 * std::cos(i * 1.7);
    y[i] = std::cos(i * 0.05);
  }
  std::vector<double> re(n), im(n), cre(n), cim(n), back(n);
  FFT(0, x.data(), nullptr, re.data(), im.data(), n);
  // A complex input, with y as its imaginary part.
  FFT(0, x.data(), y.data(), cre.data(), cim.data(), n);
  InverseFFTRealPart(cre.data(), cim.data(), back.data(), n);

  // The same values one double further into their arrays (off the SIMD
  // alignment), on other threads at once.
  auto work = [&](std::vector<double>& sre, std::vector<double>& sim, std::vector<double>& scre,
                  std::vector<double>& scim, std::vector<double>& sback) {
    std::vector<double> xs(x.begin(), x.begin() + n), ys(y.begin(), y.begin() + n);
    std::vector<double> bufX(n + 1), bufY(n + 1), outRe(n + 1), outIm(n + 1), outB(n + 1);
    // Copied one double in, so the data starts 8 bytes past the start of the buffer.
    std::copy(xs.begin(), xs.end(), bufX.begin() + 1);
    std::copy(ys.begin(), ys.end(), bufY.begin() + 1);
    // Repeated while the other threads run the same calls; each pass overwrites the results, and
    // the last must match exactly.
    for (int repeat = 0; repeat < 20; ++repeat) {
      FFT(0, bufX.data() + 1, nullptr, outRe.data() + 1, outIm.data() + 1, n);
      sre.assign(outRe.begin() + 1, outRe.end());
      sim.assign(outIm.begin() + 1, outIm.end());
      FFT(0, bufX.data() + 1, bufY.data() + 1, outRe.data() + 1, outIm.data() + 1, n);
      scre.assign(outRe.begin() + 1, outRe.end());
      scim.assign(outIm.begin() + 1, outIm.end());
      InverseFFTRealPart(scre.data(), scim.data(), outB.data() + 1, n);
      sback.assign(outB.begin() + 1, outB.end());
    }
  };
  // Four threads, each with its own five result vectors; x and y are shared and only read.
  std::vector<double> r[4][5];
  std::vector<std::thread> threads;
  for (auto& set : r) threads.emplace_back([&] { work(set[0], set[1], set[2], set[3], set[4]); });
  for (auto& t : threads) t.join();
  for (auto& set : r) {
    EXPECT_EQ(set[0], re);
    EXPECT_EQ(set[1], im);
    EXPECT_EQ(set[2], cre);
    EXPECT_EQ(set[3], cim);
    EXPECT_EQ(set[4], back);
  }
}

TEST(Fft, SmallFigures) {
  double re[4], im[4];
  const double x2[2] = {3.0, 5.0};
  // For n = 2: X0 = 3 + 5 = 8 and X1 = 3 − 5 = −2, both with no imaginary part.
  FFT(0, x2, nullptr, re, im, 2);
  EXPECT_EQ(re[0], 8.0);
  EXPECT_EQ(re[1], -2.0);
  EXPECT_EQ(im[0], 0.0);
  EXPECT_EQ(im[1], 0.0);

  const double one[1] = {0.75};
  // With n = 1 the transform copies the input.
  FFT(0, one, nullptr, re, im, 1);
  EXPECT_EQ(re[0], 0.75);
  EXPECT_EQ(im[0], 0.0);

  const double impulse[4] = {1, 0, 0, 0};
  // An impulse has a flat spectrum: every bin is 1.
  FFT(0, impulse, nullptr, re, im, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(re[k], 1.0, 1e-15);
    EXPECT_NEAR(im[k], 0.0, 1e-15);
  }
  const double ones[4] = {1, 1, 1, 1};
  // A constant input puts all of its sum, 4, in bin 0.
  FFT(0, ones, nullptr, re, im, 4);
  EXPECT_NEAR(re[0], 4.0, 1e-15);
  for (int k = 1; k < 4; ++k) {
    EXPECT_NEAR(re[k], 0.0, 1e-15);
    EXPECT_NEAR(im[k], 0.0, 1e-15);
  }
  const double four[4] = {4, 0, 0, 0};
  const double zeros[4] = {0, 0, 0, 0};
  // The inverse of (4, 0, 0, 0) is 4 / 4 = 1 in every sample, which shows the inverse divides by
  // n.
  FFT(1, four, zeros, re, im, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(re[k], 1.0, 1e-15);
    EXPECT_NEAR(im[k], 0.0, 1e-15);
  }
  // The sign of the forward kernel: x = (0, 1, 0, 0) gives X[1] = e^(-i pi/2) = -i.
  const double delayed[4] = {0, 1, 0, 0};
  FFT(0, delayed, nullptr, re, im, 4);
  EXPECT_NEAR(re[1], 0.0, 1e-15);
  EXPECT_NEAR(im[1], -1.0, 1e-15);
  // X[3] = e^(−i 3π/2) = +i.
  EXPECT_NEAR(im[3], 1.0, 1e-15);
}

TEST(Fft, NullImaginaryInputEqualsZeros) {
  const uint32_t n = 512;
  std::vector<double> x(n), zeros(n, 0.0), re1(n), im1(n), re2(n), im2(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = std::sin(i * 0.37) + 0.1 * std::cos(i * 2.1);
  FFT(0, x.data(), nullptr, re1.data(), im1.data(), n);
  FFT(0, x.data(), zeros.data(), re2.data(), im2.data(), n);
  // Exact equality: a null imaginary input must give the same bits as explicit zeros.
  EXPECT_EQ(re1, re2);
  EXPECT_EQ(im1, im2);
}

TEST(Fft, NonPowerOfTwoWritesNothing) {
  double in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  double re[13], im[13];
  // All 13 slots are filled with −99, so a write to any of them, including one past n, shows.
  for (int i = 0; i < 13; ++i) re[i] = im[i] = -99.0;
  FFT(0, in, nullptr, re, im, 12);
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(re[i], -99.0);
    EXPECT_EQ(im[i], -99.0);
  }
}

TEST(FftHelpers, CountTrailingZeroBitsAndPowerOfTwo) {
  // Zero gives 0, not 32; 12 = 0b1100 gives 2.
  EXPECT_EQ(CountTrailingZeroBits(0), 0);
  EXPECT_EQ(CountTrailingZeroBits(1), 0);
  EXPECT_EQ(CountTrailingZeroBits(2), 1);
  EXPECT_EQ(CountTrailingZeroBits(2048), 11);
  EXPECT_EQ(CountTrailingZeroBits(12), 2);
  EXPECT_EQ(CountTrailingZeroBits(0x80000000u), 31);
  // A negative exponent gives 1.
  EXPECT_EQ(PowerOfTwo(-3), 1);
  EXPECT_EQ(PowerOfTwo(0), 1);
  EXPECT_EQ(PowerOfTwo(1), 2);
  EXPECT_EQ(PowerOfTwo(10), 1024);
  EXPECT_EQ(PowerOfTwo(30), 1073741824);
}

namespace {
std::vector<uint32_t> gSleeps;
// Records each requested sleep in milliseconds instead of sleeping.
void RecordSleep(uint32_t ms) { gSleeps.push_back(ms); }
}  // namespace

class CpuThrottle : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the level and swaps in RecordSleep; TearDown puts both back.
    saved_ = GetFftThrottle();
    previous_ = SetCpuSleepFunction(&RecordSleep);
    gSleeps.clear();
  }
  void TearDown() override {
    SetFftThrottle(saved_);
    SetCpuSleepFunction(previous_);
  }
  // Advances the shared counter to 0 so each test starts at a known point.
  void AlignCounter() {
    SetFftThrottle(4);  // counts but never sleeps
    while (GetCpuSleepCounter() != 0) CpuSleep(1);
    gSleeps.clear();
  }
  int32_t saved_ = 0;
  CpuSleepFunction previous_ = nullptr;
};

TEST_F(CpuThrottle, EveryEighthHundredCallSleepsByLevel) {
  const struct {
    int level;
    uint32_t ms;
  } cases[] = {{1, 10}, {2, 40}, {3, 320}};
  for (const auto& c : cases) {
    AlignCounter();
    SetFftThrottle(c.level);
    for (int i = 0; i < 1600; ++i) CpuSleep(1);
    EXPECT_EQ(gSleeps, (std::vector<uint32_t>{c.ms, c.ms})) << "level " << c.level;
  }
  AlignCounter();
  SetFftThrottle(2);
  for (int i = 0; i < 800; ++i) CpuSleep(3);
  // CpuSleep(3) at level 2 gives 3 × 40 = 120 ms, so the argument scales the sleep.
  EXPECT_EQ(gSleeps, (std::vector<uint32_t>{120}));
}

TEST_F(CpuThrottle, FftCallsAreCounted) {
  AlignCounter();
  SetFftThrottle(2);
  const double x[2] = {1, 2};
  double re[2], im[2];
  // 799 FFT calls from a counter of 0 cause no sleep; the 800th, an inverse, causes one of 40 ms,
  // so each FFT call counts once, forward or inverse.
  for (int i = 0; i < 799; ++i) FFT(0, x, nullptr, re, im, 2);
  EXPECT_TRUE(gSleeps.empty());
  FFT(1, x, nullptr, re, im, 2);
  EXPECT_EQ(gSleeps, (std::vector<uint32_t>{40}));
}

TEST_F(CpuThrottle, LevelZeroNeitherSleepsNorCounts) {
  AlignCounter();
  // Two calls move the counter off 0, so an unchanged counter below cannot come from its coming
  // round to the same value.
  CpuSleep(1);
  CpuSleep(1);
  const int before = GetCpuSleepCounter();
  SetFftThrottle(0);
  for (int i = 0; i < 2000; ++i) CpuSleep(1);
  EXPECT_EQ(GetCpuSleepCounter(), before);
  EXPECT_TRUE(gSleeps.empty());
}
