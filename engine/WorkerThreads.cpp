#include "engine/WorkerThreads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/EntryContext.h"

namespace velmarod {
namespace {

// Niceness of the worker threads: idle with "Lower Priority When
// Processing", else a few steps below the thread that makes them.
constexpr int kIdleNice = 19;
constexpr int kBelowNormalSteps = 5;

// The niceness a thread had before it lowered itself (LowerCallingThreadPriority),
// or kNoBaseNice.
constexpr int kNoBaseNice = -1000;
thread_local int tBaseNice = kNoBaseNice;

int CurrentNice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return (nice == -1 && errno != 0) ? 0 : nice;
}

// The niceness the calling thread works from: a thread that lowered itself
// to do the work of worker threads (a file restored beside others) makes
// worker threads of the priority the thread that made it would make, not
// lower ones.
int CallingThreadNice() { return tBaseNice != kNoBaseNice ? tBaseNice : CurrentNice(); }

// The worker threads and the tasks waiting for them. Threads of an older
// generation (another priority) finish the tasks already queued and end.
struct Workers {
  std::mutex mutex;
  std::condition_variable wake;
  // Each task with what tells its group that it returned, which runs only
  // once the task no longer counts as busy: a group that has seen all its
  // tasks return finds the threads idle, and a pass that wants another
  // priority then has its threads made anew at once.
  // Taken by precedence (the entry the task works for), then in the order
  // handed over.
  struct Queued {
    std::function<void()> task;
    std::function<void()> returned;
    uint64_t precedence;
  };
  std::deque<Queued> queue;
  std::vector<std::thread> threads;  // those of the current generation
  int32_t busy = 0;                  // tasks running now
  uint64_t generation = 0;
  bool idlePriority = false;
  int makerNice = 0;  // niceness of the thread that made the current ones
};

Workers& TheWorkers() {
  // Never destroyed: the threads wait on it until the program ends.
  static Workers* workers = new Workers;
  return *workers;
}

void WorkerLoop(Workers& w, uint64_t generation, bool idle, int makerNice) {
  // Lowered from the maker's niceness, whatever this thread inherited.
  tBaseNice = makerNice;
  LowerCallingThreadPriority(idle);
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.wake.wait(lock, [&] { return !w.queue.empty() || w.generation != generation; });
    if (w.queue.empty()) return;  // replaced by threads of another priority
    auto next = w.queue.begin();
    for (auto it = w.queue.begin(); it != w.queue.end(); ++it) {
      if (it->precedence > next->precedence) next = it;
    }
    std::function<void()> task = std::move(next->task);
    std::function<void()> returned = std::move(next->returned);
    w.queue.erase(next);
    ++w.busy;
    lock.unlock();
    task();
    task = nullptr;  // what the task holds goes before the next one is taken
    lock.lock();
    --w.busy;
    lock.unlock();
    returned();
    returned = nullptr;
    lock.lock();
  }
}

// At least `count` threads of the wanted priority, made by a thread of the
// calling thread's niceness; threads of another priority are replaced while
// none of them has work.
void EnsureWorkers(int32_t count, bool idle) {
  Workers& w = TheWorkers();
  const int nice = CallingThreadNice();
  std::vector<std::thread> retired;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    const bool otherPriority = w.idlePriority != idle || w.makerNice != nice;
    if (!w.threads.empty() && otherPriority && w.busy == 0 && w.queue.empty()) {
      ++w.generation;
      retired.swap(w.threads);
    }
    if (w.threads.empty()) {
      w.idlePriority = idle;
      w.makerNice = nice;
    }
    while (static_cast<int32_t>(w.threads.size()) < count) {
      try {
        w.threads.emplace_back(WorkerLoop, std::ref(w), w.generation, w.idlePriority, w.makerNice);
      } catch (const std::system_error&) {
        break;  // the threads made so far do the work
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }
  if (!retired.empty()) {
    w.wake.notify_all();
    for (std::thread& t : retired) t.join();
  }
}

}  // namespace

void LowerCallingThreadPriority(bool idle) {
  // Relative to what the thread inherited, so that a program already
  // started with a high nice value never has its workers raised above
  // itself.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  if (tBaseNice == kNoBaseNice) tBaseNice = current;
  const int wanted = idle ? kIdleNice : std::min(kIdleNice, tBaseNice + kBelowNormalSteps);
  if (wanted > current) (void)setpriority(PRIO_PROCESS, tid, wanted);
}

struct WorkerGroup::State {
  std::mutex mutex;
  std::condition_variable ended;
  int32_t posted = 0;
  int32_t returned = 0;
};

WorkerGroup::WorkerGroup(int32_t threads, bool idlePriority) : state_(std::make_shared<State>()) {
  EnsureWorkers(threads, idlePriority);
}

WorkerGroup::~WorkerGroup() { WaitAll(); }

bool WorkerGroup::Post(std::function<void()> task) {
  Workers& w = TheWorkers();
  // A task works for the entry of the thread that posted it: its errors,
  // log lines and outputs are that entry's.
  uint64_t precedence = 0;
  if (EntryContext* context = ThreadEntryContext()) {
    precedence = context->precedence;
    task = [context, inner = std::move(task)] {
      EntryContextScope use(context);
      inner();
    };
  }
  {
    // Counted before it can run, so that its return never overtakes it.
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->posted;
  }
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.threads.empty()) {
      try {
        // The task's hold on the group's record lasts until it has said that
        // it returned, however soon the group's owner stops waiting.
        w.queue.push_back({std::move(task),
                           [state = state_] {
                             std::lock_guard<std::mutex> done(state->mutex);
                             ++state->returned;
                             state->ended.notify_all();
                           },
                           precedence});
        queued = true;
      } catch (const std::bad_alloc&) {
        queued = false;
      }
    }
  }
  if (!queued) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    --state_->posted;
    return false;
  }
  w.wake.notify_one();
  return true;
}

int32_t WorkerGroup::WaitPast(int32_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->ended.wait_for(lock, timeout, [&] { return state_->returned != seen; });
  return state_->returned;
}

void WorkerGroup::WaitAll() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->returned >= state_->posted; });
}

}  // namespace velmarod
