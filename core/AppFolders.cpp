#include "core/AppFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/Paths.h"
#include "core/RegularFile.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "platform/Utf.h"

namespace velmarod {
namespace {

bool EndsWithSeparator(const std::string& s) { return !s.empty() && s.back() == '/'; }

std::string WithSeparator(std::string s) {
  if (!s.empty() && !EndsWithSeparator(s)) s += '/';
  return s;
}

std::string WithoutTrailingSeparators(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeWithoutSeparator() {
  // A HOME that is set wins, as everywhere on the desktop; one that is set
  // but not an absolute path names no usable folder.
  const char* home = std::getenv("HOME");
  if (home != nullptr) return home[0] == '/' ? WithoutTrailingSeparators(home) : std::string();
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return WithoutTrailingSeparators(found->pw_dir);
  }
  return std::string();
}

// The documents entry of the XDG user-dirs file, with "$HOME" expanded, or "".
std::string UserDirsDocuments(const std::string& home) {
  std::string configHome;
  const char* xdgConfig = std::getenv("XDG_CONFIG_HOME");
  if (xdgConfig != nullptr && xdgConfig[0] == '/') {
    configHome = xdgConfig;
  } else if (!home.empty()) {
    configHome = home + "/.config";
  } else {
    return std::string();
  }
  // Only a regular file: a pipe under the name would hold the start.
  std::string dirs;
  ReadSmallRegularFile(WithSeparator(configHome) + "user-dirs.dirs", FollowLinks::Yes, 64 * 1024, dirs);
  std::istringstream in(dirs);
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) {
      if (home.empty()) return std::string();
      value = home + value.substr(5);
    }
    return value.size() > 0 && value[0] == '/' ? value : std::string();
  }
  return std::string();
}

// The user's documents folder as the desktop defines it, or "" when no such
// folder can be named (the counterpart of a failing shell query).
std::string DocumentsFromEnvironment() {
  const char* direct = std::getenv("XDG_DOCUMENTS_DIR");
  if (direct != nullptr && direct[0] == '/') return direct;
  const std::string home = HomeWithoutSeparator();
  std::string fromFile = UserDirsDocuments(home);
  if (!fromFile.empty()) return fromFile;
  if (home.empty()) return std::string();
  return home + "/Documents";
}

std::string TempFolder() {
  for (const char* name : {"TMPDIR", "TMP"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && IsFolder(value)) return value;
  }
  if (IsFolder("/tmp")) return "/tmp";
  return std::string();
}

std::mutex& SessionFolderLock() {
  static std::mutex lock;
  return lock;
}

std::string& SessionFolderCache() {
  static std::string cache;
  return cache;
}

std::mutex gProgramPathMutex;
std::string gProgramPath;

}  // namespace

std::string GetCurrentFolder() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::string GetCurrentFolderWithin(size_t limit) {
  std::string folder = GetCurrentFolder();
  if (Utf8ToUtf16(folder).size() + 1 > limit) return std::string();
  return folder;
}

int IsValidFolderPath(const std::string& path) {
  // Collapse each pair of separators into one in a single pass: a run of
  // three or more still leaves an empty component behind.
  std::string copy;
  for (size_t i = 0; i < path.size(); ++i) {
    copy += path[i];
    if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ++i;
  }
  size_t begin = 0;
  while (begin < copy.size() && copy[begin] == '/') ++begin;
  size_t end = copy.size();
  while (end > begin && copy[end - 1] == '/') --end;
  const std::string rest = copy.substr(begin, end - begin);
  if (rest.empty()) return 1;
  std::vector<std::string> components;
  size_t start = 0;
  while (true) {
    size_t hit = rest.find('/', start);
    components.push_back(rest.substr(start, hit == std::string::npos ? std::string::npos : hit - start));
    if (hit == std::string::npos) break;
    start = hit + 1;
  }
  for (const auto& c : components) {
    if (c.empty() || c[0] == '.' || c.find_first_of("*?\"<>|") != std::string::npos) return 0;
  }
  return 1;
}

std::string GetHomeFolder() { return WithSeparator(HomeWithoutSeparator()); }

std::string ExpandHomeFolder(const std::string& path) {
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  const std::string home = HomeWithoutSeparator();
  if (home.empty()) return path;
  // The root as home: "~/music" is "/music", not "//music".
  return (home == "/" && path.size() > 1 ? std::string() : home) + path.substr(1);
}

std::string GetDocumentsFolder() {
  std::string path = DocumentsFromEnvironment();
  if (path.empty()) return std::string();
  if (!IsValidFolderPath(path)) {
    const std::string home = GetHomeFolder();
    if (home.empty()) return std::string();
    path = home + "QuillmarkStuff/";
  }
  return WithSeparator(path);
}

