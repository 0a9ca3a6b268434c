#include "core/WorkBlockPool.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace velmarod {
namespace {

constexpr size_t kPageBytes = 4096;

struct KeptBlock {
  void* block;
  size_t capacity;
};

// The pool's books, all in usable bytes of blocks of at least
// kSmallestKeptBlock. The pool keeps a block only while the blocks in use and
// the kept ones together stay within the most that were in use at once
// during the pass (highWater): kept blocks then cost no memory beyond what
// the pass needed anyway, and the program's peak stays where it was without
// the pool.
struct Pool {
  std::mutex mutex;
  int passes = 0;
  size_t keptBytes = 0;
  size_t liveBytes = 0;  // taken and not yet given back
  size_t highWater = 0;
  std::vector<KeptBlock> kept;  // a few dozen at most: a linear search is enough

  void Drop(size_t i) {
    keptBytes -= kept[i].capacity;
    kept[i] = kept.back();
    kept.pop_back();
  }
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: worker threads may outlive static destruction
  return *pool;
}

// A kept block serves a request of at least three quarters of its size, so
// that a smaller request does not hold a block that a larger one of another
// kind (a chunk beside its channels) needs next.
bool Fits(size_t capacity, size_t bytes) { return capacity >= bytes && capacity / 4 * 3 <= bytes; }

// A kept block a little too small for a request is one of its kind that the
// request outgrows (a half-wave list of a band with more half-waves): the
// new block takes its place, so the pool does not keep every size it saw.
bool Outgrown(size_t capacity, size_t bytes) { return capacity < bytes && capacity >= bytes / 4 * 3; }

// A new block with a little headroom, so that it also serves a request a few
// bytes larger later (the last chunk of a pass takes the frames left over).
void* AllocateWithHeadroom(size_t bytes) {
  const size_t rounded = (bytes + bytes / 32 + kPageBytes - 1) / kPageBytes * kPageBytes;
  if (rounded > bytes) {
    if (void* block = std::malloc(rounded)) return block;
  }
  return std::malloc(bytes);
}

}  // namespace

void* TakeWorkBlock(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kSmallestKeptBlock) return std::malloc(bytes);
  Pool& pool = ThePool();
  std::vector<void*> freed;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    size_t best = pool.kept.size();
    for (size_t i = 0; i < pool.kept.size(); ++i) {
      if (Fits(pool.kept[i].capacity, bytes) &&
          (best == pool.kept.size() || pool.kept[i].capacity < pool.kept[best].capacity)) {
        best = i;
      }
    }
    if (best != pool.kept.size()) {
      void* block = pool.kept[best].block;
      pool.liveBytes += pool.kept[best].capacity;
      pool.Drop(best);
      return block;
    }
    // A new block is needed: the kept ones it outgrows go, and so do others
    // while the new block would lift the pass's memory above its high water.
    for (size_t i = 0; i < pool.kept.size();) {
      if (Outgrown(pool.kept[i].capacity, bytes)) {
        freed.push_back(pool.kept[i].block);
        pool.Drop(i);
      } else {
        ++i;
      }
    }
    while (!pool.kept.empty() && pool.liveBytes + pool.keptBytes + bytes > pool.highWater) {
      freed.push_back(pool.kept.back().block);
      pool.Drop(pool.kept.size() - 1);
    }
  }
  for (void* block : freed) std::free(block);
  void* block = AllocateWithHeadroom(bytes);
  if (block != nullptr) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.liveBytes += malloc_usable_size(block);
    pool.highWater = std::max(pool.highWater, pool.liveBytes + pool.keptBytes);
  }
  return block;
}

void GiveBackWorkBlock(void* block) {
  if (block == nullptr) return;
  const size_t capacity = malloc_usable_size(block);
  if (capacity >= kSmallestKeptBlock) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    // A block that did not come from the pool was never counted as in use.
    pool.liveBytes -= std::min(pool.liveBytes, capacity);
    if (pool.passes > 0 && pool.keptBytes + capacity <= kMostKeptBytes &&
        pool.liveBytes + pool.keptBytes + capacity <= pool.highWater) {
      try {
        pool.kept.push_back(KeptBlock{block, capacity});
        pool.keptBytes += capacity;
        return;
      } catch (const std::bad_alloc&) {
        // Not kept: freed below.
      }
    }
  }
  std::free(block);
}

size_t KeptWorkBlockBytes() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.keptBytes;
}

WorkBlockPassScope::WorkBlockPassScope() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.passes++ == 0) pool.highWater = pool.liveBytes;
}

WorkBlockPassScope::~WorkBlockPassScope() {
  std::vector<KeptBlock> freed;
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (--pool.passes > 0) return;
    freed.swap(pool.kept);
    pool.keptBytes = 0;
  }
  for (const KeptBlock& k : freed) std::free(k.block);
}

}  // namespace velmarod
