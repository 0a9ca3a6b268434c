#pragma once
// A run that deletes its sources can be ended (killed, or by a power cut)
// after a destination took its name and before its source was taken away:
// the source then stands beside a whole destination, and a run that never
// replaces a destination it cannot prove its own would refuse that file for
// ever. So such a run keeps a record of each destination it commits, in
// "Committed files" in the application-data folder, written and put on the
// disk before the destination takes its name: which bytes (size and
// checksum) take which name, made from which source bytes under which name,
// with which settings, and how much audio was written into it. A later run
// finds the record by the destination's name and can prove the pair its own
// by what the files hold: a disk mounted again with another device number,
// a file copied back with its times or a disk that keeps times its own way
// change nothing of that; one byte written otherwise does.
//
// A record stays while its destination holds the recorded file. Once its
// source was taken away it says how, and it is kept until a run that
// deletes its sources starts on a list that does not name that destination:
// so the same command given again (after a kill, a power cut, or at any
// time) knows those files as done, and restores nothing a second time. A
// record is a running run's while that run's file (made by CommitRecordRun,
// held locked) is held: no other run touches it then.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ContentChecksum.h"

namespace velmarod {

// A file as it is at one moment: which file it is, its size and its
// modification time. A file that is written to again gets another time.
struct FileStamp {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
};

// Of a regular file under path (never through a link) or open on fd;
// unknown otherwise.
FileStamp StampOfName(const std::string& path);
FileStamp StampOfFile(int fd);
// Both known, and the same file unchanged.
bool SameStamp(const FileStamp& a, const FileStamp& b);

struct CommitRecord {
  std::string run;          // the run that wrote it
  std::string destination;  // the destination's name, absolute
  FileContent destinationContent;
  std::string source;  // the source's name, absolute
  FileContent sourceContent;
  // The settings that shaped the destination (OutputSettingsFingerprint).
  uint64_t settings = 0;
  uint64_t writtenFrames = 0;
  uint32_t writtenRate = 0;  // 0: what was written is not known
  // The source was found fit to go and was being taken away.
  bool sourceGoing = false;
  // How it went, once it did: "trash", "deleted" (its disk holds no
  // trash), or "" (not known: its run was ended before it could say).
  std::string sourceTaken;
  // Why its run left the source there, once it said: "kept" (the run's
  // verdict on the pair kept it: the pair was finished), "later" (kept only
  // after a problem of an earlier file), "refused" (the trash or the disk
  // refused it), or "" (its run was ended before it could say).
  std::string sourceKept;
};

// The folder of the records, ending in '/'; "" when there is none.
std::string CommitRecordFolder();
// A name as an absolute, normal path.
std::string AbsoluteName(const std::string& path);

// Writes the record of record.destination (in the name of the current run)
// in place of any other of that name, and puts it on the disk. False when
// it could not be done.
bool WriteCommitRecord(CommitRecord record);
// The record of the destination of that absolute name, when one is kept and
// can be read.
std::optional<CommitRecord> ReadCommitRecord(const std::string& destination);
void RemoveCommitRecord(const std::string& destination);
// Whether the run that wrote the record is still running.
bool CommitRecordRunIsLive(const CommitRecord& record);

// One run that deletes its sources, for as long as it lives: records are
// written in its name, and no other run touches them meanwhile.
class CommitRecordRun {
 public:
  CommitRecordRun();
  ~CommitRecordRun();
  CommitRecordRun(const CommitRecordRun&) = delete;
  CommitRecordRun& operator=(const CommitRecordRun&) = delete;
};

// Removes what ended runs left that is of no use now: a record whose
// destination's name no longer holds a file of the recorded size (its
// folder there, so not on a disk that is only away), the record of a source taken away
// whose destination is not among listedDestinations (absolute names), a
// record that cannot be read, a run's file and what a record's writing left
// half done.
void PruneCommitRecords(const std::vector<std::string>& listedDestinations);

}  // namespace velmarod
