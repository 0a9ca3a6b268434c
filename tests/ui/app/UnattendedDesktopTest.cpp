// An unattended run ("/tbm") started on a desktop: it shows no box that waits
// for an answer (start-up notices, first-start question, one-time notes, the
// final report), ends by itself and prints its final report on standard error,
// as a run without a screen does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "core/CommandLine.h"
#include "core/TextFile.h"
#include "core/UserInterface.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"
#include "support/ProcessState.h"
#include "support/ProgramInHome.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

void WriteToneWav(const fs::path& path, int seconds) {
  velmarod::test::WriteStereoTone(path, {.seconds = seconds * 1.0, .amplitude = 9000.0 / 32767});
}

}  // namespace

TEST(EndLoopActionTest, OnlyALoopInsideItsRunIsToldToExit) {
  struct Case {
    bool insideRun, onTop;
    EndLoopAction expected;
  };
  const Case cases[] = {
      // The initialisation makes the loop active before it runs: telling it to
      // exit then is the toolkit's "ScheduleExit() if not started" fault.
      {false, true, EndLoopAction::FlagOnly},
      {false, false, EndLoopAction::FlagOnly},
      {true, true, EndLoopAction::ExitLoop},
      {true, false, EndLoopAction::ExitLater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseEndLoopAction(c.insideRun, c.onTop), c.expected) << c.insideRun << c.onTop;
  }
}

TEST(UnattendedStartTest, OnlyTheExactSwitchAfterTheProgramCounts) {
  EXPECT_TRUE(ArgumentsAskForUnattendedRun({"velmarod", "/smbfn", "/tbm", "a.wav"}));
  // The switch counts wherever it stands, but not after "--".
  EXPECT_TRUE(ArgumentsAskForUnattendedRun({"velmarod", "a.wav", "/tbm"}));
  EXPECT_FALSE(ArgumentsAskForUnattendedRun({"velmarod", "a.wav", "--", "/tbm"}));
  EXPECT_FALSE(ArgumentsAskForUnattendedRun({"/tbm"}));
  EXPECT_FALSE(ArgumentsAskForUnattendedRun({"velmarod", "/TBM", "a.wav"}));
  EXPECT_FALSE(ArgumentsAskForUnattendedRun({"velmarod", "/tbmx"}));
}

class UnattendedDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    folder_ = velmarod::test::MakeTempDir("desk");
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    std::error_code ec;
    previous_ = fs::current_path(ec);
    fs::current_path(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(previous_, ec);
    SetUnattendedStart(false);
    SetUnattendedMode(0);
  }

  fs::path folder_;
  fs::path previous_;
};

