#include "core/WorkBlockPool.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmarod {
namespace {

constexpr size_t kPageBytes = 4096;

struct KeptBlock {
  void* block;
  size_t capacity;
};

// The pool's books, all in bytes of mapped blocks. The pool keeps a block
// only while the blocks in use and the kept ones together stay within the
// most that were in use at once during the pass (highWater): kept blocks
// then cost no memory beyond what the pass needed anyway, and the program's
// peak stays where it was without the pool.
struct Pool {
  std::mutex mutex;
  int passes = 0;
  size_t keptBytes = 0;
  size_t liveBytes = 0;  // taken and not yet given back
  size_t highWater = 0;
  // The thread that took the pass's first block, and whether another has
  // taken one since.
  std::thread::id taker;
  bool shared = false;
  std::vector<KeptBlock> kept;  // a few dozen at most: a linear search is enough
  // Every block mapped here and not yet unmapped, in use or kept, with its
  // mapped size: tells the pool's blocks from malloc blocks given back.
  std::unordered_map<void*, size_t> mapped;

  // Takes kept block i off the kept list; it stays mapped.
  void Drop(size_t i) {
    keptBytes -= kept[i].capacity;
    kept[i] = kept.back();
    kept.pop_back();
  }
  // The smallest kept block whose capacity `suits`, or kept.size() when none does.
  template <class Suits>
  size_t SmallestKept(Suits suits) const {
    size_t best = kept.size();
    for (size_t i = 0; i < kept.size(); ++i) {
      if (suits(kept[i].capacity) && (best == kept.size() || kept[i].capacity < kept[best].capacity)) best = i;
    }
    return best;
  }
  // Hands kept block i out to a taker: it is in use again.
  void* HandOut(size_t i) {
    void* block = kept[i].block;
    liveBytes += kept[i].capacity;
    Drop(i);
    return block;
  }
  // Takes kept block i off the books altogether, to be unmapped.
  KeptBlock Forget(size_t i) {
    const KeptBlock k = kept[i];
    Drop(i);
    mapped.erase(k.block);
    return k;
  }
};

std::atomic<uint64_t> gMappings{0};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: worker threads may outlive static destruction
  return *pool;
}

// A kept block serves a request of at least three quarters of its size, so
// that a smaller request does not hold a block that a larger one of another
// kind (a chunk beside its channels) needs next.
bool Fits(size_t capacity, size_t bytes) { return capacity >= bytes && capacity / 4 * 3 <= bytes; }

// A kept block a little too small for a request is one of its kind that the
// request outgrows (a half-wave list of a band with more half-waves): it
// grows into the request, so the pool does not keep every size it saw.
bool Outgrown(size_t capacity, size_t bytes) { return capacity < bytes && capacity >= bytes / 4 * 3; }

// The mapped size of a new block: a little headroom, so that it also serves
// a request a few bytes larger later (the last chunk of a pass takes the
// frames left over), in whole pages. 0 when no such size exists.
size_t MappedSize(size_t bytes) {
  if (bytes > (std::numeric_limits<size_t>::max() >> 1)) return 0;
  return (bytes + bytes / 32 + kPageBytes - 1) / kPageBytes * kPageBytes;
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Makes the pages of a block that hold its first `bytes` bytes present in
// one call, instead of one fault per page as they are first written (a
// system that cannot leaves them to be faulted in). The headroom beyond is
// left to be faulted in only by a request that reaches it, so that it costs
// no memory in the blocks that never use it.
void Populate(void* block, size_t capacity, size_t bytes) {
  const size_t used = std::min(capacity, (bytes + kPageBytes - 1) / kPageBytes * kPageBytes);
  if (used != 0) (void)::madvise(block, used, MADV_POPULATE_WRITE);
}

// A new block of `capacity` bytes for a request of `bytes`.
void* MapBlock(size_t capacity, size_t bytes) {
  if (capacity == 0) return nullptr;
  gMappings.fetch_add(1, std::memory_order_relaxed);
  void* block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  Populate(block, capacity, bytes);
  return block;
}

// The block resized to `capacity` bytes for a request of `bytes`, in place
// or moved, the pages it keeps still mapped (a smaller size gives the tail
// back); a new block when it cannot be resized.
void* GrowBlock(const KeptBlock& old, size_t capacity, size_t bytes) {
  if (capacity != 0) {
    gMappings.fetch_add(1, std::memory_order_relaxed);
    void* block = ::mremap(old.block, old.capacity, capacity, MREMAP_MAYMOVE);
    if (block != MAP_FAILED) {
      Populate(block, capacity, bytes);
      return block;
    }
  }
  ::munmap(old.block, old.capacity);
  return MapBlock(capacity, bytes);
}

void Unmap(const std::vector<KeptBlock>& blocks) {
  for (const KeptBlock& k : blocks) ::munmap(k.block, k.capacity);
}

}  // namespace

