#include "support/ChildProgram.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <csignal>

namespace velmarod::test {

void DieWithTheTest() {
  const pid_t test = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The test may have ended before the request was made.
  if (::getppid() != test) ::_exit(125);
}

std::filesystem::path BuiltProgramPath() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "ui" / "velmarod";
}

int RunUnattendedWatching(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::string& file, const std::function<void(pid_t, const std::string&)>& watch,
                          std::string& output) {
  return RunUnattendedWatching(program, folder, std::vector<std::string>{file}, watch, output);
}

int RunUnattendedWatching(const std::filesystem::path& program, const std::filesystem::path& folder,
                          const std::vector<std::string>& files,
                          const std::function<void(pid_t, const std::string&)>& watch, std::string& output) {
  // The argument list is built before the fork: the child only calls exec.
  std::vector<std::string> args = {"velmarod", "/tbm"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipeEnds[2];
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
    if (::chdir(folder.c_str()) != 0) ::_exit(3);
    ::execv(program.c_str(), argv.data());
    ::_exit(4);
  }
  ::close(pipeEnds[1]);
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    output.append(buffer.data(), static_cast<size_t>(n));
    watch(pid, output);
  }
  ::close(pipeEnds[0]);
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

bool WaitForChildToEnd(pid_t pid, int& status, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

}  // namespace velmarod::test
