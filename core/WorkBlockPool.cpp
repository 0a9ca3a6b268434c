#include "core/WorkBlockPool.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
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

// A part of a work area, in bytes from its start.
struct AreaRange {
  size_t offset;
  size_t bytes;
};

// One thread's work area: a mapping of `bytes` bytes whose blocks are cut
// first-fit from its free parts (kept in address order, neighbours joined),
// so that each chunk lays its blocks out as the chunk before did and the
// pages in use stay the lowest ones. The first `populated` bytes have been
// brought into memory; every block handed out lies below that mark, so a
// request that reaches past it brings in only the pages beyond it.
struct WorkArea {
  std::thread::id owner;
  char* base = nullptr;
  size_t bytes = 0;
  size_t populated = 0;
  size_t blocks = 0;      // handed out and not given back
  bool retired = false;   // the scope that made it has ended: freed with its last block
  std::vector<AreaRange> free;

  bool Holds(const void* block) const {
    const char* p = static_cast<const char*>(block);
    return p >= base && p < base + bytes;
  }
  // The offset of a new block of `size` bytes (whole pages), or bytes when
  // no free part holds it.
  size_t Cut(size_t size) {
    for (size_t i = 0; i < free.size(); ++i) {
      if (free[i].bytes < size) continue;
      const size_t offset = free[i].offset;
      free[i].offset += size;
      free[i].bytes -= size;
      if (free[i].bytes == 0) free.erase(free.begin() + static_cast<std::ptrdiff_t>(i));
      ++blocks;
      return offset;
    }
    return bytes;
  }
  // Takes the block at `offset` of `size` bytes back among the free parts.
  // Throws bad_alloc when the list cannot grow: the part then stays unused
  // until the area goes.
  void Join(size_t offset, size_t size) {
    --blocks;
    auto next = std::lower_bound(free.begin(), free.end(), offset,
                                 [](const AreaRange& r, size_t at) { return r.offset < at; });
    const bool joinsBefore = next != free.begin() && std::prev(next)->offset + std::prev(next)->bytes == offset;
    const bool joinsAfter = next != free.end() && offset + size == next->offset;
    if (joinsBefore && joinsAfter) {
      std::prev(next)->bytes += size + next->bytes;
      free.erase(next);
    } else if (joinsBefore) {
      std::prev(next)->bytes += size;
    } else if (joinsAfter) {
      next->offset = offset;
      next->bytes += size;
    } else {
      free.insert(next, AreaRange{offset, size});
    }
  }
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
  // Taken and not yet given back, and the pages of the work areas brought
  // in (in use or not, they are held until the areas go).
  size_t liveBytes = 0;
  size_t highWater = 0;
  // The thread that took the pass's first block, and whether another has
  // taken one since.
  std::thread::id taker;
  bool shared = false;
  std::vector<KeptBlock> kept;  // a few dozen at most: a linear search is enough
  // Every block mapped here and not yet unmapped, in use or kept, with its
  // mapped size: tells the pool's blocks from malloc blocks given back.
  std::unordered_map<void*, size_t> mapped;
  // The threads' work areas while a scope asks for them (areaBytes each),
  // and those retired with blocks still out; the blocks cut from them, with
  // their sizes.
  size_t areaBytes = 0;
  std::vector<std::unique_ptr<WorkArea>> areas;
  std::unordered_map<void*, size_t> areaBlocks;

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

// The calling thread's work area while a scope asks for areas, made at its
// first request; null when none is asked for or none can be had. Called
// with the pool's lock held.
WorkArea* AreaOfCaller(Pool& pool) {
  if (pool.passes == 0 || pool.areaBytes == 0) return nullptr;
  const std::thread::id me = std::this_thread::get_id();
  for (const auto& a : pool.areas) {
    if (a->owner == me && !a->retired) return a.get();
  }
  try {
    auto area = std::make_unique<WorkArea>();
    area->free.reserve(64);
    pool.areas.reserve(pool.areas.size() + 1);
    pool.areaBlocks.reserve(pool.areaBlocks.size() + 64);
    // Reserved, not committed: only the pages brought in cost memory.
    gMappings.fetch_add(1, std::memory_order_relaxed);
    void* base = ::mmap(nullptr, pool.areaBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    area->owner = me;
    if (base == MAP_FAILED) {
      // An area without a mapping: for the rest of the scope, this thread's
      // blocks are served as without one.
      pool.areas.push_back(std::move(area));
      return nullptr;
    }
    area->base = static_cast<char*>(base);
    area->bytes = pool.areaBytes;
    area->free.push_back(AreaRange{0, pool.areaBytes});
    pool.areas.push_back(std::move(area));
    return pool.areas.back().get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A block cut from the calling thread's work area, or null when the thread
// has none or it cannot hold the request.
void* TakeFromArea(Pool& pool, size_t bytes) {
  if (bytes > (std::numeric_limits<size_t>::max() >> 1)) return nullptr;
  const size_t size = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  char* block = nullptr;
  char* base = nullptr;
  size_t populateFrom = 0;
  size_t populateTo = 0;
  std::vector<KeptBlock> freed;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    WorkArea* area = AreaOfCaller(pool);
    if (area == nullptr || area->base == nullptr) return nullptr;
    const size_t offset = area->Cut(size);
    if (offset == area->bytes) return nullptr;
    base = area->base;
    block = base + offset;
    try {
      pool.areaBlocks.emplace(block, size);
    } catch (const std::bad_alloc&) {
      try {
        area->Join(offset, size);
      } catch (const std::bad_alloc&) {
        // The part stays unused until the area goes.
      }
      return nullptr;
    }
    if (offset + size > area->populated) {
      populateFrom = std::max(offset, area->populated);
      populateTo = offset + size;
      area->populated = populateTo;
      // The new pages are held from now on: kept blocks make room for them
      // rather than lift the pass's memory above its high water (blocks of
      // an earlier pass's sizes, that no thread's area took over).
      const size_t grown = populateTo - populateFrom;
      try {
        while (!pool.kept.empty() && pool.liveBytes + pool.keptBytes + grown > pool.highWater) {
          freed.push_back(pool.Forget(pool.kept.size() - 1));
        }
      } catch (const std::bad_alloc&) {
        // The rest stay kept.
      }
      pool.liveBytes += grown;
      pool.highWater = std::max(pool.highWater, pool.liveBytes + pool.keptBytes);
    }
  }
  Unmap(freed);
  // Only the owner cuts blocks from its area: the pages beyond the old mark
  // are this block's alone, and the lock is not needed to bring them in.
  if (populateTo > populateFrom) {
    (void)::madvise(base + populateFrom, populateTo - populateFrom, MADV_POPULATE_WRITE);
  }
  return block;
}

// Takes back a block of a work area (from whatever thread); false when the
// block is not one. An area retired with this as its last block is handed
// to `gone` to be unmapped. Called with the pool's lock held.
bool GiveBackToArea(Pool& pool, void* block, std::unique_ptr<WorkArea>& gone) {
  const auto found = pool.areaBlocks.find(block);
  if (found == pool.areaBlocks.end()) return false;
  const size_t size = found->second;
  pool.areaBlocks.erase(found);
  for (size_t i = 0; i < pool.areas.size(); ++i) {
    WorkArea& area = *pool.areas[i];
    if (!area.Holds(block)) continue;
    try {
      area.Join(static_cast<size_t>(static_cast<char*>(block) - area.base), size);
    } catch (const std::bad_alloc&) {
      // The part stays unused until the area goes.
    }
    if (area.retired && area.blocks == 0) {
      pool.liveBytes -= std::min(pool.liveBytes, area.populated);
      gone = std::move(pool.areas[i]);
      pool.areas.erase(pool.areas.begin() + static_cast<std::ptrdiff_t>(i));
    }
    break;
  }
  return true;
}

}  // namespace

void* TakeWorkBlock(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes < kSmallestKeptBlock) return std::malloc(bytes);
  if (void* block = TakeFromArea(ThePool(), bytes)) return block;
  return TakeLastingWorkBlock(bytes);
}

void* TakeLastingWorkBlock(size_t bytes) {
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
    std::unique_ptr<WorkArea> gone;
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (GiveBackToArea(pool, block, gone)) {
      lock.unlock();
      if (gone != nullptr) ::munmap(gone->base, gone->bytes);
      return;
    }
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

size_t WorkAreaCount() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  size_t n = 0;
  for (const auto& a : pool.areas) n += a->base != nullptr;
  return n;
}

WorkBlockPassScope::WorkBlockPassScope() : WorkBlockPassScope(0) {}

WorkBlockPassScope::WorkBlockPassScope(size_t threadAreaBytes) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.passes++ == 0) {
    pool.highWater = pool.liveBytes;
    pool.taker = std::thread::id();
    pool.shared = false;
  }
  // Areas are asked for once, by the outermost scope that wants them, and
  // keep their size until the last scope ends.
  const size_t areaBytes = (threadAreaBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  if (pool.areaBytes == 0 && areaBytes >= threadAreaBytes) pool.areaBytes = areaBytes;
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
    // An area whose blocks are all back goes now (once a file, so unmapped
    // here); one still holding a block goes with its last block.
    pool.areaBytes = 0;
    for (size_t i = 0; i < pool.areas.size();) {
      WorkArea& area = *pool.areas[i];
      area.retired = true;
      if (area.blocks == 0) {
        pool.liveBytes -= std::min(pool.liveBytes, area.populated);
        if (area.base != nullptr) ::munmap(area.base, area.bytes);
        pool.areas.erase(pool.areas.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
  Unmap(freed);
  // The allocator's heaps keep what the pass's threads freed into them; it
  // goes back too, so that the next pass starts from what the program holds.
  ::malloc_trim(0);
}

}  // namespace velmarod
