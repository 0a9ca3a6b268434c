#pragma once
// The state that belongs to one list entry while the batch run has several
// entries in flight (one being restored, the outputs of earlier ones being
// written): its audio error code and text, the lines it writes to the
// session log and the final report (held back and added to the real ones
// when the entry finishes, in list order, so that both read as if the
// entries had run one after another), and what it has committed or may
// replace under its destination's name.
//
// A thread-local pointer selects the context of the calling thread; a
// thread without one uses the foreground context (the entry being restored,
// whose decoders and chunk workers then need no pointer of their own), and
// with neither, everything goes to the process-wide state
// (the preview, the windows, tests).
//
//   EntryContext ctx;
//   { EntryContextScope use(&ctx); ... LogLine(...) ... }   // held in ctx
//   FlushEntryContext(ctx);                                  // now in the log
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/ClipCounterSet.h"

namespace velmarod {

class CommitWatcher;

struct EntryContext {
  std::atomic<int> errorCode{0};
  // Guards every text and list below.
  std::mutex lock;
  std::string errorText;  // the first error's message since the code was cleared
  std::string log;        // session-log text held until the entry finishes
  std::string report;     // final-report text held until the entry finishes
  // The file-name parts of the files its report lines named, as their
  // writers said when they wrote them.
  std::vector<std::string> reportNamed;
  // The first line its decoders wrote to the report since its decoding
  // began, kept as the reason the decoding failed (codec/DecodeReport).
  std::string firstDecodeLine;
  bool decodeLineWritten = false;
  // A write of its work failed for lack of room (ENOSPC, EDQUOT), and the
  // file that write was for when the writer said so (core/AudioError.h).
  std::atomic<bool> diskFull{false};
  std::string diskFullFile;
  // A write of a temporary file a decoder made failed for another reason
  // (a disk turned read-only, an input/output error): the system's error
  // number of the first one and that file (core/AudioError.h).
  int temporaryWriteErrno = 0;
  std::string temporaryWriteFile;
  // An entry that the progress window does not follow: its output is
  // written beside the restoration of later entries, or it is restored
  // beside an earlier entry that the window shows.
  std::atomic<bool> quiet{false};
  // What the progress window shows of this entry, kept also while it is
  // quiet, so that it can be shown when its turn comes: its file line,
  // percent (-1: none) and status line. Guarded by lock.
  std::string fileLine;
  int percent = -1;
  std::string status;
  // The worker threads take the chunks of the entry of the highest
  // precedence first: the longest file, whose output takes the longest to
  // write once it is restored.
  std::atomic<uint64_t> precedence{0};
  // The counters of produced and clamped samples of its restoration.
  ClipCounterSet clips;
  // The outputs this entry committed, the free names it had to take, and
  // the one file its destination's name may lose.
  struct Identity {
    dev_t dev;
    ino_t ino;
  };
  std::vector<Identity> committed;
  std::map<std::string, std::string> diverted;
  bool replaceable = false;
  Identity replaceableId{};
  // Told of each output it commits (core/PartialFile.h), or null.
  CommitWatcher* commitWatcher = nullptr;
};

// The context of the calling thread, else the foreground one (unless the
// thread is under NoForegroundEntryContext), else null.
EntryContext* CurrentEntryContext();
// The calling thread's own pointer only (what a thread it starts inherits).
EntryContext* ThreadEntryContext();

// Sets the calling thread's context for a scope (null: none of its own).
class EntryContextScope {
 public:
  explicit EntryContextScope(EntryContext* context);
  ~EntryContextScope();
  EntryContextScope(const EntryContextScope&) = delete;
  EntryContextScope& operator=(const EntryContextScope&) = delete;

 private:
  EntryContext* previous_;
};

// Sets the foreground context for a scope: the entry being restored.
class ForegroundEntryContext {
 public:
  explicit ForegroundEntryContext(EntryContext* context);
  ~ForegroundEntryContext();
  ForegroundEntryContext(const ForegroundEntryContext&) = delete;
  ForegroundEntryContext& operator=(const ForegroundEntryContext&) = delete;

 private:
  EntryContext* previous_;
};

// Sets for a scope that the calling thread works only for the entry it
// names itself (EntryContextScope), and never stands in for the foreground
// entry: the thread that starts and finishes the entries of a run. What it
// does between two entries (clearing the error code for the next one) must
// not reach the entry being decoded meanwhile on another thread.
class NoForegroundEntryContext {
 public:
  NoForegroundEntryContext();
  ~NoForegroundEntryContext();
  NoForegroundEntryContext(const NoForegroundEntryContext&) = delete;
  NoForegroundEntryContext& operator=(const NoForegroundEntryContext&) = delete;

 private:
  bool previous_;
};

// Shows the entry's file line, percent and status in the progress window
// and lets it move the window from now on.
void ShowEntryContextProgress(EntryContext& context);

// Adds the held log and report text to the real session log and final
// report, and empties them.
void FlushEntryContext(EntryContext& context);

}  // namespace velmarod
