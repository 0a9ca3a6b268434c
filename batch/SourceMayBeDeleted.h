#pragma once
// What decides whether "Delete After Processing" may delete a source: which
// file a name stands for, whether the source was whole, whether it is still
// the very file that was decoded, and whether the destination read back
// holds the audio written. Each check answers with the reason to keep the
// source, or nothing when it may go; the run does the deleting.
#include <sys/types.h>
#include <time.h>

#include <string>

#include "batch/DestinationReadBack.h"

namespace velmarod {

// Which file a name stands for at one moment, so that the run deletes only
// files it made itself and never mistakes one name for another.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

FileIdentity IdentityOf(const std::string& path);

// Both exist and are one file.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Two names of the same file, or the same name.
bool NamesSameFile(const std::string& a, const std::string& b);

// A source cut short (a crash or a full disk while it was recorded) is
// restored as far as it goes, but never passed off as complete: the log
// says so when it is found, the report beside the file's success line.
// A header that announces less than the file holds (a recorder that stopped
// badly) is met in the same way: what the header announces is restored, the
// rest is said to be there, and the source stays.
struct SourceShortfall {
  bool endsEarly = false;
  bool holdsMore = false;
  std::string present, announced, share;
};

// Measures a WAV source (anything else has no shortfall) and logs what it
// finds.
SourceShortfall MeasureSourceShortfall(const std::string& source);

// What a source file was when it was opened for decoding: the file itself
// (device and inode), its size and its modification time.
struct SourceSnapshot {
  bool taken = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec modified {};
};

SourceSnapshot SnapshotOf(int fd);

// Why the name of a source no longer leads to the very file that was
// decoded, unchanged since; "" when it does.
std::string SourceChangeSinceDecoding(const std::string& source, const SourceSnapshot& decoded);

// Writes the folder of the destination to the disk, so that the new name
// survives a power cut before the source may go. Returns why that could not
// be done (the system's reason, logged here), or "".
std::string DestinationFolderSyncFault(const std::string& destination);

// Why a source restored with success is kept instead of deleted; an empty
// reason when it may be deleted. reported: the reason is a problem of the
// run, said in the report too (otherwise only in the log).
// folderSyncFault: what DestinationFolderSyncFault said of the destination.
struct SourceKept {
  std::string reason;
  bool reported = false;
  bool earlierProblem = false;  // kept only because an earlier file of the run had a problem
};
SourceKept ReasonToKeepSource(const std::string& source, const SourceShortfall& shortfall, bool earlierProblem,
                              const std::string& folderSyncFault, const SourceSnapshot& decoded);

// A run that deletes its sources reads each destination back before its
// success: it must hold the audio written, within a frame of its format.
// written: the audio the run wrote, or null when it could not be measured.
// Returns why it does not (logged here, translated for the report), or ""
// when it does; "" too when the user stopped meanwhile.
std::string DestinationReadBackFault(const std::string& destination, const AudioLength* written);

}  // namespace velmarod
