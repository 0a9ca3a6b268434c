#include "core/OwnFileMark.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/AppFolders.h"
#include "core/ContentChecksum.h"
#include "core/Paths.h"
#include "core/RegularFile.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/WholeWrite.h"

namespace velmarod {

namespace {

constexpr const char* kAttribute = "user.velmarod.own-file";
constexpr const char kValue[] = "velmarod";
constexpr size_t kValueBytes = sizeof kValue - 1;
// What comes before the token at the end of a file that carries it.
constexpr uint8_t kTokenMarker[8] = {'V', 'M', 'R', 'D', 'O', 'W', 'N', '1'};
static_assert(sizeof kTokenMarker + kOwnFileTokenBytes == kOwnFileTokenTailBytes);
// The largest record: two names of a path's greatest length, and short lines.
constexpr size_t kMaxRecordBytes = 3 * 4096;

bool IsMark(const char* value, ssize_t length) {
  return length == static_cast<ssize_t>(kValueBytes) && std::memcmp(value, kValue, kValueBytes) == 0;
}

// ---- the records, for file systems that keep no mark ----
//
// One small file per marked file, named after its device and inode, holding
// the name the file was made under (as the system names the open file), its
// modification time then, and the process that made it (its id and its start
// time in clock ticks since boot, which tell it from a later process that got
// the same id):
//   /media/disk/rec/a_TMP.WAV\n
//   1718000000 123456789\n
//   4321 987654\n
//   352844 9f1c0a2b3c4d5e6f\n
// The name guards against an inode number that the disk gave to another file
// after a remount; the time against a file older than the one made: the
// program's file only gets newer as it is written. The process tells a file
// that another running copy of the program is writing from one that a
// killed run left. (Records written before the process was noted have two
// lines only: their process is taken for gone.)
//
// The fourth line, once the file's bytes are final (NoteOwnFileContent), is
// its size and the XXH64 of its bytes. A disk mounted through FUSE numbers
// its files anew each time it is mounted, so that a file a killed run left
// there no longer has the device and inode its record is named after: it is
// then known by its name and by holding exactly the bytes recorded. A file
// cut short or written to since, or any other file under that name, holds
// other bytes and proves nothing.
//
// Lines after those, each once at most, in any order:
//   token 0f1e2d3c4b5a69788796a5b4c3d2e1f0
//   fresh
//   also /media/disk/rec/a_TMP.WAV
// The token is 16 random bytes drawn when the record is made. A file whose
// bytes are not final yet (a temporary WAV being restored) carries it at its
// end (PutOwnFileToken), after everything a reader of the file looks at: a
// disk mounted again keeps it with the file's bytes, and a file under the
// name that ends with the very token the record holds is the one the record
// was made for, whatever number it has now. No other file can hold 16 bytes
// that were drawn at random for this one.
// "fresh": the file was made under a fresh name, six random letters and
// digits that the program drew and found free (a scratch file, the partial
// file of a destination). Such a name is its token: no one else made a file
// of that name in that folder, and a killed run's file under it is known by
// its name after its disk was mounted again.
// "also": a second name the file takes while its record is kept (a decoder's
// scratch file renamed onto the temporary WAV): noted before the rename, so
// that a run killed right after it leaves a file its record still proves.

// When a process started, in clock ticks since boot (the 22nd field of its
// /proc stat line, after the command name, which may hold anything); 0 when
// it does not run.
unsigned long long ProcessStartTime(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t got;
  while ((got = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* after = std::strrchr(text, ')');
  if (after == nullptr) return 0;
  // State, then fields 4 to 21, then the start time.
  unsigned long long started = 0;
  const char* at = after + 1;
  for (int field = 3; field < 22 && at != nullptr; ++field) at = std::strchr(at + 1, ' ');
  if (at == nullptr || std::sscanf(at + 1, "%llu", &started) != 1) return 0;
  return started;
}

// Locks a file that no one else can have yet (exclusive, without waiting).
bool LockExclusive(int fd) {
  int r;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return r == 0;
}

std::string RecordPath(dev_t device, ino_t inode) {
  const std::string folder = OwnFileRecordFolder();
  if (folder.empty()) return "";
  char name[64];
  std::snprintf(name, sizeof name, "%" PRIx64 "-%" PRIx64, static_cast<uint64_t>(device), static_cast<uint64_t>(inode));
  return folder + name;
}

// The name under which the system knows the open file, or "".
std::string OpenFileName(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::vector<char> name(4096 + 1);
  const ssize_t n = ::readlink(link, name.data(), name.size() - 1);
  if (n <= 0 || static_cast<size_t>(n) >= name.size() - 1) return "";
  return std::string(name.data(), static_cast<size_t>(n));
}

using Token = std::array<uint8_t, kOwnFileTokenBytes>;

// What a record holds.
struct Record {
  std::string name;
  long long seconds = 0, nanoseconds = 0;
  long long pid = 0;  // 0: not noted
  unsigned long long started = 0;
  FileContent content;  // unknown until the file's bytes are final
  bool hasToken = false;
  Token token{};
  bool fresh = false;  // made under a fresh random name
  std::string also;    // a second name it may have, or ""
};

// The name a record names a file by: this or its second one.
bool NamesFile(const Record& r, const std::string& name) {
  return !name.empty() && (r.name == name || (!r.also.empty() && r.also == name));
}

// 16 random bytes from the system; false when it gives none.
bool DrawToken(Token& token) {
  size_t got = 0;
  while (got < token.size()) {
    const ssize_t n = ::getrandom(token.data() + got, token.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

std::string RecordText(const Record& r) {
  std::string text = r.name + "\n" + std::to_string(r.seconds) + " " + std::to_string(r.nanoseconds) + "\n" +
                     std::to_string(r.pid) + " " + std::to_string(r.started) + "\n";
  if (r.content.known) {
    char line[64];
    std::snprintf(line, sizeof line, "%lld %016" PRIx64 "\n", static_cast<long long>(r.content.size),
                  r.content.checksum);
    text += line;
  }
  if (r.hasToken) {
    text += "token ";
    for (uint8_t b : r.token) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      text += hex;
    }
    text += "\n";
  }
  if (r.fresh) text += "fresh\n";
  if (!r.also.empty()) text += "also " + r.also + "\n";
  return text;
}

// Puts the record text under the name record, and on the disk (the record's
// folder too) before the file it names is used.
bool StoreRecord(const std::string& record, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(OwnFileRecordFolder(), ec);
  if (ec) return false;
  // Written under a fresh name and renamed onto the record's: a record is
  // either whole or not there.
  std::string partial = record + ".XXXXXX";
  const int out = ::mkostemp(partial.data(), O_CLOEXEC);
  if (out < 0) return false;
  const bool written = WriteWhole(out, text) && ::fsync(out) == 0;
  ::close(out);
  if (!written || ::rename(partial.c_str(), record.c_str()) != 0) {
    ::unlink(partial.c_str());
    return false;
  }
  // The new name is on the disk only once the folder is.
  const int folder = ::open(OwnFileRecordFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  // A process ended at once deletes the file, and its record with it.
  ForgetForAbruptEnd(record);
  RegisterForAbruptEnd(record);
  return true;
}

bool ReadRecord(const std::string& path, Record& r);
bool WriterRuns(const Record& r);

// The records in the folder, each as its file name and the device and inode
// it is named after. A record being written has six more characters after
// a dot until it is renamed onto its name (partial): one its run was killed
// before renaming is whole when it was put on the disk, and its size and
// checksum, once read, prove what they prove in a record.
struct RecordName {
  std::string file;
  unsigned long long device = 0, inode = 0;
  bool partial = false;
};

std::vector<RecordName> RecordNames() {
  std::vector<RecordName> found;
  const std::string folder = OwnFileRecordFolder();
  if (folder.empty()) return found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* e = ::readdir(dir)) {
    RecordName n;
    n.file = e->d_name;
    int used = 0;
    if (std::sscanf(n.file.c_str(), "%llx-%llx%n", &n.device, &n.inode, &used) != 2) continue;
    const size_t end = static_cast<size_t>(used);
    n.partial = end != n.file.size();
    if (n.partial && (n.file.size() != end + 7 || n.file[end] != '.')) continue;
    found.push_back(std::move(n));
  }
  ::closedir(dir);
  return found;
}

// The name now stands for the file of the record `kept`: the records of
// files that had that name before, whose runs have ended (a file a disk
// mounted again numbered anew, taken over), can prove nothing any more.
void ForgetEarlierRecordsOfName(const std::string& name, const std::string& kept) {
  const std::string folder = OwnFileRecordFolder();
  for (const RecordName& n : RecordNames()) {
    if (folder + n.file == kept) continue;
    Record r;
    // A record being written that does not say its process yet is left to it.
    // Only by its own name: a file whose record names it by a second name
    // it was to take may still be under its own.
    if (!ReadRecord(folder + n.file, r) || r.name != name || WriterRuns(r) || (n.partial && r.pid == 0)) continue;
    ForgetForAbruptEnd(folder + n.file);
    ::unlink((folder + n.file).c_str());
  }
}

// Writes the record of the file open on fd, whose name is (or is about to
// be) name, and puts it on the disk before the file is used. fresh: the name
// is a fresh one of random letters the program drew.
bool WriteRecord(int fd, const std::string& name, bool fresh) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string record = RecordPath(st.st_dev, st.st_ino);
  if (name.empty() || record.empty()) return false;
  Record r;
  r.name = name;
  r.seconds = static_cast<long long>(st.st_mtim.tv_sec);
  r.nanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
  r.pid = static_cast<long long>(::getpid());
  r.started = ProcessStartTime(::getpid());
  r.hasToken = DrawToken(r.token);
  r.fresh = fresh;
  if (!StoreRecord(record, RecordText(r))) return false;
  if (name == OpenFileName(fd)) ForgetEarlierRecordsOfName(name, record);
  return true;
}

bool ReadRecord(const std::string& path, Record& r) {
  // A record holds two names and a few short lines: anything larger, or
  // anything but a regular file (a pipe would hold the run), is none.
  std::string text;
  if (ReadSmallRegularFile(path, FollowLinks::No, kMaxRecordBytes, text) != SmallFileRead::Read) return false;
  const size_t lineEnd = text.find('\n');
  if (lineEnd == std::string::npos || lineEnd == 0) return false;
  r.name = text.substr(0, lineEnd);
  const size_t timeEnd = text.find('\n', lineEnd + 1);
  if (timeEnd == std::string::npos) return false;
  if (std::sscanf(text.c_str() + lineEnd + 1, "%lld %lld", &r.seconds, &r.nanoseconds) != 2) return false;
  if (std::sscanf(text.c_str() + timeEnd + 1, "%lld %llu", &r.pid, &r.started) != 2 || r.pid <= 0) r.pid = 0;
  r.content = FileContent();
  r.hasToken = false;
  r.fresh = false;
  r.also.clear();
  // The lines after the process, each only when it is whole: a record cut
  // off while it was written says nothing more than its whole lines.
  for (size_t at = text.find('\n', timeEnd + 1); at != std::string::npos;) {
    const size_t begin = at + 1;
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) break;
    const std::string line = text.substr(begin, end - begin);
    at = end;
    long long size = -1;
    unsigned long long checksum = 0;
    if (line.starts_with("token ")) {
      const std::string hex = line.substr(6);
      if (hex.size() != 2 * kOwnFileTokenBytes) continue;
      bool ok = true;
      for (size_t i = 0; i < kOwnFileTokenBytes && ok; ++i) {
        unsigned value = 0;
        ok = std::sscanf(hex.c_str() + 2 * i, "%2x", &value) == 1 && std::isxdigit(static_cast<unsigned char>(hex[2 * i])) &&
             std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1]));
        r.token[i] = static_cast<uint8_t>(value);
      }
      r.hasToken = ok;
    } else if (line == "fresh") {
      r.fresh = true;
    } else if (line.starts_with("also /")) {
      r.also = line.substr(5);
    } else if (std::sscanf(line.c_str(), "%lld %16llx", &size, &checksum) == 2 && size >= 0) {
      r.content.known = true;
      r.content.size = size;
      r.content.checksum = checksum;
    }
  }
  return true;
}

// What the regular file st describes, open on fd, holds. The last file
// weighed is remembered by its identity, size and times: a file is weighed
// more than once while it is taken over, and a file written to since gets
// another change time.
FileContent WeighedContent(int fd, const struct stat& st) {
  struct Weighed {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec modified{}, changed{};
    FileContent content;
  };
  static std::mutex lock;
  static Weighed last;
  auto same = [&](const Weighed& w) {
    return w.content.known && w.dev == st.st_dev && w.ino == st.st_ino && w.size == st.st_size &&
           w.modified.tv_sec == st.st_mtim.tv_sec && w.modified.tv_nsec == st.st_mtim.tv_nsec &&
           w.changed.tv_sec == st.st_ctim.tv_sec && w.changed.tv_nsec == st.st_ctim.tv_nsec;
  };
  {
    const std::lock_guard<std::mutex> held(lock);
    if (same(last)) return last.content;
  }
  Weighed now;
  now.content = ContentOfFile(fd);
  struct stat after {};
  // Written to while it was read: what was read is no proof.
  if (::fstat(fd, &after) != 0 || after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
      after.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
    return FileContent();
  }
  now.dev = st.st_dev;
  now.ino = st.st_ino;
  now.size = st.st_size;
  now.modified = st.st_mtim;
  now.changed = st.st_ctim;
  const std::lock_guard<std::mutex> held(lock);
  last = now;
  return now.content;
}

// Which records a search by name looks at: those of runs that have ended,
// which prove a file the program's to take over, or those of other runs
// still at work, whose file is theirs.
enum class Writer { Ended, Running };

bool WrittenBy(const Record& r, Writer writer) {
  if (writer == Writer::Ended) return !WriterRuns(r);
  return WriterRuns(r) && r.pid != static_cast<long long>(::getpid());
}

// A record of a file that had the name of the file open on fd and whose run
// is the writer asked for, when the file holds exactly the bytes recorded:
// the same file, which a disk mounted again numbered anew.
bool RecordByContent(int fd, const struct stat& st, Record& found, Writer writer = Writer::Ended) {
  const std::string name = OpenFileName(fd);
  const std::string folder = OwnFileRecordFolder();
  if (name.empty() || folder.empty()) return false;
  FileContent content;
  for (const RecordName& n : RecordNames()) {
    Record r;
    if (!ReadRecord(folder + n.file, r) || !NamesFile(r, name) || !r.content.known ||
        r.content.size != static_cast<int64_t>(st.st_size) || !WrittenBy(r, writer)) {
      continue;
    }
    if (!content.known) content = WeighedContent(fd, st);
    if (!content.known) return false;
    if (SameContent(content, r.content)) {
      found = r;
      return true;
    }
  }
  return false;
}

// Whether the last bytes of the regular file open on fd (size bytes long)
// are the token given: its marker, then the token itself. A descriptor
// opened only to look at the file (O_PATH) is opened again for reading.
bool EndsWithToken(int fd, off_t size, const Token& token) {
  if (size < static_cast<off_t>(kOwnFileTokenTailBytes)) return false;
  uint8_t tail[kOwnFileTokenTailBytes];
  const off_t at = size - static_cast<off_t>(sizeof tail);
  ssize_t got = ::pread(fd, tail, sizeof tail, at);
  if (got < 0 && errno == EBADF) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int readable = ::open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readable < 0) return false;
    struct stat held {}, opened {};
    if (::fstat(fd, &held) == 0 && ::fstat(readable, &opened) == 0 && held.st_dev == opened.st_dev &&
        held.st_ino == opened.st_ino) {
      got = ::pread(readable, tail, sizeof tail, at);
    }
    ::close(readable);
  }
  return got == static_cast<ssize_t>(sizeof tail) && std::memcmp(tail, kTokenMarker, sizeof kTokenMarker) == 0 &&
         std::memcmp(tail + sizeof kTokenMarker, token.data(), token.size()) == 0;
}

