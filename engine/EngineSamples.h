#pragma once
// The engine's conversion of a normalised value back to a stored sample, used
// by the junction blend and the DC correction. It differs from the kernels'
// store rule only for byte samples: 128 is added after the half is added or
// subtracted and before the truncation, so a negative byte value rounds
// downward. The engine's figures depend on this.
#include <cmath>
#include <type_traits>

#include "dsp/SampleTypes.h"

namespace velmarod {

// v x scale, half away from zero, then (byte) + 128, clamped to the type's
// range and truncated; float and double store v unclamped.
template <class T>
inline T EngineStoreSample(double v) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    double r = v * 127.0;
    if (r < 0.0) {
      r -= 0.5;
    } else if (r > 0.0) {
      r += 0.5;
    }
    r += 128.0;
    if (r < 0.0) r = 0.0;
    if (r > 255.0) r = 255.0;
    return static_cast<uint8_t>(r);
  } else {
    return StoreSample<T>(v);
  }
}

}  // namespace velmarod
