#pragma once
// The scheduler of a batch run's entries: it starts them one after another
// on the run's thread, lets their work run on threads of their own while
// later entries start, waits for room before each start, and finishes them
// on the run's thread in list order. It knows nothing of what an entry does:
// it only calls the four steps of ScheduledEntry, each inside the entry's
// own context (its error code, its held log and report lines), and it never
// reads what an entry found.
//
// Room for one more entry: fewer entries in flight than allowed, no entry in
// flight that shares a name or the recording with it, enough free memory,
// and room in the folders of its temporary WAV and destination for what it
// and the entries in flight still have to write.
//
// The progress window follows one entry at a time: the earliest one still
// being restored, else the earliest one whose output is being written; the
// others are quiet until their turn comes.
//
// A stop or a full disk ends the run: no entry is started any more, and the
// entries in flight are finished.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "batch/EntryNames.h"

namespace velmarod {

// How the bytes an entry's temporary WAV and output will take are found: a
// reading of its source, which may take long (a long recording walked frame
// by frame, or a file whose bytes mislead its reader). It holds copies of
// what it needs and never the entry: the run may end before it answers.
// stopRequested says yes once nobody waits for the answer any more; the
// reading then ends at its next look at the bytes. 0 when unknown.
using ByteEstimate = std::function<uint64_t(const std::function<bool()>& stopRequested)>;

// One list entry as the scheduler sees it.
class ScheduledEntry {
 public:
  virtual ~ScheduledEntry() = default;

  // What the room rules weigh: its names, the recording it stands for, and
  // the bytes its temporary WAV and output will take (0 when unknown, which
  // leaves no room beside other entries). The bytes are weighed once, before
  // its start, on a thread of their own: never on the run's thread, which
  // meanwhile keeps the windows alive, finishes the entries whose work has
  // ended and hears Stop.
  virtual const std::string& Entry() const = 0;
  virtual const EntryNames& Names() const = 0;
  virtual const std::string& Recording() const = 0;
  virtual ByteEstimate BytesEstimate() const = 0;

  // On the run's thread: what comes before its work (checks, claims). False
  // when it has no work to do and only its finish is left.
  virtual bool Start() = 0;
  // Its work. outputLater: its output is left for WriteOutput, which the
  // scheduler then calls on the same thread at the run's own priority.
  virtual void Work(bool outputLater) = 0;
  virtual void WriteOutput() = 0;
  // On the run's thread, in list order, once its work has ended.
  virtual void Finish() = 0;
};

// What the machine has to give, asked by the room rules (a seam for tests).
struct MachineRoom {
  std::function<uint64_t()> availableMemory;                         // bytes; 0 when unknown
  std::function<uint64_t(const std::string& path)> freeBytesBeside;  // in path's folder; 0 when unknown
};
MachineRoom ThisMachine();

// Entries allowed in flight beside each other by the settings and the
// processors: 0 when the run works on one file at a time, on its own thread.
size_t EntriesInFlightAllowed();

// What ends a run: a stop, a full disk, or its whole list finished.
enum class RunEnding { None, Stopped, DiskFull, WholeList };

// Bytes of memory below which no entry is started beside others.
inline constexpr uint64_t kLowMemoryBytes = uint64_t{400} << 20;

class EntryScheduler {
 public:
  // entriesAllowed: 0 works on one entry at a time on the run's thread.
  // lowerPriority: the work runs at the priority of the chunk workers.
  EntryScheduler(size_t entriesAllowed, bool lowerPriority, MachineRoom machine = ThisMachine());
  ~EntryScheduler();
  EntryScheduler(const EntryScheduler&) = delete;
  EntryScheduler& operator=(const EntryScheduler&) = delete;

  // Neither stopped nor out of disk room.
  static bool RunMayGoOn();
  // Another entry may be started: the run may go on, or nothing is in
  // flight (a run of one entry at a time takes its next entry whatever
  // happened; the entry finds out for itself).
  bool MayStartAnother() const { return RunMayGoOn() || inFlight_.empty(); }
  bool Empty() const { return inFlight_.empty(); }

  // Finishes, in list order, the entries whose work has ended, and lets the
  // progress window follow the entry whose turn it is.
  void FinishEnded();
  // Finishes the earliest entries until next has room beside the rest, its
  // bytes and those of the entries in flight weighed. False when, while it
  // waited, the run was stopped or its disk found full: next is then not to
  // be started. With nothing in flight next has room at once, weighed or not.
  bool WaitForRoom(const ScheduledEntry& next);
  // Whether an entry with next's names and recording, of nextBytes, has room
  // beside the entries in flight now (none while one of them is being
  // weighed: it may need any room).
  bool HasRoomFor(const ScheduledEntry& next, uint64_t nextBytes) const;
  // Starts next, the entry WaitForRoom waited for (or one it never saw,
  // weighed from now on): from now on it is in flight.
  void Start(std::unique_ptr<ScheduledEntry> next);
  // What ends the run now; listDone: no entry is left in the list.
  RunEnding Ending(bool listDone) const;
  // Finishes every entry in flight. After a stop, the user is told that the
  // threads are closing, and the Start/Stop button waits meanwhile.
  void FinishAll();

 private:
  struct Slot;
  class Weighing;
  void StartJob(Slot& slot);
  void WaitForJob(Slot& slot);
  void FinishFirst();
  void FinishEndedEntries();
  void FollowRestorations();
  // A weighing whose answer the room check of next still needs (next's own,
  // or that of an entry in flight), or null; nextBytes: next's, once weighed.
  Weighing* WeighingStillToAnswer(std::optional<uint64_t>& nextBytes);

  const size_t entriesAllowed_;
  const bool lowerPriority_;
  const MachineRoom machine_;
  // The entries started and not yet finished, in list order.
  std::deque<std::unique_ptr<Slot>> inFlight_;
  // The entry the progress window follows, or null.
  Slot* shown_ = nullptr;
  // The weighing of the entry WaitForRoom was last asked for, until it is
  // started or given up.
  std::unique_ptr<Weighing> weighing_;
  const ScheduledEntry* weighed_ = nullptr;
};

}  // namespace velmarod
