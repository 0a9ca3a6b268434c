// The scheduler of a run's entries over entries that do nothing but wait
// for the test: when one more entry has room beside those in flight (their
// number, their names and recordings, the machine's memory and the room in
// the folders of its files), and that entries finish in list order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/EntryScheduler.h"
#include "core/AudioError.h"
#include "core/RunFlags.h"

using namespace velmarod;

namespace {

// Holds an entry's work until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return open_; });
    passed_ = true;
    changed_.notify_all();
  }
  void WaitUntilPassed() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return passed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool passed_ = false;
};

// Temporary WAVs go to /tmp-disk, destinations to /out-disk.
class FakeEntry : public ScheduledEntry {
 public:
  FakeEntry(const std::string& name, const std::string& recording, uint64_t bytes, Gate& gate,
            std::vector<std::string>& finished)
      : name_(name), recording_(recording), bytes_(bytes), gate_(gate), finished_(finished) {
    names_.source = name;
    names_.destination = "/out-disk/" + name + "_NEW.wav";
    names_.temporary = "/tmp-disk/" + name + "_TMP.WAV";
  }
  const std::string& Entry() const override { return name_; }
  const EntryNames& Names() const override { return names_; }
  const std::string& Recording() const override { return recording_; }
  ByteEstimate BytesEstimate() const override {
    if (estimate_) return estimate_;
    return [bytes = bytes_](const std::function<bool()>&) { return bytes; };
  }
  // The weighing of its bytes, in place of one that answers bytes at once.
  void WeighBy(ByteEstimate estimate) { estimate_ = std::move(estimate); }
  bool Start() override { return true; }
  void Work(bool) override { gate_.Pass(); }
  void WriteOutput() override {}
  void Finish() override { finished_.push_back(name_); }

 private:
  std::string name_, recording_;
  uint64_t bytes_;
  ByteEstimate estimate_;
  EntryNames names_;
  Gate& gate_;
  std::vector<std::string>& finished_;
};

// A machine whose memory and free room the test sets.
struct Machine {
  uint64_t memory = uint64_t{8} << 30;
  uint64_t freeTemporary = uint64_t{1} << 40;
  uint64_t freeDestination = uint64_t{1} << 40;
  MachineRoom Room() {
    return {
        [this] { return memory; },
        [this](const std::string& path) { return path.rfind("/tmp-disk/", 0) == 0 ? freeTemporary : freeDestination; }};
  }
};

class EntrySchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserAbort(0);
    ClearDiskFullNote();
  }
  void TearDown() override {
    SetUserAbort(0);
    ClearDiskFullNote();
  }
  std::unique_ptr<FakeEntry> Make(const std::string& name, const std::string& recording, uint64_t bytes, Gate& gate) {
    return std::make_unique<FakeEntry>(name, recording, bytes, gate, finished);
  }
  // Returns once the entries in flight are weighed (each on a thread of its
  // own): the wait for room of an entry that has room waits for their
  // weights and finishes none of them.
  void WaitUntilWeighed(EntryScheduler& scheduler) {
    Gate unused;
    const size_t before = finished.size();
    ASSERT_TRUE(scheduler.WaitForRoom(*Make("weighs", "r-weighs", 1, unused)));
    ASSERT_EQ(finished.size(), before);
  }
  std::vector<std::string> finished;
};

