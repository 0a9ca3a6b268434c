#include "waveconv/SampleFormatConversion.h"

#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dsp/SampleFormatCode.h"
#include "dsp/SampleTypes.h"
#include "waveconv/ByteRanges.h"
#include "waveconv/FrameTypes.h"
#include "waveconv/StoreRounding.h"

namespace velmarod {
namespace {

using waveconv_detail::ClampTruncate;
using waveconv_detail::RoundClamp;

// The sample types of the codes, with their sizes and kinds, are the ones
// every kernel uses (SampleTraits); a frame type's code is FrameCode's.
template <uint32_t Code>
using SampleOfCode = FrameOf<(Code - 1) % 6 + 1>;

template <class T>
constexpr bool kIsInteger = !SampleTraits<T>::kIsFloat;

template <class A, class B>
constexpr bool kSame = std::is_same_v<A, B>;

// A sample once out of its bytes: the integer types widen to int32_t.
template <class T>
using ValueOf = std::conditional_t<SampleTraits<T>::kIsFloat, T, int32_t>;

template <class T>
ValueOf<T> Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (kSame<T, int24>) return v.Value();
  else return v;
}

template <class T>
void Store(uint8_t* p, ValueOf<T> v) {
  T s;
  if constexpr (kSame<T, int24>) s = int24::FromValue(v);
  else s = static_cast<T>(v);
  std::memcpy(p, &s, sizeof s);
}

// Integer types meet each other through one left-justified 32-bit value.
template <class T>
int32_t ToJustified(int32_t v) {
  if constexpr (kSame<T, uint8_t>) return (v - 128) * 16777216;
  else if constexpr (kSame<T, int16_t>) return v * 65536;
  else if constexpr (kSame<T, int24>) return v * 256;
  else return v;
}

template <class T>
int32_t FromJustified(int32_t j) {
  if constexpr (kSame<T, uint8_t>) return (j >> 24) + 128;
  else if constexpr (kSame<T, int16_t>) return j >> 16;
  else if constexpr (kSame<T, int24>) return j >> 8;
  else return j;
}

// An integer sample normalised to full scale near 1.0, in double precision.
template <class T>
double Normalised(int32_t v) {
  if constexpr (kSame<T, uint8_t>) return (v - 128) / 127.0;
  else if constexpr (kSame<T, int16_t>) return v / 32767.0;
  else if constexpr (kSame<T, int24>) return static_cast<double>(v * 256) / 2147483647.0;
  else return v / 2147483647.0;
}

// The sample rule: one sample of type S into type D.
template <class S, class D>
ValueOf<D> ConvertSample(ValueOf<S> v) {
  if constexpr (kSame<S, D>) {
    return v;
  } else if constexpr (kIsInteger<S> && kIsInteger<D>) {
    return FromJustified<D>(ToJustified<S>(v));
  } else if constexpr (kIsInteger<S>) {
    if constexpr (kSame<D, float>) return static_cast<float>(Normalised<S>(v));
    else return Normalised<S>(v);
  } else if constexpr (kSame<S, float>) {
    if constexpr (kSame<D, double>) {
      return static_cast<double>(v);
    } else if constexpr (kSame<D, uint8_t>) {
      if (std::isnan(v)) return 128;  // silence, not the truncation's 0
      const double x = static_cast<double>(v) * 127.0 + 128.0;
      return static_cast<int32_t>(ClampTruncate(x, 0.0, 255.0));
    } else if constexpr (kSame<D, int16_t>) {
      // The product is taken in single precision on purpose: 1/32767 as a
      // float times 32767 is exactly 1 there, but just below 1 in double.
      const double x = static_cast<double>(v * 32767.0f);
      return static_cast<int32_t>(ClampTruncate(x, -32768.0, 32767.0));
    } else {
      const double x = static_cast<double>(v) * 2147483648.0;
      const int32_t q = static_cast<int32_t>(ClampTruncate(x, -2147483648.0, 2147483647.0));
      if constexpr (kSame<D, int24>) return q >> 8;
      else return q;
    }
  } else {  // S is double
    if constexpr (kSame<D, float>) {
      return static_cast<float>(v);
    } else if constexpr (kSame<D, uint8_t>) {
      // The half step is taken before the offset, and the truncation acts on
      // the offset sum.
      if (std::isnan(v)) return 128;
      double a = v * 127.0;
      if (a < 0) a = a - 0.5;
      if (a > 0) a = a + 0.5;
      a = a + 128.0;
      return static_cast<int32_t>(ClampTruncate(a, 0.0, 255.0));
    } else if constexpr (kSame<D, int16_t>) {
      return static_cast<int32_t>(RoundClamp(v * 32767.0, -32768.0, 32767.0));
    } else {
      const int32_t q = static_cast<int32_t>(RoundClamp(v * 2147483647.0, -2147483648.0, 2147483647.0));
      if constexpr (kSame<D, int24>) return q >> 8;
      else return q;
    }
  }
}

// Mean of the two channels of a stereo frame, already in the destination type.
template <class D>
ValueOf<D> HalfSum(ValueOf<D> a, ValueOf<D> b) {
  if constexpr (kSame<D, float>) return a * 0.5f + b * 0.5f;
  else if constexpr (kSame<D, double>) return a * 0.5 + b * 0.5;
  else return a / 2 + b / 2;  // each half truncated toward zero (byte values are never negative)
}

// The loop of one (source, destination) pair: the channel rule around the sample rule.
template <uint32_t SrcCode, uint32_t DstCode>
void ConvertSamples(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t srcStride) {
  using S = SampleOfCode<SrcCode>;
  using D = SampleOfCode<DstCode>;
  constexpr int sc = static_cast<int>(SampleFormatChannels(SrcCode));
  constexpr int dc = static_cast<int>(SampleFormatChannels(DstCode));
  constexpr size_t sb = SampleTraits<S>::kBytes;
  constexpr size_t db = SampleTraits<D>::kBytes;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* s = src + static_cast<size_t>(i) * srcStride;
    uint8_t* d = dst + static_cast<size_t>(i) * db * dc;
    if constexpr (sc == dc) {
      for (int c = 0; c < sc; ++c) Store<D>(d + c * db, ConvertSample<S, D>(Load<S>(s + c * sb)));
    } else if constexpr (sc == 1) {
      const auto v = ConvertSample<S, D>(Load<S>(s));
      Store<D>(d, v);
      Store<D>(d + db, v);
    } else {
      const auto l = ConvertSample<S, D>(Load<S>(s));
      const auto r = ConvertSample<S, D>(Load<S>(s + sb));
      Store<D>(d, HalfSum<D>(l, r));
    }
  }
}

