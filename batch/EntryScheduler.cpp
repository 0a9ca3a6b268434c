#include "batch/EntryScheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/AudioError.h"
#include "core/EntryContext.h"
#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "engine/ChunkScheduler.h"
#include "engine/WorkerThreads.h"

namespace velmarod {

namespace {

// Bytes of memory the system can still give, or 0 when unknown.
uint64_t AvailableMemoryBytes() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %" SCNu64 " kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib * 1024;
}

// Free bytes for the user in the folder of path, or 0 when unknown.
uint64_t FreeBytesBeside(const std::string& path) {
  const std::string folder = GetFolderPart(path);
  const uint64_t free = GetDiskFreeBytes(folder.empty() ? "." : folder);
  return free == UINT64_MAX ? 0 : free;
}

}  // namespace

MachineRoom ThisMachine() { return {AvailableMemoryBytes, FreeBytesBeside}; }

size_t EntriesInFlightAllowed() {
  if (gSettings.disableParallelProcessing != 0) return 0;
  const int32_t processors = GetProcessorCount();
  if (processors <= 1) return 0;
  return static_cast<size_t>(std::max(1, processors - 1));
}

namespace {

// How long the run's thread waits for its events at a time: a Stop, the end
// of an entry's job, a weighing's answer.
constexpr auto kPumpInterval = std::chrono::milliseconds(20);

// How long a weighing given up may take to notice it before it is left to
// end on its own: a reading ends at its next look at the bytes, a walk that
// no longer looks at them only with the program.
constexpr auto kGivenUpGrace = std::chrono::milliseconds(250);

}  // namespace

// The bytes of one entry, weighed on a thread of its own. The thread shares
// only what it needs (the estimate and its answer) with the scheduler, so
// that one given up before its answer may outlive both the entry and the
// scheduler without touching anything of theirs.
class EntryScheduler::Weighing {
 public:
  explicit Weighing(ByteEstimate estimate) : shared_(std::make_shared<Shared>()) {
    try {
      thread_ = std::thread([shared = shared_, estimate = std::move(estimate)] {
        uint64_t bytes = 0;
        try {
          // After a Stop no entry starts any more: nobody waits for it.
          bytes = estimate([&shared] { return shared->givenUp.load() || GetUserAbort() != 0; });
        } catch (const std::exception&) {
          // A reading that failed (out of memory) weighs nothing known.
          bytes = 0;
        }
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->bytes = bytes;
        shared->answered.notify_all();
      });
    } catch (const std::system_error&) {
      // No thread to be had: unknown, which leaves the entry no room beside
      // others, rather than a reading on the run's thread.
      shared_->bytes = 0;
    }
  }