// The two sizes of a WAV header (its RIFF size and its data size) that a
// writer puts there until it knows the real ones, made of the token.
void TokenSizes(const Token& token, uint8_t riffSize[4], uint8_t dataBytes[4]) {
  std::memcpy(riffSize, token.data(), 4);
  std::memcpy(dataBytes, token.data() + 4, 4);
}

// Whether the regular file open on fd begins with the header of a WAV file
// whose sizes are still those made of the token: one killed while it was
// written.
bool HeaderHoldsToken(int fd, off_t size, const Token& token) {
  if (size < 46) return false;
  uint8_t head[46];
  ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0 && errno == EBADF) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int readable = ::open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (readable < 0) return false;
    got = ::pread(readable, head, sizeof head, 0);
    ::close(readable);
  }
  uint8_t riffSize[4], dataBytes[4];
  TokenSizes(token, riffSize, dataBytes);
  return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WAVE", 4) == 0 && std::memcmp(head + 4, riffSize, 4) == 0 &&
         std::memcmp(head + 42, dataBytes, 4) == 0;
}

// Whether the file carries the token, at its end or in its header.
bool CarriesToken(int fd, off_t size, const Token& token) {
  return EndsWithToken(fd, size, token) || HeaderHoldsToken(fd, size, token);
}

// A record of a file that had the name of the file open on fd and whose run
// is the writer asked for, when the file carries the token the record holds,
// or when that name was a fresh one the program drew: the same file, which a
// disk mounted again numbered anew.
bool RecordByToken(int fd, const struct stat& st, Record& found, Writer writer = Writer::Ended) {
  const std::string name = OpenFileName(fd);
  const std::string folder = OwnFileRecordFolder();
  if (name.empty() || folder.empty()) return false;
  for (const RecordName& n : RecordNames()) {
    Record r;
    if (!ReadRecord(folder + n.file, r) || !NamesFile(r, name) || !WrittenBy(r, writer)) continue;
    // A record being written whose process is not noted yet may be of a
    // run that still works.
    if (n.partial && r.pid == 0) continue;
    if ((r.fresh && r.name == name) || (r.hasToken && CarriesToken(fd, st.st_size, r.token))) {
      found = r;
      return true;
    }
  }
  return false;
}

