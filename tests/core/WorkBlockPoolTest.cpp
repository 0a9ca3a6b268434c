// The work-block pool: blocks given back during a pass are handed out again,
// never beyond what the pass had in use at once, and all go when the last
// pass ends.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/WorkBlockPool.h"

using namespace velmarod;

namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(WorkBlockPool, APassHandsAGivenBackBlockOutAgainForARequestOfItsSize) {
  const WorkBlockPassScope pass;
  void* first = TakeWorkBlock(kMiB);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0x5a, kMiB);  // the whole request is usable
  GiveBackWorkBlock(first);
  EXPECT_GE(KeptWorkBlockBytes(), kMiB);
  // A slightly larger request (the last chunk of a pass) still fits it.
  void* again = TakeWorkBlock(kMiB + 400);
  EXPECT_EQ(again, first);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  GiveBackWorkBlock(again);
}

TEST(WorkBlockPool, OutsideAPassNothingIsKept) {
  void* block = TakeWorkBlock(kMiB);
  ASSERT_NE(block, nullptr);
  GiveBackWorkBlock(block);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
}

TEST(WorkBlockPool, TheLastPassToEndFreesTheKeptBlocks) {
  {
    const WorkBlockPassScope outer;
    {
      const WorkBlockPassScope inner;
      GiveBackWorkBlock(TakeWorkBlock(kMiB));
    }
    EXPECT_GE(KeptWorkBlockBytes(), kMiB) << "an inner pass ending keeps the outer pass's blocks";
  }
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
}

TEST(WorkBlockPool, ASmallRequestLeavesALargeKeptBlockForTheLargeRequests) {
  const WorkBlockPassScope pass;
  void* large = TakeWorkBlock(kMiB);
  void* half = TakeWorkBlock(kMiB / 2);
  void* otherHalf = TakeWorkBlock(kMiB / 2);
  GiveBackWorkBlock(large);
  GiveBackWorkBlock(half);
  void* halfAgain = TakeWorkBlock(kMiB / 2);
  EXPECT_EQ(halfAgain, half);
  void* largeAgain = TakeWorkBlock(kMiB);
  EXPECT_EQ(largeAgain, large);
  GiveBackWorkBlock(halfAgain);
  GiveBackWorkBlock(largeAgain);
  GiveBackWorkBlock(otherHalf);
}

TEST(WorkBlockPool, KeptBlocksNeverAddToWhatThePassHadInUseAtOnce) {
  const WorkBlockPassScope pass;
  void* a = TakeWorkBlock(kMiB);
  void* b = TakeWorkBlock(kMiB);
  GiveBackWorkBlock(a);
  GiveBackWorkBlock(b);
  // Both are kept, each with no more than a little headroom.
  EXPECT_GE(KeptWorkBlockBytes(), 2 * kMiB);
  EXPECT_LE(KeptWorkBlockBytes(), 2 * kMiB + kMiB / 8);
  // A request no kept block fits: the kept ones make room for it rather than
  // lift the pass's memory to 2 MiB kept plus 3 MiB in use.
  void* big = TakeWorkBlock(3 * kMiB);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  // A block that outgrows the kept one of its kind replaces it.
  GiveBackWorkBlock(big);
  void* bigger = TakeWorkBlock(3 * kMiB + kMiB / 2);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  GiveBackWorkBlock(bigger);
}

