#pragma once
// Building mono wave images of any sample type for the dsp tests.
#include <cstdint>
#include <vector>

#include "dsp/WavImage.h"

namespace velmarod::test {

inline WaveFormatEx MonoFormat(SampleType type, uint32_t rate = 44100) {
  WaveFormatEx f{};
  const uint32_t bytes = SampleBytes(type);
  f.wFormatTag = (type == SampleType::Float || type == SampleType::Double) ? kWaveFormatIeeeFloat : kWaveFormatPcm;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<uint16_t>(bytes * 8);
  f.nBlockAlign = static_cast<uint16_t>(bytes);
  f.nAvgBytesPerSec = rate * bytes;
  return f;
}

// A mono image of type T holding the given samples.
template <class T>
WavePtr ImageOf(const std::vector<T>& samples, uint32_t rate = 44100) {
  WavePtr img(MakeWave(MonoFormat(SampleTraits<T>::kType, rate), static_cast<uint32_t>(samples.size() * sizeof(T))));
  for (size_t i = 0; i < samples.size(); ++i) PutSample<T>(WavData(img.get()), i, samples[i]);
  return img;
}

// A mono image of type T holding each value stored by the store rule.
template <class T>
WavePtr ImageOfValues(const std::vector<double>& values, uint32_t rate = 44100) {
  std::vector<T> s;
  for (double v : values) s.push_back(DoubleToSample<T>(v));
  return ImageOf<T>(s, rate);
}

template <class T>
std::vector<T> SamplesOf(const WavImage* img) {
  std::vector<T> s(WavDataBytes(img) / sizeof(T));
  for (size_t i = 0; i < s.size(); ++i) s[i] = LoadSample<T>(WavData(img), i);
  return s;
}

template <class T>
std::vector<double> ValuesOf(const WavImage* img) {
  std::vector<double> v;
  for (T s : SamplesOf<T>(img)) v.push_back(SampleToDouble(s));
  return v;
}

}  // namespace velmarod::test