// The record of the file open on fd, when it proves the file the program's:
// the record of its device and inode, or, with byContent, one that knows it
// by its name and its token, or by its name and bytes.
bool RecordOf(int fd, Record& r, bool byContent) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string record = RecordPath(st.st_dev, st.st_ino);
  if (record.empty()) return false;
  if (ReadRecord(record, r) && NamesFile(r, OpenFileName(fd))) {
    const bool older =
        st.st_mtim.tv_sec < r.seconds || (st.st_mtim.tv_sec == r.seconds && st.st_mtim.tv_nsec < r.nanoseconds);
    if (!older) return true;
  }
  return byContent && (RecordByToken(fd, st, r) || RecordByContent(fd, st, r));
}

// Whether a record proves the file open on fd the program's.
bool RecordProves(int fd) {
  Record r;
  return RecordOf(fd, r, true);
}

// Whether the process the record names still runs (and is the very one that
// wrote it, not a later one that got its id).
bool WriterRuns(const Record& r) {
  return r.pid > 0 && r.started != 0 && ProcessStartTime(static_cast<pid_t>(r.pid)) == r.started;
}

}  // namespace

std::string OwnFileRecordFolder() {
  const std::string data = GetAppDataFolder();
  if (data.empty()) return "";
  return data + "/" + kProductFolderName + "/Own files/";
}

