#pragma once
// Starts the built program as a user starts it from a terminal, with a home
// of its own, for the tests that watch how it ends.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProgram.h"

namespace velmarod::test {

// Forks `program args...` in work, with home as its HOME and home's config
// and data folders as its own, on the test's screen or (screen false)
// without one, with the environment settings added and its standard error
// written to errPath; beforeExec, when given, runs in the child last of all.
// The child's pid, or -1 when none could be made; the caller waits for it.
inline pid_t StartProgramInHome(const char* program, const std::filesystem::path& home,
                                const std::filesystem::path& work, const std::vector<std::string>& args, bool screen,
                                const std::vector<std::pair<std::string, std::string>>& settings,
                                const std::filesystem::path& errPath, void (*beforeExec)() = nullptr) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  DieWithTheTest();
  if (chdir(work.c_str()) != 0) _exit(126);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  if (!screen) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>("velmarod")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (beforeExec != nullptr) beforeExec();
  execv(program, argv.data());
  _exit(127);
}

}  // namespace velmarod::test
