#pragma once
// The six sample types every kernel exists for, with the rules that turn a
// stored sample into a normalised double and back, and the dispatch rule that
// picks the type from a WAV format.
//
// Kernels are written once as templates over the sample type T and reached
// through DispatchSampleType, which calls a generic lambda with a
// SampleTypeTag<T>.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/ClipCounters.h"

namespace velmarod {

// 24-bit signed sample: three bytes, least significant first, no fill byte.
#pragma pack(push, 1)
struct int24 {
  uint8_t b[3];

  // The signed 24-bit value (-8388608 .. 8388607).
  constexpr int32_t Value() const {
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) |
                                ((b[2] & 0x80u) ? 0xFF000000u : 0u));
  }
  // The value shifted into the top 24 bits of a 32-bit integer.
  constexpr int32_t Shifted() const {
    return static_cast<int32_t>((static_cast<uint32_t>(b[0]) << 8) | (static_cast<uint32_t>(b[1]) << 16) |
                                (static_cast<uint32_t>(b[2]) << 24));
  }
  // Stores the low 24 bits of v.
  static constexpr int24 FromValue(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return int24{{static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16)}};
  }
  // Stores the upper 24 bits of a 32-bit value (arithmetic shift right by 8).
  static constexpr int24 FromShifted(int32_t v) { return FromValue(v >> 8); }

  friend constexpr bool operator==(const int24& a, const int24& c) {
    return a.b[0] == c.b[0] && a.b[1] == c.b[1] && a.b[2] == c.b[2];
  }
};
#pragma pack(pop)
static_assert(sizeof(int24) == 3, "int24 is three packed bytes");

// A stereo frame: the left sample, then the right one, as interleaved in a
// WAV file.
#pragma pack(push, 1)
template <class T>
struct StereoFrame {
  T left;
  T right;
  friend constexpr bool operator==(const StereoFrame& a, const StereoFrame& c) {
    return a.left == c.left && a.right == c.right;
  }
};
#pragma pack(pop)
static_assert(sizeof(StereoFrame<int24>) == 6, "stereo int24 frame is six bytes");

// The sample types in their fixed order: byte, short, int, float, double, int24.
enum class SampleType : uint8_t { Byte = 0, Short = 1, Int = 2, Float = 3, Double = 4, Int24 = 5 };

template <class T>
struct SampleTraits;

template <>
struct SampleTraits<uint8_t> {
  static constexpr SampleType kType = SampleType::Byte;
  static constexpr uint32_t kBytes = 1;
  static constexpr bool kIsFloat = false;
  static constexpr double kScale = 127.0;
  static constexpr double kMin = 0.0, kMax = 255.0;
  static constexpr uint8_t Silence() { return 128; }
};
template <>
struct SampleTraits<int16_t> {
  static constexpr SampleType kType = SampleType::Short;
  static constexpr uint32_t kBytes = 2;
  static constexpr bool kIsFloat = false;
  static constexpr double kScale = 32767.0;
  static constexpr double kMin = -32768.0, kMax = 32767.0;
  static constexpr int16_t Silence() { return 0; }
};
template <>
struct SampleTraits<int32_t> {
  static constexpr SampleType kType = SampleType::Int;
  static constexpr uint32_t kBytes = 4;
  static constexpr bool kIsFloat = false;
  static constexpr double kScale = 2147483647.0;
  static constexpr double kMin = -2147483648.0, kMax = 2147483647.0;
  static constexpr int32_t Silence() { return 0; }
};
template <>
struct SampleTraits<float> {
  static constexpr SampleType kType = SampleType::Float;
  static constexpr uint32_t kBytes = 4;
  static constexpr bool kIsFloat = true;
  static constexpr float Silence() { return 0.0f; }
};
template <>
struct SampleTraits<double> {
  static constexpr SampleType kType = SampleType::Double;
  static constexpr uint32_t kBytes = 8;
  static constexpr bool kIsFloat = true;
  static constexpr double Silence() { return 0.0; }
};
template <>
struct SampleTraits<int24> {
  static constexpr SampleType kType = SampleType::Int24;
  static constexpr uint32_t kBytes = 3;
  static constexpr bool kIsFloat = false;
  // Rounded and clamped in the 32-bit scale, then the upper 24 bits stored.
  static constexpr double kScale = 2147483647.0;
  static constexpr double kMin = -2147483648.0, kMax = 2147483647.0;
  static constexpr int24 Silence() { return int24{{0, 0, 0}}; }
};

// Bytes per sample of a type: 1, 2, 4, 4, 8, 3 in the order of SampleType.
constexpr uint32_t SampleBytes(SampleType t) {
  constexpr uint32_t kBytes[6] = {1, 2, 4, 4, 8, 3};
  return kBytes[static_cast<int>(t)];
}