namespace {

bool Mark(int fd, const std::string& name, bool fresh) {
  const int err = errno;
  const bool marked = ::fsetxattr(fd, kAttribute, kValue, kValueBytes, 0) == 0 || WriteRecord(fd, name, fresh);
  errno = err;
  return marked;
}

// CreateOwnFile; fresh: the name is one of random letters just drawn.
int CreateMarkedFile(const std::string& path, bool lock, mode_t mode, bool fresh);

}  // namespace

bool MarkAsOwnFile(int fd) { return Mark(fd, OpenFileName(fd), false); }

bool MarkAsOwnFile(int fd, const std::string& name) { return Mark(fd, name, false); }

int CreateOwnFile(const std::string& path, bool lock, mode_t mode) { return CreateMarkedFile(path, lock, mode, false); }

namespace {

int CreateMarkedFile(const std::string& path, bool lock, mode_t mode, bool fresh) {
  const std::string folderPart = GetFolderPart(path);
  const std::string name = GetFileNamePart(path);
  const int folder = ::open(folderPart.empty() ? "." : folderPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    // Made without a name, locked and marked, and only then linked under
    // its name: no moment exists in which the name stands for a file
    // without the mark, or for one that no run holds.
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      std::string full = OpenFileName(folder);
      if (!full.empty() && full.back() != '/') full += '/';
      full += name;
      int linked = -1;
      int err = 0;
      if (!lock || LockExclusive(fd)) {
        Mark(fd, full, fresh);
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        linked = ::linkat(AT_FDCWD, link, folder, name.c_str(), AT_SYMLINK_FOLLOW);
        err = errno;
        if (linked != 0) RemoveOwnFileMark(fd);
      }
      if (linked == 0) {
        ::close(folder);
        return fd;
      }
      ::close(fd);
      if (err == EEXIST) {
        ::close(folder);
        errno = EEXIST;
        return -1;
      }
    }
    ::close(folder);
  }
  // A disk that makes no unnamed file (FUSE, network shares) or cannot link
  // one: the file gets its name first and is locked and marked right after.
  // A run ended in between leaves it empty, and an empty file under such a
  // name holds nothing to lose: the next run takes it over.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return -1;
  // Another run may have taken the empty file over in that instant (and
  // even renamed it onto its destination since): it is that run's now.
  struct stat held {}, named {};
  if ((lock && !LockExclusive(fd)) || ::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(fd);
    errno = EEXIST;
    return -1;
  }
  Mark(fd, OpenFileName(fd), fresh);
  return fd;
}

}  // namespace