// True while any page of the block is still mapped into the program.
bool StillMapped(void* block, size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident((bytes + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
  errno = 0;
  return mincore(block, bytes, resident.data()) == 0 || errno != ENOMEM;
}

// A large block freed into the allocator raises the size from which it maps
// blocks apart: after this, megabyte blocks would come from its heaps.
void LetTheAllocatorKeepMegabyteBlocks() { std::free(std::malloc(8 * kMiB)); }

TEST(WorkBlockPool, BlocksGoBackToTheSystemWhenTheLastPassEnds) {
  LetTheAllocatorKeepMegabyteBlocks();
  void* a = nullptr;
  void* b = nullptr;
  {
    const WorkBlockPassScope pass;
    a = TakeWorkBlock(kMiB);
    b = TakeWorkBlock(kMiB / 2);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 1, kMiB);
    std::memset(b, 2, kMiB / 2);
    GiveBackWorkBlock(a);
    GiveBackWorkBlock(b);
    EXPECT_TRUE(StillMapped(a, kMiB)) << "a kept block stays mapped while the pass runs";
  }
  EXPECT_FALSE(StillMapped(a, kMiB));
  EXPECT_FALSE(StillMapped(b, kMiB / 2));
}

TEST(WorkBlockPool, ABlockThePoolDoesNotKeepGoesBackToTheSystemAtOnce) {
  LetTheAllocatorKeepMegabyteBlocks();
  // Outside a pass.
  void* alone = TakeWorkBlock(kMiB);
  ASSERT_NE(alone, nullptr);
  std::memset(alone, 3, kMiB);
  GiveBackWorkBlock(alone);
  EXPECT_FALSE(StillMapped(alone, kMiB));
  // Inside a pass, a kept block let go to make room for a larger one.
  const WorkBlockPassScope pass;
  void* small = TakeWorkBlock(kMiB);
  ASSERT_NE(small, nullptr);
  std::memset(small, 4, kMiB);
  GiveBackWorkBlock(small);
  void* large = TakeWorkBlock(2 * kMiB);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  // The system may hand the same addresses out again for the larger block,
  // which it can only once it has them back.
  const auto* s = static_cast<const char*>(small);
  const auto* l = static_cast<const char*>(large);
  const bool reused = s < l + 2 * kMiB && l < s + kMiB;
  EXPECT_TRUE(reused || !StillMapped(small, kMiB));
  GiveBackWorkBlock(large);
}

TEST(WorkBlockPool, AtItsHighWaterAPassServesASmallerRequestFromALargerKeptBlock) {
  const WorkBlockPassScope pass;
  void* chunk = TakeWorkBlock(kMiB);
  ASSERT_NE(chunk, nullptr);
  GiveBackWorkBlock(chunk);
  // A new block would lift the pass above the 1 MiB it has had in use; the
  // kept block, already faulted in, serves instead.
  void* band = TakeWorkBlock(kMiB / 2);
  EXPECT_EQ(band, chunk);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  GiveBackWorkBlock(band);
  // A block many times the request is not tied up by it.
  void* small = TakeWorkBlock(kMiB / 8);
  EXPECT_NE(small, chunk);
  GiveBackWorkBlock(small);
}

TEST(WorkBlockPool, WhenSeveralThreadsTakeBlocksALargerKeptBlockIsCutToASmallerRequest) {
  const WorkBlockPassScope pass;
  void* chunk = TakeWorkBlock(kMiB);
  ASSERT_NE(chunk, nullptr);
  void* other = nullptr;
  std::thread worker([&other] {
    other = TakeWorkBlock(kMiB);
    GiveBackWorkBlock(other);
  });
  worker.join();
  GiveBackWorkBlock(chunk);
  const size_t kept = KeptWorkBlockBytes();
  auto* band = static_cast<char*>(TakeWorkBlock(kMiB / 2));
  ASSERT_TRUE(band == chunk || band == other);
  std::memset(band, 6, kMiB / 2);
  // The other kept block stays; the one taken gave back all but what the
  // request needs.
  EXPECT_EQ(KeptWorkBlockBytes(), kept / 2);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t needed = (kMiB / 2 + kMiB / 64 + page - 1) / page * page;
  EXPECT_FALSE(StillMapped(band + needed, kMiB - needed));
  GiveBackWorkBlock(band);
}

TEST(WorkBlockPool, AKeptBlockThatARequestOutgrowsGrowsKeepingWhatItHeld) {
  const WorkBlockPassScope pass;
  auto* list = static_cast<unsigned char*>(TakeWorkBlock(kMiB));
  ASSERT_NE(list, nullptr);
  for (size_t i = 0; i < kMiB; ++i) list[i] = static_cast<unsigned char>(i * 7 + 3);
  GiveBackWorkBlock(list);
  // A list of the next band, a little longer.
  auto* longer = static_cast<unsigned char*>(TakeWorkBlock(kMiB + kMiB / 8));
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  size_t kept = 0;
  for (size_t i = 0; i < kMiB; ++i) kept += longer[i] == static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(kept, kMiB) << "the pages of the kept block were not mapped anew";
  std::memset(longer, 0, kMiB + kMiB / 8);  // all of it is usable
  GiveBackWorkBlock(longer);
}

// Whether each page of [from, from + bytes) is in memory; empty when some
// page there is not mapped at all.
std::vector<bool> ResidentPages(const void* from, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((bytes + page - 1) / page);
  if (mincore(const_cast<void*>(from), bytes, flags.data()) != 0) return {};
  std::vector<bool> resident;
  for (unsigned char f : flags) resident.push_back((f & 1) != 0);
  return resident;
}

// The pages a request asks for are in memory when its block is handed out,
// new or grown; the spare room a block is given beyond them (for a request a
// little larger later) stays out of memory until a request writes there.
TEST(WorkBlockPool, OnlyThePagesARequestAsksForAreBroughtIn) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const WorkBlockPassScope pass;
  const auto check = [&](const unsigned char* block, size_t bytes) {
    const size_t asked = (bytes + page - 1) / page * page;
    const std::vector<bool> wanted = ResidentPages(block, asked);
    ASSERT_EQ(wanted.size(), asked / page);
    EXPECT_EQ(std::count(wanted.begin(), wanted.end(), true), static_cast<std::ptrdiff_t>(wanted.size()));
    const std::vector<bool> spare = ResidentPages(block + asked, page);
    ASSERT_EQ(spare.size(), 1u) << "a block has room beyond a request of " << bytes << " bytes";
    EXPECT_FALSE(spare[0]) << "the room beyond a request of " << bytes << " bytes is in memory";
  };
  auto* block = static_cast<unsigned char*>(TakeWorkBlock(kMiB + 100));
  ASSERT_NE(block, nullptr);
  check(block, kMiB + 100);
  GiveBackWorkBlock(block);
  // The kept block grows into a request it is too small for.
  auto* grown = static_cast<unsigned char*>(TakeWorkBlock(kMiB + kMiB / 8));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  check(grown, kMiB + kMiB / 8);
  GiveBackWorkBlock(grown);
}

