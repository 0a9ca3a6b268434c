// The work-block pool: blocks given back during a pass are handed out again,
// never beyond what the pass had in use at once, and all go when the last
// pass ends.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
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
  const size_t inUse = malloc_usable_size(a) + malloc_usable_size(b);
  GiveBackWorkBlock(a);
  GiveBackWorkBlock(b);
  EXPECT_EQ(KeptWorkBlockBytes(), inUse);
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

}  // namespace
