// The keyboard is on Start at every start and after every box the main
// window opens, with the automatic help opening beside the window, on a
// desktop with a window manager and on a bare X server without one: Return
// then starts the run. The built program is started again and again, since
// where the keyboard landed depended on the order in which the help and the
// window came up; the keys go through the X server as a keyboard sends them.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ChildProgram.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/DesktopProgram.h"
#include "ui/XvfbDisplay.h"

using namespace velmarod;
using namespace velmarod::test::desktop;
namespace fs = std::filesystem;

namespace {

// Starts of the program in each test: the key landed elsewhere in about
// half of the starts.
constexpr int kTries = 20;

constexpr const char* kTipTitle = "Supported File Types";
constexpr const char* kSuccessTitle = "Final Report - Success";
constexpr const char* kOptionsTitle = "Velmarod Options";
constexpr const char* kOptionsHelpTitle = "Options";
constexpr const char* kMainHelpTitle = "Main window";
constexpr const char* kEmptyListTitle = "Empty file list";

// Starts the built program in the folder on the file, with its standard
// error written to errPath.
pid_t StartWritingErrorsTo(const fs::path& folder, const char* file, const fs::path& errPath) {
  const std::string program = test::BuiltProgramPath().string();
  const pid_t pid = fork();
  if (pid == 0) {
    test::DieWithTheTest();
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    execl(program.c_str(), "velmarod", file, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

class KeyboardOnStartTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::RequestPrivateScreen(1024, 768, WithWindowManager());
    ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
    ASSERT_TRUE(x_.Open(test::XDisplayName()));
    folder_ = fs::canonical(test::MakeTempDir("keyboard"));
    // The help opens beside the main window at every start, as it does by
    // default; no greeting, no update check.
    StoreAStartWithTheHelpBeside(folder_, false);
    test::WriteStereoTone(folder_ / "take.wav", {.seconds = 0.5});
  }
  void TearDown() override {
    if (program_ > 0) KillProgram(program_);
    CloseSettingsStore();
    // Among them the complaint of scroll bars laid out in a window not yet
    // framed, which came in some starts only.
    std::ifstream err(errPath_);
    for (std::string line; std::getline(err, line);) {
      EXPECT_EQ(line.find("-CRITICAL"), std::string::npos) << line;
    }
  }
  static bool WithWindowManager() { return GetParam(); }

  void Launch() {
    WriteProfileInt(kSettingsSection, "Active Instance", 0);
    CloseSettingsStore();
    program_ = StartWritingErrorsTo(folder_, "take.wav", errPath_);
  }
  bool Running() { return program_ > 0 && waitpid(program_, nullptr, WNOHANG) == 0; }

  // Waits until the window of that title is on the screen and has the
  // keyboard; 0 when that did not come about, or the program ended.
  unsigned long AwaitKeyboardIn(const char* title) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && Running()) {
      const unsigned long window = x_.FindWindowOf(program_, title);
      if (x_.HasKeyboard(window)) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // Waits until that very window has the keyboard, not just another window
  // of the program; 0 when that did not come about, or the program ended.
  unsigned long AwaitKeyboardItself(const char* title) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && Running()) {
      const unsigned long window = x_.FindWindowOf(program_, title);
      if (x_.KeyboardIsIn(window)) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // Where the keys go now, for a failure's message.
  std::string WhereKeysGo() {
    if (!Running()) return "the program has ended";
    const unsigned long focus = x_.ActiveWindow() != 0 ? x_.ActiveWindow() : x_.FocusTopLevel();
    return focus == 0 ? "to no window; the program shows: " + Titles()
                      : "to \"" + x_.TitleOf(focus) + "\"; the program shows: " + Titles();
  }
  bool AwaitWindow(const char* title, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && Running()) {
      if (x_.FindWindowOf(program_, title) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A box takes no key in its first moments on the screen: it is answered
  // with Return once it has been read, again until it has gone.
  bool AnswerWithReturn(const char* title) {
    const unsigned long box = AwaitKeyboardIn(title);
    if (box == 0) return false;
    return AnswerWithReturnUntilGone(x_, program_, title, box);
  }

  // Return pressed in the main window starts a run, which ends with its
  // report; answered, the keyboard is back in the main window. What went
  // wrong, or "" when it did not.
  std::string ReturnStartsARun() {
    x_.PressReturn();
    // The run itself takes its time on a busy machine.
    if (!AwaitWindow(kSuccessTitle, std::chrono::seconds(180))) {
      return Running() ? "Return started no run; the program shows: " + Titles()
                       : "Return ended the program: Quit had the keyboard";
    }
    if (!AnswerWithReturn(kSuccessTitle)) return "the report did not close";
    fs::remove(folder_ / "take_NEW.wav");
    return AwaitKeyboardIn(kMainWindowTitle) != 0 ? "" : "the keyboard did not come back to the main window";
  }

  // The titles of the program's windows on the screen, for a failure's message.
  std::string Titles() {
    std::string titles;
    for (const char* title : {kMainWindowTitle, kAutoHelpTitle, kTipTitle, kSuccessTitle, kOptionsTitle, kEmptyListTitle,
                              "Processing", "Final Report - Errors Found", "Warning", "Please Read"}) {
      if (x_.FindWindowOf(program_, title) != 0) titles += std::string(titles.empty() ? "" : " | ") + title;
    }
    return titles;
  }

  XServer x_;
  fs::path folder_;
  fs::path errPath_ = test::MakeTempDir("keyboard-stderr") / "stderr.txt";
  pid_t program_ = 0;
};

// A start with a file listed on the command line: once the help has come up
// beside the main window and the window has the keyboard, Return starts the
// run. After the Options dialog Return presses Start again (the list is
// empty by then). Then All (Alt+A), its tip answered with Return, and Return
// again: a second run starts.
TEST_P(KeyboardOnStartTest, ReturnPressesStartAtEveryStartAndAfterEveryBox) {
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    SCOPED_TRACE("start " + std::to_string(attempt));
    Launch();
    ASSERT_TRUE(AwaitWindow(kAutoHelpTitle)) << "no help at the start";
    ASSERT_NE(AwaitKeyboardIn(kMainWindowTitle), 0UL) << "the main window did not get the keyboard";
    ASSERT_EQ(ReturnStartsARun(), "") << "at the start";

    // The Options dialog (Alt+O) left with Escape: the help goes back to the
    // main window's topic, and the keyboard to Start.
    x_.PressKey("o", true);
    ASSERT_NE(AwaitKeyboardIn(kOptionsTitle), 0UL) << "no Options dialog";
    ASSERT_TRUE(AwaitWindow(kOptionsHelpTitle)) << "the help did not follow the Options dialog";
    x_.PressKey("Escape", false);
    ASSERT_TRUE(AwaitWindow(kMainHelpTitle)) << "the help did not go back to the main window's topic";
    ASSERT_NE(AwaitKeyboardIn(kMainWindowTitle), 0UL) << "the keyboard did not come back after the Options";
    // The run emptied the list: Return presses Start, which says so.
    x_.PressReturn();
    ASSERT_TRUE(AwaitWindow(kEmptyListTitle)) << (Running() ? "Return did not press Start after the Options dialog"
                                                            : "Return ended the program after the Options dialog");
    ASSERT_TRUE(AnswerWithReturn(kEmptyListTitle));
    ASSERT_NE(AwaitKeyboardIn(kMainWindowTitle), 0UL) << "the keyboard did not come back after the box";

    x_.PressKey("a", true);
    ASSERT_TRUE(AnswerWithReturn(kTipTitle)) << "the tip of All did not come or did not close";
    ASSERT_NE(AwaitKeyboardIn(kMainWindowTitle), 0UL) << "the keyboard did not come back after the tip";
    ASSERT_EQ(ReturnStartsARun(), "") << "after the tip of All";

    EndProgram(program_);
    program_ = 0;
  }
}

// F1 gives the help the keyboard; Escape there closes it and gives the
// keyboard back to the main window's control that had it, Start: Return
// then starts the run. On a bare X server nobody else hands the keyboard
// back, and it was left with no window at all. Each step waits for the X
// server to say which window has the keyboard, not for a set time.
TEST_P(KeyboardOnStartTest, EscapeInTheHelpOfF1GivesTheKeyboardBackToTheMainWindow) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("start " + std::to_string(attempt));
    Launch();
    ASSERT_TRUE(AwaitWindow(kAutoHelpTitle)) << "no help at the start";
    ASSERT_NE(AwaitKeyboardItself(kMainWindowTitle), 0UL) << "the main window did not get the keyboard: " << WhereKeysGo();
    x_.PressKey("F1", false);
    ASSERT_NE(AwaitKeyboardItself(kAutoHelpTitle), 0UL) << "F1 did not give the help the keyboard: " << WhereKeysGo();
    x_.PressKey("Escape", false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (x_.FindWindowOf(program_, kAutoHelpTitle) != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(x_.FindWindowOf(program_, kAutoHelpTitle), 0UL) << "Escape did not close the help";
    ASSERT_NE(AwaitKeyboardItself(kMainWindowTitle), 0UL)
        << "the keyboard did not come back after Escape in the help: " << WhereKeysGo();
    ASSERT_EQ(ReturnStartsARun(), "") << "after Escape in the help";
    EndProgram(program_);
    program_ = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, KeyboardOnStartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithAWindowManager" : "WithoutAWindowManager";
                         });

}  // namespace
