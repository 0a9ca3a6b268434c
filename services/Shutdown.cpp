#include "services/Shutdown.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "core/Format.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/StopSignals.h"
#include "core/Translate.h"
#include "services/SessionCheck.h"

extern char** environ;

namespace velmarod {

namespace {

constexpr const char* kCountdownFormat = "Will shut down in %d seconds";

std::atomic<ShutdownCountdown*> gCountdown{nullptr};
std::atomic<PowerControl*> gPowerControl{nullptr};
ShutdownFarewell gFarewell;  // set and run on the user-interface thread

// Waits one second in small steps, keeping the windows answering.
void SleepOneSecondPumping() {
  for (int i = 0; i < 10; ++i) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Runs a program (found on PATH) with the arguments, without a shell, and
// returns its standard output; false when it cannot be started or fails.
bool RunProgram(const std::vector<std::string>& args, std::string& output) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // No signal blocked in the program (the `velmarod` command starts it with
  // the stop signals held back) stays blocked in the child.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  StartChildWithNoSignalBlocked(&attributes);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return false;
  }
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// logind, asked through busctl.
class LogindPowerControl : public PowerControl {
 public:
  bool EnableShutdownPrivilege() override {
    std::string out;
    if (!RunProgram({"busctl", "--timeout=10", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "CanPowerOff"},
                    out)) {
      return false;
    }
    // The answer reads: s "yes" (or "no", "challenge", "na").
    return out.find("\"yes\"") != std::string::npos;
  }
  void RequestPowerOff() override {
    std::string out;
    RunProgram({"busctl", "--timeout=10", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                "org.freedesktop.login1.Manager", "PowerOff", "b", "false"},
               out);
  }
  void EndProcess(int exitCode) override { std::exit(exitCode); }
};

}  // namespace

std::string CountToZero::Text() const {
  return FormatLocalized(kCountdownFormat, Translate(kCountdownFormat), remaining_);
}

TextShutdownCountdown::TextShutdownCountdown(std::ostream& out, SleepFunction sleepOneSecond)
    : out_(out), sleep_(sleepOneSecond) {}

bool TextShutdownCountdown::Run(int seconds) {
  CountToZero count;
  count.Start(seconds);
  out_ << Translate("Shut Down") << ": " << count.Text() << "\n" << std::flush;
  if (seconds <= 0) return true;
  for (;;) {
    sleep_();
    const bool done = count.Tick();
    out_ << count.Text() << "\n" << std::flush;
    if (done) return true;
  }
}

PowerControl& SystemPowerControl() {
  static LogindPowerControl control;
  return control;
}

void InstallShutdownCountdown(ShutdownCountdown* countdown) { gCountdown.store(countdown); }
void InstallPowerControl(PowerControl* control) { gPowerControl.store(control); }

int RunShutdownCountdown(int seconds) {
  if (ShutdownCountdown* countdown = gCountdown.load()) return countdown->Run(seconds) ? 1 : 0;
  TextShutdownCountdown text(std::cerr, &SleepOneSecondPumping);
  return text.Run(seconds) ? 1 : 0;
}

int IsWindowsNT() {
  // systemd (and with it logind) is running: the test sd_booted() makes.
  struct stat st {};
  return (lstat("/run/systemd/system/", &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

int EnableShutdownPrivilege() {
  PowerControl* control = gPowerControl.load();
  return (control != nullptr && control->EnableShutdownPrivilege()) ? 1 : 0;
}

void SetShutdownFarewell(ShutdownFarewell farewell) { gFarewell = std::move(farewell); }

void ShutDownComputer() {
  if (!RunShutdownCountdown(10)) return;
  // Said before the power-off is asked for, while there is still time to say it.
  const int status = gFarewell ? gFarewell() : 0;
  PowerControl* control = gPowerControl.load();
  if (control != nullptr && control->EnableShutdownPrivilege()) {
    // A clean end: the next start must not report an abnormal one.
    RecordCleanSessionEnd();
    control->RequestPowerOff();
  }
  if (control != nullptr) {
    control->EndProcess(status);
  } else {
    std::exit(status);
  }
}

}  // namespace velmarod
