#pragma once
// Files of a run that must not outlive the process when it is ended at once
// (a second Ctrl-C or terminate signal): the temporary WAV, a second
// temporary WAV, a partial destination. Each is registered while it exists;
// RemoveRegisteredFilesNow deletes them with calls that are safe inside a
// signal handler.
//
//   RemoveOnAbruptEnd guard(temporary);   // registered until guard goes
//   ... make and use the file ...
#include <string>

namespace velmarod {

class RemoveOnAbruptEnd {
 public:
  RemoveOnAbruptEnd() = default;
  explicit RemoveOnAbruptEnd(const std::string& path) { Register(path); }
  ~RemoveOnAbruptEnd() { Forget(); }
  RemoveOnAbruptEnd(const RemoveOnAbruptEnd&) = delete;
  RemoveOnAbruptEnd& operator=(const RemoveOnAbruptEnd&) = delete;

  // Registers path (dropping whatever was registered before). A name longer
  // than the registry holds, or a full registry, registers nothing.
  void Register(const std::string& path);
  // The file is no longer this run's to delete (renamed, deleted, handed on).
  void Forget();

 private:
  int slot_ = -1;
};

// The same for files whose owner keeps only their name (partial files):
// registered by name, forgotten by name.
void RegisterForAbruptEnd(const std::string& path);
void ForgetForAbruptEnd(const std::string& path);

// A process group that must not outlive the process either: the external
// output command, which runs in a group of its own and would go on writing
// its output after the run is gone. One for each output being written; 0
// registers nothing.
void RegisterProcessGroupForAbruptEnd(int group);
void ForgetProcessGroupForAbruptEnd(int group);

// A file the run renamed that must get its name back if the process is ended
// at once: the listed recording under its old-suffix name while its entry
// is processed (one for each entry in flight), until the record of its
// committed destination names it there, known by its name now. The
// name back is taken only while no file has it (a finished destination of
// that name keeps it). A name longer than the registry holds registers
// nothing.
void RegisterRenameBackForAbruptEnd(const std::string& now, const std::string& back);
void ForgetRenameBackForAbruptEnd(const std::string& now);

// A file to be made (empty) if the process is ended at once: the mark that
// tells the next start of the program that its session ended as the user
// asked, not by a crash. One at a time; "" forgets it.
void MakeFileOnAbruptEnd(const std::string& path);

// Kills the registered process groups, makes the file MakeFileOnAbruptEnd
// names, deletes every registered file, then gives the registered renamed
// files their names back. Only async-signal-safe
// calls: meant for a signal handler that ends the process right after it.
void RemoveRegisteredFilesNow();

// Starting a process group: between the start and its registration the
// group is not known, and an abrupt end then would leave it running. Begin
// before the start; End registers the group and carries out an abrupt end
// that came meanwhile (which then does not return).
void BeginProcessGroupStart();
void EndProcessGroupStart(int group);

// Making a file that is registered only once it has its name (a partial
// destination, whose name is drawn as it is made): an abrupt end in between
// would leave it, and one carried out while it is made would let the
// making thread write it under a name that nothing deletes. Begin before
// the file is made: when the process is already ending, the file is never
// made (Begin does not return). End once it is registered (or was not
// made): it carries out an abrupt end that came meanwhile.
void BeginRegisteredFileMaking();
void EndRegisteredFileMaking();

// Ends the process at once by the signal's default effect, after
// RemoveRegisteredFilesNow; while a process group is being started (or a
// registered file made) it only notes the signal, and EndProcessGroupStart
// (EndRegisteredFileMaking) ends the process instead.
// Async-signal-safe: meant for a signal handler, returning when deferred.
void EndAbruptlyBySignal(int signal);

// How many files are registered now (for tests).
int RegisteredFileCount();

}  // namespace velmarod