TEST_F(UnattendedDesktopTest, FreshSettingsRunEndsByItselfWithoutAnyBoxAndPrintsTheReport) {
  // Everything a first start can show before and after the run: the crash
  // notice of a session that did not end cleanly, the warning about a filter
  // limit still in kHz, the first-start question and note, and the report.
  WriteProfileInt(kSettingsSection, "Active Instance", 1);
  WriteProfileInt(kSettingsSection, "Filter HiPass Freq", 15);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteToneWav(folder_ / "tone.wav", 2);

  std::vector<std::string> shown;
  velmarod::test::ModalAnswerer answer([&shown](wxDialog* dialog) {
    shown.push_back(dialog->GetTitle().utf8_string());
    return static_cast<int>(wxID_OK);
  });

  CVelmarodApp& app = GetVelmarodApp();
  app.SetArguments({"velmarod", "/tbm", "tone.wav"});
  testing::internal::CaptureStderr();
  const int status = app.InitInstance();
  const std::string err = testing::internal::GetCapturedStderr();
  app.SetArguments({});

  EXPECT_EQ(status, 0) << err;
  EXPECT_TRUE(shown.empty()) << "a box waited: " << (shown.empty() ? "" : shown.front());
  // The notices are written where the run's reader looks.
  EXPECT_NE(err.find("[Please Read] You see this message because Velmarod detected an abnormal termination"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Remove frequencies above"), std::string::npos) << err;
  EXPECT_NE(err.find("[Final Report]\nSuccess: tone_NEW.wav is the new file"), std::string::npos) << err;
  EXPECT_NE(err.find("All files processed."), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(folder_ / "tone_NEW.wav"));
  // The first-start note stays for the first start that has a reader.
  EXPECT_TRUE(IsOneTimeEnabled(kSettingsSection, "Show Splash"));
}

TEST_F(UnattendedDesktopTest, AFailedFileGivesExitStatusOneAndItsReasonOnStandardError) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  std::ofstream(folder_ / "bad.wav") << "not a recording";

  velmarod::test::ModalAnswerer answer([](wxDialog*) { return static_cast<int>(wxID_OK); });
  CVelmarodApp& app = GetVelmarodApp();
  app.SetArguments({"velmarod", "/tbm", "bad.wav"});
  testing::internal::CaptureStderr();
  const int status = app.InitInstance();
  const std::string err = testing::internal::GetCapturedStderr();
  app.SetArguments({});

  EXPECT_EQ(status, 1);
  EXPECT_EQ(answer.count, 0);
  EXPECT_NE(err.find("[Final Report]"), std::string::npos) << err;
  EXPECT_NE(err.find("Not every file was processed."), std::string::npos) << err;
}

// A run refused before its first file (nothing to process, or settings no
// run can use) must still end by itself: nobody is there to press Quit.
TEST_F(UnattendedDesktopTest, ARunRefusedBeforeItsFirstFileEndsByItselfWithItsReason) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* outputFormat;
    std::string reason;
  };
  const Case cases[] = {
      {"no audio file in the folder", {"velmarod", "/tbm", "/fl=*"}, "WAV",
       "[Final Report]\nNo audio files (*.wav) were found in the current folder " + folder_.string()},
      {"an unknown output format", {"velmarod", "/tbm", "a.wav"}, "OGG",
       "a.wav was not processed: the setting \"Output Format\" holds \"OGG\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path(), ec);
    std::ofstream(folder_ / "notes.txt") << "no recording here";
    if (c.args.back() == "a.wav") WriteToneWav(folder_ / "a.wav", 1);
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileString(kSettingsSection, "Output Format", c.outputFormat);

    velmarod::test::ModalAnswerer answer([](wxDialog*) { return static_cast<int>(wxID_OK); });
    CVelmarodApp& app = GetVelmarodApp();
    app.SetArguments(c.args);
    testing::internal::CaptureStderr();
    const int status = app.InitInstance();
    const std::string err = testing::internal::GetCapturedStderr();
    app.SetArguments({});

    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(answer.count, 0);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(err.find("(no report lines)"), std::string::npos) << err;
    EXPECT_NE(err.find("Not every file was processed."), std::string::npos) << err;
  }
}

