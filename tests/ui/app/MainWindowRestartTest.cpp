// The main window comes back where it was closed, start after start: the
// built program is started several times on a private screen with openbox,
// which frames, places and moves its window as a desktop does; between two
// starts the window is moved as a user drags it, and made larger. Where the
// window's client area lies on the screen, and its size, are read from the
// X server itself.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/TextFile.h"
#include "platform/SettingsStore.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/DesktopProgram.h"
#include "ui/XvfbDisplay.h"

using namespace velmarod;
using namespace velmarod::test::desktop;

TEST(MainWindowRestartTest, TheWindowComesBackWhereItWasClosedAtEveryStart) {
  test::RequestPrivateScreen(1280, 1024, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  DeleteSettingsKey();
  // No greeting and no help window: only the main window comes up.
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);

  const std::string program = test::BuiltProgramPath().string();
  Place closedAt;
  Place closedSize;  // width, height of the client area
  for (int start = 1; start <= 4; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      test::DieWithTheTest();
      execl(program.c_str(), "velmarod", static_cast<char*>(nullptr));
      _exit(127);
    }
    unsigned long window = 0;
    for (int i = 0; i < 400 && window == 0; ++i) {
      window = x.FindManagedWindow("Velmarod");
      if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int status = 0;
    if (window == 0) {
      kill(pid, SIGKILL);
      test::WaitForChildToEnd(pid, status, std::chrono::seconds(10));
      FAIL() << "the main window did not appear";
    }
    const Place openedAt = SettledPlace(x, window);
    ASSERT_NE(openedAt, Place{}) << "the main window did not settle";
    Place openedSize;
    ASSERT_TRUE(x.ClientSize(window, openedSize.x, openedSize.y));
    if (start > 1) {
      EXPECT_EQ(openedAt, closedAt) << "opened at " << Describe(openedAt) << ", closed at " << Describe(closedAt);
      EXPECT_EQ(openedSize, closedSize) << "opened " << Describe(openedSize) << " large, closed "
                                        << Describe(closedSize) << " large";
    }
    closedAt = openedAt;
    closedSize = openedSize;
    if (start == 2) {
      // The user drags the window elsewhere and makes it larger before
      // closing it (larger than the least size it may have: a smaller size
      // would be put back to that at the next start).
      x.Move(window, openedAt.x - 150, openedAt.y + 90);
      ASSERT_TRUE(x.Resize(window, openedSize.x + 120, openedSize.y + 80));
      for (int i = 0; i < 100; ++i) {
        Place size;
        if (SettledPlace(x, window) != openedAt && x.ClientSize(window, size.x, size.y) && size != openedSize) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      closedAt = SettledPlace(x, window);
      ASSERT_TRUE(x.ClientSize(window, closedSize.x, closedSize.y));
      ASSERT_NE(closedAt, openedAt) << "the window manager did not move the window";
      ASSERT_EQ(closedSize, (Place{openedSize.x + 120, openedSize.y + 80}))
          << "the window manager did not size the window";
    }
    // A desktop's logout: the program ends as Quit ends it, keeping its place.
    kill(pid, SIGTERM);
    ASSERT_TRUE(test::WaitForChildToEnd(pid, status, std::chrono::seconds(30)));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), -1);
  }
}