int CreateOwnFileWithFreshName(std::string& pattern, size_t suffixLength, bool lock, mode_t mode) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t kRandom = 6;
  if (pattern.size() < suffixLength + kRandom ||
      pattern.compare(pattern.size() - suffixLength - kRandom, kRandom, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  const size_t at = pattern.size() - suffixLength - kRandom;
  std::random_device seed;
  std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed() ^ static_cast<uint64_t>(::getpid()));
  for (int round = 0; round < 100; ++round) {
    for (size_t i = 0; i < kRandom; ++i) pattern[at + i] = kLetters[random() % (sizeof kLetters - 1)];
    const int fd = CreateMarkedFile(pattern, lock, mode, true);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void RemoveOwnFileMark(int fd) {
  const int err = errno;
  ::fremovexattr(fd, kAttribute);
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    const std::string record = RecordPath(st.st_dev, st.st_ino);
    ForgetOwnFileRecord(st.st_dev, st.st_ino);
    // A file known by its bytes (its disk mounted again) was proven by a
    // record of the number it had before, which goes with it; the system
    // adds " (deleted)" to the name of a file that was deleted.
    std::string name = OpenFileName(fd);
    static constexpr const char kDeleted[] = " (deleted)";
    if (name.size() > sizeof kDeleted - 1 && name.ends_with(kDeleted)) name.resize(name.size() - (sizeof kDeleted - 1));
    if (!name.empty() && !record.empty()) ForgetEarlierRecordsOfName(name, record);
  }
  errno = err;
}

bool CarriesOwnFileMark(int fd) {
  char value[kValueBytes + 1];
  const int err = errno;
  const ssize_t length = ::fgetxattr(fd, kAttribute, value, sizeof value);
  const bool carries = IsMark(value, length) || RecordProves(fd);
  errno = err;
  return carries;
}

bool CarriesOwnFileMark(const std::string& path) {
  char value[kValueBytes + 1];
  const int err = errno;
  const ssize_t length = ::lgetxattr(path.c_str(), kAttribute, value, sizeof value);
  bool carries = IsMark(value, length);
  if (!carries) {
    // Looked at without being opened for reading, and never through a link.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      carries = RecordProves(fd);
      ::close(fd);
    }
  }
  errno = err;
  return carries;
}

