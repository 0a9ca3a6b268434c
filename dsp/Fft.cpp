#include "dsp/Fft.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/Settings.h"

namespace velmarod {

namespace {

std::atomic<int> gCpuSleepCounter{0};

void RealSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::atomic<CpuSleepFunction> gSleepFunction{&RealSleep};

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

int GetCpuSleepCounter() { return gCpuSleepCounter.load(); }

CpuSleepFunction SetCpuSleepFunction(CpuSleepFunction fn) {
  return gSleepFunction.exchange(fn ? fn : &RealSleep);
}

void CpuSleep(int units) {
  const int level = gSettings.cpuSleep;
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
  CpuSleep(1);
  if (n == 0 || (n & (n - 1)) != 0) return;

  // Bit-reversed copy: j runs through the reversals of the lowest
  // CountTrailingZeroBits(n) bits of i by a reversed increment.
  uint32_t j = 0;
  for (uint32_t i = 0; i < n; ++i) {
    reOut[j] = reIn[i];
    imOut[j] = imIn ? imIn[i] : 0.0;
    uint32_t bit = n >> 1;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }

  const double angle = inverse ? -6.283185307179586 : 6.283185307179586;
  uint32_t half = 1;
  for (uint32_t m = 2; m <= n; m <<= 1) {
    const double delta = angle / static_cast<double>(m);
    const double sm2 = std::sin(-2 * delta);
    const double sm1 = std::sin(-delta);
    const double cm2 = std::cos(-2 * delta);
    const double cm1 = std::cos(-delta);
    const double w = 2 * cm1;
    for (uint32_t s = 0; s < n; s += m) {
      // The recurrence x[t] = w x[t-1] - x[t-2] run from the values at t = -2
      // and t = -1 gives cos(-t delta) and sin(-t delta) for t = 0, 1, ...
      // (the sine seeds are sin(2 delta) and sin(delta)), so the forward
      // transform has the kernel e^(-2 pi i j k / n).
      double ar2 = cm2, ar1 = cm1;
      double ai2 = -sm2, ai1 = -sm1;
      for (uint32_t t = 0; t < half; ++t) {
        const uint32_t j = s + t;
        const uint32_t k = j + half;
        const double ar0 = w * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        const double ai0 = w * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
        const double tr = ar0 * reOut[k] - ai0 * imOut[k];
        const double ti = ar0 * imOut[k] + ai0 * reOut[k];
        reOut[k] = reOut[j] - tr;
        imOut[k] = imOut[j] - ti;
        reOut[j] += tr;
        imOut[j] += ti;
      }
    }
    half = m;
  }

  if (inverse) {
    const double dn = static_cast<double>(n);
    for (uint32_t i = 0; i < n; ++i) {
      reOut[i] /= dn;
      imOut[i] /= dn;
    }
  }
}

}  // namespace velmarod
