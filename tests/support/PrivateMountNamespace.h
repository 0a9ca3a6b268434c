#pragma once
// For tests that mount disks of their own: a child process's own mount
// namespace, so that its mounts go when it ends and nothing else sees them.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace velmarod {

// In a child process only: gives it a mount namespace of its own (entering a
// user namespace first when it is not root), whose mounts nothing outside
// the child sees.
inline bool EnterPrivateMountNamespace() {
  const auto writeSmallFile = [](const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
  };
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    writeSmallFile("/proc/self/setgroups", "deny");
    if (!writeSmallFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
    if (!writeSmallFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace velmarod
