#pragma once
// Raw access to the six sample kinds as they lie in conversion buffers:
// little-endian, packed, no alignment assumed.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velmarod::waveconv_detail {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "sample conversion relies on IEEE floating point");

enum Kind : int { kByte = 0, kShort = 1, kInt24 = 2, kInt = 3, kFloat = 4, kDouble = 5 };

constexpr uint32_t kKindBytes[6] = {1, 2, 3, 4, 4, 8};

constexpr bool IsValidCode(uint32_t code) { return code >= 1 && code <= 12; }
constexpr int KindOfCode(uint32_t code) { return static_cast<int>((code - 1) % 6); }
constexpr int ChannelsOfCode(uint32_t code) { return code > 6 ? 2 : 1; }

constexpr bool IsIntegerKind(int kind) { return kind <= kInt; }

// Storage type of one sample value of a kind once it is out of its bytes.
template <int K> struct KindValue { using type = int32_t; };
template <> struct KindValue<kFloat> { using type = float; };
template <> struct KindValue<kDouble> { using type = double; };

template <int K>
inline typename KindValue<K>::type Load(const uint8_t* p) {
  if constexpr (K == kByte) {
    return p[0];
  } else if constexpr (K == kShort) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (K == kInt24) {
    // Sign comes from bit 23: place the three bytes in the top of a 32-bit word
    // and shift back arithmetically.
    const uint32_t u = (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24);
    return static_cast<int32_t>(u) >> 8;
  } else if constexpr (K == kInt) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  } else if constexpr (K == kFloat) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    double v;
    std::memcpy(&v, p, 8);
    return v;
  }
}

template <int K>
inline void Store(uint8_t* p, typename KindValue<K>::type v) {
  if constexpr (K == kByte) {
    p[0] = static_cast<uint8_t>(v);
  } else if constexpr (K == kShort) {
    const int16_t s = static_cast<int16_t>(v);
    std::memcpy(p, &s, 2);
  } else if constexpr (K == kInt24) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
  } else {
    std::memcpy(p, &v, sizeof v);
  }
}

// Truncation toward zero of a value already known to lie within [lo, hi];
// NaN, which has no integer value, becomes 0.
inline int64_t ClampTruncate(double x, double lo, double hi) {
  if (std::isnan(x)) return 0;
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  return static_cast<int64_t>(x);
}

// Double to integer with half a step away from zero, then clamped and
// truncated: the rounding every integer store of the conversion uses.
inline int64_t RoundClamp(double t, double lo, double hi) {
  if (std::isnan(t)) return 0;
  if (t < 0) t = t - 0.5;
  if (t > 0) t = t + 0.5;
  return ClampTruncate(t, lo, hi);
}

}  // namespace velmarod::waveconv_detail
