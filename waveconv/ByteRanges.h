#pragma once
// Whether two byte ranges share a byte: for checking that a conversion's
// source and destination buffers are apart.
#include <cstddef>
#include <cstdint>

namespace velmarod {

// True when [a, a + aBytes) and [b, b + bBytes) have a byte in common; an
// empty range overlaps nothing.
inline bool ByteRangesOverlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  if (aBytes == 0 || bBytes == 0) return false;
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + bBytes && y < x + aBytes;
}

}  // namespace velmarod
