#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "core/EntryContext.h"
#include "dsp/ClipCounters.h"

#include "engine/WorkerThreads.h"

using namespace velmarod;

namespace {

// While the one worker thread is busy, the tasks of the entry of the highest
// precedence are taken first, whatever order they were handed over in;
// tasks of one precedence keep their order. (The first test of this file,
// so that the process has no other worker thread yet when the file's tests
// run in one go.)
TEST(WorkerThreadsTest, TheTasksOfTheEntryOfTheHighestPrecedenceAreTakenFirst) {
  std::mutex mutex;
  std::condition_variable changed;
  bool blocking = false;
  bool release = false;
  std::vector<int> order;
  EntryContext shortFile, longFile;
  shortFile.precedence = 1000;
  longFile.precedence = 50000;
  {
    WorkerGroup group(1, false);
    ASSERT_TRUE(group.Post([&] {
      std::unique_lock<std::mutex> hold(mutex);
      blocking = true;
      changed.notify_all();
      changed.wait(hold, [&] { return release; });
    }));
    {
      std::unique_lock<std::mutex> hold(mutex);
      ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return blocking; }));
    }
    const auto post = [&](EntryContext* context, int tag) {
      const EntryContextScope use(context);
      return group.Post([&, tag] {
        std::lock_guard<std::mutex> hold(mutex);
        order.push_back(tag);
      });
    };
    ASSERT_TRUE(post(nullptr, 0));
    ASSERT_TRUE(post(&shortFile, 1));
    ASSERT_TRUE(post(&longFile, 2));
    ASSERT_TRUE(post(&shortFile, 3));
    ASSERT_TRUE(post(&longFile, 4));
    {
      std::lock_guard<std::mutex> hold(mutex);
      release = true;
    }
    changed.notify_all();
  }
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3, 0}));
}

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

// The calling thread and the threads it makes run on one processor, the one
// it runs on, until the object goes.
class OneProcessor {
 public:
  OneProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0 || sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    CPU_ZERO(&one_);
    CPU_SET(cpu, &one_);
    ok_ = sched_setaffinity(0, sizeof one_, &one_) == 0;
  }
  ~OneProcessor() {
    if (ok_) sched_setaffinity(0, sizeof before_, &before_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  bool ok() const { return ok_; }
  // Puts the calling thread on that processor too (a thread made before).
  bool Join() const { return ok_ && sched_setaffinity(0, sizeof one_, &one_) == 0; }

 private:
  cpu_set_t before_{};
  cpu_set_t one_{};
  bool ok_ = false;
};

// The calling thread runs under the real-time policy, above every thread of
// the normal policy, until the object goes: on its processor no such thread
// runs while it can run, and it takes the processor from one the moment it
// wakes. Needs the right to raise a thread's priority (false without it).
class AboveNormalThreads {
 public:
  AboveNormalThreads() {
    const sched_param lowest{.sched_priority = sched_get_priority_min(SCHED_FIFO)};
    ok_ = sched_setscheduler(0, SCHED_FIFO, &lowest) == 0;
  }
  ~AboveNormalThreads() {
    const sched_param none{};
    if (ok_) sched_setscheduler(0, SCHED_OTHER, &none);
  }
  AboveNormalThreads(const AboveNormalThreads&) = delete;
  AboveNormalThreads& operator=(const AboveNormalThreads&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A pass that wants the other priority right after a pass of the kept threads
// has ended gets threads of that priority: the threads no longer count as
// busy once their group has seen its tasks return. The group's owner looks
// at the very moment it hears of the return: it shares one processor with
// the threads and runs above them, so that the thread that tells it takes
// no further step until the next pass has found its threads. (Without the
// right to raise a thread's priority the passes run at their own pace, many
// more of them.)
TEST(WorkerThreadsTest, APassRightAfterAnotherRunsAtThePriorityItAsksFor) {
  const auto nice = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); };
  if (nice() > 10) GTEST_SKIP() << "this process runs too near idle priority to tell the two apart";
  {
    const OneProcessor processor;
    ASSERT_TRUE(processor.ok()) << std::strerror(errno);
    const AboveNormalThreads above;
    if (!above.ok()) std::cerr << "Not ordered: no right to raise a thread's priority\n";
    const int rounds = above.ok() ? 20 : 1000;
    for (int round = 0; round < rounds; ++round) {
      for (const bool idle : {false, true}) {
        std::atomic<int> seen{-100};
        std::atomic<bool> below{false};
        {
          WorkerGroup group(2, idle);
          ASSERT_TRUE(group.Post([&seen, &below, &nice, &processor] {
            seen = nice();
            // A thread made by the owner took its policy: back under it.
            const sched_param none{};
            below = processor.Join() && sched_setscheduler(0, SCHED_OTHER, &none) == 0;
          }));
        }
        ASSERT_TRUE(below.load()) << "round " << round << ": the worker thread could not join the processor";
        if (idle) {
          ASSERT_EQ(seen.load(), 19) << "round " << round;
        } else {
          ASSERT_LT(seen.load(), 19) << "round " << round;
        }
      }
    }
  }
  // The threads made on one processor under the real-time policy give way
  // to threads made as usual.
  WorkerGroup other(1, false);
}

// A thread that lowered itself to do a worker's job (a file restored beside
// others) makes worker threads a few steps below the thread that made it,
// as that thread would, not a few steps below itself again.
TEST(WorkerThreadsTest, AThreadThatLoweredItselfMakesWorkersOfItsMakersPriority) {
  const auto nice = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); };
  const int base = nice();
  if (base > 8) GTEST_SKIP() << "this process runs too near idle priority to tell the steps apart";
  int lowered = -100;
  int worker = -100;
  std::thread job([&] {
    LowerCallingThreadPriority(false);
    LowerCallingThreadPriority(false);
    lowered = nice();
    WorkerGroup group(1, false);
    ASSERT_TRUE(group.Post([&] { worker = nice(); }));
  });
  job.join();
  EXPECT_GT(lowered, base);
  EXPECT_EQ(worker, lowered);
}

// The clip counters a task adds to are those of the entry of the thread
// that handed it over: two files restored at once keep their counts apart,
// and the process-wide set (the preview's) is left alone.
TEST(WorkerThreadsTest, ATaskCountsClipsForTheEntryThatHandedItOver) {
  EntryContext first, second;
  Clips().volNorm.store(0.0);
  {
    WorkerGroup group(4, false);
    for (int i = 0; i < 8; ++i) {
      EntryContext* context = i % 2 == 0 ? &first : &second;
      const EntryContextScope use(context);
      ASSERT_TRUE(group.Post([i] {
        AddToCounter(Clips().volNorm, i % 2 == 0 ? 1.0 : 10.0);
        AddToCounter(Clips().produced, 100.0);
      }));
    }
  }
  EXPECT_EQ(first.clips.volNorm.load(), 4.0);
  EXPECT_EQ(second.clips.volNorm.load(), 40.0);
  EXPECT_EQ(first.clips.produced.load(), 400.0);
  EXPECT_EQ(Clips().volNorm.load(), 0.0);
}

}  // namespace
