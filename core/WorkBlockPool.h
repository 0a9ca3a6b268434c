#pragma once
// Large work blocks that a pass needs again and again (a chunk's images, the
// conversion's block buffers and resampling arrays, the half-wave lists).
// While a pass runs, a block given back is kept and handed out again to the
// next request it fits, so that its pages stay mapped: a fresh allocation of
// a large block is mapped, zeroed and faulted in again by the system every
// time. When the last pass ends, the kept blocks are freed, so the program's
// memory after a pass is what it was before.
//
// Large blocks are mapped from the system for themselves and unmapped when
// the pool lets them go, so their pages go back at once: freed into the
// allocator's heaps instead, they would stay there, scattered among the
// blocks of other threads, and the program's memory would creep up with
// every chunk of a long file. A block taken here goes back only through
// GiveBackWorkBlock (or the deleters below); any malloc block may be given
// back here too and is then freed. Blocks are not zeroed. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace velmarod {

// At least `bytes` bytes (a block of 0 bytes is a block of 1); null when the
// memory cannot be had.
void* TakeWorkBlock(size_t bytes);
// Keeps the block for the next request while a pass runs (and the pool has
// room), else frees it. Null is allowed.
void GiveBackWorkBlock(void* block);

// Blocks smaller than this come from malloc and are freed at once: the
// allocator serves those well itself.
inline constexpr size_t kSmallestKeptBlock = 64 * 1024;
// Most bytes the pool keeps unused at a time.
inline constexpr size_t kMostKeptBytes = size_t{48} << 20;

// Bytes the pool holds unused now.
size_t KeptWorkBlockBytes();
// Times the pool has asked the system for a block's pages (a new mapping or
// the resizing of one) since the program started.
uint64_t WorkBlockMappings();

// Marks a pass that reuses blocks, for its lifetime. Passes may nest and run
// on different threads; the pool keeps blocks while any is alive and frees
// them when the last one ends. A scope around all the passes of a file
// keeps the blocks from one pass to the next.
class WorkBlockPassScope {
 public:
  WorkBlockPassScope();
  ~WorkBlockPassScope();
  WorkBlockPassScope(const WorkBlockPassScope&) = delete;
  WorkBlockPassScope& operator=(const WorkBlockPassScope&) = delete;
};

// Gives a block back to the pool when its owner goes.
struct WorkBlockGiveBack {
  void operator()(void* block) const { GiveBackWorkBlock(block); }
};
// An array of count T from the pool, not zeroed (T must need no
// construction); empty when the memory cannot be had.
template <class T>
using WorkArray = std::unique_ptr<T[], WorkBlockGiveBack>;
template <class T>
WorkArray<T> TakeWorkArray(size_t count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return WorkArray<T>();
  return WorkArray<T>(static_cast<T*>(TakeWorkBlock(count * sizeof(T))));
}

// A std allocator over the pool, for work vectors that are built anew for
// every chunk or block.
template <class T>
struct WorkBlockAllocator {
  using value_type = T;
  WorkBlockAllocator() = default;
  template <class U>
  WorkBlockAllocator(const WorkBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = TakeWorkBlock(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { GiveBackWorkBlock(p); }
  template <class U>
  bool operator==(const WorkBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace velmarod
