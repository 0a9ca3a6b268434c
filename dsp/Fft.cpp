#include "dsp/Fft.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace velmarod {

namespace {

std::atomic<int> gCpuSleepCounter{0};

// "CPU Sleep" of the run in progress; set by the engine before the run's
// first transform and read by every worker thread.
std::atomic<int> gThrottleLevel{0};

void RealSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::atomic<CpuSleepFunction> gSleepFunction{&RealSleep};

std::atomic<FftFunction> gReplacement{nullptr};

bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The transforms are computed by FFTW through plans on split arrays, so the
// callers keep their separate real and imaginary arrays. A plan is made once
// per size and kind on first use and then shared by every thread: FFTW's
// planner must not run on two threads at once, its plans may execute on many.
// Plans are made for SIMD-aligned arrays; a call whose arrays are not aligned
// goes through aligned copies, so the arithmetic, and with it every result, is
// the same whatever memory the caller passes. Estimated (not measured) plans
// keep the choice of algorithm, and so the rounding, the same from one run to
// the next.
enum PlanKind { kComplexForward, kRealForward, kRealInverse, kPlanKinds };
constexpr int kMaxLog2 = 31;

std::atomic<fftw_plan> gPlans[kPlanKinds][kMaxLog2 + 1];
std::mutex gPlannerMutex;

struct AlignedArray {
  double* p = nullptr;
  size_t count = 0;
  ~AlignedArray() { fftw_free(p); }
  double* Take(size_t n) {
    if (n > count) {
      fftw_free(p);
      p = static_cast<double*>(fftw_malloc(n * sizeof(double)));
      count = p ? n : 0;
    }
    return p;
  }
};

fftw_plan MakePlan(PlanKind kind, uint32_t n) {
  AlignedArray a, b, c, d;
  double* ra = a.Take(n);
  double* ia = b.Take(n);
  double* rb = c.Take(n);
  double* ib = d.Take(n);
  if (!ra || !ia || !rb || !ib) return nullptr;
  fftw_iodim dim{static_cast<int>(n), 1, 1};
  const unsigned flags = FFTW_ESTIMATE;
  switch (kind) {
    case kComplexForward:
      return fftw_plan_guru_split_dft(1, &dim, 0, nullptr, ra, ia, rb, ib, flags);
    case kRealForward:
      return fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, ra, rb, ib, flags);
    case kRealInverse:
      return fftw_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, ra, ia, rb, flags);
    default:
      return nullptr;
  }
}

fftw_plan PlanFor(PlanKind kind, uint32_t n) {
  std::atomic<fftw_plan>& slot = gPlans[kind][CountTrailingZeroBits(n)];
  fftw_plan plan = slot.load(std::memory_order_acquire);
  if (plan) return plan;
  std::lock_guard<std::mutex> lock(gPlannerMutex);
  plan = slot.load(std::memory_order_relaxed);
  if (!plan) {
    plan = MakePlan(kind, n);
    slot.store(plan, std::memory_order_release);
  }
  return plan;
}

bool Aligned(const double* p) { return fftw_alignment_of(const_cast<double*>(p)) == 0; }

// Per-thread aligned work arrays, kept between calls.
struct ThreadWork {
  AlignedArray arrays[6];
};
thread_local ThreadWork tWork;

// p itself when aligned, else an aligned copy of its count values in slot.
const double* AlignedInput(const double* p, size_t count, int slot) {
  if (Aligned(p)) return p;
  double* copy = tWork.arrays[slot].Take(count);
  std::memcpy(copy, p, count * sizeof(double));
  return copy;
}

double* AlignedOutput(double* p, size_t count, int slot) { return Aligned(p) ? p : tWork.arrays[slot].Take(count); }

void CopyBackIfNeeded(double* to, const double* from, size_t count) {
  if (to != from) std::memcpy(to, from, count * sizeof(double));
}

bool AllZero(const double* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != 0.0) return false;
  }
  return true;
}

// Bins 0..n/2 of the forward transform of n real values into re and im.
// False when no plan could be made.
bool RealForwardHalf(const double* x, double* re, double* im, uint32_t n) {
  fftw_plan plan = PlanFor(kRealForward, n);
  if (!plan) return false;
  const size_t half = n / 2 + 1;
  const double* in = AlignedInput(x, n, 0);
  double* ro = AlignedOutput(re, half, 1);
  double* io = AlignedOutput(im, half, 2);
  fftw_execute_split_dft_r2c(plan, const_cast<double*>(in), ro, io);
  CopyBackIfNeeded(re, ro, half);
  CopyBackIfNeeded(im, io, half);
  return true;
}

