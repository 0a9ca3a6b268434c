#include "batch/TrashLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <glib.h>

#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/PartialFile.h"
#include "core/RegularFile.h"

namespace velmarod {

namespace {

// The first line of every note; the noted path (its bytes, which may hold
// any character but NUL) follows it to the end of the file.
constexpr const char kNoteHeader[] = "velmarod trash move\n";
constexpr const char kNotePrefix[] = "move-";
constexpr const char kInfoExtension[] = ".trashinfo";
// Time stamps of two disks may be kept to the second only.
constexpr time_t kClockSlackSeconds = 2;

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Up to `limit` bytes of the file open on fd.
std::string ReadUpTo(int fd, size_t limit) {
  std::string text;
  char block[4096];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return text;
}

std::string AbsoluteName(const std::string& path) {
  if (!path.empty() && path[0] == '/') return std::filesystem::path(path).lexically_normal().string();
  const std::string folder = GetCurrentFolder();
  if (folder.empty()) return "";
  return std::filesystem::path(folder + "/" + path).lexically_normal().string();
}

// "%2F" and the like back to their bytes, as trash information files write
// a path.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto hex = [&](size_t at) { return std::isxdigit(static_cast<unsigned char>(text[at])) != 0; };
    if (text[i] == '%' && i + 2 < text.size() && hex(i + 1) && hex(i + 2)) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The information folders of the trashes that `path` could have been moved
// to: the user's own trash, and the trash of the disk that holds it.
std::vector<std::string> InfoFoldersFor(const std::string& path, std::string& top) {
  std::vector<std::string> folders;
  const char* data = g_get_user_data_dir();
  if (data != nullptr && *data != '\0') folders.push_back(std::string(data) + "/Trash/info");
  top = TopFolderOfDisk(std::filesystem::path(path).parent_path().string());
  if (!top.empty()) {
    const std::string uid = std::to_string(static_cast<unsigned long>(::getuid()));
    const std::string base = top == "/" ? std::string() : top;
    folders.push_back(base + "/.Trash/" + uid + "/info");
    folders.push_back(base + "/.Trash-" + uid + "/info");
  }
  return folders;
}

// The name of the trashed file an information file (or the scratch file
// written before it takes its name) stands for, or "" when `name` is none.
std::string TrashedNameOf(const std::string& name) {
  std::string info = name;
  const size_t at = info.rfind(kInfoExtension);
  if (at == std::string::npos) return "";
  const size_t end = at + sizeof kInfoExtension - 1;
  if (end != info.size()) {
    // "NAME.trashinfo.XXXXXX": written there first, then renamed.
    if (info.size() != end + 1 + kRandomChars || info[end] != '.' || !IsRandomPart(info.substr(end + 1))) return "";
  }
  return info.substr(0, at);
}

// Whether `text` is a number of one digit or more.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Whether a trashed name was given to `base`: the name itself, or the name
// the trash gives when it holds one already. GLib puts ".N" before the first
// dot of the name ("take.wav" -> "take.2.wav", "a.b.wav" -> "a.2.b.wav",
// ".x" -> ".2.x") and after a name without one ("take" -> "take.2"); the name
// with ".N" added at its end is taken too.
bool TrashedNameOfBase(const std::string& trashed, const std::string& base) {
  if (trashed == base) return true;
  if (trashed.size() <= base.size() + 1) return false;
  if (trashed.compare(0, base.size(), base) == 0 && trashed[base.size()] == '.' &&
      AllDigits(trashed.substr(base.size() + 1))) {
    return true;
  }
  const size_t dot = base.find('.');
  if (dot == std::string::npos) return false;
  // base[0, dot) + "." + N + base[dot, end)
  const size_t tail = base.size() - dot;
  if (trashed.compare(0, dot, base, 0, dot) != 0 || trashed[dot] != '.' ||
      trashed.compare(trashed.size() - tail, tail, base, dot, tail) != 0) {
    return false;
  }
  return AllDigits(trashed.substr(dot + 1, trashed.size() - tail - dot - 1));
}

// Whether the information file (open on fd) is nothing yet, or names the
// noted path: absolute, or relative to the top folder of its disk.
bool InfoNamesPath(int fd, const std::string& path, const std::string& top) {
  const std::string text = ReadUpTo(fd, 65536);
  if (text.empty()) return true;
  static const std::string kHead = "[Trash Info]\n";
  if (text.compare(0, kHead.size(), kHead) != 0) return false;
  const size_t at = text.find("\nPath=");
  if (at == std::string::npos) return false;
  const size_t start = at + 6;
  const size_t end = text.find('\n', start);
  const std::string named =
      PercentDecoded(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  if (named == path) return true;
  if (named.empty() || named[0] == '/' || top.empty()) return false;
  return (top == "/" ? "/" + named : top + "/" + named) == path;
}

// What the information file open on fd says of the trashed file, when it is
// one written whole: the path it names.
bool InfoWholeAndNamesPath(int fd, const std::string& path, const std::string& top) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  return InfoNamesPath(fd, path, top);
}

// Deletes the information files that the noted move of `path`, begun at
// `noted`, left without their file.
void RemoveLeftoversOf(const std::string& path, const timespec& noted, std::vector<std::string>& removed) {
  const std::string base = std::filesystem::path(path).filename().string();
  if (base.empty()) return;
  std::string top;
  for (const std::string& folder : InfoFoldersFor(path, top)) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    const std::string files = std::filesystem::path(folder).parent_path().string() + "/files/";
    for (const std::string& name : names) {
      const std::string trashed = TrashedNameOf(name);
      if (trashed.empty() || !TrashedNameOfBase(trashed, base)) continue;
      struct stat counterpart {};
      if (::lstat((files + trashed).c_str(), &counterpart) == 0 || errno != ENOENT) continue;
      const std::string info = folder + "/" + name;
      const int fd = ::open(info.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        st.st_mtim.tv_sec + kClockSlackSeconds >= noted.tv_sec && InfoNamesPath(fd, path, top);
      ::close(fd);
      if (ours && ::unlink(info.c_str()) == 0) removed.push_back(info);
    }
  }
}

}  // namespace

bool TrashHoldsFileMovedAt(const std::string& path, const timespec& since, int64_t size) {
  // A move to the trash on the file's own disk takes a moment: its
  // information file is written within these seconds of the move's start.
  constexpr time_t kMoveSeconds = 30;
  const std::string base = std::filesystem::path(path).filename().string();
  if (base.empty()) return false;
  std::string top;
  for (const std::string& folder : InfoFoldersFor(path, top)) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
    const std::string files = std::filesystem::path(folder).parent_path().string() + "/files/";
    for (const std::string& name : names) {
      const std::string trashed = TrashedNameOf(name);
      // Only an information file that took its name: not one being written.
      if (trashed.empty() || trashed + kInfoExtension != name || !TrashedNameOfBase(trashed, base)) continue;
      struct stat file {};
      if (::lstat((files + trashed).c_str(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_size != size) continue;
      const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat info {};
      const bool then = ::fstat(fd, &info) == 0 && info.st_mtim.tv_sec + kClockSlackSeconds >= since.tv_sec &&
                        info.st_mtim.tv_sec <= since.tv_sec + kMoveSeconds;
      const bool named = then && InfoWholeAndNamesPath(fd, path, top);
      ::close(fd);
      if (named) return true;
    }
  }
  return false;
}

std::string TopFolderOfDisk(const std::string& folder) {
  struct stat here {};
  if (::stat(folder.c_str(), &here) != 0) return "";
  std::filesystem::path top = std::filesystem::path(folder).lexically_normal();
  while (top.has_parent_path() && top.parent_path() != top) {
    struct stat above {};
    if (::stat(top.parent_path().c_str(), &above) != 0 || above.st_dev != here.st_dev) break;
    top = top.parent_path();
  }
  return top.string();
}

std::string TrashMoveNotesFolder() {
  const std::string data = GetAppDataFolder();
  if (data.empty()) return "";
  return data + "/" + kProductFolderName + "/Trash moves/";
}

TrashMoveNote::TrashMoveNote(const std::string& path) {
  const std::string folder = TrashMoveNotesFolder();
  const std::string absolute = AbsoluteName(path);
  if (folder.empty() || absolute.empty()) return;
  CreateFolderTree(folder + "note");
  std::string name = folder + kNotePrefix + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  // Locked while the move goes on: a note whose lock can be had is of a run
  // that ended. Written to the disk before the move begins, so that it
  // outlives whatever the move leaves after a power cut.
  if (::flock(fd, LOCK_EX) != 0 || !WriteAll(fd, kNoteHeader + absolute) || ::fsync(fd) != 0) {
    ::unlink(name.c_str());
    ::close(fd);
    return;
  }
  note_ = name;
  fd_ = fd;
}

TrashMoveNote::~TrashMoveNote() {
  if (fd_ < 0) return;
  // Deleted while still locked: no other run takes it for one of an ended run.
  ::unlink(note_.c_str());
  ::close(fd_);
}

void TakeNotesOfEndedRuns(const char* prefix, const std::function<void(int fd, const timespec& written)>& take) {
  const std::string folder = TrashMoveNotesFolder();
  if (folder.empty()) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> notes;
  const std::string start = prefix;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() == start.size() + kRandomChars && name.compare(0, start.size(), start) == 0) {
      notes.push_back(folder + name);
    }
  }
  ::closedir(dir);
  for (const std::string& note : notes) {
    const int fd = OpenRegularFile(note, FollowLinks::No, O_RDWR);
    if (fd < 0) continue;
    struct stat st {};
    // A run that still moves its files holds the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0) {
      ::close(fd);
      continue;
    }
    take(fd, st.st_mtim);
    ::unlink(note.c_str());
    ::close(fd);
  }
}

std::vector<std::string> RemoveTrashLeftoversOfEndedRuns() {
  std::vector<std::string> removed;
  TakeNotesOfEndedRuns(kNotePrefix, [&removed](int fd, const timespec& written) {
    const std::string text = ReadUpTo(fd, 65536);
    const std::string header = kNoteHeader;
    if (text.size() > header.size() && text.compare(0, header.size(), header) == 0 && text[header.size()] == '/') {
      RemoveLeftoversOf(text.substr(header.size()), written, removed);
    }
  });
  return removed;
}

}  // namespace velmarod