// The dispatch rule: format tag 3 is double at 64 bits and float otherwise;
// any other tag is byte at 8 bits, int24 at 24, int at 32 and short for
// every other bit count.
constexpr SampleType SampleTypeOf(uint16_t formatTag, uint16_t bitsPerSample) {
  if (formatTag == 3) return bitsPerSample == 64 ? SampleType::Double : SampleType::Float;
  switch (bitsPerSample) {
    case 8: return SampleType::Byte;
    case 24: return SampleType::Int24;
    case 32: return SampleType::Int;
    default: return SampleType::Short;
  }
}

template <class T>
struct SampleTypeTag {
  using type = T;
};

// Calls f(SampleTypeTag<T>{}) for the C++ type of t and returns its result.
// Usage: DispatchSampleType(t, [&](auto tag) { using T = typename decltype(tag)::type; ... });
template <class F>
decltype(auto) DispatchSampleType(SampleType t, F&& f) {
  switch (t) {
    case SampleType::Byte: return f(SampleTypeTag<uint8_t>{});
    case SampleType::Short: return f(SampleTypeTag<int16_t>{});
    case SampleType::Int: return f(SampleTypeTag<int32_t>{});
    case SampleType::Float: return f(SampleTypeTag<float>{});
    case SampleType::Double: return f(SampleTypeTag<double>{});
    case SampleType::Int24: break;
  }
  return f(SampleTypeTag<int24>{});
}

// ---- reading ----

// A stored sample as a normalised double: byte (b - 128) / 127, short / 32767,
// int / 2147483647, int24 shifted to 32 bits / 2147483647, float and double as
// stored.
inline double SampleToDouble(uint8_t s) { return (static_cast<double>(s) - 128.0) / 127.0; }
inline double SampleToDouble(int16_t s) { return static_cast<double>(s) / 32767.0; }
inline double SampleToDouble(int32_t s) { return static_cast<double>(s) / 2147483647.0; }
inline double SampleToDouble(float s) { return static_cast<double>(s); }
inline double SampleToDouble(double s) { return s; }
inline double SampleToDouble(int24 s) { return static_cast<double>(s.Shifted()) / 2147483647.0; }

// SampleToDouble for hot loops: byte and short samples are looked up in a
// table of the very values the division gives (256 and 65536 entries, made
// once), the other types are divided as usual.
template <class T>
class SampleValues {
 public:
  SampleValues() : table_(Table()) {}
  double operator()(T s) const {
    if constexpr (std::is_same_v<T, uint8_t>) {
      return table_[s];
    } else if constexpr (std::is_same_v<T, int16_t>) {
      return table_[static_cast<int32_t>(s) + 32768];
    } else {
      return SampleToDouble(s);
    }
  }

 private:
  static const double* Table() {
    if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>) {
      constexpr int32_t kFirst = std::is_same_v<T, uint8_t> ? 0 : -32768;
      constexpr int32_t kCount = std::is_same_v<T, uint8_t> ? 256 : 65536;
      static const double* const table = [] {
        auto* t = new double[kCount];  // kept for the life of the process
        for (int32_t i = 0; i < kCount; ++i) t[i] = SampleToDouble(static_cast<T>(kFirst + i));
        return t;
      }();
      return table;
    } else {
      return nullptr;
    }
  }
  const double* table_;
};

// An integer sample as its signed number of steps from silence: the byte
// less 128, the 24-bit value, the short or int itself (an int widened, so
// that the magnitude of its lowest sample fits). Its normalised value is this
// count divided by a positive constant, so the value's sign is the count's
// and its magnitude grows strictly with the count's: signs, magnitudes and
// limits can be worked out on the stored whole numbers.
template <class T>
constexpr auto SampleSteps(T s) {
  static_assert(!SampleTraits<T>::kIsFloat, "only integer samples count steps");
  if constexpr (std::is_same_v<T, uint8_t>) {
    return static_cast<int32_t>(s) - 128;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return static_cast<int32_t>(s);
  } else if constexpr (std::is_same_v<T, int24>) {
    return s.Value();
  } else {
    return static_cast<int64_t>(s);
  }
}

// ---- storing ----

// std::trunc(y) without a library call: a conversion through a 64-bit integer
// truncates exactly whenever |y| < 2^63, and larger values are whole already.
// Only the sign of a zero result may differ, which no store below can see.
inline double TruncWhole(double y) {
  return std::fabs(y) < 9223372036854775808.0 ? static_cast<double>(static_cast<int64_t>(y)) : y;
}

// Steps 3 to 5 of the store rule, without the clamp to [-1, 1]: scale, round
// half away from zero, clamp to the type's range. Float and double store the
// value as it is. A NaN stores silence.
template <class T>
inline T StoreSample(double x) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(x);
  } else if constexpr (std::is_same_v<T, double>) {
    return x;
  } else {
    using Tr = SampleTraits<T>;
    const double v = x * Tr::kScale;
    // Half away from zero: v - 0.5 below zero, v + 0.5 above (zero rounds to
    // zero either way), written without a branch on the sign, which audio
    // makes unpredictable. A NaN becomes 0.
    double r = v == v ? TruncWhole(v + std::copysign(0.5, v)) : 0.0;
    if constexpr (std::is_same_v<T, uint8_t>) r += 128.0;
    r = r < Tr::kMin ? Tr::kMin : r;
    r = r > Tr::kMax ? Tr::kMax : r;
    if constexpr (std::is_same_v<T, int24>) {
      return int24::FromShifted(static_cast<int32_t>(r));
    } else {
      return static_cast<T>(r);
    }
  }
}

