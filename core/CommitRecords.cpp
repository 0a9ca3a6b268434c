/*
 * Keeps a small text file in one folder under the application-data folder for each committed
 * destination, named by the checksum of the destination's absolute name. It also keeps one file
 * per running run, held with an exclusive flock for the run's life. CommitRecordRun sets the
 * shared run name and descriptor under gRunLock. WriteCommitRecord stamps each record with that
 * name and returns false while no run exists, so a run object must be alive before records are
 * written. Records are written to a temporary name and renamed into place, read back only when the
 * name inside matches, and PruneCommitRecords clears what ended runs left.
 */
#include "core/CommitRecords.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/WholeWrite.h"
#include "core/Paths.h"
#include "core/RegularFile.h"

namespace velmarod {

namespace {

// A record, one value a line:
//   Velmarod committed destination
//   run=run-1234-1718000000123456789
//   destination=/home/me/rec/take_NEW.wav
//   destination-content=1058444 8d1f0c3b5e2a9f41
//   source=/home/me/rec/take.wav
//   source-content=1058444 03b7e4d2c1a09f88
//   settings=5be0a1c2d3e4f506
//   written=264600 44100
//   source-going=0
//   source-taken=
//   source-kept=
// Names are written with '%', CR and LF as %25, %0D and %0A: a name may
// hold a line feed. A record's file is named by the checksum of its
// destination's absolute name: one record per name.
constexpr const char* kHeading = "Velmarod committed destination";
// These prefixes tell run files and half-written records apart from records; a record's name is
// sixteen hex digits, so it begins with neither.
constexpr const char* kRunPrefix = "run-";
constexpr const char* kWritingPrefix = ".writing-";

// Guards gRunName and gRunFd, which the run object sets and clears while writers read the name.
std::mutex gRunLock;
std::string gRunName;  // the current run's, "" when none
// The open descriptor whose flock marks this run as live; -1 when no run holds one.
int gRunFd = -1;

// Only the three characters that could break the one-value-a-line form are coded: "a%b" followed
// by a line feed becomes "a%25b%0A", and Unescaped turns it back.
std::string Escaped(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c == '\r') {
      out += "%0D";
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes Escaped; any other code after '%', including one cut short at the text's end ("x%2" gives
// code "2"), makes the whole name unreadable.
bool Unescaped(const std::string& text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    // substr stops at the end of text, so a code cut short has fewer than two characters and
    // matches none of the cases below.
    const std::string code = text.substr(i + 1, 2);
    if (code == "25") {
      name += '%';
    } else if (code == "0A") {
      name += '\n';
    } else if (code == "0D") {
      name += '\r';
    } else {
      return false;
    }
    i += 2;
  }
  return true;
}

// Size in decimal and the checksum as sixteen zero-padded hex digits: size 12 with checksum 0xab
// gives "12 00000000000000ab".
std::string ContentText(const FileContent& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRId64 " %016" PRIx64, c.size, c.checksum);
  return text;
}

bool ParseContent(const std::string& text, FileContent& c) {
  int64_t size = 0;
  uint64_t checksum = 0;
  char tail = 0;
  // The extra %c catches any trailing character, even one space: "12 ab x" converts three items
  // and is refused, as is a negative size.
  if (std::sscanf(text.c_str(), "%" SCNd64 " %" SCNx64 "%c", &size, &checksum, &tail) != 2 || size < 0) return false;
  c.known = true;
  c.size = size;
  c.checksum = checksum;
  return true;
}

// Same trailing-text test as ParseContent, for a lone hex value.
bool ParseHex(const std::string& text, uint64_t& value) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%" SCNx64 "%c", &value, &tail) == 1;
}

// Sixteen hex digits of the checksum of the absolute name; two names with one checksum share a
// file, which ReadCommitRecord checks for.
std::string RecordName(const std::string& destination) {
  char name[32];
  std::snprintf(name, sizeof name, "%016" PRIx64, ChecksumOfText(destination));
  return name;
}

// Anything but a regular file (a directory, a link seen by lstat, a device) stays unknown, so
// SameStamp never matches it.
FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  if (!S_ISREG(st.st_mode)) return s;
  s.known = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<int64_t>(st.st_size);
  s.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  s.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return s;
}

// A record is a few names long: anything larger is none, and so is anything
// but a regular file (a pipe under a record's name would hold the run).
bool ReadSmallFile(const std::string& path, std::string& text) {
  return ReadSmallRegularFile(path, FollowLinks::No, 64 * 1024, text) == SmallFileRead::Read;
}

