#include "waveconv/SampleFormatConversion.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "waveconv/SampleLayout.h"

namespace velmarod {
namespace {

using namespace waveconv_detail;

// Integer kinds meet each other through one left-justified 32-bit value.
template <int K>
int32_t ToJustified(int32_t v) {
  if constexpr (K == kByte) return (v - 128) * 16777216;
  else if constexpr (K == kShort) return v * 65536;
  else if constexpr (K == kInt24) return v * 256;
  else return v;
}

template <int K>
int32_t FromJustified(int32_t j) {
  if constexpr (K == kByte) return (j >> 24) + 128;
  else if constexpr (K == kShort) return j >> 16;
  else if constexpr (K == kInt24) return j >> 8;
  else return j;
}

// An integer sample normalised to full scale near 1.0, in double precision.
template <int K>
double Normalised(int32_t v) {
  if constexpr (K == kByte) return (v - 128) / 127.0;
  else if constexpr (K == kShort) return v / 32767.0;
  else if constexpr (K == kInt24) return static_cast<double>(v * 256) / 2147483647.0;
  else return v / 2147483647.0;
}

// The sample rule: one sample of kind S into kind D.
template <int S, int D>
typename KindValue<D>::type ConvertSample(typename KindValue<S>::type v) {
  if constexpr (S == D) {
    return v;
  } else if constexpr (IsIntegerKind(S) && IsIntegerKind(D)) {
    return FromJustified<D>(ToJustified<S>(v));
  } else if constexpr (IsIntegerKind(S)) {
    if constexpr (D == kFloat) return static_cast<float>(Normalised<S>(v));
    else return Normalised<S>(v);
  } else if constexpr (S == kFloat) {
    if constexpr (D == kDouble) {
      return static_cast<double>(v);
    } else if constexpr (D == kByte) {
      if (std::isnan(v)) return 128;  // silence, not the truncation's 0
      const double x = static_cast<double>(v) * 127.0 + 128.0;
      return static_cast<int32_t>(ClampTruncate(x, 0.0, 255.0));
    } else if constexpr (D == kShort) {
      // The product is taken in single precision on purpose: 1/32767 as a
      // float times 32767 is exactly 1 there, but just below 1 in double.
      const double x = static_cast<double>(v * 32767.0f);
      return static_cast<int32_t>(ClampTruncate(x, -32768.0, 32767.0));
    } else {
      const double x = static_cast<double>(v) * 2147483648.0;
      const int32_t q = static_cast<int32_t>(ClampTruncate(x, -2147483648.0, 2147483647.0));
      if constexpr (D == kInt24) return q >> 8;
      else return q;
    }
  } else {  // S == kDouble
    if constexpr (D == kFloat) {
      return static_cast<float>(v);
    } else if constexpr (D == kByte) {
      // The half step is taken before the offset, and the truncation acts on
      // the offset sum.
      if (std::isnan(v)) return 128;
      double a = v * 127.0;
      if (a < 0) a = a - 0.5;
      if (a > 0) a = a + 0.5;
      a = a + 128.0;
      return static_cast<int32_t>(ClampTruncate(a, 0.0, 255.0));
    } else if constexpr (D == kShort) {
      return static_cast<int32_t>(RoundClamp(v * 32767.0, -32768.0, 32767.0));
    } else {
      const int32_t q = static_cast<int32_t>(RoundClamp(v * 2147483647.0, -2147483648.0, 2147483647.0));
      if constexpr (D == kInt24) return q >> 8;
      else return q;
    }
  }
}

// Mean of the two channels of a stereo frame, already in the destination kind.
template <int D>
typename KindValue<D>::type HalfSum(typename KindValue<D>::type a, typename KindValue<D>::type b) {
  if constexpr (D == kFloat) return a * 0.5f + b * 0.5f;
  else if constexpr (D == kDouble) return a * 0.5 + b * 0.5;
  else return a / 2 + b / 2;  // each half truncated toward zero (byte values are never negative)
}

// The loop of one (source, destination) pair: the channel rule around the sample rule.
template <uint32_t SrcCode, uint32_t DstCode>
void ConvertSamples(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t srcStride) {
  constexpr int S = KindOfCode(SrcCode);
  constexpr int D = KindOfCode(DstCode);
  constexpr int sc = ChannelsOfCode(SrcCode);
  constexpr int dc = ChannelsOfCode(DstCode);
  constexpr size_t sb = kKindBytes[S];
  constexpr size_t db = kKindBytes[D];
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

uint32_t FrameBytesOf(uint32_t code) {
  return IsValidCode(code) ? kKindBytes[KindOfCode(code)] * ChannelsOfCode(code) : 0;
}

}  // namespace

void* ConvertSampleFormat(void* dst, uint32_t dstCode, const uint8_t* src, uint32_t srcCode,
                          uint32_t count, uint32_t srcStride) {
  if (srcCode == dstCode && srcStride == FrameBytesOf(srcCode) && srcStride != 0) {
    if (count != 0) std::memcpy(dst, src, static_cast<size_t>(count) * srcStride);
    return dst;
  }
  if (!IsValidCode(srcCode) || !IsValidCode(dstCode)) return dst;
  kLoops[(srcCode - 1) * 12 + (dstCode - 1)](static_cast<uint8_t*>(dst), src, count, srcStride);
  return dst;
}

}  // namespace velmarod