// The program's anonymous memory in use, in KiB.
long ResidentAnonymousKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "RssAnon: %ld", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// Small blocks a pass's threads free go into the allocator's heaps, which
// would keep them for whatever comes next; when the last pass ends they go
// back to the system too.
TEST(WorkBlockPool, WhenTheLastPassEndsTheAllocatorGivesBackWhatThePassFreed) {
  LetTheAllocatorKeepMegabyteBlocks();  // and so keep megabytes freed in its heaps
  constexpr size_t kBlock = 32 * 1024;
  constexpr int kBlocks = 256;  // 8 MiB in all
  long held = 0;
  std::vector<void*> blocks;
  {
    const WorkBlockPassScope pass;
    // One more block, still in use, stands after the freed ones, so that
    // they are not the end of the heap, which the allocator trims itself.
    for (int i = 0; i <= kBlocks; ++i) {
      blocks.push_back(std::malloc(kBlock));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 1, kBlock);
    }
    for (int i = 0; i < kBlocks; ++i) std::free(blocks[static_cast<size_t>(i)]);
    held = ResidentAnonymousKiB();
    ASSERT_GT(held, 0);
  }
  const long now = ResidentAnonymousKiB();
  std::free(blocks.back());
  EXPECT_LT(now, held - 4096) << "of " << held << " KiB, " << now << " KiB are still held";
}

TEST(WorkBlockPool, SmallBlocksAndForeignBlocksGoBackToTheAllocator) {
  const WorkBlockPassScope pass;
  GiveBackWorkBlock(TakeWorkBlock(100));
  GiveBackWorkBlock(TakeWorkBlock(0));
  GiveBackWorkBlock(nullptr);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  // A plain malloc block was never counted as in use: it lifts nothing.
  GiveBackWorkBlock(std::malloc(kMiB));
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
}

