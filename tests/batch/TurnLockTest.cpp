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

// While the first long file is restored, every other file waits, short or
// long; once it is restored they all go on, and the long file that waited
// holds nothing back: a short file that comes while it runs goes on at once.
TEST(RestorationTurnTest, OnlyTheFirstLongFileHoldsTheOthersBack) {
  std::atomic<bool> shortBegan{false};
  std::atomic<bool> secondBegan{false};
  std::atomic<bool> lateShortBegan{false};
  auto first = std::make_unique<RestorationTurn>(true);
  EXPECT_TRUE(RestorationTurn::OthersHeldBack());
  std::thread shortFile([&] {
    const RestorationTurn turn(false);
    shortBegan = true;
  });
  std::thread secondLong([&] {
    const RestorationTurn turn(true);
    secondBegan = true;
    // Holds its turn until a short file that came after it has begun.
    WaitUntil([&] { return lateShortBegan.load(); });
  });
  // Neither goes on while the first is restored (given time to run if they
  // did not wait).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(shortBegan.load());
  EXPECT_FALSE(secondBegan.load());
  first.reset();
  EXPECT_TRUE(WaitUntil([&] { return shortBegan.load() && secondBegan.load(); })) << "a file never began";
  EXPECT_FALSE(RestorationTurn::OthersHeldBack());
  std::thread lateShort([&] {
    const RestorationTurn turn(false);
    lateShortBegan = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return lateShortBegan.load(); })) << "the long file that waited held a file back";
  lateShort.join();
  shortFile.join();
  secondLong.join();
}

// Without a long file, short files never wait.
TEST(RestorationTurnTest, ShortFilesAloneGoOnAtOnce) {
  const RestorationTurn a(false);
  const RestorationTurn b(false);
  EXPECT_FALSE(RestorationTurn::OthersHeldBack());
}

}  // namespace