// The whole store rule: clamp to [-1, 1], then StoreSample.
template <class T>
inline T DoubleToSample(double x) {
  x = x > 1.0 ? 1.0 : x;
  x = x < -1.0 ? -1.0 : x;
  if constexpr (SampleTraits<T>::kIsFloat) {
    return StoreSample<T>(x);
  } else {
    // StoreSample on a value within [-1, 1]: the scaled value stays within
    // the type's range, where a truncating conversion to a 64-bit integer is
    // the whole of the rounding and no clamp can act.
    using Tr = SampleTraits<T>;
    const double v = x * Tr::kScale;
    int64_t r = v == v ? static_cast<int64_t>(v + std::copysign(0.5, v)) : 0;
    if constexpr (std::is_same_v<T, uint8_t>) r += 128;
    if constexpr (std::is_same_v<T, int24>) {
      return int24::FromShifted(static_cast<int32_t>(r));
    } else {
      return static_cast<T>(r);
    }
  }
}

#if defined(__SSE2__)
// Two values through the same steps as DoubleToSample<int16_t>, as two 32-bit
// lanes (the upper two are 0): clamped to [-1, 1] (min and max keep a NaN as
// the comparisons of the scalar rule do), scaled, half added away from zero,
// truncated. A NaN gives the most negative int, which no other value gives;
// ShortsWithoutNaN turns it into the 0 the rule stores.
inline __m128i RoundToShortPair(__m128d x) {
  const __m128d one = _mm_set1_pd(1.0), minusOne = _mm_set1_pd(-1.0), scale = _mm_set1_pd(32767.0);
  const __m128d sign = _mm_set1_pd(-0.0), half = _mm_set1_pd(0.5);
  // min(1, x) is 1 < x ? 1 : x, and max(-1, x) is -1 > x ? -1 : x.
  x = _mm_max_pd(minusOne, _mm_min_pd(one, x));
  const __m128d v = _mm_mul_pd(x, scale);
  return _mm_cvttpd_epi32(_mm_add_pd(v, _mm_or_pd(_mm_and_pd(v, sign), half)));
}

// Rounded values packed to shorts: a NaN's lane saturates to -32768, which
// clamped values (-32767 .. 32767) never reach, and becomes 0.
inline __m128i ShortsWithoutNaN(__m128i packed) {
  return _mm_andnot_si128(_mm_cmpeq_epi16(packed, _mm_set1_epi16(-32768)), packed);
}

// Four values (a holds the first two) as four shorts in the low 64 bits.
inline __m128i RoundToShortFour(__m128d a, __m128d b) {
  return ShortsWithoutNaN(
      _mm_packs_epi32(_mm_unpacklo_epi64(RoundToShortPair(a), RoundToShortPair(b)), _mm_setzero_si128()));
}
#endif

// The store rule with clip counting into a per-call tally; the caller adds
// the tally to the shared counter once (AddToCounter).
template <class T>
inline T DoubleToSampleCounted(double x, uint64_t& clipTally) {
  if (x > 1.0) {
    x = 1.0;
    ++clipTally;
  } else if (x < -1.0) {
    x = -1.0;
    ++clipTally;
  }
  return DoubleToSample<T>(x);
}

// The store rule adding 1 to a shared counter for each clip.
template <class T>
inline T DoubleToSampleCounted(double x, std::atomic<double>& counter) {
  uint64_t clips = 0;
  T v = DoubleToSampleCounted<T>(x, clips);
  if (clips) AddToCounter(counter, static_cast<double>(clips));
  return v;
}

// ---- unaligned access to packed sample data ----
// Sample data of a wave image starts 46 bytes into its block, so it is not
// aligned for its type: every access goes through memcpy.

template <class T>
inline T LoadSample(const uint8_t* data, size_t i) {
  T v;
  std::memcpy(&v, data + i * sizeof(T), sizeof(T));
  return v;
}

template <class T>
inline void PutSample(uint8_t* data, size_t i, T v) {
  std::memcpy(data + i * sizeof(T), &v, sizeof(T));
}

// Fills count samples of type T with the type's silence.
template <class T>
inline void FillSilence(uint8_t* data, size_t count) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    std::memset(data, 128, count);
  } else {
    std::memset(data, 0, count * sizeof(T));
  }
}

// Expands M once per sample type, in the order of the sample-type table,
// for the explicit instantiations of the per-type templates.
#define VELMAROD_FOR_EACH_SAMPLE_TYPE(M) \
  M(uint8_t)                            \
  M(int16_t)                            \
  M(int32_t)                            \
  M(float)                              \
  M(double)                             \
  M(int24)

}  // namespace velmarod