// Whether a process holds the run's file locked: the run is still running.
bool RunIsLive(const std::string& run) {
  const std::string folder = CommitRecordFolder();
  if (folder.empty() || run.empty()) return false;
  // O_NONBLOCK keeps open from waiting on a pipe put under a run's name; O_NOFOLLOW refuses a
  // link.
  const int fd = ::open((folder + run).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int r;
  // Retried only when a signal interrupts it.
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // flock locks belong to the open file description, so even this process's own run file, opened
  // here a second time, reports held; a lock taken here is let go again by close.
  const bool held = r != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Each line must end in a line feed, so a text cut short is refused; the first must be the heading
// and every later one key=value. Unknown keys are skipped and a repeated key's last value stands.
// run, written and the source- lines may be missing, but destination, both contents, source and
// settings must parse, and neither name may be empty.
std::optional<CommitRecord> ParseRecord(const std::string& text) {
  CommitRecord r;
  size_t at = 0;
  bool heading = false, destination = false, destinationContent = false, source = false, sourceContent = false,
       settings = false;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!heading) {
      if (line != kHeading) return std::nullopt;
      heading = true;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "run") {
      r.run = value;
    } else if (key == "destination") {
      destination = Unescaped(value, r.destination);
    } else if (key == "destination-content") {
      destinationContent = ParseContent(value, r.destinationContent);
    } else if (key == "source") {
      source = Unescaped(value, r.source);
    } else if (key == "source-content") {
      sourceContent = ParseContent(value, r.sourceContent);
    } else if (key == "settings") {
      settings = ParseHex(value, r.settings);
    } else if (key == "written") {
      uint64_t frames = 0;
      uint32_t rate = 0;
      // A written line that is present must hold two unsigned numbers; when it is absent, both
      // stay 0.
      if (std::sscanf(value.c_str(), "%" SCNu64 " %" SCNu32, &frames, &rate) != 2) return std::nullopt;
      r.writtenFrames = frames;
      r.writtenRate = rate;
    } else if (key == "source-going") {
      // Any value but "1" reads as false.
      r.sourceGoing = value == "1";
    } else if (key == "source-taken") {
      r.sourceTaken = value;
    } else if (key == "source-kept") {
      r.sourceKept = value;
    }
  }
  if (!destination || !destinationContent || !source || !sourceContent || !settings || r.destination.empty() ||
      r.source.empty()) {
    return std::nullopt;
  }
  return r;
}

// fsync on the folder makes a rename or unlink in it last; a failure is ignored and leaves only
// that unsure.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string HexText(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

}  // namespace

// lstat, so a symbolic link is never followed and gives unknown.
FileStamp StampOfName(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
  return StampOf(st);
}

FileStamp StampOfFile(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {};
  return StampOf(st);
}

// Any field that differs, or either stamp unknown, means not the same file as it was.
bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
         a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

std::string CommitRecordFolder() {
  const std::string data = GetAppDataFolder();
  if (data.empty()) return "";
  return data + "/" + kProductFolderName + "/Committed files/";
}

// A relative name is resolved against the current folder and normalised: "a/../b" from /home/x
// gives "/home/x/b". When absolute fails, the name is only normalised.
std::string AbsoluteName(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : full).lexically_normal().string();
}

