#pragma once
// What decides whether "Delete After Processing" may delete a source: which
// file a name stands for, whether the source was whole, whether it is still
// the very file that was decoded, and whether the destination read back
// holds the audio written. Each check answers with the reason to keep the
// source, or nothing when it may go; the run does the deleting.
#include <sys/types.h>
#include <time.h>

#include <cstdint>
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
// Samples that were no finite number (damage in a float file) were read as
// silence: the restored file is not all of the source either.
struct SourceShortfall {
  bool endsEarly = false;
  bool holdsMore = false;
  std::string present, announced, share;
  uint64_t nonFiniteSamples = 0;
};

// Measures a WAV source (anything else has no shortfall of length) and logs
// what it finds. nonFiniteSamples: the samples its decoding read as silence.
SourceShortfall MeasureSourceShortfall(const std::string& source, uint64_t nonFiniteSamples);

// "N samples of NAME were not numbers and were read as silence", untranslated
// (for the log) or translated (for the report).
std::string NonFiniteSamplesText(const std::string& source, uint64_t count, bool translated);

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
// success: it must hold the audio written, within a frame of its format,
// and only finite samples; and when the source held sound, the destination
// must hold some too (a setting that brings a recording to silence must not
// cost the source).
// written: the audio the run wrote, or null when it could not be measured.
// Returns why it does not (logged here, translated for the report), or ""
// when it does; "" too when the user stopped meanwhile. silent: set when the
// reason is that the destination holds only silence; that file is whole and
// stays, and the reason is a complete report line.
std::string DestinationReadBackFault(const std::string& destination, const AudioLength* written,
                                     bool sourceHeldSound, bool& silent);

}  // namespace velmarod
