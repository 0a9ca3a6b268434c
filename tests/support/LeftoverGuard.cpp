#include "support/LeftoverGuard.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velmarod::test {
namespace {

namespace fs = std::filesystem;

// This process's end of the newest guard's socket, -1 before the first guard.
int gGuardSocket = -1;

bool Within(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

bool WithinAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return Within(path, f); });
}

// A mount point as /proc/self/mountinfo writes it, its blanks, tabs, line
// feeds and backslashes written as octal escapes.
std::string Unescaped(const std::string& field) {
  std::string path;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        path += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

// The mount points of this process's mount namespace that lie in folders,
// the deepest first.
std::vector<std::string> MountPointsWithin(const std::vector<std::string>& folders) {
  std::vector<std::string> points;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // id, parent id, device, root, mount point, ...
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const std::string point = Unescaped(line.substr(at, line.find(' ', at) - at));
    if (WithinAny(point, folders)) points.push_back(point);
  }
  std::sort(points.begin(), points.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return points;
}

void UnmountWithin(const std::vector<std::string>& folders) {
  // Mounts stacked on one point come off one at a time.
  for (int round = 0; round < 32; ++round) {
    const std::vector<std::string> points = MountPointsWithin(folders);
    if (points.empty()) return;
    bool any = false;
    for (const std::string& point : points) any = ::umount2(point.c_str(), MNT_DETACH) == 0 || any;
    if (!any) return;
  }
}

// Detaches the loop devices whose backing file lies in folders. One still in
// use by a mount is detached when that mount goes.
void DetachLoopDevicesWithin(const std::vector<std::string>& folders) {
  std::error_code ec;
  for (auto it = fs::directory_iterator("/sys/block", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("loop", 0) != 0) continue;
    std::ifstream backing(it->path() / "loop" / "backing_file");
    std::string file;
    if (!std::getline(backing, file)) continue;
    const std::string deleted = " (deleted)";
    if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0) {
      file.resize(file.size() - deleted.size());
    }
    if (!WithinAny(file, folders)) continue;
    const int device = ::open(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (device < 0) continue;
    ::ioctl(device, LOOP_CLR_FD, 0);
    ::close(device);
  }
}

void RemoveAll(const std::vector<std::string>& paths) {
  // A process of the test killed at the same moment may still be ending.
  for (const std::string& path : paths) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::error_code ec;
      fs::remove_all(path, ec);
      if (!ec && !fs::exists(fs::symlink_status(path, ec))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

[[noreturn]] void GuardMain(int socket, std::string folder) {
  std::vector<std::string> paths = {std::move(folder)};
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got > 0) {
      pending.append(buffer, static_cast<size_t>(got));
      // Each path ends with a NUL, which no path holds.
      for (size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
        paths.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // every process of the test has ended
  }
  UnmountWithin(paths);
  DetachLoopDevicesWithin(paths);
  RemoveAll(paths);
  ::_exit(0);
}

std::string Absolute(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  std::string text = (ec ? path : full).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void StartLeftoverGuard(const fs::path& folder) {
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const std::string guarded = Absolute(folder);
  const pid_t first = ::fork();
  if (first < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  if (first == 0) {
    // A session of its own, and a child of nobody in the test: the first
    // child ends at once, so the guard is not below the test process when
    // its process tree is killed, nor in its process group.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    for (const int signal : {SIGHUP, SIGINT, SIGPIPE, SIGQUIT}) std::signal(signal, SIG_IGN);
    // Nothing of the test's stays open in it: CTest waits for the test's
    // output pipe to close, and a folder or disk held open could not go.
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {0, 1, 2}) ::dup2(null, fd);
    ::dup2(ends[1], 3);
    ::syscall(SYS_close_range, 4u, ~0u, 0u);
    if (::chdir("/") != 0) ::_exit(1);
    GuardMain(3, guarded);
  }
  ::close(ends[1]);
  ::waitpid(first, nullptr, 0);
  if (gGuardSocket >= 0) ::close(gGuardSocket);
  gGuardSocket = ends[0];
}

void RemoveWhenTheTestEnds(const fs::path& path) {
  if (gGuardSocket < 0) return;
  const std::string message = Absolute(path) + '\0';
  ::send(gGuardSocket, message.data(), message.size(), MSG_NOSIGNAL);
}

}  // namespace velmarod::test