using PairLoop = void (*)(uint8_t*, const uint8_t*, uint32_t, uint32_t);

template <size_t... I>
constexpr std::array<PairLoop, 144> MakeLoops(std::index_sequence<I...>) {
  return {&ConvertSamples<I / 12 + 1, I % 12 + 1>...};
}

constexpr std::array<PairLoop, 144> kLoops = MakeLoops(std::make_index_sequence<144>{});

}  // namespace

void* ConvertSampleFormat(void* dst, uint32_t dstCode, const uint8_t* src, uint32_t srcCode,
                          uint32_t count, uint32_t srcStride) {
  assert(count == 0 ||
         !ByteRangesOverlap(dst, static_cast<size_t>(count) * GetFrameBytes(dstCode), src,
                            static_cast<size_t>(count - 1) * srcStride + GetFrameBytes(srcCode)));
  if (srcCode == dstCode && srcStride == GetFrameBytes(srcCode) && srcStride != 0) {
    if (count != 0) std::memcpy(dst, src, static_cast<size_t>(count) * srcStride);
    return dst;
  }
  if (!IsValidSampleFormatCode(srcCode) || !IsValidSampleFormatCode(dstCode)) return dst;
  kLoops[(srcCode - 1) * 12 + (dstCode - 1)](static_cast<uint8_t*>(dst), src, count, srcStride);
  return dst;
}

}  // namespace velmarod
