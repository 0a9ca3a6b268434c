#pragma once
// The built program started unattended as a user whom folders' permissions
// stop: the tests' own user, or, when the tests run as root (whom no
// permission stops), another user in a child process, with its home,
// settings and data folders in a folder of the test's.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ChildProgram.h"

extern char** environ;

namespace velmarod::test {

// Who the program runs as: when the tests run as root, a user with no
// account of its own (as "nobody"), whom the folders' permissions stop.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

inline bool RunsAsRoot() { return ::geteuid() == 0; }

// Gives every file and folder under path to the user the program runs as.
inline void GiveToProgramUser(const std::filesystem::path& path) {
  if (!RunsAsRoot()) return;
  ::lchown(path.c_str(), kOtherUser, kOtherGroup);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    ::lchown(entry.path().c_str(), kOtherUser, kOtherGroup);
  }
}

// Lets that user pass through the test's folders down to path.
inline void LetProgramUserReach(const std::filesystem::path& path) {
  if (!RunsAsRoot()) return;
  for (std::filesystem::path p = path.parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), st.st_mode | S_IXOTH);
    if (p == TestRoot()) break;
  }
}

// Runs the built program unattended in folder, as the program's user, with
// its home, settings and data folders in home; what it printed goes to output.
// keepRoot: the program runs as root when the tests do.
inline bool RunProgramAsUser(const std::filesystem::path& home, const std::filesystem::path& folder, const std::vector<std::string>& args,
                             int& status, std::string& output, bool keepRoot = false) {
  const std::filesystem::path printed = MakeTempDir("printed") / "output.txt";
  std::vector<std::string> argStore = {"velmarod"};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    bool drop = false;
    for (const char* name : {"DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                             "XDG_CACHE_HOME=", "XDG_DOCUMENTS_DIR="}) {
      drop = drop || std::strncmp(*e, name, std::strlen(name)) == 0;
    }
    if (!drop) envStore.emplace_back(*e);
  }
  envStore.push_back("HOME=" + (home / "home").string());
  envStore.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  envStore.push_back("XDG_DATA_HOME=" + (home / "data").string());
  envStore.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = BuiltProgramPath().string();
  const int out = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return false;
  }
  if (pid == 0) {
    if (RunsAsRoot() && !keepRoot &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0)) {
      ::_exit(5);
    }
    // After the change of user: it clears the request.
    DieWithTheTest();
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (::chdir(folder.c_str()) != 0) ::_exit(3);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(4);
  }
  ::close(out);
  const bool ended = WaitForChildToEnd(pid, status, kUnattendedProgramLimit);
  output = ReadString(printed);
  return ended;
}

}  // namespace velmarod::test