void* TakeWorkBlock(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kSmallestKeptBlock) return std::malloc(bytes);
  Pool& pool = ThePool();
  std::vector<KeptBlock> freed;
  KeptBlock grown{nullptr, 0};
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    const size_t fitting = pool.SmallestKept([bytes](size_t capacity) { return Fits(capacity, bytes); });
    if (fitting != pool.kept.size()) return pool.HandOut(fitting);
    const std::thread::id me = std::this_thread::get_id();
    if (pool.passes > 0) {
      if (pool.taker == std::thread::id()) {
        pool.taker = me;
      } else if (pool.taker != me) {
        pool.shared = true;
      }
    }
    if (!pool.shared && pool.liveBytes + pool.keptBytes + bytes > pool.highWater) {
      // One thread alone: a new block would lift the pass's memory above
      // its high water, so a kept block would have to go to make room for
      // it: a larger kept block serves the request whole instead, already
      // mapped and faulted in (a chunk's block serves its channels' bands
      // while the chunk's own image is not needed, and the chunk's next
      // image after them), unless it is so much larger that it would sit
      // mostly idle.
      const size_t larger =
          pool.SmallestKept([bytes](size_t capacity) { return capacity >= bytes && capacity / 5 * 2 <= bytes; });
      if (larger != pool.kept.size()) return pool.HandOut(larger);
    }
    if (pool.shared && pool.liveBytes + pool.keptBytes + bytes > pool.highWater && !pool.kept.empty()) {
      // Several threads: a new block would lift the pass's memory above its
      // high water, so a kept block would have to go to make room for it:
      // the kept block nearest the request in size is reshaped to it instead
      // (a larger one gives its tail back, a smaller one keeps the pages it
      // has). Larger blocks handed out whole would pile up idle tails across
      // the threads, each lifting the high water again.
      const size_t wanted = MappedSize(bytes);
      size_t nearest = 0;
      const auto distance = [wanted](size_t capacity) { return capacity > wanted ? capacity - wanted : wanted - capacity; };
      for (size_t i = 1; i < pool.kept.size(); ++i) {
        if (distance(pool.kept[i].capacity) < distance(pool.kept[nearest].capacity)) nearest = i;
      }
      if (wanted != 0) grown = pool.Forget(nearest);
    }
    // A new block is needed. A kept one of its kind that the request
    // outgrows grows into it, keeping the pages it has; other ones it
    // outgrows go, and so do others while the new block would lift the
    // pass's memory above its high water. (When even the list of blocks to
    // let go cannot be had, all stay kept.)
    bool canLetGo = true;
    try {
      freed.reserve(pool.kept.size());
    } catch (const std::bad_alloc&) {
      canLetGo = false;
    }
    for (size_t i = 0; canLetGo && i < pool.kept.size();) {
      if (!Outgrown(pool.kept[i].capacity, bytes)) {
        ++i;
      } else if (grown.block == nullptr) {
        grown = pool.Forget(i);
      } else {
        freed.push_back(pool.Forget(i));
      }
    }
    while (canLetGo && !pool.kept.empty() && pool.liveBytes + pool.keptBytes + bytes > pool.highWater) {
      freed.push_back(pool.Forget(pool.kept.size() - 1));
    }
  }
  Unmap(freed);
  const size_t capacity = MappedSize(bytes);
  void* block = grown.block != nullptr ? GrowBlock(grown, capacity, bytes) : MapBlock(capacity, bytes);
  if (block == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(pool.mutex);
  try {
    pool.mapped.emplace(block, capacity);
  } catch (const std::bad_alloc&) {
    ::munmap(block, capacity);
    return nullptr;
  }
  pool.liveBytes += capacity;
  pool.highWater = std::max(pool.highWater, pool.liveBytes + pool.keptBytes);
  return block;
}

void GiveBackWorkBlock(void* block) {
  if (block == nullptr) return;
  Pool& pool = ThePool();
  size_t capacity = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    const auto found = pool.mapped.find(block);
    if (found != pool.mapped.end()) {
      capacity = found->second;
      pool.liveBytes -= std::min(pool.liveBytes, capacity);
      if (pool.passes > 0 && pool.keptBytes + capacity <= kMostKeptBytes &&
          pool.liveBytes + pool.keptBytes + capacity <= pool.highWater) {
        try {
          pool.kept.push_back(KeptBlock{block, capacity});
          pool.keptBytes += capacity;
          return;
        } catch (const std::bad_alloc&) {
          // Not kept: unmapped below.
        }
      }
      pool.mapped.erase(found);
    }
  }
  if (capacity == 0) {
    std::free(block);  // a malloc block
  } else {
    ::munmap(block, capacity);
  }
}

size_t KeptWorkBlockBytes() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.keptBytes;
}

uint64_t WorkBlockMappings() { return gMappings.load(std::memory_order_relaxed); }

WorkBlockPassScope::WorkBlockPassScope() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.passes++ == 0) {
    pool.highWater = pool.liveBytes;
    pool.taker = std::thread::id();
    pool.shared = false;
  }
}

WorkBlockPassScope::~WorkBlockPassScope() {
  std::vector<KeptBlock> freed;
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (--pool.passes > 0) return;
    for (const KeptBlock& k : pool.kept) pool.mapped.erase(k.block);
    freed.swap(pool.kept);
    pool.keptBytes = 0;
  }
  Unmap(freed);
  // The allocator's heaps keep what the pass's threads freed into them; it
  // goes back too, so that the next pass starts from what the program holds.
  ::malloc_trim(0);
}

}  // namespace velmarod