bool NoteOwnFileContent(int fd, const std::function<bool()>& stopped) {
  struct stat st {};
  Record r;
  // Only a file known by the record of its device and inode: on a disk that
  // keeps the mark there is no record to add to.
  if (::fstat(fd, &st) != 0 || !RecordOf(fd, r, false)) return false;
  const std::string record = RecordPath(st.st_dev, st.st_ino);
  const int err = errno;
  // A file that still carries its token is weighed without it: the bytes
  // noted are those it keeps once the token comes off.
  const bool tokenAtEnd = r.hasToken && EndsWithToken(fd, st.st_size, r.token);
  r.content = ContentOfFirstBytes(fd, tokenAtEnd ? st.st_size - static_cast<off_t>(kOwnFileTokenTailBytes)
                                                 : st.st_size,
                                  stopped);
  struct stat after {};
  // Written to while it was read (it was not final after all): nothing is
  // noted, and the record proves the file by its number alone.
  const bool unchanged = ::fstat(fd, &after) == 0 && after.st_size == st.st_size &&
                         after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
  const bool noted = r.content.known && unchanged && StoreRecord(record, RecordText(r));
  errno = err;
  return noted;
}

bool PutOwnFileToken(int fd) {
  struct stat st {};
  Record r;
  // A file under a fresh name is known by its name.
  if (::fstat(fd, &st) != 0 || !RecordOf(fd, r, false) || !r.hasToken || r.fresh) return false;
  if (EndsWithToken(fd, st.st_size, r.token)) return true;
  const int err = errno;
  uint8_t tail[kOwnFileTokenTailBytes];
  std::memcpy(tail, kTokenMarker, sizeof kTokenMarker);
  std::memcpy(tail + sizeof kTokenMarker, r.token.data(), r.token.size());
  const bool put = ::pwrite(fd, tail, sizeof tail, st.st_size) == static_cast<ssize_t>(sizeof tail);
  // Half written (a full disk), it proves nothing and goes again.
  if (!put) {
    const int undone = ::ftruncate(fd, st.st_size);
    static_cast<void>(undone);
  }
  errno = err;
  return put;
}

