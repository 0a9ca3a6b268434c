#pragma once
// Counts every byte a test program allocates through operator new, so that
// a test can tell work in proportion to what is written from work in
// proportion to what is already there (a copy of a whole log per line).
// Replaces the global operator new: include it in one source file of a test
// program only.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace velmarod::test {
inline std::atomic<uint64_t> gAllocatedBytes{0};
inline uint64_t AllocatedBytes() { return gAllocatedBytes.load(); }
}  // namespace velmarod::test

// The replacements below pair malloc with free on purpose; the compiler,
// seeing both inlined, would take them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  velmarod::test::gAllocatedBytes += size;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
