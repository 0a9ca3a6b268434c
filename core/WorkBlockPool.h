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
// A block that outlives the work that takes it (handed on to other threads
// and given back later): never cut from the thread's work area, whose
// layout it would break for the thread's next blocks, but served as without
// one.
void* TakeLastingWorkBlock(size_t bytes);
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
// the resizing of one, a thread's work area) since the program started.
uint64_t WorkBlockMappings();
// Threads' work areas mapped now.
size_t WorkAreaCount();

// Marks a pass that reuses blocks, for its lifetime. Passes may nest and run
// on different threads; the pool keeps blocks while any is alive and frees
// them when the last one ends. A scope around all the passes of a file
// keeps the blocks from one pass to the next.
//
// A scope given a work-area size also gives every thread that takes a large
// block while it lives a work area of its own: one mapping of that many
// bytes, reserved once, out of which the thread's blocks are cut and into
// which they go back. The threads running chunks at once then no longer
// trade blocks of every size through the shared pool, reshaping and mapping
// them again and again: each reuses the pages it brought in for its own
// chunks before, from pass to pass, and only a request beyond all it has
// used so far brings in more pages (only those it asks for). The pages an
// area brings in count as in use until the areas go: kept blocks make room
// for them, as for any new block. A request its area cannot hold is served
// as without one. The areas go back to the system when the last scope ends
// (an area still holding a block, when that block is given back).
class WorkBlockPassScope {
 public:
  WorkBlockPassScope();
  explicit WorkBlockPassScope(size_t threadAreaBytes);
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

// A lasting array (see TakeLastingWorkBlock).
template <class T>
WorkArray<T> TakeLastingWorkArray(size_t count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return WorkArray<T>();
  return WorkArray<T>(static_cast<T*>(TakeLastingWorkBlock(count * sizeof(T))));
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
