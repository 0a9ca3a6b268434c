// A stop signal (SIGTERM) that comes while the windowed program is still
// starting, before its windows exist: it stops the run as a later one does
// (the program ends by itself, the report names each file not processed) or
// ends an idle program as Quit does, and never ends the program by the
// signal's own effect, without a report and without a clean end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ChildProgram.h"
#include "support/FileBytes.h"
#include "support/ProgramInHome.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/XvfbDisplay.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCrashNotice = "You see this message because Velmarod detected an abnormal termination";

struct ProgramEnd {
  bool ended = false;
  int status = -1;
  std::string err;
};

// Starts the built program in work, with a home of its own, on the test's X
// display (or without a screen), with the environment settings added.
pid_t StartProgram(const fs::path& home, const fs::path& work, const std::vector<std::string>& args, bool screen,
                   const std::vector<std::pair<std::string, std::string>>& settings, const fs::path& errPath) {
  return velmarod::test::StartProgramInHome(VELMAROD_PROGRAM, home, work, args, screen, settings, errPath);
}

ProgramEnd AwaitEnd(pid_t pid, const fs::path& errPath) {
  ProgramEnd end;
  if (pid < 0) return end;
  end.ended = velmarod::test::WaitForChildToEnd(pid, end.status, std::chrono::seconds(60));
  if (!end.ended) {
    kill(pid, SIGKILL);
    int ignored = 0;
    velmarod::test::WaitForChildToEnd(pid, ignored, std::chrono::seconds(10));
  }
  end.err = velmarod::test::ReadString(errPath);
  return end;
}

// Whether the process has a handler of its own for the signal: from then on
// it can answer one.
bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
  }
  return false;
}

// The report and status of an unattended run that a stop signal stopped:
// the program ended by itself, the file named as not processed and left as
// it was, nothing made beside it but the log.
void ExpectAStoppedRun(const ProgramEnd& end, const fs::path& work, const std::vector<uint8_t>& source) {
  ASSERT_TRUE(end.ended) << "the program did not end; standard error:\n" << end.err;
  ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0)
                                     << "\n"
                                     << end.err;
  EXPECT_EQ(WEXITSTATUS(end.status), 1) << end.err;
  EXPECT_NE(end.err.find("[Final Report]"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("a.wav was not processed: the run was stopped"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("Not every file was processed."), std::string::npos) << end.err;
  EXPECT_EQ(velmarod::test::ReadBytes(work / "a.wav"), source) << end.err;
  for (const auto& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "a.wav" || name == "velmarod4_log.txt") << "left behind: " << name << "\n" << end.err;
  }
}

// What an unattended run ended at once by a second stop signal leaves: the
// program ended by that signal, the source as it was, nothing beside it
// but the log.
void ExpectAnEndAtOnce(const ProgramEnd& end, int signal, const fs::path& work, const std::vector<uint8_t>& source) {
  ASSERT_TRUE(end.ended) << "the program did not end; standard error:\n" << end.err;
  ASSERT_TRUE(WIFSIGNALED(end.status)) << "ended with status " << (WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1)
                                       << " instead of by signal " << signal << "\n"
                                       << end.err;
  EXPECT_EQ(WTERMSIG(end.status), signal) << end.err;
  EXPECT_EQ(velmarod::test::ReadBytes(work / "a.wav"), source) << end.err;
  for (const auto& entry : fs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "a.wav" || name == "velmarod4_log.txt") << "left behind: " << name << "\n" << end.err;
  }
}

// The next start finds that the program ended cleanly (it tells so as it
// starts, before it looks for the file it is given, which is not there).
void ExpectACleanEnd(const fs::path& home, const fs::path& work) {
  const fs::path errPath = home / "next-stderr.txt";
  const ProgramEnd next = AwaitEnd(StartProgram(home, work, {"/tbm", "not-there.wav"}, false, {}, errPath), errPath);
  ASSERT_TRUE(next.ended) << next.err;
  EXPECT_EQ(next.err.find(kCrashNotice), std::string::npos) << next.err;
}

class EarlyStopSignalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(velmarod::test::EnsureXDisplay()) << velmarod::test::XDisplayError(); }
  // A fresh home with a folder of music holding a.wav.
  void Fresh(const char* name) {
    home_ = velmarod::test::MakeTempDir(name);
    work_ = home_ / "music";
    fs::create_directories(work_);
    velmarod::test::WriteStereoTone(work_ / "a.wav", {.seconds = 3.0, .amplitude = 0.3});
    source_ = velmarod::test::ReadBytes(work_ / "a.wav");
  }
  fs::path home_, work_;
  std::vector<uint8_t> source_;
};

// The signal comes at an exact point: the program's first setting of its
// heap's thresholds, while it is still starting, before the toolkit.
TEST_F(EarlyStopSignalTest, ASigtermAsTheWindowedProgramStartsStopsItsRunOrEndsItAsQuitDoes) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<std::pair<std::string, std::string>> stopAtStart = {
      {"LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS}, {"VELMAROD_STOP_AT_START", "1"}};
  {
    SCOPED_TRACE("an unattended run");
    Fresh("early-run");
    const fs::path errPath = home_ / "stderr.txt";
    const ProgramEnd end =
        AwaitEnd(StartProgram(home_, work_, {"/tbm", "a.wav"}, true, stopAtStart, errPath), errPath);
    ExpectAStoppedRun(end, work_, source_);
    ExpectACleanEnd(home_, work_);
  }
  {
    SCOPED_TRACE("an idle program");
    Fresh("early-idle");
    const fs::path errPath = home_ / "stderr.txt";
    const ProgramEnd end = AwaitEnd(StartProgram(home_, work_, {}, true, stopAtStart, errPath), errPath);
    ASSERT_TRUE(end.ended) << end.err;
    ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
    EXPECT_EQ(WEXITSTATUS(end.status), 0) << end.err;
    ExpectACleanEnd(home_, work_);
  }
}

// The signal comes before the program's own code has run at all, while the
// system's libraries are still being loaded and initialised (the program is
// held there until the signal has been sent): it is answered once the
// program can answer it, with and without a screen, whichever of the three
// stop signals it is.
TEST_F(EarlyStopSignalTest, AStopSignalWhileTheLibrariesLoadStopsTheRunOrEndsItAsQuitDoes) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  struct Case {
    const char* what;
    bool screen;
    bool run;
    int signal;
  };
  const Case cases[] = {
      {"a windowed unattended run, SIGTERM", true, true, SIGTERM},
      {"an unattended run without a screen, SIGTERM", false, true, SIGTERM},
      {"an unattended run without a screen, SIGINT", false, true, SIGINT},
      {"a windowed unattended run, SIGHUP", true, true, SIGHUP},
      {"an idle windowed program, SIGTERM", true, false, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh("early-load");
    const fs::path errPath = home_ / "stderr.txt";
    const fs::path release = home_ / "release";
    const std::vector<std::pair<std::string, std::string>> holdBeforeMain = {
        {"LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS}, {"VELMAROD_HOLD_BEFORE_MAIN", release.string()}};
    const std::vector<std::string> args =
        c.run ? std::vector<std::string>{"/tbm", "a.wav"} : std::vector<std::string>{};
    const pid_t pid = StartProgram(home_, work_, args, c.screen, holdBeforeMain, errPath);
    ASSERT_GT(pid, 0);
    const fs::path held = release.string() + ".held";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(held) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool wasHeld = fs::exists(held);
    kill(pid, c.signal);
    std::ofstream(release).close();
    const ProgramEnd end = AwaitEnd(pid, errPath);
    ASSERT_TRUE(wasHeld) << "the program was never held before its own code\n" << end.err;
    if (c.run) {
      ExpectAStoppedRun(end, work_, source_);
    } else {
      ASSERT_TRUE(end.ended) << end.err;
      ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << (WIFSIGNALED(end.status) ? WTERMSIG(end.status) : 0);
      EXPECT_EQ(WEXITSTATUS(end.status), 0) << end.err;
    }
    ExpectACleanEnd(home_, work_);
  }
}

// The signal comes as soon as the program can hear it, and then a little
// later at each start, over the moments of the start-up and of the run's
// beginning: every time the run is stopped, and the program ends by itself
// with its report, never by the signal's own effect. The source is read
// slowly (each read a tenth of a second), so that the run cannot end before
// the signal, however fast the machine.
TEST_F(EarlyStopSignalTest, ASigtermAtAnyMomentOfTheStartStopsTheRunWithItsReport) {
  ASSERT_TRUE(fs::exists(VELMAROD_STOP_SIGNAL_POINTS)) << VELMAROD_STOP_SIGNAL_POINTS;
  const std::vector<std::pair<std::string, std::string>> slowSource = {{"LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS},
                                                                       {"VELMAROD_SLOW_READS", "a.wav"}};
  for (int start = 0; start < 8; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Fresh("early-loop");
    const fs::path errPath = home_ / "stderr.txt";
    const pid_t pid = StartProgram(home_, work_, {"/tbm", "a.wav"}, true, slowSource, errPath);
    ASSERT_GT(pid, 0);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!CatchesSignal(pid, SIGTERM) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const bool heard = CatchesSignal(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(180 * start));
    kill(pid, SIGTERM);
    const ProgramEnd end = AwaitEnd(pid, errPath);
    ASSERT_TRUE(heard) << "the program never had a handler of its own for SIGTERM\n" << end.err;
    ExpectAStoppedRun(end, work_, source_);
  }
}

// ---- Stop signals at each moment of the start-up -----------------------------
//
// The command holds the three stop signals back from its first instruction
// and hands them to the program, which answers them once its handler is in
// place; then, with a screen, the windows' event loop takes the first one
// over. One signal at any of these moments stops the run (status 1, its
// report naming the file); two of a kind merge into one while they are
// still held back (the system keeps one of a kind waiting), and end the
// program at once, by that signal, from the moment the program lets them
// through.

enum class StartMoment {
  kCommandsFirstInstructions,  // the command's 16th instruction (traced)
  kLibrariesLoad,              // the program held among its libraries' starts
  kHandlerInstalled,           // right after the program's handler is installed, still held back
  kLetThrough,                 // right after the program lets them through
  kWindowsTakeOver,            // right after the windowed program installs its handler again
};

const char* MomentName(StartMoment moment) {
  switch (moment) {
    case StartMoment::kCommandsFirstInstructions: return "at the command's first instructions";
    case StartMoment::kLibrariesLoad: return "while the libraries load";
    case StartMoment::kHandlerInstalled: return "as the program installs its handler";
    case StartMoment::kLetThrough: return "as the program lets them through";
    case StartMoment::kWindowsTakeOver: return "as the windows take them over";
  }
  return "";
}

// Whether two signals of a kind sent at the moment end the program at once.
bool HeardOneByOne(StartMoment moment) {
  return moment == StartMoment::kLetThrough || moment == StartMoment::kWindowsTakeOver;
}

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM"; }

// The signal the traced command's child ignores as it starts (0: none).
int gIgnoredAtStart = 0;

// In the child, last of all: the signal ignored as a script's background job
// ignores Ctrl-C and a command under nohup ignores SIGHUP, and the command
// traced from its first instruction (exit status 125 when it cannot be).
void IgnoreAndTrace() {
  if (gIgnoredAtStart != 0) ::signal(gIgnoredAtStart, SIG_IGN);
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
}

// Steps the traced command, stopped at its start, by `instructions`
// instructions, sends it the signal and lets it go on untraced. False when
// it could not be traced so (the reason in why).
bool SignalAfterInstructions(pid_t pid, int instructions, int signal, std::string& why) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
    why = WIFEXITED(status) && WEXITSTATUS(status) == 125 ? "the system does not let a test trace its child"
                                                          : "the command did not stop at its start";
    return false;
  }
  for (int i = 0; i < instructions; ++i) {
    if (::ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFSTOPPED(status)) {
      why = "the command could not be stepped: " + std::string(std::strerror(errno));
      return false;
    }
  }
  ::kill(pid, signal);
  ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  return true;
}

class StopSignalMomentsTest : public EarlyStopSignalTest {
 protected:
  // Starts an unattended run on a.wav, sends `count` stop signals of the
  // kind at the moment, and checks how the run and the program ended.
  void SendAt(StartMoment moment, bool screen, int signal, int count) {
    SCOPED_TRACE(std::string(MomentName(moment)) + ", " + (screen ? "with a screen" : "without a screen") + ", " +
                 std::to_string(count) + " " + SignalName(signal));
    Fresh("moments");
    const fs::path errPath = home_ / "stderr.txt";
    const fs::path release = home_ / "release";
    std::vector<std::pair<std::string, std::string>> settings = {{"LD_PRELOAD", VELMAROD_STOP_SIGNAL_POINTS},
                                                                 {"VELMAROD_STOP_SIGNAL", std::to_string(signal)}};
    const std::string stops = std::to_string(count);
    if (moment == StartMoment::kLibrariesLoad) settings.emplace_back("VELMAROD_HOLD_BEFORE_MAIN", release.string());
    if (moment == StartMoment::kHandlerInstalled) settings.emplace_back("VELMAROD_STOPS_AT_HANDLER", stops + ":1");
    if (moment == StartMoment::kWindowsTakeOver) settings.emplace_back("VELMAROD_STOPS_AT_HANDLER", stops + ":2");
    if (moment == StartMoment::kLetThrough) settings.emplace_back("VELMAROD_STOPS_AT_LET_THROUGH", stops);
    const bool traced = moment == StartMoment::kCommandsFirstInstructions;
    gIgnoredAtStart = traced && signal != SIGTERM ? signal : 0;
    const pid_t pid = velmarod::test::StartProgramInHome(VELMAROD_PROGRAM, home_, work_, {"/tbm", "a.wav"}, screen,
                                                         settings, errPath, traced ? &IgnoreAndTrace : nullptr);
    ASSERT_GT(pid, 0);
    if (traced) {
      std::string why;
      if (!SignalAfterInstructions(pid, 16, signal, why)) {
        ::kill(pid, SIGKILL);
        AwaitEnd(pid, errPath);
        GTEST_SKIP() << why;
      }
    } else if (moment == StartMoment::kLibrariesLoad) {
      const fs::path held = release.string() + ".held";
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!fs::exists(held) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(fs::exists(held)) << "the program was never held among its libraries";
      for (int i = 0; i < count; ++i) ::kill(pid, signal);
      std::ofstream(release).close();
    }
    const ProgramEnd end = AwaitEnd(pid, errPath);
    if (count > 1 && HeardOneByOne(moment)) {
      ExpectAnEndAtOnce(end, signal, work_, source_);
      ExpectACleanEnd(home_, work_);
    } else {
      ExpectAStoppedRun(end, work_, source_);
    }
  }
  // Every kind of signal, with and without a screen, `counts` at a time.
  void SendEveryKindAt(StartMoment moment, std::vector<int> counts, bool withoutScreen = true) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const bool screen : {false, true}) {
        if (!screen && !withoutScreen) continue;
        for (const int count : counts) SendAt(moment, screen, signal, count);
      }
    }
  }
};