bool WriteCommitRecord(CommitRecord record) {
  const std::string folder = CommitRecordFolder();
  {
    std::lock_guard<std::mutex> hold(gRunLock);
    // Whatever run the caller set is replaced by the current run's name; with no run it is empty
    // and the write is refused below.
    record.run = gRunName;
  }
  if (folder.empty() || record.run.empty() || record.destination.empty() || !record.destinationContent.known ||
      !record.sourceContent.known) {
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  const std::string text = std::string(kHeading) + "\nrun=" + record.run + "\ndestination=" +
                           Escaped(record.destination) + "\ndestination-content=" +
                           ContentText(record.destinationContent) + "\nsource=" + Escaped(record.source) +
                           "\nsource-content=" + ContentText(record.sourceContent) + "\nsettings=" +
                           HexText(record.settings) + "\nwritten=" +
                           std::to_string(record.writtenFrames) + " " + std::to_string(record.writtenRate) +
                           "\nsource-going=" + (record.sourceGoing ? "1" : "0") +
                           "\nsource-taken=" + Escaped(record.sourceTaken) +
                           "\nsource-kept=" + Escaped(record.sourceKept) + "\n";
  // Written under a name of its run's and renamed onto the record's: a
  // record is whole or not there, and what a killed writer left is known.
  std::string partial = folder + kWritingPrefix + record.run + "-XXXXXX";
  // mkostemp replaces the six X's with a unique suffix and creates the file exclusively; the name
  // keeps the run's, so PruneCommitRecords can tell whether its writer still lives.
  const int out = ::mkostemp(partial.data(), O_CLOEXEC);
  if (out < 0) return false;
  // fsync before rename: the bytes are on the disk before the record's name points at them.
  const bool written = WriteWhole(out, text) && ::fsync(out) == 0;
  ::close(out);
  // rename replaces any older record of the same destination in one step; on failure the temporary
  // file is removed.
  if (!written || ::rename(partial.c_str(), (folder + RecordName(record.destination)).c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  // Makes the new name itself last through a power cut.
  SyncFolder(folder);
  return true;
}

std::optional<CommitRecord> ReadCommitRecord(const std::string& destination) {
  const std::string folder = CommitRecordFolder();
  if (folder.empty() || destination.empty()) return std::nullopt;
  std::string text;
  // A record that is missing or unreadable, larger than 64 KiB, or not a regular file reads as no
  // record.
  if (!ReadSmallFile(folder + RecordName(destination), text)) return std::nullopt;
  std::optional<CommitRecord> record = ParseRecord(text);
  // The record of another name whose checksum is the same.
  if (record && record->destination != destination) return std::nullopt;
  return record;
}

void RemoveCommitRecord(const std::string& destination) {
  const std::string folder = CommitRecordFolder();
  if (folder.empty() || destination.empty()) return;
  // unlink may set errno; it is restored so the caller's earlier errno survives this call.
  const int err = errno;
  if (::unlink((folder + RecordName(destination)).c_str()) == 0) SyncFolder(folder);
  errno = err;
}

bool CommitRecordRunIsLive(const CommitRecord& record) { return RunIsLive(record.run); }

CommitRecordRun::CommitRecordRun() {
  const std::string folder = CommitRecordFolder();
  // With no data folder, no run file is made and gRunName stays empty, so every WriteCommitRecord
  // of this run fails.
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // The process id and the nanoseconds since the epoch; O_EXCL below refuses a name already there,
  // and any failure leaves no run set.
  const std::string name = kRunPrefix + std::to_string(::getpid()) + "-" +
                           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  const int fd = ::open((folder + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A file that cannot be locked would never show the run as live, so it is removed and not used.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    ::unlink((folder + name).c_str());
    return;
  }
  std::lock_guard<std::mutex> hold(gRunLock);
  gRunName = name;
  gRunFd = fd;
}

CommitRecordRun::~CommitRecordRun() {
  std::string name;
  int fd = -1;
  {
    // Name and descriptor are taken out under the lock, so writers from here on see no run.
    std::lock_guard<std::mutex> hold(gRunLock);
    name.swap(gRunName);
    fd = gRunFd;
    gRunFd = -1;
  }
  if (fd < 0) return;
  // Removed while still held: no other run takes its records for an ended
  // run's meanwhile.
  ::unlink((CommitRecordFolder() + name).c_str());
  ::close(fd);
}

// Each entry is judged by its prefix: run files and half-written records go when their run is not
// live. A record goes when it cannot be parsed, or when its run is not live, its destination's
// folder exists, and either the destination is missing or of another size, or its source was taken
// while the destination is not listed.
void PruneCommitRecords(const std::vector<std::string>& listedDestinations) {
  const std::string folder = CommitRecordFolder();
  if (folder.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Names are gathered and the folder closed before any unlink, so removals do not disturb the
  // scan.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    const std::string path = folder + name;
    if (name.rfind(kRunPrefix, 0) == 0) {
      if (!RunIsLive(name)) ::unlink(path.c_str());
      continue;
    }
    if (name.rfind(kWritingPrefix, 0) == 0) {
      // After the prefix come the run's name, a '-' and mkostemp's suffix; the text before the
      // last '-' is taken as the run's name.
      const std::string run = name.substr(std::char_traits<char>::length(kWritingPrefix));
      const size_t dash = run.rfind('-');
      if (dash != std::string::npos && !RunIsLive(run.substr(0, dash))) ::unlink(path.c_str());
      continue;
    }
    std::string text;
    // A file that cannot be read as a small regular file is left alone, not removed.
    if (!ReadSmallFile(path, text)) continue;
    const std::optional<CommitRecord> record = ParseRecord(text);
    if (!record) {
      ::unlink(path.c_str());
      continue;
    }
    if (RunIsLive(record->run)) continue;
    // A disk that is not there now may come back with the pair on it.
    struct stat folderState {};
    const std::string destinationFolder = GetFolderPart(record->destination);
    if (::stat(destinationFolder.empty() ? "." : destinationFolder.c_str(), &folderState) != 0) continue;
    // Its bytes are weighed only by the run that finds it: a size of its
    // own is enough to tell a file that is no longer the one recorded.
    const FileStamp there = StampOfName(record->destination);
    // A missing destination, or one of another size, no longer holds the record; one of the
    // recorded size is kept for a later run to check by checksum.
    const bool holds = there.known && there.size == record->destinationContent.size;
    struct stat sourceState {};
    // Taken is judged only by the source's name being gone; a source still there keeps the record
    // even with sourceGoing set.
    const bool sourceTaken = record->sourceGoing && ::lstat(record->source.c_str(), &sourceState) != 0;
    const bool listed = std::find(listedDestinations.begin(), listedDestinations.end(), record->destination) !=
                        listedDestinations.end();
    if (!holds || (sourceTaken && !listed)) ::unlink(path.c_str());
  }
}

}  // namespace velmarod