namespace {

struct Arrangement {
  Place main, help;
};

// Starts the program (at the desktop's scale factor `scale`), answers the
// first-start question and note with Return when they come, waits until
// its main window and help window have settled, reads where they are and
// ends it as a desktop's logout does. With `busyManager` the window manager
// is held still for the program's first seconds, as on a busy desktop: it
// answers late, after the program has given up waiting for the size of its
// windows' frames and shown them.
Arrangement StartAndEnd(XServer& x, const std::string& program, const char* scale, bool busyManager = false) {
  Arrangement seen;
  const pid_t manager = busyManager ? test::xvfb_detail::GetState().manager : 0;
  if (busyManager && (manager <= 0 || kill(manager, SIGSTOP) != 0)) {
    ADD_FAILURE() << "no window manager to hold still";
    return seen;
  }
  const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  const auto release = [&] {
    if (manager > 0 && std::chrono::steady_clock::now() >= heldUntil && kill(manager, SIGCONT) == 0) return true;
    return manager <= 0;
  };
  bool released = !busyManager;
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return seen;
  }
  if (pid == 0) {
    test::DieWithTheTest();
    setenv("GDK_SCALE", scale, 1);
    execl(program.c_str(), "velmarod", static_cast<char*>(nullptr));
    _exit(127);
  }
  unsigned long main = 0, help = 0;
  for (int i = 0; i < 400 && (main == 0 || help == 0); ++i) {
    if (!released) {
      released = release();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const auto box = [&x] {
      for (const char* title : {"Please answer", "A Small Note From Us"}) {
        if (unsigned long window = x.FindManagedWindow(title)) return window;
      }
      return 0UL;
    };
    if (const unsigned long answered = box()) {
      // Once it has the keyboard; one press each, or a press that comes
      // after the box has closed reaches the main window.
      AwaitBoxReady(x, answered);
      if (!x.PressReturn()) ADD_FAILURE() << "no keyboard to answer the first-start boxes";
      for (int j = 0; j < 100 && box() == answered; ++j) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    main = x.FindManagedWindow("Velmarod");
    help = x.FindManagedWindow("What is Velmarod?");
    if (main == 0 || help == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int status = 0;
  if (main != 0 && help != 0) {
    // Both windows together must keep their places for a while: the main
    // window may still be moved beside the help window after both appear,
    // later on a busy machine.
    Arrangement last;
    int same = 0;
    for (int i = 0; i < 400 && same < 15; ++i) {
      Arrangement now;
      if (!x.ClientOrigin(main, now.main.x, now.main.y) || !x.ClientOrigin(help, now.help.x, now.help.y)) break;
      same = now.main == last.main && now.help == last.help ? same + 1 : 0;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (same >= 15) seen = last;
    kill(pid, SIGTERM);
    EXPECT_TRUE(test::WaitForChildToEnd(pid, status, std::chrono::seconds(30)));
  } else {
    ADD_FAILURE() << "the main window or the help window did not appear";
    kill(pid, SIGKILL);
    test::WaitForChildToEnd(pid, status, std::chrono::seconds(10));
  }
  return seen;
}

void FreshSettingsWithHelp() {
  DeleteSettingsKey();
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 1);
}

}  // namespace

// At a first start on a small screen the help window puts the main window
// beside it, close to the screen's left edge. Nobody moves either window:
// each later start shows both where the first one left them, also a start
// whose windows the window manager frames late (the help window, framed
// wider than the toolkit reckoned, was pushed to the left, and that place
// was kept for the next starts).
TEST(MainWindowRestartTest, WindowsNobodyMovedKeepTheirFirstPlacesOnASmallScreen) {
  test::RequestPrivateScreen(1024, 768, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  const std::string program = test::BuiltProgramPath().string();

  FreshSettingsWithHelp();
  const Arrangement first = StartAndEnd(x, program, "1");
  ASSERT_NE(first.main, Place{});
  ASSERT_NE(first.help, Place{});
  // The fourth start meets a window manager that answers late.
  for (int start = 2; start <= 5; ++start) {
    const Arrangement next = StartAndEnd(x, program, "1", start == 4);
    const std::string seen = "start " + std::to_string(start) + ": main " + Describe(next.main) + ", help " +
                             Describe(next.help) + "; first start: main " + Describe(first.main) + ", help " +
                             Describe(first.help);
    // A manager that frames the window late may place it a pixel off the
    // place asked for (the toolkit's guess of the frame, not the program's
    // place); the starts after it keep that place. A pixel is all it may
    // cost; the starts before it are exact.
    if (start < 4) {
      EXPECT_EQ(next.main, first.main) << seen;
    } else {
      EXPECT_LE(std::abs(next.main.x - first.main.x), 1) << seen;
      EXPECT_LE(std::abs(next.main.y - first.main.y), 1) << seen;
    }
    EXPECT_EQ(next.help, first.help) << seen;
  }
}

// On a high-density screen (scale factor 2) the main window lies over the
// help window and is moved aside at every start, while the window manager
// is still placing it: the places it reads in passing (the screen's corner,
// a title bar higher) must not become its own. Nobody moves it, and it
// keeps its place start after start.
TEST(MainWindowRestartTest, AWindowNobodyMovedKeepsItsPlaceAtDoubleScale) {
  test::RequestPrivateScreen(1280, 1024, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  const std::string program = test::BuiltProgramPath().string();

  // A first start as it comes: the question and the note at every start
  // (the note is not ticked away), then the help beside the window.
  DeleteSettingsKey();
  const Arrangement first = StartAndEnd(x, program, "2");
  ASSERT_NE(first.main, Place{});
  for (int start = 2; start <= 4; ++start) {
    const Arrangement next = StartAndEnd(x, program, "2");
    EXPECT_EQ(next.main, first.main) << "start " << start << ": main " << Describe(next.main)
                                     << "; first start: main " << Describe(first.main);
  }
}

// One session on a high-density screen (scale factor 2) must not leave the
// next one at normal scale with the windows in the places the small logical
// screen gave them: the help window squeezed to the left and the main window
// pushed to its right. The next start at scale 1 looks like a first start.
TEST(MainWindowRestartTest, ASessionAtDoubleScaleLeavesTheNextOneAtNormalScaleAsAFirstStart) {
  test::RequestPrivateScreen(1280, 1024, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  const std::string program = test::BuiltProgramPath().string();

  FreshSettingsWithHelp();
  const Arrangement first = StartAndEnd(x, program, "1");
  ASSERT_NE(first.main, Place{});
  ASSERT_NE(first.help, Place{});
  ASSERT_LT(first.main.x, first.help.x) << "a first start puts the help right of the main window";

  FreshSettingsWithHelp();
  const Arrangement dense = StartAndEnd(x, program, "2");
  ASSERT_NE(dense.main, Place{});

  const Arrangement next = StartAndEnd(x, program, "1");
  const std::string seen = "first start: main " + Describe(first.main) + ", help " + Describe(first.help) +
                           "; at scale 2: main " + Describe(dense.main) + ", help " + Describe(dense.help) +
                           "; next start: main " + Describe(next.main) + ", help " + Describe(next.help);
  // A first start centres the main window before the window manager has
  // told the size of its frame on a busy machine, after it otherwise: the
  // place may differ by a frame's width. The fault was hundreds of pixels.
  constexpr int kFrame = 32;
  EXPECT_NEAR(next.main.x, first.main.x, kFrame) << seen;
  EXPECT_NEAR(next.main.y, first.main.y, kFrame) << seen;
  EXPECT_NEAR(next.help.x, first.help.x, kFrame) << seen;
  EXPECT_NEAR(next.help.y, first.help.y, kFrame) << seen;
  EXPECT_LT(next.main.x, next.help.x) << seen;
}

namespace {

// What a desktop does at logout, SIGTERM, a moment after the window that
// waits came up: the program ends at once, with status 0 and a clean end
// that the next start finds.
void EndsAsQuitAtALogout(pid_t program) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(program, SIGTERM);
  int status = 0;
  const bool ended = test::WaitForChildToEnd(program, status, std::chrono::seconds(20));
  if (!ended) KillProgram(program);
  EXPECT_TRUE(ended) << "the program went on waiting";
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Active Instance", -1), 0) << "the next start would tell of a crash";
  CloseSettingsStore();
}

}  // namespace

// A second copy started while the first one runs, with the first-start
// question to ask: the question comes to the front and takes the keyboard
// (it does not wait unseen behind the first copy's window), and once it is
// answered the second copy's main and help windows open away from the first
// copy's, so that both copies can be seen.
TEST(MainWindowRestartTest, ASecondCopysQuestionComesToTheFrontAndItsWindowsOpenBesideTheFirstCopys) {
  test::RequestPrivateScreen(1280, 1024, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  const std::string program = test::BuiltProgramPath().string();

  FreshSettingsWithHelp();
  const pid_t first = StartProgram(program);
  ASSERT_GT(first, 0);
  const unsigned long firstMain = AwaitWindow(x, first, "Velmarod");
  const unsigned long firstHelp = AwaitWindow(x, first, "What is Velmarod?");
  if (firstMain == 0 || firstHelp == 0) {
    EndProgram(first);
    FAIL() << "the first copy's windows did not appear";
  }
  const Place firstMainAt = SettledPlace(x, firstMain);
  const Place firstHelpAt = SettledPlace(x, firstHelp);
  // The user works in the first copy: a click on its main window's
  // background, just before the second copy starts.
  ASSERT_TRUE(x.ClickAt(firstMainAt.x + 8, firstMainAt.y + 8));
  for (int i = 0; i < 100 && x.ActiveWindow() != firstMain; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The second copy finds the greeting still to be shown.
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 1);
  const pid_t second = StartProgram(program);
  ASSERT_GT(second, 0);
  const unsigned long question = AwaitWindow(x, second, "Please answer");
  bool active = false, onTop = false;
  for (int i = 0; i < 100 && !(active && onTop); ++i) {
    active = question != 0 && x.ActiveWindow() == question;
    const std::vector<unsigned long> stack = x.Stacking();
    onTop = question != 0 && !stack.empty() && stack.back() == question;
    if (!(active && onTop)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(question, 0UL) << "the second copy asked nothing";
  EXPECT_TRUE(active) << "the question does not have the keyboard";
  EXPECT_TRUE(onTop) << "the question is not in front";

  // Answered (No, the default), and its note closed, as a user does.
  Place secondMainAt, secondHelpAt;
  if (question != 0) {
    for (const char* title : {"Please answer", "A Small Note From Us"}) {
      const unsigned long box = AwaitWindow(x, second, title);
      if (box == 0) break;
      AwaitBoxReady(x, box);
      x.PressReturn();
      for (int j = 0; j < 100 && x.FindManagedWindowOf(second, title) == box; ++j) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    const unsigned long secondMain = AwaitWindow(x, second, "Velmarod");
    const unsigned long secondHelp = AwaitWindow(x, second, "What is Velmarod?");
    if (secondMain != 0) secondMainAt = SettledPlace(x, secondMain);
    if (secondHelp != 0) secondHelpAt = SettledPlace(x, secondHelp);
  }
  EndProgram(second);
  EndProgram(first);

  const std::string seen = "first copy: main " + Describe(firstMainAt) + ", help " + Describe(firstHelpAt) +
                           "; second copy: main " + Describe(secondMainAt) + ", help " + Describe(secondHelpAt);
  ASSERT_NE(secondMainAt, Place{}) << seen;
  ASSERT_NE(secondHelpAt, Place{}) << seen;
  // Moved along both axes by more than a title bar's height, so that the
  // first copy's title bars stay in sight.
  constexpr int kApart = 24;
  EXPECT_GE(std::abs(secondMainAt.x - firstMainAt.x), kApart) << seen;
  EXPECT_GE(std::abs(secondMainAt.y - firstMainAt.y), kApart) << seen;
  EXPECT_GE(std::abs(secondHelpAt.x - firstHelpAt.x), kApart) << seen;
  EXPECT_GE(std::abs(secondHelpAt.y - firstHelpAt.y), kApart) << seen;
}

// The user starts a second copy and, while it starts, clicks in the first
// copy's Final Report: the window manager keeps the keyboard with the first
// copy, but the second copy's question comes up in front of the report, not
// hidden behind it, and stays there until it is answered.
TEST(MainWindowRestartTest, ASecondCopysQuestionComesInFrontOfTheReportTheUserClicksMeanwhile) {
  test::RequestPrivateScreen(1280, 1024, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  const std::string program = test::BuiltProgramPath().string();
  const std::filesystem::path folder = test::MakeTempDir("second-copy");
  const std::filesystem::path take = folder / "take.wav";
  test::WriteStereoTone(take, test::StereoTone{});

  // The first copy restores a take, Start pressed with Enter, and shows its
  // report.
  FreshSettingsWithHelp();
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  const pid_t first = StartProgram(program, {take.string()});
  ASSERT_GT(first, 0);
  unsigned long report = 0;
  if (const unsigned long main = AwaitWindow(x, first, "Velmarod"); main != 0 && AwaitActive(x, main)) {
    x.PressReturn();
    report = AwaitWindow(x, first, "Final Report - Success");
  }
  if (report == 0) {
    KillProgram(first);
    FAIL() << "the first copy showed no report";
  }
  const Place reportAt = SettledPlace(x, report);

  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 1);
  const pid_t second = StartProgram(program);
  ASSERT_GT(second, 0);
  // The click lands in the report's text while the second copy starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x.ClickAt(reportAt.x + 40, reportAt.y + 60);
  const unsigned long question = AwaitWindow(x, second, "Please answer");
  bool onTop = false;
  for (int i = 0; i < 100 && !onTop; ++i) {
    const std::vector<unsigned long> stack = x.Stacking();
    onTop = question != 0 && !stack.empty() && stack.back() == question;
    if (!onTop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<unsigned long> later = x.Stacking();
  const bool stillOnTop = question != 0 && !later.empty() && later.back() == question;
  // Both wait for an answer, which a signal to end does not give them.
  KillProgram(second);
  KillProgram(first);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);

  ASSERT_NE(question, 0UL) << "the second copy asked nothing";
  EXPECT_TRUE(onTop) << "the question is behind the first copy's report";
  EXPECT_TRUE(stillOnTop) << "the question went behind the first copy's report";
}

// After a crash the notice about it is the first window the program shows,
// made before the toolkit knows the window manager's frames: it opens in the
// middle of the screen, as every other box does, not in its corner.
TEST(MainWindowRestartTest, TheNoticeOfACrashOpensInTheMiddleOfTheScreen) {
  constexpr int kWidth = 1024, kHeight = 768;
  test::RequestPrivateScreen(kWidth, kHeight, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  FreshSettingsWithHelp();
  WriteProfileInt(kSettingsSection, "Active Instance", 1);
  CloseSettingsStore();

  const pid_t program = StartProgram(test::BuiltProgramPath().string());
  ASSERT_GT(program, 0);
  const unsigned long notice = AwaitWindow(x, program, "Please Read");
  Place at;
  int width = 0, height = 0;
  if (notice != 0) {
    at = SettledPlace(x, notice);
    x.ClientSize(notice, width, height);
  }
  KillProgram(program);

  ASSERT_NE(notice, 0UL) << "no notice of the crash";
  ASSERT_NE(at, Place{});
  ASSERT_GT(width, 0);
  // Within a title bar of the middle.
  constexpr int kTitleBar = 40;
  EXPECT_NEAR(at.x + width / 2, kWidth / 2, kTitleBar) << Describe(at) << " " << width << "x" << height;
  EXPECT_NEAR(at.y + height / 2, kHeight / 2, kTitleBar) << Describe(at) << " " << width << "x" << height;
}

// What a desktop does at logout, SIGTERM, to a program that waits for an
// answer: to the notice of a crash before its main window is there, to the
// first-start question, and to the Options dialog opened over the main
// window. The program closes what waits and ends as Quit ends it: at once,
// with a clean end that the next start finds.
TEST(MainWindowRestartTest, AProgramWaitingForAnAnswerEndsWhenTheSystemAsksItTo) {
  test::RequestPrivateScreen(1024, 768, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  struct Case {
    const char* name;
    bool crashBefore;
    bool greeting;
    const char* key;      // the Alt letter pressed in the main window, or none
    const char* waiting;  // the title of what waits for an answer
  };
  const Case cases[] = {
      {"the notice of a crash", true, false, nullptr, "Please Read"},
      {"the first-start question", false, true, nullptr, "Please answer"},
      {"the Options dialog", false, false, "o", "Velmarod Options"},
      // A box that has no Cancel and whose close box does nothing.
      {"the tip of All", false, false, "a", "Supported File Types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshSettingsWithHelp();
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", c.greeting ? 1 : 0);
    WriteProfileInt(kSettingsSection, "Active Instance", c.crashBefore ? 1 : 0);
    CloseSettingsStore();

    const pid_t program = StartProgram(test::BuiltProgramPath().string());
    ASSERT_GT(program, 0);
    unsigned long waiting = 0;
    if (c.key != nullptr) {
      const unsigned long main = AwaitWindow(x, program, "Velmarod");
      for (int i = 0; main != 0 && i < 100 && x.ActiveWindow() != main; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (main != 0) x.PressKey(c.key, true);
    }
    waiting = AwaitWindow(x, program, c.waiting);
    if (waiting == 0) {
      KillProgram(program);
      ADD_FAILURE() << "nothing waited for an answer";
      continue;
    }
    EndsAsQuitAtALogout(program);
  }
}

// What a desktop does at logout, SIGTERM, to a program in the middle of a
// run, and to one whose Stop question waits: the run stops as Stop stops it,
// writes its log, and the program ends as Quit ends it, at once, without
// waiting on the run's report, with a clean end that the next start finds.
TEST(MainWindowRestartTest, ARunEndsAsQuitWhenTheSystemAsksTheProgramToEnd) {
  test::RequestPrivateScreen(1024, 768, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  struct Case {
    const char* name;
    bool askStop;  // Stop pressed first, its question left waiting
  };
  for (const Case& c : {Case{"during the run", false}, Case{"while Stop asks", true}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = test::MakeTempDir("logout-run");
    const std::filesystem::path take = folder / "take.wav";
    test::WriteStereoTone(take, {.seconds = 240});
    const std::string source = test::ReadString(take);
    FreshSettingsWithHelp();
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, "Create Log Files", 1);
    WriteProfileString(kSettingsSection, "Log Directory", folder.string());
    CloseSettingsStore();

    const pid_t program = StartProgram(test::BuiltProgramPath().string(), {take.string()});
    ASSERT_GT(program, 0);
    unsigned long waiting = 0;
    if (const unsigned long main = AwaitWindow(x, program, "Velmarod"); main != 0) {
      for (int i = 0; i < 100 && x.ActiveWindow() != main; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      x.PressReturn();  // Start has the keyboard
      waiting = AwaitWindow(x, program, "Processing");
      if (waiting != 0 && c.askStop) {
        for (int i = 0; i < 100 && x.ActiveWindow() != waiting; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        x.PressKey("s", true);
        waiting = AwaitWindow(x, program, "Stop Activated");
      }
    }
    if (waiting == 0) {
      KillProgram(program);
      ADD_FAILURE() << "the run did not get under way";
      continue;
    }
    EndsAsQuitAtALogout(program);
    std::string log;
    EXPECT_TRUE(ReadTextFile((folder / "velmarod4_log.txt").string(), log));
    EXPECT_NE(log.find("Aborted by user"), std::string::npos) << log;
    EXPECT_EQ(test::ReadString(take), source);
    EXPECT_FALSE(std::filesystem::exists(folder / "take_NEW.wav"));
  }
}

// The program killed (SIGKILL, as a crash ends it) at every start, its help
// window beside it and nobody moving either: each start opens the main window
// at the size and place the first start gave it, not a frame taller or a
// title bar lower.
TEST(MainWindowRestartTest, AWindowKilledAtEveryStartComesBackAtItsSizeAndPlace) {
  test::RequestPrivateScreen(1024, 768, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  DeleteSettingsKey();
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 1);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  CloseSettingsStore();

  const std::string program = test::BuiltProgramPath().string();
  Place first;
  int firstWidth = 0, firstHeight = 0;
  for (int start = 1; start <= 4; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const pid_t pid = StartProgram(program);
    ASSERT_GT(pid, 0);
    // The notice of the crash before (answered as a user does), then the window.
    unsigned long window = 0;
    for (int i = 0; i < 400 && window == 0; ++i) {
      if (const unsigned long notice = x.FindManagedWindowOf(pid, "Please Read")) {
        AwaitBoxReady(x, notice);
        x.PressReturn();
        for (int j = 0; j < 100 && x.FindManagedWindowOf(pid, "Please Read") == notice; ++j) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      window = x.FindManagedWindowOf(pid, "Velmarod");
      if (window == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (window == 0 || AwaitWindow(x, pid, "What is Velmarod?") == 0) {
      KillProgram(pid);
      FAIL() << "the main window or the help window did not appear";
    }
    const Place at = SettledPlace(x, window);
    int width = 0, height = 0;
    x.ClientSize(window, width, height);
    // Settled for a while more: what the program stores meanwhile is what
    // the next start finds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    KillProgram(pid);
    ASSERT_NE(at, Place{});
    if (start == 1) {
      first = at;
      firstWidth = width;
      firstHeight = height;
      continue;
    }
    EXPECT_EQ(at, first) << "opened at " << Describe(at) << ", first at " << Describe(first);
    EXPECT_EQ(width, firstWidth);
    EXPECT_EQ(height, firstHeight);
  }
}

namespace {

struct Seen {
  Place at;
  int width = 0, height = 0;
};

// One session as a user has it: the program started with a take listed,
// its window left where it opens, Start pressed with Enter, the report
// closed with Enter and the program ended with Quit (Alt+Q). Where its main
// window opened and the size of its inside.
Seen SessionWithARun(XServer& x, const std::filesystem::path& take, const char* scale) {
  Seen seen;
  WriteProfileInt(kSettingsSection, "Active Instance", 0);
  CloseSettingsStore();
  const pid_t pid = StartProgram(test::BuiltProgramPath().string(), {take.filename().string()}, take.parent_path(),
                                 {{"GDK_SCALE", scale}});
  const unsigned long main = AwaitWindow(x, pid, "Velmarod");
  if (main == 0 || !AwaitActive(x, main)) {
    KillProgram(pid);
    ADD_FAILURE() << "the main window did not come";
    return seen;
  }
  seen.at = SettledPlace(x, main);
  x.ClientSize(main, seen.width, seen.height);
  x.PressReturn();  // Start has the keyboard
  const unsigned long report = AwaitWindow(x, pid, "Final Report - Success");
  if (report != 0) {
    // A box takes no key in its first moments on the screen.
    AwaitBoxReady(x, report);
    x.PressReturn();
    AwaitWindowGone(x, pid, "Final Report - Success");
  }
  if (report == 0 || !AwaitActive(x, main)) {
    KillProgram(pid);
    ADD_FAILURE() << "the run did not end with its report";
    return seen;
  }
  x.PressKey("q", true);
  int status = 0;
  EXPECT_TRUE(test::WaitForChildToEnd(pid, status, std::chrono::seconds(30))) << "Quit did not end the program";
  std::filesystem::remove(take.parent_path() / (take.stem().string() + "_NEW.wav"));
  return seen;
}

// Sessions that each restore a take: at every start the main window opens
// where the first start put it (nobody moved it), at the same size. It crept
// a border's width to the right and a title bar down at each session.
void ComesBackAfterSessionsWithARun(int width, int height, const char* scale) {
  test::RequestPrivateScreen(width, height, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  DeleteSettingsKey();
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "OTM - Display Supported File Types Help", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  const std::filesystem::path folder = test::MakeTempDir("sessions-with-a-run");
  const std::filesystem::path take = folder / "take.wav";
  test::WriteStereoTone(take, {.seconds = 2});
  const Seen first = SessionWithARun(x, take, scale);
  ASSERT_NE(first.at, Place{});
  for (int session = 2; session <= 4; ++session) {
    const Seen next = SessionWithARun(x, take, scale);
    EXPECT_EQ(next.at, first.at) << "session " << session << " opened at " << Describe(next.at) << ", the first at "
                                 << Describe(first.at);
    EXPECT_EQ(next.width, first.width) << "session " << session;
    EXPECT_EQ(next.height, first.height) << "session " << session;
  }
}

}  // namespace

TEST(MainWindowRestartTest, TheWindowComesBackWhereItWasAfterSessionsWithARun) {
  ComesBackAfterSessionsWithARun(1024, 768, "1");
}

TEST(MainWindowRestartTest, TheWindowComesBackWhereItWasAfterSessionsWithARunAtDoubleScale) {
  ComesBackAfterSessionsWithARun(1920, 1080, "2");
}

// A remembered place that puts the window partly below the screen's bottom
// (Browse and All out of sight) or past its right edge: the window opens
// wholly on the screen, at its size.
TEST(MainWindowRestartTest, ARememberedPlacePartlyOffTheScreenIsBroughtBackOnIt) {
  constexpr int kWidth = 1024, kHeight = 768;
  test::RequestPrivateScreen(kWidth, kHeight, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  SetRegistryProfile(kRegistryKey, kProfileName);
  struct Case {
    const char* name;
    int left, top;
  };
  for (const Case& c : {Case{"below the bottom", 82, 587}, Case{"past the right edge", 900, 200}}) {
    SCOPED_TRACE(c.name);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, "Check For Updates", 0);
    WriteProfileInt(kSettingsSection, "Main Window Pos Left", c.left);
    WriteProfileInt(kSettingsSection, "Main Window Pos Top", c.top);
    WriteProfileInt(kSettingsSection, "Main Window Pos Right", c.left + 428);
    WriteProfileInt(kSettingsSection, "Main Window Pos Bottom", c.top + 291);
    CloseSettingsStore();
    const pid_t pid = StartProgram(test::BuiltProgramPath().string());
    const unsigned long main = AwaitWindow(x, pid, "Velmarod");
    Place at;
    int width = 0, height = 0;
    if (main != 0) {
      at = SettledPlace(x, main);
      x.ClientSize(main, width, height);
    }
    EndProgram(pid);
    ASSERT_NE(at, Place{}) << "the main window did not come";
    EXPECT_GE(at.x, 0) << Describe(at);
    EXPECT_GE(at.y, 0) << Describe(at);
    EXPECT_LE(at.x + width, kWidth) << Describe(at) << " " << width << "x" << height;
    EXPECT_LE(at.y + height, kHeight) << Describe(at) << " " << width << "x" << height;
  }
}