TEST(WorkBlockPool, VectorsOverThePoolReuseTheirStorage) {
  const WorkBlockPassScope pass;
  const double* first = nullptr;
  {
    std::vector<double, WorkBlockAllocator<double>> v(kMiB / sizeof(double), 1.5);
    first = v.data();
    EXPECT_EQ(v.back(), 1.5);
  }
  std::vector<double, WorkBlockAllocator<double>> w(kMiB / sizeof(double));
  EXPECT_EQ(w.data(), first);
  EXPECT_EQ(w.front(), 0.0) << "a vector's own rules still zero its elements";
}

TEST(WorkBlockPool, WorkArraysComeFromThePool) {
  const WorkBlockPassScope pass;
  double* first = nullptr;
  {
    WorkArray<double> a = TakeWorkArray<double>(kMiB / sizeof(double));
    ASSERT_NE(a, nullptr);
    first = a.get();
  }
  WorkArray<double> b = TakeWorkArray<double>(kMiB / sizeof(double));
  EXPECT_EQ(b.get(), first);
  EXPECT_EQ(TakeWorkArray<double>(SIZE_MAX / 4), nullptr) << "a count whose bytes overflow is refused";
}

// Work areas: a scope given an area size lets every thread cut its blocks
// from one mapping of its own.
constexpr size_t kArea = 16 * kMiB;

// Whether a block lies in the area whose first block (cut at its start) is
// `first`.
bool InArea(const void* block, const void* first) {
  const auto* b = static_cast<const char*>(block);
  const auto* f = static_cast<const char*>(first);
  return b >= f && b < f + kArea;
}

TEST(WorkBlockPool, AThreadCutsItsBlocksFromOneMappingOfItsOwnAndReusesThem) {
  const uint64_t before = WorkBlockMappings();
  {
    const WorkBlockPassScope file(kArea);
    // Blocks of varying sizes, as the bands and half-wave lists of a
    // chunk ask for, taken and given back chunk after chunk.
    std::vector<void*> firstChunk;
    for (int chunk = 0; chunk < 20; ++chunk) {
      std::vector<void*> blocks;
      for (size_t bytes : {kMiB, kMiB / 2, kMiB / 2, 3 * kMiB / 2, 100 * 1024 + 48 * static_cast<size_t>(chunk)}) {
        void* b = TakeWorkBlock(bytes);
        ASSERT_NE(b, nullptr);
        std::memset(b, chunk, bytes);  // all of it is usable
        blocks.push_back(b);
      }
      if (chunk == 0) firstChunk = blocks;
      for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(InArea(blocks[i], firstChunk[0]));
        // Each chunk lays its blocks out as the first did (the last one
        // grows into the room after it).
        if (i != 4) {
          EXPECT_EQ(blocks[i], firstChunk[i]) << "chunk " << chunk << ", block " << i;
        }
        // No two blocks overlap.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(blocks[i], blocks[j]);
      }
      // Given back in another order than taken.
      for (size_t i : {2u, 0u, 4u, 1u, 3u}) GiveBackWorkBlock(blocks[i]);
    }
    EXPECT_EQ(WorkAreaCount(), 1u);
    EXPECT_EQ(WorkBlockMappings() - before, 1u) << "one mapping for all the blocks";
  }
  EXPECT_EQ(WorkAreaCount(), 0u);
}

