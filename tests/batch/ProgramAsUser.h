#pragma once
// The built program started unattended as a user whom folders' permissions
// stop: the tests' own user, or, when the tests run as root (whom no
// permission stops), another user in a child process, with its home,
// settings and data folders in a folder of the test's.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ChildProgram.h"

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
  ChildSetup setup;
  setup.unset = {"XDG_DOCUMENTS_DIR"};
  setup.settings = {{"HOME", (home / "home").string()},
                    {"XDG_CONFIG_HOME", (home / "config").string()},
                    {"XDG_DATA_HOME", (home / "data").string()},
                    {"XDG_CACHE_HOME", (home / "cache").string()}};
  if (RunsAsRoot() && !keepRoot) setup.user = {kOtherUser, kOtherGroup};
  return RunChild(BuiltProgramPath(), folder, args, setup, kUnattendedProgramLimit, status, output);
}

}  // namespace velmarod::test