TEST_F(EntrySchedulerTest, AnEntryHasRoomOnlyWhenEveryRuleAllowsIt) {
  struct Row {
    const char* name;
    const char* entry;
    const char* recording;
    uint64_t bytes;
    uint64_t memory, freeTemporary, freeDestination;
    bool room;
  };
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  // One entry of 1000 bytes is in flight: another of 1000 bytes needs both
  // its folders to hold 1000 + 1000 + a tenth of its own 1000, 2100 bytes.
  const Row rows[] = {
      {"room for it", "b", "rb", 1000, 400 * kMiB, 2100, 2100, true},
      {"one byte short beside the temporary WAV", "b", "rb", 1000, 400 * kMiB, 2099, 2100, false},
      {"one byte short beside the destination", "b", "rb", 1000, 400 * kMiB, 2100, 2099, false},
      {"memory one byte short", "b", "rb", 1000, 400 * kMiB - 1, 2100, 2100, false},
      {"memory unknown", "b", "rb", 1000, 0, 2100, 2100, false},
      {"its size unknown", "b", "rb", 0, 400 * kMiB, 2100, 2100, false},
      {"the same recording under another name", "b", "ra", 1000, 400 * kMiB, 2100, 2100, false},
      {"a name of the entry in flight in other letter case", "A", "rb", 1000, 400 * kMiB, 2100, 2100, false},
  };
  Machine machine;
  EntryScheduler scheduler(3, false, machine.Room());
  Gate first, unused;
  scheduler.Start(Make("a", "ra", 1000, first));
  WaitUntilWeighed(scheduler);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    machine.memory = row.memory;
    machine.freeTemporary = row.freeTemporary;
    machine.freeDestination = row.freeDestination;
    EXPECT_EQ(scheduler.HasRoomFor(*Make(row.entry, row.recording, row.bytes, unused), row.bytes), row.room);
  }
  first.Open();
  scheduler.FinishAll();
  EXPECT_EQ(finished, std::vector<std::string>{"a"});
}

TEST_F(EntrySchedulerTest, NoMoreEntriesThanAllowedAreInFlight) {
  Machine machine;
  EntryScheduler scheduler(2, false, machine.Room());
  Gate a, b, c;
  scheduler.Start(Make("a", "ra", 1000, a));
  WaitUntilWeighed(scheduler);
  EXPECT_TRUE(scheduler.HasRoomFor(*Make("b", "rb", 1000, b), 1000));
  scheduler.Start(Make("b", "rb", 1000, b));
  EXPECT_FALSE(scheduler.HasRoomFor(*Make("c", "rc", 1000, c), 1000));
  // Waiting for room finishes the earliest entry, and then there is room.
  a.Open();
  EXPECT_TRUE(scheduler.WaitForRoom(*Make("c", "rc", 1000, c)));
  EXPECT_EQ(finished, std::vector<std::string>{"a"});
  b.Open();
  scheduler.FinishAll();
  EXPECT_EQ(finished, (std::vector<std::string>{"a", "b"}));
}

