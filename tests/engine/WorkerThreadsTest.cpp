#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/WorkerThreads.h"

using namespace velmarod;

namespace {

// A group's end waits for every task handed to it, also those still queued
// behind busy threads, and WaitPast counts the tasks as they return.
TEST(WorkerThreadsTest, AGroupWaitsForEveryTaskItHandedOver) {
  std::atomic<int> ran{0};
  constexpr int kTasks = 20;
  {
    WorkerGroup group(2, false);
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(group.Post([&ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++ran;
      }));
    }
    int32_t seen = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen == 0 && std::chrono::steady_clock::now() < limit) {
      seen = group.WaitPast(0, std::chrono::milliseconds(100));
    }
    EXPECT_GT(seen, 0);
    EXPECT_LE(seen, ran.load());
  }
  EXPECT_EQ(ran.load(), kTasks);
}


// A pass that wants the other priority right after a pass of the kept threads
// has ended gets threads of that priority: the threads no longer count as
// busy once their group has seen its tasks return.
TEST(WorkerThreadsTest, APassRightAfterAnotherRunsAtThePriorityItAsksFor) {
  const auto nice = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); };
  if (nice() > 10) GTEST_SKIP() << "this process runs too near idle priority to tell the two apart";
  for (int round = 0; round < 1000; ++round) {
    for (const bool idle : {false, true}) {
      std::atomic<int> seen{-100};
      {
        WorkerGroup group(2, idle);
        ASSERT_TRUE(group.Post([&seen, &nice] { seen = nice(); }));
      }
      if (idle) {
        ASSERT_EQ(seen.load(), 19) << "round " << round;
      } else {
        ASSERT_LT(seen.load(), 19) << "round " << round;
      }
    }
  }
}

}  // namespace
