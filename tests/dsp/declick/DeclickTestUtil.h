#pragma once
// Images, signals and slow reference transforms shared by the click, pop and
// hiss kernel tests.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "core/AudioError.h"
#include "dsp/SampleTypes.h"
#include "dsp/WavImage.h"
#include "dsp/declick/SmallPops.h"

namespace velmarod::test {

// Small-pops settings of a peak factor and boost switch and the given
// precision; the other choices at their defaults.
inline SmallPopsSettings PopsSettings(int32_t peakFactor, bool boost, int32_t precision = 1) {
  SmallPopsSettings s;
  s.peakFactor = peakFactor;
  s.boostHighFrequencies = boost;
  s.precision = precision;
  return s;
}

using ImagePtr = WavePtr;

constexpr double kPi = 3.14159265358979323846;

template <class T>
WaveFormatEx FormatFor(uint32_t rate, uint16_t channels = 1) {
  WaveFormatEx wf{};
  wf.wFormatTag = SampleTraits<T>::kIsFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
  wf.wBitsPerSample = static_cast<uint16_t>(SampleTraits<T>::kBytes * 8);
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.nBlockAlign = static_cast<uint16_t>(channels * SampleTraits<T>::kBytes);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  wf.cbSize = 0;
  return wf;
}

// A mono image of type T holding the given normalised values (stored by the
// store rule).
template <class T>
ImagePtr MakeImage(const std::vector<double>& values, uint32_t rate, uint16_t channels = 1) {
  WavImage* img = MakeWave(FormatFor<T>(rate, channels),
                           static_cast<uint32_t>(values.size() * SampleTraits<T>::kBytes));
  for (size_t i = 0; i < values.size(); ++i) PutSample<T>(WavData(img), i, DoubleToSample<T>(values[i]));
  return ImagePtr(img);
}

// One step of the stored form of T in the normalised scale (a bound for
// float and double, which store near-exact values).
template <class T>
constexpr double Lsb() {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return 1e-6;
  } else if constexpr (std::is_same_v<T, int24>) {
    return 256.0 / 2147483647.0;
  } else {
    return 1.0 / SampleTraits<T>::kScale;
  }
}

// Every sample of an image read as a normalised double.
inline std::vector<double> ReadAll(const WavImage* img) {
  std::vector<double> out(WavSampleCount(img));
  DispatchSampleType(WavSampleType(img), [&](auto tag) {
    using T = typename decltype(tag)::type;
    for (size_t i = 0; i < out.size(); ++i) out[i] = SampleToDouble(LoadSample<T>(WavData(img), i));
  });
  return out;
}

// Normalised values as stored and read back by type T.
template <class T>
std::vector<double> Quantised(const std::vector<double>& v) {
  std::vector<double> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = SampleToDouble(DoubleToSample<T>(v[i]));
  return out;
}

inline std::vector<double> Tone(size_t count, double hz, double amp, uint32_t rate, double phase = 0.0) {
  std::vector<double> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = amp * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate + phase);
  return v;
}

// Root mean square of a - b over [from, to).
inline double RmsDiff(const std::vector<double>& a, const std::vector<double>& b, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(s / static_cast<double>(to - from));
}
inline double Rms(const std::vector<double>& a, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += a[i] * a[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

// Amplitude of the component at hz over [from, to) by projection on a sine
// and a cosine.
inline double ToneAmplitude(const std::vector<double>& v, double hz, uint32_t rate, size_t from, size_t to) {
  double s = 0.0, c = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double ph = 2.0 * kPi * hz * static_cast<double>(i) / rate;
    s += v[i] * std::sin(ph);
    c += v[i] * std::cos(ph);
  }
  const double n = static_cast<double>(to - from);
  return 2.0 * std::sqrt(s * s + c * c) / n;
}

// Slow discrete Fourier transform: forward unnormalised, inverse divided by n.
inline std::vector<std::complex<double>> SlowDft(const std::vector<std::complex<double>>& x, bool inverse) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  const double sign = inverse ? 1.0 : -1.0;
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (size_t j = 0; j < n; ++j) {
      const double ang = sign * 2.0 * kPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      sum += x[j] * std::complex<double>(std::cos(ang), std::sin(ang));
    }
    out[k] = inverse ? sum / static_cast<double>(n) : sum;
  }
  return out;
}

// Resets the audio error code before and after each test.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { SetAudioErrorCode(kAudioErrorNone); }
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
};

// The six sample types as a typed-test list.
using AllSampleTypes = ::testing::Types<uint8_t, int16_t, int32_t, float, double, int24>;

}  // namespace velmarod::test
