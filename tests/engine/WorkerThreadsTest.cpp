#include <gtest/gtest.h>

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

}  // namespace