  ~Weighing() {
    shared_->givenUp = true;
    if (!thread_.joinable()) return;
    bool answered = false;
    {
      std::unique_lock<std::mutex> hold(shared_->mutex);
      answered = shared_->answered.wait_for(hold, kGivenUpGrace, [this] { return shared_->bytes.has_value(); });
    }
    if (answered) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  Weighing(const Weighing&) = delete;
  Weighing& operator=(const Weighing&) = delete;

  // The bytes once weighed, waiting for them at most `wait`.
  std::optional<uint64_t> Answer(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    std::unique_lock<std::mutex> hold(shared_->mutex);
    shared_->answered.wait_for(hold, wait, [this] { return shared_->bytes.has_value(); });
    return shared_->bytes;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<uint64_t> bytes;
    std::atomic<bool> givenUp{false};
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// One entry in flight: its context, and its job, the thread that does its
// work. Used only while several entries are in flight, the context holds the
// entry's own error code, lines and committed outputs; a run of one entry at
// a time works on the process-wide state, which needs no slot.
struct EntryScheduler::Slot {
  explicit Slot(std::unique_ptr<ScheduledEntry> e) : entry(std::move(e)) {}
  ~Slot() {
    if (job.joinable()) job.join();
  }
  bool JobEnded() {
    std::lock_guard<std::mutex> hold(mutex);
    return jobEnded;
  }
  EntryContext* Context() { return overlapped ? &context : nullptr; }
  // The bytes its temporary WAV and output take or will take, weighed by the
  // room check of later entries; none while they are being weighed.
  std::optional<uint64_t> OutputBytes() const {
    return weighing ? weighing->Answer() : std::optional<uint64_t>(0);
  }

  EntryContext context;  // outlives the entry: its locks and claims go inside it
  std::unique_ptr<ScheduledEntry> entry;
  bool overlapped = false;
  // When it was started, on the run clock: what the progress window counts
  // its elapsed time from.
  uint32_t fileStart = 0;
  // The thread doing its work; restored once its restoration is over (its
  // output may still be written then).
  std::thread job;
  std::atomic<bool> restored{true};
  std::mutex mutex;
  std::condition_variable ended;
  bool jobEnded = true;
  // The weighing of its bytes; none when it has no work.
  std::unique_ptr<Weighing> weighing;
};

EntryScheduler::EntryScheduler(size_t entriesAllowed, bool lowerPriority, MachineRoom machine)
    : entriesAllowed_(entriesAllowed), lowerPriority_(lowerPriority), machine_(std::move(machine)) {}

EntryScheduler::~EntryScheduler() = default;

bool EntryScheduler::RunMayGoOn() { return GetUserAbort() == 0 && !IsDiskFullNoted(); }

bool EntryScheduler::HasRoomFor(const ScheduledEntry& next, uint64_t nextBytes) const {
  if (inFlight_.size() >= entriesAllowed_) return false;
  if (machine_.availableMemory() < kLowMemoryBytes) return false;
  if (nextBytes == 0) return false;
  uint64_t pending = 0;
  for (const auto& slot : inFlight_) {
    const std::optional<uint64_t> bytes = slot->OutputBytes();
    if (!bytes) return false;
    pending += *bytes;
  }
  const uint64_t need = nextBytes + pending + nextBytes / 10;
  if (machine_.freeBytesBeside(next.Names().temporary) < need) return false;
  if (machine_.freeBytesBeside(next.Names().destination) < need) return false;
  // Entries that share a name, or stand for one recording, would rename or
  // delete files under each other: the later one waits.
  return std::none_of(inFlight_.begin(), inFlight_.end(), [&next](const auto& slot) {
    const ScheduledEntry& earlier = *slot->entry;
    return EntriesShareAName(earlier.Entry(), earlier.Names(), next.Entry(), next.Names()) ||
           earlier.Recording() == next.Recording();
  });
}

EntryScheduler::Weighing* EntryScheduler::WeighingStillToAnswer(std::optional<uint64_t>& nextBytes) {
  nextBytes = weighing_ ? weighing_->Answer() : std::optional<uint64_t>(0);
  if (!nextBytes) return weighing_.get();
  for (const auto& slot : inFlight_) {
    if (!slot->OutputBytes()) return slot->weighing.get();
  }
  return nullptr;
}

bool EntryScheduler::WaitForRoom(const ScheduledEntry& next) {
  if (weighed_ != &next) {
    // A run of one entry at a time weighs nothing: its entries never stand
    // beside each other.
    weighing_ = entriesAllowed_ != 0 ? std::make_unique<Weighing>(next.BytesEstimate()) : nullptr;
    weighed_ = &next;
  }
  bool waited = false;
  while (!inFlight_.empty()) {
    std::optional<uint64_t> nextBytes;
    if (Weighing* weighing = WeighingStillToAnswer(nextBytes)) {
      // The run goes on while the bytes are weighed: the windows stay
      // alive, Stop is heard, entries whose work has ended are finished.
      waited = true;
      if (!RunMayGoOn()) break;
      weighing->Answer(kPumpInterval);
      PumpMessages();
      FinishEnded();
      continue;
    }
    if (HasRoomFor(next, *nextBytes)) break;
    FinishFirst();
    waited = true;
  }
  if (!waited || RunMayGoOn()) return true;
  weighing_.reset();
  weighed_ = nullptr;
  return false;
}

void EntryScheduler::Start(std::unique_ptr<ScheduledEntry> next) {
  auto slot = std::make_unique<Slot>(std::move(next));
  slot->fileStart = GetRunClockMs();
  slot->overlapped = entriesAllowed_ != 0;
  // A later entry waits for its turn in the progress window.
  slot->context.quiet = shown_ != nullptr;
  if (shown_ == nullptr) SetProgressStartTick(slot->fileStart);
  std::unique_ptr<Weighing> weighing = weighed_ == slot->entry.get() ? std::move(weighing_) : nullptr;
  weighing_.reset();
  weighed_ = nullptr;
  bool work = false;
  {
    const EntryContextScope own(slot->Context());
    work = slot->entry->Start();
  }
  if (work && slot->overlapped) {
    slot->weighing = weighing ? std::move(weighing) : std::make_unique<Weighing>(slot->entry->BytesEstimate());
    // Weighed by now, unless nothing else was in flight: it then waits for
    // no other entry's turn anyway.
    slot->context.precedence = slot->OutputBytes().value_or(0);
    StartJob(*slot);
    if (shown_ == nullptr) shown_ = slot.get();
  } else if (work) {
    const EntryContextScope own(slot->Context());
    slot->entry->Work(false);
  }
  inFlight_.push_back(std::move(slot));
  FinishEndedEntries();
}

// The work on a thread of its own; on the run's thread when no thread can be
// had. It is restored at the priority of the chunk workers, beside the other
// files being restored; the output is then written at the run's own
// priority, which a thread cannot take back once it lowered its own: the
// restoration has a thread of its own.
void EntryScheduler::StartJob(Slot& slot) {
  slot.jobEnded = false;
  slot.restored = false;
  const bool lower = lowerPriority_;
  auto job = [&slot, lower] {
    const auto work = [&slot] {
      const EntryContextScope own(slot.Context());
      slot.entry->Work(true);
    };
    try {
      std::thread restoration([&work, lower] {
        LowerCallingThreadPriority(lower);
        work();
      });
      restoration.join();
    } catch (const std::system_error&) {
      work();
    }
    slot.restored = true;
    {
      const EntryContextScope own(slot.Context());
      slot.entry->WriteOutput();
    }
    std::lock_guard<std::mutex> hold(slot.mutex);
    slot.jobEnded = true;
    slot.ended.notify_all();
  };
  try {
    slot.job = std::thread(job);
  } catch (const std::system_error&) {
    job();
  }
}

// Waits for the entry's job, keeping the windows alive (Stop, and the hold
// while the user is asked whether to stop, which the jobs obey).
void EntryScheduler::WaitForJob(Slot& slot) {
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(slot.mutex);
      if (slot.ended.wait_for(hold, kPumpInterval, [&slot] { return slot.jobEnded; })) break;
    }
    PumpMessages();
    FollowRestorations();
  }
  if (slot.job.joinable()) slot.job.join();
}

void EntryScheduler::FollowRestorations() {
  Slot* next = nullptr;
  for (const auto& slot : inFlight_) {
    if (slot->restored || slot->JobEnded()) continue;
    next = slot.get();
    break;
  }
  for (const auto& slot : inFlight_) {
    if (next != nullptr) break;
    if (!slot->JobEnded()) next = slot.get();
  }
  if (next == nullptr || next == shown_) return;
  if (shown_ != nullptr) shown_->context.quiet = true;
  shown_ = next;
  ShowEntryContextProgress(next->context);
  SetProgressStartTick(next->fileStart);
}

void EntryScheduler::FinishFirst() {
  Slot& slot = *inFlight_.front();
  WaitForJob(slot);
  if (shown_ == &slot) shown_ = nullptr;
  FollowRestorations();
  // The rest of the entry moves the window only when no later entry is
  // being restored or written.
  slot.context.quiet = shown_ != nullptr;
  {
    const EntryContextScope own(slot.Context());
    slot.entry->Finish();
    slot.entry.reset();
  }
  FlushEntryContext(slot.context);
  inFlight_.pop_front();
}

void EntryScheduler::FinishEndedEntries() {
  while (!inFlight_.empty() && inFlight_.front()->JobEnded()) FinishFirst();
}

void EntryScheduler::FinishEnded() {
  FinishEndedEntries();
  FollowRestorations();
}

RunEnding EntryScheduler::Ending(bool listDone) const {
  if (GetUserAbort() != 0) return RunEnding::Stopped;
  if (IsDiskFullNoted()) return RunEnding::DiskFull;
  if (listDone && inFlight_.empty()) return RunEnding::WholeList;
  return RunEnding::None;
}

void EntryScheduler::FinishAll() {
  bool running = false;
  for (const auto& slot : inFlight_) running = running || !slot->JobEnded();
  // Decided once: a Stop confirmed while the entries are being finished
  // must not give the button back a state it was never asked for (it
  // would stay disabled for the rest of the session).
  const bool closing = running && GetUserAbort() != 0;
  int notice = 0;
  bool buttonWasEnabled = false;
  if (closing) {
    buttonWasEnabled = IsStartStopButtonEnabled();
    EnableStartStopButton(false);
    notice =
        OpenModelessNotice(nullptr, Translate("Stop Activated"), "\n" + Translate("Closing threads, please wait..."));
  }
  while (!inFlight_.empty()) FinishFirst();
  if (notice != 0) CloseModelessNotice(notice);
  if (closing) EnableStartStopButton(buttonWasEnabled);
}

}  // namespace velmarod
