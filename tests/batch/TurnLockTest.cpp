#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch/TurnLock.h"
#include "core/EntryContext.h"

using namespace velmarod;

namespace {

// Waits until n threads wait for the lock, for at most 20 seconds.
bool WaitForWaiters(TurnLock& lock, size_t n) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lock.Waiting() < n) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// While the lock is held, entries arrive one after another; once it is let
// go they take it in the order of their precedence, equals in the order they
// came, a thread without an entry counting as precedence 0.
TEST(TurnLockTest, WaitersTakeTheLockByPrecedenceThenInTheOrderTheyCame) {
  TurnLock lock;
  struct Arrival {
    int tag;
    uint64_t precedence;
    bool entry;
  };
  const std::vector<Arrival> arrivals = {
      {1, 27, true}, {2, 0, false}, {3, 410, true}, {4, 97, true}, {5, 410, true}, {6, 97, true}};
  std::vector<EntryContext> contexts(arrivals.size());
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  {
    std::unique_lock<TurnLock> held(lock);
    for (size_t i = 0; i < arrivals.size(); ++i) {
      contexts[i].precedence = arrivals[i].precedence;
      EntryContext* context = arrivals[i].entry ? &contexts[i] : nullptr;
      const int tag = arrivals[i].tag;
      threads.emplace_back([&, context, tag] {
        const EntryContextScope use(context);
        std::unique_lock<TurnLock> mine(lock);
        std::lock_guard<std::mutex> hold(orderMutex);
        order.push_back(tag);
      });
      ASSERT_TRUE(WaitForWaiters(lock, i + 1)) << "thread " << tag << " never came to wait";
    }
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{3, 5, 4, 6, 1, 2}));
}

// A free lock is taken at once, and taken again after it was let go.
TEST(TurnLockTest, AFreeLockIsTakenAtOnce) {
  TurnLock lock;
  for (int i = 0; i < 3; ++i) {
    std::unique_lock<TurnLock> held(lock);
    EXPECT_TRUE(held.owns_lock());
    EXPECT_EQ(lock.Waiting(), 0u);
  }
}

// Waits until pred holds, for at most 20 seconds.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A short file waits while the first long file is restored; a second long
// file that comes meanwhile goes on at once and holds nothing back, so the
// short file goes on once the first is restored, the second still running.
TEST(RestorationTurnTest, ShortFilesWaitForTheFirstLongFileOnly) {
  std::atomic<bool> shortBegan{false};
  std::atomic<bool> secondBegan{false};
  auto first = std::make_unique<RestorationTurn>(true);
  EXPECT_TRUE(RestorationTurn::ShortFilesHeldBack());
  std::thread shortFile([&] {
    const RestorationTurn turn(false);
    shortBegan = true;
  });
  std::thread secondLong([&] {
    const RestorationTurn turn(true);
    secondBegan = true;
    // Holds its turn until the short file has begun.
    WaitUntil([&] { return shortBegan.load(); });
  });
  EXPECT_TRUE(WaitUntil([&] { return secondBegan.load(); })) << "a long file waited";
  // The short file is still waiting (given time to run if it did not).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(shortBegan.load());
  first.reset();
  EXPECT_TRUE(WaitUntil([&] { return shortBegan.load(); })) << "the short file never began";
  shortFile.join();
  secondLong.join();
  EXPECT_FALSE(RestorationTurn::ShortFilesHeldBack());
}

// Without a long file, short files never wait.
TEST(RestorationTurnTest, ShortFilesAloneGoOnAtOnce) {
  const RestorationTurn a(false);
  const RestorationTurn b(false);
  EXPECT_FALSE(RestorationTurn::ShortFilesHeldBack());
}

}  // namespace