TEST_F(EntrySchedulerTest, EntriesFinishInListOrderWhateverOrderTheirWorkEndsIn) {
  Machine machine;
  EntryScheduler scheduler(3, false, machine.Room());
  Gate a, b;
  scheduler.Start(Make("a", "ra", 1000, a));
  scheduler.Start(Make("b", "rb", 1000, b));
  b.Open();
  b.WaitUntilPassed();
  scheduler.FinishEnded();
  EXPECT_TRUE(finished.empty());
  EXPECT_FALSE(scheduler.Empty());
  a.Open();
  scheduler.FinishAll();
  EXPECT_EQ(finished, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(scheduler.Empty());
}

// A stop while an entry waits for room leaves it unstarted; with nothing in
// flight an entry is started whatever happened (it finds out for itself).
TEST_F(EntrySchedulerTest, AStopWhileAnEntryWaitsLeavesItUnstarted) {
  Machine machine;
  EntryScheduler scheduler(1, false, machine.Room());
  Gate a, b;
  scheduler.Start(Make("a", "ra", 1000, a));
  SetUserAbort(1);
  EXPECT_FALSE(scheduler.MayStartAnother());
  a.Open();
  EXPECT_FALSE(scheduler.WaitForRoom(*Make("b", "rb", 1000, b)));
  scheduler.FinishAll();
  EXPECT_EQ(finished, std::vector<std::string>{"a"});
  EXPECT_TRUE(scheduler.MayStartAnother());
  EXPECT_TRUE(scheduler.WaitForRoom(*Make("b", "rb", 1000, b)));
  EXPECT_EQ(scheduler.Ending(false), RunEnding::Stopped);
  SetUserAbort(0);
  NoteDiskFull();
  EXPECT_EQ(scheduler.Ending(false), RunEnding::DiskFull);
  ClearDiskFullNote();
  EXPECT_EQ(scheduler.Ending(false), RunEnding::None);
  EXPECT_EQ(scheduler.Ending(true), RunEnding::WholeList);
}

// The weighing of an entry's bytes that the test holds: it answers once
// opened, or ends when the scheduler gives it up. What its thread touches is
// shared with it, as the scheduler asks of every weighing.
class HeldWeighing {
 public:
  explicit HeldWeighing(uint64_t bytes) : state_(std::make_shared<State>()) { state_->bytes = bytes; }
  ByteEstimate Estimate() const {
    return [state = state_](const std::function<bool()>& stopRequested) -> uint64_t {
      state->begun = true;
      while (!state->open) {
        if (stopRequested()) {
          state->givenUp = true;
          return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return state->bytes;
    };
  }
  void Open() { state_->open = true; }
  bool Begun() const { return state_->begun; }
  // Whether it was given up, waiting for it a generous while.
  bool GivenUp() const {
    for (int i = 0; i < 30000 && !state_->givenUp; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return state_->givenUp;
  }
  bool GivenUpNow() const { return state_->givenUp; }

 private:
  struct State {
    uint64_t bytes = 0;
    std::atomic<bool> begun{false}, open{false}, givenUp{false};
  };
  std::shared_ptr<State> state_;
};

// An entry whose work raises the Stop once the weighing of the next entry
// has begun, as a user who presses Stop meanwhile.
class StopsOnceWeighed : public FakeEntry {
 public:
  StopsOnceWeighed(const HeldWeighing& next, Gate& gate, std::vector<std::string>& finished)
      : FakeEntry("a", "ra", 1000, gate, finished), next_(next) {}
  void Work(bool) override {
    while (!next_.Begun()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SetUserAbort(1);
  }

 private:
  const HeldWeighing& next_;
};

// While the next entry is weighed, the run's thread goes on: the entries in
// flight finish as their work ends, and a Stop leaves the next entry
// unstarted and its weighing given up.
TEST_F(EntrySchedulerTest, AStopWhileTheNextEntryIsWeighedLeavesItUnstarted) {
  Machine machine;
  EntryScheduler scheduler(3, false, machine.Room());
  Gate unused;
  HeldWeighing weighing(1000);
  auto next = Make("b", "rb", 1000, unused);
  next->WeighBy(weighing.Estimate());
  scheduler.Start(std::make_unique<StopsOnceWeighed>(weighing, unused, finished));
  EXPECT_FALSE(scheduler.WaitForRoom(*next));
  EXPECT_TRUE(weighing.GivenUp());
  scheduler.FinishAll();
  EXPECT_EQ(finished, std::vector<std::string>{"a"});
}

// An entry with nothing in flight beside it starts at once, weighed or not;
// the next one has room beside it only once it is weighed, and then without
// waiting for it to end.
TEST_F(EntrySchedulerTest, AnEntryAloneStartsUnweighedAndTheNextWaitsForItsWeight) {
  Machine machine;
  EntryScheduler scheduler(3, false, machine.Room());
  Gate a, b;
  HeldWeighing weighing(1000);
  auto first = Make("a", "ra", 1000, a);
  first->WeighBy(weighing.Estimate());
  EXPECT_TRUE(scheduler.WaitForRoom(*first));
  scheduler.Start(std::move(first));
  auto second = Make("b", "rb", 1000, b);
  EXPECT_FALSE(scheduler.HasRoomFor(*second, 1000));
  weighing.Open();
  EXPECT_TRUE(scheduler.WaitForRoom(*second));
  EXPECT_TRUE(finished.empty()) << "the entry in flight was finished instead of weighed";
  scheduler.Start(std::move(second));
  a.Open();
  b.Open();
  scheduler.FinishAll();
  EXPECT_EQ(finished, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(weighing.GivenUpNow());
}

// A run of one entry at a time works on the run's own thread: the entry is
// worked and finished before Start returns.
TEST_F(EntrySchedulerTest, OneEntryAtATimeIsWorkedAndFinishedAtOnce) {
  Machine machine;
  EntryScheduler scheduler(0, false, machine.Room());
  Gate a;
  a.Open();
  scheduler.Start(Make("a", "ra", 1000, a));
  EXPECT_EQ(finished, std::vector<std::string>{"a"});
  EXPECT_TRUE(scheduler.Empty());
}

}  // namespace