TEST(WorkBlockPool, BlocksOfAnAreaNeverOverlap) {
  const WorkBlockPassScope file(kArea);
  // Blocks of sizes from a fixed cycle, some given back, some kept, their
  // bytes marked with their number and checked before they go back.
  struct Held {
    unsigned char* p;
    size_t bytes;
    unsigned char mark;
  };
  std::vector<Held> held;
  const auto check = [](const Held& h) {
    for (size_t k = 0; k < h.bytes; k += 512) ASSERT_EQ(h.p[k], h.mark);
    ASSERT_EQ(h.p[h.bytes - 1], h.mark);
  };
  for (unsigned n = 0; n < 200; ++n) {
    const size_t bytes = 64 * 1024 + (n * 37 % 11) * 50000 + n;
    auto* p = static_cast<unsigned char*>(TakeWorkBlock(bytes));
    ASSERT_NE(p, nullptr);
    const auto mark = static_cast<unsigned char>(n);
    std::memset(p, mark, bytes);
    held.push_back({p, bytes, mark});
    if (n % 3 != 0) {
      const size_t i = (n * 7) % held.size();
      check(held[i]);
      GiveBackWorkBlock(held[i].p);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const Held& h : held) {
    check(h);
    GiveBackWorkBlock(h.p);
  }
  EXPECT_EQ(WorkAreaCount(), 1u);
}

TEST(WorkBlockPool, EachThreadHasItsOwnAreaAndABlockGoesBackToItsAreaFromAnyThread) {
  const WorkBlockPassScope file(kArea);
  void* mine = TakeWorkBlock(kMiB);
  ASSERT_NE(mine, nullptr);
  void* theirs = nullptr;
  void* theirsAgain = nullptr;
  std::thread worker([&] {
    theirs = TakeWorkBlock(kMiB);
    // Given back by the other thread below, then taken again here.
  });
  worker.join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_FALSE(InArea(theirs, mine));
  EXPECT_EQ(WorkAreaCount(), 2u);
  GiveBackWorkBlock(theirs);  // from this thread
  // This thread's next block is cut from its own area, not the other's.
  void* next = TakeWorkBlock(kMiB);
  EXPECT_TRUE(InArea(next, mine));
  std::thread again([&] { theirsAgain = TakeWorkBlock(kMiB); });
  again.join();
  // A new thread (whatever its id) gets the free room back.
  EXPECT_FALSE(InArea(theirsAgain, mine));
  GiveBackWorkBlock(theirsAgain);
  GiveBackWorkBlock(next);
  GiveBackWorkBlock(mine);
}

TEST(WorkBlockPool, ARequestAnAreaCannotHoldIsServedWithoutIt) {
  const WorkBlockPassScope file(kArea);
  void* small = TakeWorkBlock(kMiB);
  ASSERT_NE(small, nullptr);
  auto* large = static_cast<char*>(TakeWorkBlock(kArea));
  ASSERT_NE(large, nullptr);
  std::memset(large, 7, kArea);
  EXPECT_FALSE(InArea(large, small));
  GiveBackWorkBlock(large);
  GiveBackWorkBlock(small);
}

TEST(WorkBlockPool, AnAreaBringsInOnlyThePagesAskedFor) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const WorkBlockPassScope file(kArea);
  auto* a = static_cast<unsigned char*>(TakeWorkBlock(kMiB + 100));
  ASSERT_NE(a, nullptr);
  const size_t asked = (kMiB + 100 + page - 1) / page * page;
  const std::vector<bool> wanted = ResidentPages(a, asked);
  ASSERT_EQ(wanted.size(), asked / page);
  EXPECT_EQ(std::count(wanted.begin(), wanted.end(), true), static_cast<std::ptrdiff_t>(wanted.size()));
  const std::vector<bool> beyond = ResidentPages(a + asked, 16 * page);
  ASSERT_EQ(beyond.size(), 16u);
  EXPECT_EQ(std::count(beyond.begin(), beyond.end(), true), 0) << "pages past the request were brought in";
  GiveBackWorkBlock(a);
}

