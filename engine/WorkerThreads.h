#pragma once
// The chunk engine's worker threads. They are made the first time a pass
// runs on several threads and kept for the rest of the program, so that
// every pass of every file hands its chunks and junction windows to threads
// that exist already. A thread made for each chunk cost a stack mapped,
// faulted in and handed back again for every chunk, and started its
// per-thread work arrays (the transforms' and band filters' buffers) empty
// every time.
//
// The threads run below the priority of the thread that made them: at idle
// priority with "Lower Priority When Processing", else a few steps lower. A
// pass that wants the other priority, or that starts from a thread of
// another priority, has the threads made anew once none of them is busy.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmarod {

// The tasks that one pass hands to the worker threads. Each task runs on one
// of them, those of the entry with the highest precedence (EntryContext)
// first, else in the order handed over; the group's owner learns of ended tasks
// through WaitPast and waits for all of them at the latest in the
// destructor, so that nothing a task uses goes away while it runs.
class WorkerGroup {
 public:
  // Makes sure that at least `threads` worker threads of the wanted priority
  // exist (as many as the system allows).
  WorkerGroup(int32_t threads, bool idlePriority);
  // Waits until every task handed over has returned.
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Hands a task to the worker threads; false, and the task never runs, when
  // no worker thread exists or memory runs out.
  bool Post(std::function<void()> task);

  // Waits until the number of the group's tasks that have returned differs
  // from `seen`, or `timeout` has passed; returns that number.
  int32_t WaitPast(int32_t seen, std::chrono::milliseconds timeout);

  // Waits until every task handed over has returned.
  void WaitAll();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Lowers the calling thread's priority below what it had: to idle, else a
// few steps (from what it had before it was first lowered, so twice lowers
// no further). Failing to lower it is no error.
void LowerCallingThreadPriority(bool idle);

}  // namespace velmarod