std::string GetAppDocumentsFolder() {
  const std::string docs = GetDocumentsFolder();
  if (docs.empty()) {
    LogLine("Cannot get Documents folder in GetAppDocumentsFolder()");
    return std::string();
  }
  return docs + kProductFolderName;
}

std::string GetCustomPresetsFolder() {
  // A folder chosen without a trailing separator still holds the files inside it.
  if (!gSettings.presetsDirectory.empty()) return WithSeparator(gSettings.presetsDirectory);
  const std::string docs = GetDocumentsFolder();
  if (docs.empty()) {
    LogLine("Cannot get Documents folder in GetCustomPresetsFolder()");
    return std::string();
  }
  return docs + kProductFolderName + "/Presets/";
}

std::string TrimDestinationFolder(const std::string& folder) {
  const auto trimTrailing = [](std::string text, const char* set) {
    const size_t end = text.find_last_not_of(set);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
  };
  const std::string t = trimTrailing(folder, "*?\r\n");
  if (t == "/") return t;
  return trimTrailing(t, "/");
}

std::string GetLogFolderSetting() {
  return !gSettings.logDirectory.empty() ? gSettings.logDirectory
                                         : TrimDestinationFolder(gSettings.destinationDirectory);
}

std::string GetLogFileFolder() {
  std::string folder = WithSeparator(GetLogFolderSetting());
  if (folder.empty()) {
    folder = ExpandHomeFolder(GetProfileString("Settings", "Current Dir", ""));
    if (folder.empty()) folder = GetCurrentFolder();
  }
  return WithSeparator(folder);
}

std::string GetAppDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Relative values are invalid by the XDG rules and are ignored.
  if (data != nullptr && data[0] == '/') return WithoutTrailingSeparators(data);
  const std::string home = HomeWithoutSeparator();
  if (home.empty()) return std::string();
  return home + "/.local/share";
}

std::string GetTmpFolder() {
  const std::string data = GetAppDataFolder();
  if (data.empty()) return std::string();
  return WithSeparator(data) + kProductFolderName + "/Tmp";
}

std::string GetAppDataLogFolder() {
  const std::string data = GetAppDataFolder();
  if (data.empty()) return std::string();
  return WithSeparator(data) + kProductFolderName + "/Log/";
}

std::string GetSessionLogFolder() {
  std::lock_guard<std::mutex> hold(SessionFolderLock());
  std::string& cache = SessionFolderCache();
  if (!cache.empty()) return cache;
  const std::string logFolder = GetAppDataLogFolder();
  if (logFolder.empty()) return std::string();
  // Milliseconds since the system started, kept to 32 bits like a tick count.
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(ms & 0xFFFFFFFFu));
  cache = logFolder + digits + "/";
  return cache;
}

int CreateTempFileIn(const std::string& folder, std::string& name) {
  std::string pattern = folder;
  if (!pattern.empty() && !EndsWithSeparator(pattern)) pattern += '/';
  pattern += "vd" + std::to_string(static_cast<unsigned>(::getpid())) + "_XXXXXX";
  // mkostemp creates the file with O_EXCL: the name is ours once it returns.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    name.clear();
    return -1;
  }
  name = pattern;
  return fd;
}

std::string GetProgramFilePath() {
  {
    std::lock_guard<std::mutex> hold(gProgramPathMutex);
    if (!gProgramPath.empty()) return gProgramPath;
  }
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

void SetProgramFilePath(const std::string& path) {
  std::lock_guard<std::mutex> hold(gProgramPathMutex);
  gProgramPath = path;
}

std::string MakeTempFileIn(const std::string& folder) {
  std::string name;
  int fd = CreateTempFileIn(folder, name);
  if (fd < 0) return std::string();
  ::close(fd);
  return name;
}

namespace {

// The system's temporary folder as an absolute path, "" when there is none.
std::string AbsoluteTempFolder() {
  std::string folder = TempFolder();
  if (folder.empty() || folder[0] != '/') {
    // No usable temporary folder, or a relative one: the name must still be
    // absolute, so it is placed under the current folder.
    const std::string current = GetCurrentFolder();
    if (current.empty()) return std::string();
    folder = folder.empty() ? current : WithSeparator(current) + folder;
  }
  return folder;
}

}  // namespace

std::string MakeTempFileName() {
  const std::string folder = AbsoluteTempFolder();
  if (folder.empty()) return std::string();
  return MakeTempFileIn(folder);
}

std::string MakeTempFolder() {
  const std::string folder = AbsoluteTempFolder();
  if (folder.empty()) return std::string();
  std::string pattern = WithSeparator(folder) + "vd" + std::to_string(static_cast<unsigned>(::getpid())) + "_XXXXXX";
  // mkdtemp makes the folder with mode 0700 under a name no one else holds.
  if (::mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

}  // namespace velmarod