TEST(WorkBlockPool, AreasGoBackWhenTheLastScopeEndsOrWithTheirLastBlock) {
  void* a = nullptr;
  void* late = nullptr;
  {
    const WorkBlockPassScope file(kArea);
    {
      // A pass inside the file's scope uses the file's areas, and its end
      // leaves them.
      const WorkBlockPassScope pass;
      a = TakeWorkBlock(kMiB);
      ASSERT_NE(a, nullptr);
      std::memset(a, 1, kMiB);
      GiveBackWorkBlock(a);
    }
    EXPECT_EQ(WorkAreaCount(), 1u);
    EXPECT_TRUE(StillMapped(a, kMiB));
    late = TakeWorkBlock(kMiB);
    ASSERT_EQ(late, a);
  }
  // The area still holds a block: it stays until that block comes back.
  std::memset(late, 2, kMiB);
  EXPECT_TRUE(StillMapped(late, kMiB));
  EXPECT_EQ(WorkAreaCount(), 1u);
  {
    // A new scope does not cut blocks from the retired area.
    const WorkBlockPassScope next(kArea);
    void* fresh = TakeWorkBlock(kMiB);
    EXPECT_FALSE(InArea(fresh, late));
    GiveBackWorkBlock(fresh);
  }
  GiveBackWorkBlock(late);
  EXPECT_EQ(WorkAreaCount(), 0u);
  EXPECT_FALSE(StillMapped(late, kMiB));
}

TEST(WorkBlockPool, ALastingBlockIsNeverCutFromTheThreadsArea) {
  const WorkBlockPassScope file(kArea);
  void* a = TakeWorkBlock(kMiB);
  ASSERT_NE(a, nullptr);
  auto* lasting = static_cast<char*>(TakeLastingWorkBlock(kMiB));
  ASSERT_NE(lasting, nullptr);
  std::memset(lasting, 8, kMiB);
  EXPECT_FALSE(InArea(lasting, a));
  // Given back, it is kept for the next lasting block.
  GiveBackWorkBlock(lasting);
  EXPECT_GE(KeptWorkBlockBytes(), kMiB);
  EXPECT_EQ(TakeLastingWorkBlock(kMiB), lasting);
  GiveBackWorkBlock(lasting);
  WorkArray<double> spectra = TakeLastingWorkArray<double>(kMiB / sizeof(double));
  EXPECT_EQ(static_cast<void*>(spectra.get()), static_cast<void*>(lasting));
  spectra.reset();
  GiveBackWorkBlock(a);
}

// The pages an area brings in count as held: kept blocks make room for
// them rather than stay beside them above what the scope had in use, and
// only as many as must.
TEST(WorkBlockPool, KeptBlocksGoWhenAnAreaGrowsBeyondWhatTheScopeHeld) {
  const WorkBlockPassScope file(kArea);
  void* a = TakeLastingWorkBlock(2 * kMiB);
  void* b = TakeLastingWorkBlock(kMiB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 9, 2 * kMiB);
  std::memset(b, 9, kMiB);
  GiveBackWorkBlock(a);
  GiveBackWorkBlock(b);
  ASSERT_GE(KeptWorkBlockBytes(), 3 * kMiB);
  // The area's first megabyte: one kept block is enough to make room.
  void* first = TakeWorkBlock(kMiB);
  ASSERT_NE(first, nullptr);
  EXPECT_GE(KeptWorkBlockBytes(), 2 * kMiB);
  EXPECT_LT(KeptWorkBlockBytes(), 3 * kMiB);
  EXPECT_TRUE(StillMapped(a, 2 * kMiB));
  EXPECT_FALSE(StillMapped(b, kMiB));
  // Pages the area holds already cost nothing more.
  GiveBackWorkBlock(first);
  void* again = TakeWorkBlock(kMiB);
  EXPECT_EQ(again, first);
  EXPECT_GE(KeptWorkBlockBytes(), 2 * kMiB);
  // Two more megabytes: the other kept block goes too.
  void* more = TakeWorkBlock(2 * kMiB);
  ASSERT_NE(more, nullptr);
  std::memset(more, 10, 2 * kMiB);
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);
  EXPECT_FALSE(StillMapped(a, 2 * kMiB));
  GiveBackWorkBlock(more);
  GiveBackWorkBlock(again);
}

TEST(WorkBlockPool, AScopeWithoutAnAreaSizeMakesNoAreas) {
  const WorkBlockPassScope pass;
  void* a = TakeWorkBlock(kMiB);
  EXPECT_EQ(WorkAreaCount(), 0u);
  GiveBackWorkBlock(a);
  EXPECT_GE(KeptWorkBlockBytes(), kMiB);
}

}  // namespace
