#pragma once
// Starts the built program as a user would, for the tests that watch it run
// or stop it in the middle.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmarod::test {

// For a forked child, before it runs the program: the child is killed when
// the test process ends, so that a test stopped by its time-out leaves no
// program behind that waits for an answer nobody gives.
void DieWithTheTest();

// Waits at most `limit` for the child to end. True when it ended by itself
// (status holds its wait status); false when it was still running, and it is
// then killed and reaped, so that no test leaves a program behind.
bool WaitForChildToEnd(pid_t pid, int& status, std::chrono::milliseconds limit);

// The built program, beside the test binaries' folder (build/ui/velmarod).
std::filesystem::path BuiltProgramPath();

// Runs `program /tbm file` in folder with its standard error read as it comes
// into output. After each read, watch sees the child's pid and the output so
// far (it may signal the child). Returns the child's wait status, or -1 when
// the child could not be started or waited for.
int RunUnattendedWatching(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::string& file, const std::function<void(pid_t, const std::string&)>& watch,
                          std::string& output);

// The same with several files listed: `program /tbm file...`.
int RunUnattendedWatching(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<std::string>& files,
                          const std::function<void(pid_t, const std::string&)>& watch, std::string& output);

// Runs `program args...` in folder without a screen (DISPLAY and
// WAYLAND_DISPLAY unset), with its standard output and error collected into
// output, and waits at most `limit`. True when it ended by itself in time
// (status holds its wait status); false when it did not, and it was killed.
bool RunProgramWithin(const std::filesystem::path& program, const std::filesystem::path& folder,
                      const std::vector<std::string>& args, std::chrono::milliseconds limit, int& status,
                      std::string& output);

// How RunChild starts its child: with or without the screen (DISPLAY and
// WAYLAND_DISPLAY), with the environment variables named in `unset` removed
// and those of `settings` set (replacing the test's own), and, when `user`
// holds a user and group, as them (only a test that runs as root can; the
// child ends with status 5 when the change is refused).
struct ChildSetup {
  bool keepScreen = false;
  std::vector<std::string> unset;
  std::vector<std::pair<std::string, std::string>> settings;
  std::optional<std::pair<uid_t, gid_t>> user;
};

// Runs `program args...` in folder as setup says, with its standard output
// and error collected into output, and waits at most `limit`. True when it
// ended by itself in time (status holds its wait status); false when it did
// not, and it was killed.
bool RunChild(const std::filesystem::path& program, const std::filesystem::path& folder,
              const std::vector<std::string>& args, const ChildSetup& setup, std::chrono::milliseconds limit,
              int& status, std::string& output);

// Runs a test binary again on the same screen with the tests that filter (a
// --gtest_filter value) selects and the environment settings added (those
// read before its toolkit starts, such as GDK_SCALE), its standard output
// and error collected into output; waits at most `limit`. True when it ended
// by itself in time (status holds its wait status); false when it did not,
// and it was killed.
bool RunTestsAgain(const std::filesystem::path& binary, const std::string& filter,
                   const std::vector<std::pair<std::string, std::string>>& settings,
                   std::chrono::milliseconds limit, int& status, std::string& output);

}  // namespace velmarod::test
