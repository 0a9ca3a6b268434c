/*
 * Starts a child process (the built program, or a test binary run again) by fork and exec, in one
 * of two ways. RunUnattendedWatching pipes the child's standard error back and hands it to a watch
 * callback as it arrives. RunChild sends standard output and error to a temporary file and polls
 * through WaitForChildToEnd, killing the child once its time is up. Each child first calls
 * DieWithTheTest. RunProgramWithin and RunTestsAgain are RunChild with a preset ChildSetup.
 */
#include "support/ChildProgram.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <csignal>

#include "support/TestEnvironment.h"

extern char** environ;

namespace velmarod::test {

void DieWithTheTest() {
  // The parent's pid is taken before the request. If the test died between fork and prctl, the
  // child was already reparented, so getppid differs and the child leaves with 125.
  const pid_t test = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test may have ended before the request was made.
  if (::getppid() != test) ::_exit(125);
}

std::filesystem::path BuiltProgramPath() {
  // /proc/self/exe is the running test binary. For example, build/tests/x goes up twice to build,
  // giving build/ui/velmarod.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui" / "velmarod";
}

int RunUnattendedWatching(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::string& file, const std::function<void(pid_t, const std::string&)>& watch,
                          std::string& output) {
  // Wraps the one file in a list, so both overloads share one body.
  return RunUnattendedWatching(program, folder, std::vector<std::string>{file}, watch, output);
}

int RunUnattendedWatching(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<std::string>& files,
                          const std::function<void(pid_t, const std::string&)>& watch, std::string& output) {
  // The argument list is built before the fork: the child only calls exec.
  std::vector<std::string> args = {"velmarod", "/tbm"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  // The pointers point into args, which must not grow after this. The child still holds its copy
  // of them at execv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeEnds[2];
  // A failed pipe returns -1 before any child exists.
  if (::pipe(pipeEnds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return -1;
  }
  if (pid == 0) {
    DieWithTheTest();
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // Status 3 (chdir failed) and 4 (exec failed) tell the two failures apart in the wait status.
    if (::chdir(folder.c_str()) != 0) ::_exit(3);
    ::execv(program.c_str(), argv.data());
    ::_exit(4);
  }
  ::close(pipeEnds[1]);
  // The parent closed its write end just above. Without that, read would never see end of file.
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], buffer.data(), buffer.size());
    // Read gives 0 once every write end is closed, normally when the child exits. An error also
    // ends the loop.
    if (n <= 0) break;
    output.append(buffer.data(), static_cast<size_t>(n));
    // Watch gets all the output so far, not only the new chunk, so it can match text split across
    // reads.
    watch(pid, output);
  }
  ::close(pipeEnds[0]);
  int status = 0;
  // The raw wait status is returned for WIFEXITED and WIFSIGNALED to decode.
  return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

bool WaitForChildToEnd(pid_t pid, int& status, std::chrono::milliseconds limit) {
  // A program built with a sanitizer runs several times slower: each wait
  // grows with it, as each test's own time limit does.
  const auto deadline = std::chrono::steady_clock::now() + limit * VELMAROD_TEST_WAIT_SCALE;
  // The child is polled every 20 ms. For example, a 2 s limit with a scale of 3 allows about 300
  // polls.
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // The child was killed and reaped, so status holds a SIGKILL status.
  return false;
}

bool RunChild(const std::filesystem::path& program, const std::filesystem::path& folder,
              const std::vector<std::string>& args, const ChildSetup& setup, std::chrono::milliseconds limit,
              int& status, std::string& output) {
  // What the child prints goes to a file of its own, outside the folder it
  // runs in, so that a child that never ends cannot hold the test on a pipe.
  const std::filesystem::path printed = MakeTempDir("printed") / "output.txt";
  // argv[0] is the program's file name, not its full path.
  std::vector<std::string> argStore = {program.filename().string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The match needs "NAME=", so DISPLAY does not match DISPLAY_X.
  const auto named = [](const char* entry, const std::string& name) {
    return std::strncmp(entry, (name + "=").c_str(), name.size() + 1) == 0;
  };
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const bool screen = named(*e, "DISPLAY") || named(*e, "WAYLAND_DISPLAY");
    bool dropped = false;
    for (const std::string& name : setup.unset) dropped = dropped || named(*e, name);
    for (const auto& [name, value] : setup.settings) dropped = dropped || named(*e, name);
    // A variable in settings is dropped here and added again below. GDK_SCALE=1 with a setting
    // GDK_SCALE=2 leaves one entry, GDK_SCALE=2.
    if ((setup.keepScreen || !screen) && !dropped) envStore.emplace_back(*e);
  }
  for (const auto& [name, value] : setup.settings) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  // O_CLOEXEC keeps this descriptor itself out of the program. Only its dup2 copies, 1 and 2,
  // survive exec.
  const int out = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return false;
  }
  if (pid == 0) {
    // The groups and group are set before setuid, because once root is given up the other two
    // calls are refused.
    if (setup.user && (::setgroups(0, nullptr) != 0 || ::setgid(setup.user->second) != 0 ||
                       ::setuid(setup.user->first) != 0)) {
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
  // Output is read even after a kill, so it holds what the child printed before it was stopped.
  const bool ended = WaitForChildToEnd(pid, status, limit);
  std::ifstream in(printed, std::ios::binary);
  output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ended;
}

bool RunProgramWithin(const std::filesystem::path& program, const std::filesystem::path& folder,
                      const std::vector<std::string>& args, std::chrono::milliseconds limit, int& status,
                      std::string& output) {
  // A default ChildSetup removes the screen variables and keeps every other variable.
  return RunChild(program, folder, args, {}, limit, status, output);
}

bool RunTestsAgain(const std::filesystem::path& binary, const std::string& filter,
                   const std::vector<std::pair<std::string, std::string>>& settings,
                   std::chrono::milliseconds limit, int& status, std::string& output) {
  ChildSetup setup;
  // The test binary needs the same screen, since it starts a toolkit again.
  setup.keepScreen = true;
  setup.settings = settings;
  return RunChild(binary, std::filesystem::current_path(), {"--gtest_filter=" + filter}, setup, limit, status,
                  output);
}

}  // namespace velmarod::test