bool EndsWithOwnFileToken(const std::string& path) {
  const int err = errno;
  const int fd = OpenRegularFile(path, FollowLinks::No);
  struct stat st {};
  Record r;
  const bool ends = fd >= 0 && ::fstat(fd, &st) == 0 && RecordOf(fd, r, false) && r.hasToken &&
                    EndsWithToken(fd, st.st_size, r.token);
  if (fd >= 0) ::close(fd);
  errno = err;
  return ends;
}

void PlaceholderWavSizes(const std::string& path, uint32_t& riffSize, uint32_t& dataBytes) {
  riffSize = 0;
  dataBytes = 0;
  const int err = errno;
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  Record r;
  if (fd >= 0 && RecordOf(fd, r, false) && r.hasToken) {
    uint8_t riff[4], data[4];
    TokenSizes(r.token, riff, data);
    riffSize = static_cast<uint32_t>(riff[0]) | static_cast<uint32_t>(riff[1]) << 8 |
               static_cast<uint32_t>(riff[2]) << 16 | static_cast<uint32_t>(riff[3]) << 24;
    dataBytes = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  }
  if (fd >= 0) ::close(fd);
  errno = err;
}

OwnFileTokenBytes OwnFileTokenBytesFor(const std::string& path) {
  OwnFileTokenBytes bytes;
  PlaceholderWavSizes(path, bytes.riffSize, bytes.dataBytes);
  const int err = errno;
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  Record r;
  if (fd >= 0 && RecordOf(fd, r, false) && r.hasToken && !r.fresh) {
    bytes.tail.assign(reinterpret_cast<const char*>(kTokenMarker), sizeof kTokenMarker);
    bytes.tail.append(reinterpret_cast<const char*>(r.token.data()), r.token.size());
  }
  if (fd >= 0) ::close(fd);
  errno = err;
  return bytes;
}

bool TakeOffOwnFileToken(int fd) {
  struct stat st {};
  Record r;
  if (::fstat(fd, &st) != 0 || !RecordOf(fd, r, false) || !r.hasToken ||
      !EndsWithToken(fd, st.st_size, r.token)) {
    return true;
  }
  const int err = errno;
  const bool off = ::ftruncate(fd, st.st_size - static_cast<off_t>(kOwnFileTokenTailBytes)) == 0;
  errno = err;
  return off;
}

