/*
 * Edits the spectra of a left and right channel in place, in a fixed order: the channels swapped
 * first, then the low bins made mono, then only what both share kept. Each bin i changed is
 * mirrored to n - i as its conjugate, so the spectrum stays that of a real signal.
 */
#include "dsp/StereoModifiers.h"

#include <cmath>
#include <utility>

namespace velmarod {
namespace {

void Mirror(uint32_t n, double* re, double* im, uint32_t i) {
  re[n - i] = re[i];
  im[n - i] = -im[i];
}

// Both of one sign: the one nearer zero; opposite signs: nothing.
double Common(double a, double b) {
  if (a >= 0.0 && b >= 0.0) return a < b ? a : b;
  if (a < 0.0 && b < 0.0) return a > b ? a : b;
  return 0.0;
}

}  // namespace

// Rounds n x 120 / 44100 to the nearest bin, capped at n / 2: for n = 4096, 11.15 gives 11, so
// bins 1 to 10 are made mono.
uint32_t StereoLowBinLimit(uint32_t n) {
  // The constant 44100 stands whatever the file's rate.
  uint32_t m = static_cast<uint32_t>(std::trunc(static_cast<double>(n) * 120.0 / 44100.0 + 0.5));
  if (m > n / 2) m = n / 2;
  return m;
}

void StereoModifiersCallback(uint32_t n, double* reL, double* imL, double* reR, double* imR, void* user) {
  static const StereoModifierSettings kNone;
  const StereoModifierSettings& choice = user != nullptr ? *static_cast<const StereoModifierSettings*>(user) : kNone;
  if (n < 2) return;
  // The 0 Hz bin of both channels is cleared whatever the settings.
  reL[0] = imL[0] = reR[0] = imR[0] = 0.0;

  if (choice.reverseChannels) {
    for (uint32_t i = 0; i < n; ++i) {
      std::swap(reL[i], reR[i]);
      std::swap(imL[i], imR[i]);
    }
  }

  if (choice.lowFrequenciesMono) {
    const uint32_t m = StereoLowBinLimit(n);
    for (uint32_t i = 1; i < m; ++i) {
      const double re = (reL[i] + reR[i]) / 2.0;
      const double im = (imL[i] + imR[i]) / 2.0;
      reL[i] = reR[i] = re;
      imL[i] = imR[i] = im;
      Mirror(n, reL, imL, i);
      Mirror(n, reR, imR, i);
    }
  }

  if (choice.centerOnly) {
    // Stops below n / 2, so the Nyquist bin keeps each channel's own value.
    for (uint32_t i = 1; i < n / 2; ++i) {
      const double re = Common(reL[i], reR[i]);
      const double im = Common(imL[i], imR[i]);
      reL[i] = reR[i] = re;
      imL[i] = imR[i] = im;
      Mirror(n, reL, imL, i);
      Mirror(n, reR, imR, i);
    }
  }
}

}  // namespace velmarod