// Sent once the command has run 16 instructions, long before the C
// library's own start is over: the signal is held back all the same, also
// one that the command was started with ignored, which the system would
// otherwise throw away.
TEST_F(StopSignalMomentsTest, AtTheCommandsFirstInstructionsOneSignalStopsTheRun) {
  SendEveryKindAt(StartMoment::kCommandsFirstInstructions, {1});
}

TEST_F(StopSignalMomentsTest, WhileTheLibrariesLoadTwoSignalsOfAKindMergeIntoOneStop) {
  SendEveryKindAt(StartMoment::kLibrariesLoad, {2});
}

TEST_F(StopSignalMomentsTest, AsTheProgramInstallsItsHandlerOneOrTwoSignalsStopTheRun) {
  SendEveryKindAt(StartMoment::kHandlerInstalled, {1, 2});
}

TEST_F(StopSignalMomentsTest, OnceTheProgramLetsThemThroughTheSecondSignalEndsItAtOnce) {
  SendEveryKindAt(StartMoment::kLetThrough, {1, 2});
}

// The windowed program's event loop learns of the first signal from the
// program's own handler, which stays installed: none is taken by another
// handler, uncounted, and the second one ends the program at once.
TEST_F(StopSignalMomentsTest, AsTheWindowsTakeThemOverTheSecondSignalEndsTheProgramAtOnce) {
  SendEveryKindAt(StartMoment::kWindowsTakeOver, {1, 2}, false);
}

}  // namespace