bool NoteOwnFileRename(const std::string& from, const std::string& to) {
  const int err = errno;
  bool noted = false;
  const int fd = ::open(from.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  const std::string toFolder = GetFolderPart(to);
  const int folder = ::open(toFolder.empty() ? "." : toFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Record r;
  struct stat st {};
  if (fd >= 0 && folder >= 0 && ::fstat(fd, &st) == 0 && RecordOf(fd, r, false)) {
    std::string also = OpenFileName(folder);
    if (!also.empty() && also.back() != '/') also += '/';
    also += GetFileNamePart(to);
    if (also.front() == '/') {
      r.also = also;
      noted = StoreRecord(RecordPath(st.st_dev, st.st_ino), RecordText(r));
    }
  }
  if (fd >= 0) ::close(fd);
  if (folder >= 0) ::close(folder);
  errno = err;
  return noted;
}

bool HasOwnFileRecord(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::string record = RecordPath(st.st_dev, st.st_ino);
  struct stat recorded {};
  return !record.empty() && ::lstat(record.c_str(), &recorded) == 0;
}

bool KeepsOwnFileMarks(int fd) {
  char value[kValueBytes + 1];
  const int err = errno;
  const bool keeps = ::fgetxattr(fd, kAttribute, value, sizeof value) >= 0 || (errno != ENOTSUP && errno != EOPNOTSUPP);
  errno = err;
  return keeps;
}

void ForgetOwnFileRecord(dev_t device, ino_t inode) {
  const std::string record = RecordPath(device, inode);
  if (record.empty()) return;
  const int err = errno;
  ForgetForAbruptEnd(record);
  ::unlink(record.c_str());
  errno = err;
}

void ForgetOwnFileRecord(const std::string& path) {
  struct stat st {};
  const int err = errno;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ForgetOwnFileRecord(st.st_dev, st.st_ino);
  errno = err;
}

pid_t OwnFileWriter(int fd) {
  Record r;
  // A record that knows the file only by its bytes is of a run that ended.
  if (!RecordOf(fd, r, false) || !WriterRuns(r) || r.pid == ::getpid()) return 0;
  return static_cast<pid_t>(r.pid);
}

pid_t OwnFileWriterKnownByName(int fd) {
  struct stat st {};
  Record r;
  const int err = errno;
  const bool found = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     (RecordByToken(fd, st, r, Writer::Running) || RecordByContent(fd, st, r, Writer::Running));
  errno = err;
  return found ? static_cast<pid_t>(r.pid) : 0;
}

std::vector<std::string> PruneOwnFileRecords() {
  std::vector<std::string> pruned;
  const std::string folder = OwnFileRecordFolder();
  if (folder.empty()) return pruned;
  for (const RecordName& n : RecordNames()) {
    const std::string& name = n.file;
    const unsigned long long device = n.device, inode = n.inode;
    Record r;
    if (!ReadRecord(folder + name, r) || WriterRuns(r) || (n.partial && r.pid == 0)) continue;
    // A record whose file's folder is not there (a disk not plugged in) may
    // prove it again when the disk is back. One whose name now stands for no
    // file, or for another one, can never prove anything again; but a disk
    // mounted through FUSE numbers its files anew, and a file under the name
    // of the size recorded with its bytes may be the same file: the entry
    // that meets it weighs its bytes.
    // A file under a fresh name the program drew, or one that ends with the
    // record's token, is the same file too.
    const std::string recordedFolder = GetFolderPart(r.name);
    struct stat st {};
    if (recordedFolder.empty() || ::stat(recordedFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    bool mayProve = false;
    for (const std::string* file : {&r.name, &r.also}) {
      if (file->empty() || mayProve) continue;
      if (::lstat(file->c_str(), &st) != 0) {
        mayProve = errno != ENOENT;
        continue;
      }
      if (static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode) {
        mayProve = true;  // a file a killed run left: the next run on it takes it over
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      mayProve = (r.content.known && static_cast<int64_t>(st.st_size) == r.content.size) ||
                 (r.fresh && file == &r.name);
      if (!mayProve && r.hasToken) {
        const int fd = OpenRegularFile(*file, FollowLinks::No);
        if (fd >= 0) {
          struct stat opened {};
          mayProve = ::fstat(fd, &opened) == 0 && CarriesToken(fd, opened.st_size, r.token);
          ::close(fd);
        }
      }
    }
    if (mayProve) continue;
    if (::unlink((folder + name).c_str()) == 0) pruned.push_back(r.name);
  }
  return pruned;
}

}  // namespace velmarod