#ifdef VELMAROD_PROGRAM
namespace {

struct DesktopRun {
  bool ended = false;
  int status = -1;
  std::string err;
};

// The program itself, started as a user starts it from a terminal on a
// desktop: its own X server with a window manager, fresh settings, an
// unattended run of the files named (made in work first).
DesktopRun RunOnDesktop(const fs::path& home, const fs::path& work, const std::vector<std::string>& names) {
  DesktopRun run;
  fs::create_directories(work);
  for (const std::string& name : names) WriteToneWav(work / name, 3);

  // A window manager places, decorates and focuses the windows, as on a desktop;
  // where one already runs this one leaves at once.
  const pid_t wm = velmarod::test::StartWindowManager();
  if (wm < 0) {
    ADD_FAILURE() << "no window manager came (is openbox installed?)";
    return run;
  }
  const fs::path errPath = home / "stderr.txt";
  std::vector<std::string> args{"/tbm"};
  args.insert(args.end(), names.begin(), names.end());
  const pid_t program = velmarod::test::StartProgramInHome(VELMAROD_PROGRAM, home, work, args, true, {}, errPath);
  if (program < 0) return run;
  // The run takes a few seconds even on a busy machine; one that has not
  // ended well within the test's time-out waits for an answer.
  run.ended = velmarod::test::WaitForChildToEnd(program, run.status, std::chrono::seconds(30));
  if (wm > 0) {
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
  }
  run.err = velmarod::test::ReadString(errPath);
  return run;
}

// The program started from a terminal on a desktop, as RunOnDesktop starts
// it, with the settings file given; signals are sent to it (each in turn,
// back to back) as soon as a temporary WAV stands beside the recordings: the
// run is then working on them. Each signal is taken before the next is sent,
// as when a user presses Ctrl-C twice.
DesktopRun RunOnDesktopAndSignal(const fs::path& home, const fs::path& work, const std::vector<std::string>& args,
                                 const std::vector<int>& signals) {
  DesktopRun run;
  const fs::path errPath = home / "stderr.txt";
  const pid_t program = velmarod::test::StartProgramInHome(VELMAROD_PROGRAM, home, work, args, true, {}, errPath);
  if (program < 0) return run;
  const auto temporaryThere = [&work] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 8 && name.compare(name.size() - 8, 8, "_TMP.WAV") == 0) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  bool signalled = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(program, &run.status, WNOHANG) == program) {
      run.ended = true;
      break;
    }
    if (temporaryThere()) {
      for (const int signal : signals) {
        kill(program, signal);
        velmarod::test::WaitUntilSignalTaken(program, signal, std::chrono::seconds(10));
      }
      signalled = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!run.ended) run.ended = velmarod::test::WaitForChildToEnd(program, run.status, std::chrono::seconds(40));
  run.err = velmarod::test::ReadString(errPath);
  if (!signalled) run.err = "(the run ended before any temporary WAV was seen)\n" + run.err;
  return run;
}

}  // namespace