// The same with the rest of the n bins filled as their conjugates.
bool RealForward(const double* x, double* re, double* im, uint32_t n) {
  if (!RealForwardHalf(x, re, im, n)) return false;
  for (uint32_t k = 1; k < n - k; ++k) {
    re[n - k] = re[k];
    im[n - k] = -im[k];
  }
  return true;
}

// Real part of the unnormalised inverse transform of re + i im into out. The
// real part of the inverse of any spectrum is the inverse of its
// conjugate-symmetric part, (X[k] + conj X[n - k]) / 2, which the real-output
// transform takes from bins 0..n/2; for a spectrum that already is symmetric
// the halves are exact and nothing changes.
bool RealInverse(const double* re, const double* im, double* out, uint32_t n) {
  fftw_plan plan = PlanFor(kRealInverse, n);
  if (!plan) return false;
  const size_t half = n / 2 + 1;
  double* hr = tWork.arrays[3].Take(half);
  double* hi = tWork.arrays[4].Take(half);
  if (!hr || !hi) return false;
  // The division by n rides on the halving: scaling by a power of two is
  // exact, so it gives the same values as dividing the output.
  const double scale = 0.5 / static_cast<double>(n);
  hr[0] = (re[0] + re[0]) * scale;
  hi[0] = (im[0] - im[0]) * scale;
  for (uint32_t k = 1; k < half; ++k) {
    hr[k] = (re[k] + re[n - k]) * scale;
    hi[k] = (im[k] - im[n - k]) * scale;
  }
  double* o = AlignedOutput(out, n, 5);
  fftw_execute_split_dft_c2r(plan, hr, hi, o);
  CopyBackIfNeeded(out, o, n);
  return true;
}

// The inverse of a symmetric spectrum by its bins 0..n/2. Its symmetric part
// is itself, so the halving RealInverse does is exact there and the scaled
// bins below are the very values it hands the transform; the imaginary parts
// of bins 0 and n/2 are 0 in a symmetric spectrum.
bool RealInverseHalf(const double* re, const double* im, double* out, uint32_t n) {
  fftw_plan plan = PlanFor(kRealInverse, n);
  if (!plan) return false;
  const uint32_t half = n / 2;
  double* hr = tWork.arrays[3].Take(half + 1);
  double* hi = tWork.arrays[4].Take(half + 1);
  if (!hr || !hi) return false;
  const double scale = 1.0 / static_cast<double>(n);
  for (uint32_t k = 0; k <= half; ++k) {
    hr[k] = re[k] * scale;
    hi[k] = im[k] * scale;
  }
  hi[0] = 0.0;
  hi[half] = 0.0;
  double* o = AlignedOutput(out, n, 5);
  fftw_execute_split_dft_c2r(plan, hr, hi, o);
  CopyBackIfNeeded(out, o, n);
  return true;
}

bool ComplexTransform(int inverse, const double* reIn, const double* imIn, double* reOut, double* imOut, uint32_t n) {
  fftw_plan plan = PlanFor(kComplexForward, n);
  if (!plan) return false;
  const double* ri = AlignedInput(reIn, n, 0);
  const double* ii = AlignedInput(imIn, n, 1);
  double* ro = AlignedOutput(reOut, n, 2);
  double* io = AlignedOutput(imOut, n, 3);
  // The inverse is the forward transform with real and imaginary parts
  // exchanged on both sides.
  if (inverse) {
    fftw_execute_split_dft(plan, const_cast<double*>(ii), const_cast<double*>(ri), io, ro);
  } else {
    fftw_execute_split_dft(plan, const_cast<double*>(ri), const_cast<double*>(ii), ro, io);
  }
  CopyBackIfNeeded(reOut, ro, n);
  CopyBackIfNeeded(imOut, io, n);
  return true;
}

// Division by n, a power of two: the same as multiplying by 1 / n, exactly.
void Divide(double* p, uint32_t n) {
  const double scale = 1.0 / static_cast<double>(n);
  for (uint32_t i = 0; i < n; ++i) p[i] *= scale;
}

}  // namespace

int CountTrailingZeroBits(uint32_t n) {
  if (n < 2) return 0;
  int bits = 0;
  while ((n & 1u) == 0) {
    n >>= 1;
    ++bits;
  }
  return bits;
}

int32_t PowerOfTwo(int k) {
  if (k <= 0) return 1;
  if (k > 30) k = 30;  // the largest power that fits; callers stay at or below it
  return static_cast<int32_t>(1) << k;
}

void SetFftThrottle(int level) { gThrottleLevel.store(level); }

int GetFftThrottle() { return gThrottleLevel.load(); }

int GetCpuSleepCounter() { return gCpuSleepCounter.load(); }

CpuSleepFunction SetCpuSleepFunction(CpuSleepFunction fn) {
  return gSleepFunction.exchange(fn ? fn : &RealSleep);
}

FftFunction SetFftFunction(FftFunction fn) { return gReplacement.exchange(fn); }

void CpuSleep(int units) {
  const int level = gThrottleLevel.load();
  if (level == 0) return;
  int old = gCpuSleepCounter.load();
  int next;
  do {
    next = (old + 1) % 800;
  } while (!gCpuSleepCounter.compare_exchange_weak(old, next));
  if (next != 0) return;
  int ms = 0;
  if (level == 1) ms = 10;
  else if (level == 2) ms = 40;
  else if (level == 3) ms = 320;
  if (ms > 0 && units > 0) gSleepFunction.load()(static_cast<uint32_t>(units) * static_cast<uint32_t>(ms));
}

void FFT(int inverse, const double* reIn, const double* imIn, double* reOut, double* imOut, uint32_t n) {
  assert(reOut != reIn && reOut != imIn && imOut != reIn && imOut != imIn);
  CpuSleep(1);
  if (!IsPowerOfTwo(n)) return;
  if (FftFunction replacement = gReplacement.load()) {
    replacement(inverse, reIn, imIn, reOut, imOut, n);
    return;
  }
  // Without imaginary input the transform of real values does the work; the
  // inverse of real values is the conjugate of their forward transform.
  if (imIn == nullptr || AllZero(imIn, n)) {
    if (!RealForward(reIn, reOut, imOut, n)) return;
    if (inverse) {
      Divide(reOut, n);
      const double dn = static_cast<double>(n);
      for (uint32_t i = 0; i < n; ++i) imOut[i] = -imOut[i] / dn;
    }
    return;
  }
  if (n == 1) {
    reOut[0] = reIn[0];
    imOut[0] = imIn[0];
    return;
  }
  if (!ComplexTransform(inverse, reIn, imIn, reOut, imOut, n)) return;
  if (inverse) {
    Divide(reOut, n);
    Divide(imOut, n);
  }
}

void FFTReal(const double* x, double* reOut, double* imOut, uint32_t n) {
  CpuSleep(1);
  if (!IsPowerOfTwo(n)) return;
  if (FftFunction replacement = gReplacement.load()) {
    replacement(0, x, nullptr, reOut, imOut, n);
    return;
  }
  RealForward(x, reOut, imOut, n);
}

void InverseFFTRealPart(const double* re, const double* im, double* out, uint32_t n) {
  assert(out != re && out != im);
  CpuSleep(1);
  if (!IsPowerOfTwo(n)) return;
  if (FftFunction replacement = gReplacement.load()) {
    double* imOut = tWork.arrays[4].Take(n);
    if (imOut) replacement(1, re, im, out, imOut, n);
    return;
  }
  RealInverse(re, im, out, n);
}

void FFTRealHalf(const double* x, double* reOut, double* imOut, uint32_t n) {
  CpuSleep(1);
  FFTRealHalfWithoutPause(x, reOut, imOut, n);
}

void FFTRealHalfWithoutPause(const double* x, double* reOut, double* imOut, uint32_t n) {
  if (!IsPowerOfTwo(n)) return;
  if (FftFunction replacement = gReplacement.load()) {
    double* re = tWork.arrays[0].Take(n);
    double* im = tWork.arrays[1].Take(n);
    if (!re || !im) return;
    replacement(0, x, nullptr, re, im, n);
    std::memcpy(reOut, re, (n / 2 + 1) * sizeof(double));
    std::memcpy(imOut, im, (n / 2 + 1) * sizeof(double));
    return;
  }
  RealForwardHalf(x, reOut, imOut, n);
}

void InverseFFTRealHalf(const double* re, const double* im, double* out, uint32_t n) {
  CpuSleep(1);
  if (!IsPowerOfTwo(n)) return;
  if (FftFunction replacement = gReplacement.load()) {
    // The whole symmetric spectrum for a transform that wants all n bins.
    double* fullRe = tWork.arrays[0].Take(n);
    double* fullIm = tWork.arrays[1].Take(n);
    double* imOut = tWork.arrays[2].Take(n);
    if (!fullRe || !fullIm || !imOut) return;
    for (uint32_t k = 0; k <= n / 2; ++k) {
      fullRe[k] = re[k];
      fullIm[k] = im[k];
    }
    for (uint32_t k = 1; k < n - k; ++k) {
      fullRe[n - k] = re[k];
      fullIm[n - k] = -im[k];
    }
    replacement(1, fullRe, fullIm, out, imOut, n);
    return;
  }
  RealInverseHalf(re, im, out, n);
}

}  // namespace velmarod