// Ctrl-C in the terminal that started an unattended run on a desktop stops
// the run as the Stop button does: the recordings, which had taken their
// "Old File Suffix" names, have their listed names back untouched, no
// temporary WAV stays, the log is written and the status says that not every
// file was processed. A second Ctrl-C (or a terminate request, then Ctrl-C)
// ends the program at once, with the same care for the files.
TEST(UnattendedDesktopProgramTest, CtrlCStopsTheRunAsStopDoesAndASecondOneEndsItAtOnce) {
  ASSERT_TRUE(velmarod::test::EnsureXDisplay()) << velmarod::test::XDisplayError();
  struct Case {
    const char* what;
    std::vector<int> signals;
  };
  const Case cases[] = {
      {"Ctrl-C", {SIGINT}},
      {"Ctrl-C twice", {SIGINT, SIGINT}},
      {"a terminate request, then Ctrl-C", {SIGTERM, SIGINT}},
  };
  const std::vector<std::string> takes = {"a.wav", "b.wav", "c.wav", "d.wav"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = velmarod::test::MakeTempDir("home");
    const fs::path work = home / "music";
    fs::create_directories(work);
    std::vector<std::vector<uint8_t>> sources;
    for (const std::string& take : takes) {
      velmarod::test::WriteStereoTone(work / take, {.seconds = 20.0, .amplitude = 0.3, .overtone3k = 0.1,
                                                    .clicks = true});
      sources.push_back(velmarod::test::ReadBytes(work / take));
    }
    std::string settings;
    for (const char* operation : {"Minimize Big Clicks", "Minimize Pops", "Minimize Noise", "Normalize Volume"}) {
      settings += std::string("4\t") + operation + "\t1\n";
    }
    settings += "4\tCreate Log Files\t1\n4\tWarn Low Disk Space\t0\n4\tCheck For Updates\t0\n"
                "4\tDelete After Processing\t0\n1\tOld File Suffix\t_OLD\n1\tNew File Suffix\t_NEW\n";
    ASSERT_TRUE(WriteTextFile((home / "settings.rgk").string(), settings, TextFileWriter::Mode::Truncate));
    std::vector<std::string> args = {"/tbm", "/cfg=" + (home / "settings.rgk").string()};
    args.insert(args.end(), takes.begin(), takes.end());

    const DesktopRun run = RunOnDesktopAndSignal(home, work, args, c.signals);
    ASSERT_TRUE(run.ended) << "the program did not end; standard error:\n" << run.err;
    if (c.signals.size() == 1) {
      ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.err;
      EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.err;
      EXPECT_NE(run.err.find("Aborted by user"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("Not every file was processed."), std::string::npos) << run.err;
      EXPECT_TRUE(fs::exists(work / "velmarod4_log.txt")) << "no log was written";
    } else {
      ASSERT_TRUE(WIFSIGNALED(run.status)) << "ended by itself with " << WEXITSTATUS(run.status) << "\n" << run.err;
      EXPECT_EQ(WTERMSIG(run.status), c.signals.back()) << run.err;
    }
    for (size_t i = 0; i < takes.size(); ++i) {
      EXPECT_EQ(velmarod::test::ReadBytes(work / takes[i]), sources[i]) << takes[i] << "\n" << run.err;
    }
    for (const auto& entry : fs::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      const bool allowed = name == "velmarod4_log.txt" || std::find(takes.begin(), takes.end(), name) != takes.end();
      EXPECT_TRUE(allowed) << "left behind: " << name << "\n" << run.err;
    }
  }
}

TEST(UnattendedDesktopProgramTest, EndsByItselfWithStatusZeroAndTheReportOnStandardError) {
  ASSERT_TRUE(velmarod::test::EnsureXDisplay()) << velmarod::test::XDisplayError();
  const fs::path home = velmarod::test::MakeTempDir("home");
  const fs::path work = home / "music";
  const DesktopRun run = RunOnDesktop(home, work, {"a.wav"});
  const std::string& err = run.err;
  ASSERT_TRUE(run.ended) << "the run waited for an answer; standard error:\n" << err;
  ASSERT_TRUE(WIFEXITED(run.status)) << err;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << err;
  EXPECT_NE(err.find("[Final Report]\nSuccess: a_NEW.wav is the new file"), std::string::npos) << err;
  EXPECT_EQ(err.find("assert"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(work / "a_NEW.wav"));
}

// A name made on an older system (Latin-1, so no UTF-8) given on the command
// line of the windowed program reaches the run as its own bytes, beside the
// other names.
TEST(UnattendedDesktopProgramTest, ANameThatIsNotUtf8OnTheCommandLineIsRestoredBesideTheOthers) {
  ASSERT_TRUE(velmarod::test::EnsureXDisplay()) << velmarod::test::XDisplayError();
  const fs::path home = velmarod::test::MakeTempDir("home");
  const fs::path work = home / "music";
  const DesktopRun run = RunOnDesktop(home, work, {"caf\xE9.wav", "a.wav"});
  ASSERT_TRUE(run.ended) << run.err;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  EXPECT_TRUE(fs::exists(work / "caf\xE9_NEW.wav")) << run.err;
  EXPECT_TRUE(fs::exists(work / "a_NEW.wav")) << run.err;
}

// A name holding a line feed given on the command line of the windowed
// program is one file in the window's list: restored as that file, and the
// file named like its second line is left alone.
TEST(UnattendedDesktopProgramTest, ANameHoldingALineFeedOnTheCommandLineIsRestoredAsOneFile) {
  ASSERT_TRUE(velmarod::test::EnsureXDisplay()) << velmarod::test::XDisplayError();
  const fs::path home = velmarod::test::MakeTempDir("home");
  const fs::path work = home / "music";
  fs::create_directories(work);
  WriteToneWav(work / "take 1.wav", 2);
  const DesktopRun run = RunOnDesktop(home, work, {"side a\ntake 1.wav"});
  ASSERT_TRUE(run.ended) << run.err;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  EXPECT_TRUE(fs::exists(work / "side a\ntake 1_NEW.wav")) << run.err;
  EXPECT_FALSE(fs::exists(work / "take 1_NEW.wav")) << run.err;
}
#endif
