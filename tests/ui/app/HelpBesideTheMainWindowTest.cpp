// The help that opens beside the main window at a first start, on a screen
// too narrow to hold both side by side (1920 x 1080 at the desktop's scale
// factor 2, 960 x 540 of the toolkit's pixels): the help then lies partly
// behind the main window, which stays on top of it with the keyboard, on a
// desktop with a window manager and on a bare X server. The window manager
// maps the help while the program places the two, and the help came out on
// top of the main window in about half of the starts: the built program is
// started again and again, and the windows are read from the X server.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wx/frame.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ChildProgram.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/DesktopProgram.h"
#include "ui/WxTestSupport.h"
#include "ui/XvfbDisplay.h"
#include "ui/common/HelpFrame.h"

using namespace velmarod;
using namespace velmarod::test::desktop;
namespace fs = std::filesystem;

namespace {

constexpr int kStarts = 12;
constexpr const char* kQuestionTitle = "Please answer";
constexpr const char* kNoteTitle = "A Small Note From Us";

struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Overlaps(const Frame& o) const { return left < o.right && o.left < right && top < o.bottom && o.top < bottom; }
};

std::string Describe(const Frame& f) {
  return std::to_string(f.left) + "," + std::to_string(f.top) + " to " + std::to_string(f.right) + "," +
         std::to_string(f.bottom);
}

class HelpBesideTheMainWindowTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::RequestPrivateScreen(1920, 1080, GetParam());
    ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
    ASSERT_TRUE(x_.Open(test::XDisplayName()));
    folder_ = fs::canonical(test::MakeTempDir("help-beside"));
    test::WriteStereoTone(folder_ / "take.wav", {.seconds = 0.5});
  }
  void TearDown() override {
    if (program_ > 0) KillProgram(program_);
    CloseSettingsStore();
  }
  bool Running() { return program_ > 0 && waitpid(program_, nullptr, WNOHANG) == 0; }

  // A first start: nothing remembered, the help opening beside the window
  // as it does by default; with or without the greeting; no update check.
  void LaunchAFirstStart(bool greeted) {
    StoreAStartWithTheHelpBeside(folder_, greeted);
    CloseSettingsStore();
    program_ = StartProgram(test::BuiltProgramPath().string(), {"take.wav"}, folder_, {{"GDK_SCALE", "2"}});
  }

  unsigned long AwaitWindowOf(const char* title) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && Running()) {
      if (const unsigned long window = x_.FindWindowOf(program_, title)) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // A box of the greeting answered with Return once it has been read, again
  // until it has gone.
  bool AnswerWithReturn(const char* title) {
    const unsigned long box = AwaitWindowOf(title);
    if (box == 0 || !AwaitKeyboardIn(box)) return false;
    return AnswerWithReturnUntilGone(x_, program_, title, box);
  }

  bool AwaitKeyboardIn(unsigned long window) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && Running()) {
      if (x_.KeyboardIsIn(window)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // What is wrong with the two windows as they lie now, or "".
  std::string Fault(unsigned long main, unsigned long help) {
    Frame m, h;
    if (!x_.FrameRect(main, m.left, m.top, m.right, m.bottom)) return "the main window is gone";
    if (!x_.FrameRect(help, h.left, h.top, h.right, h.bottom)) return "the help is gone";
    const std::string places = " (main window " + Describe(m) + ", help " + Describe(h) + ")";
    if (m.Overlaps(h)) {
      const std::vector<unsigned long> stack = x_.ScreenStacking();
      const auto mainAt = std::find(stack.begin(), stack.end(), main);
      const auto helpAt = std::find(stack.begin(), stack.end(), help);
      if (mainAt == stack.end() || helpAt == stack.end()) return "a window is not in the stack" + places;
      if (mainAt < helpAt) return "the help lies over the main window" + places;
    }
    if (!x_.KeyboardIsIn(main)) {
      const unsigned long focus = x_.ActiveWindow() != 0 ? x_.ActiveWindow() : x_.FocusTopLevel();
      return "the keyboard is in \"" + x_.TitleOf(focus) + "\", not in the main window" + places;
    }
    return "";
  }

  XServer x_;
  fs::path folder_;
  pid_t program_ = 0;
};

// Each start: once both windows are on the screen, the help has stopped
// moving and the main window has the keyboard, the two are watched for a
// while longer; where they overlap, the main window lies on top all along,
// and it keeps the keyboard.
TEST_P(HelpBesideTheMainWindowTest, TheMainWindowStaysOnTopOfTheHelpAtAFirstStartOnANarrowScreen) {
  int faulty = 0;
  std::string faults;
  for (int start = 1; start <= kStarts; ++start) {
    // Every other start as a newcomer's first: the screen reader question
    // and the note answered first.
    const bool greeted = start % 2 == 0;
    LaunchAFirstStart(greeted);
    if (greeted) {
      ASSERT_TRUE(AnswerWithReturn(kQuestionTitle)) << "start " << start << ": the question did not come or go";
      ASSERT_TRUE(AnswerWithReturn(kNoteTitle)) << "start " << start << ": the note did not come or go";
    }
    const unsigned long main = AwaitWindowOf(kMainWindowTitle);
    const unsigned long help = AwaitWindowOf(kAutoHelpTitle);
    ASSERT_NE(main, 0UL) << "start " << start << ": no main window";
    ASSERT_NE(help, 0UL) << "start " << start << ": no help";
    ASSERT_TRUE(AwaitKeyboardIn(main)) << "start " << start << ": the main window never had the keyboard";
    ASSERT_NE(SettledPlace(x_, help), Place{}) << "start " << start << ": the help did not stop moving";
    ASSERT_NE(SettledPlace(x_, main), Place{}) << "start " << start << ": the main window did not stop moving";
    std::string fault;
    for (int look = 0; look < 10 && fault.empty(); ++look) {
      fault = Fault(main, help);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!fault.empty()) {
      ++faulty;
      faults += "\nstart " + std::to_string(start) + ": " + fault;
    }
    EndProgram(program_);
    program_ = 0;
  }
  EXPECT_EQ(faulty, 0) << faulty << " of " << kStarts << " starts:" << faults;
}

INSTANTIATE_TEST_SUITE_P(Desktops, HelpBesideTheMainWindowTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithAWindowManager" : "WithoutAWindowManager";
                         });

// Without a window manager the program itself puts the help just behind the
// main window, in one request to the X server: the help, shown over the main
// window where the two overlap, is stacked behind it, and with nothing
// raising the main window the X server's stack has the main window above
// the help, and keeps it there.
TEST(HelpStackedBehindTheMainWindow, WithoutAWindowManagerTheHelpGoesUnderTheMainWindow) {
  test::RequestPrivateScreen(1024, 768, false);
  ASSERT_TRUE(test::StartToolkit()) << test::XDisplayError();
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  auto* main = new wxFrame(nullptr, wxID_ANY, "Main window", wxPoint(100, 100), wxSize(500, 400));
  auto* help = new HelpFrame(main);
  help->SetTitle("Help window");
  help->SetSize(wxRect(300, 150, 500, 400));
  main->Show();
  ASSERT_TRUE(test::RunEventsUntil([main] { return main->IsShownOnScreen(); }, 15000));
  help->ShowWithoutActivating();
  const auto windowOf = [&x](const char* title) { return x.FindWindowOf(getpid(), title); };
  unsigned long mainWindow = 0, helpWindow = 0;
  ASSERT_TRUE(test::RunEventsUntil(
      [&] {
        mainWindow = windowOf("Main window");
        helpWindow = windowOf("Help window");
        return mainWindow != 0 && helpWindow != 0;
      },
      15000));
  const auto mainIsAbove = [&x, mainWindow, helpWindow] {
    const std::vector<unsigned long> stack = x.ScreenStacking();  // bottom to top
    const auto mainAt = std::find(stack.begin(), stack.end(), mainWindow);
    const auto helpAt = std::find(stack.begin(), stack.end(), helpWindow);
    return mainAt != stack.end() && helpAt != stack.end() && mainAt > helpAt;
  };
  ASSERT_FALSE(mainIsAbove()) << "the help was not shown over the main window";

  help->StayBehind(main);
  EXPECT_TRUE(test::RunEventsUntil(mainIsAbove, 5000)) << "the help lies over the main window";
  test::RunEventsFor(300);
  EXPECT_TRUE(mainIsAbove()) << "the help came back over the main window";

  help->Destroy();
  main->Destroy();
  test::RunEventsFor(50);
}

}  // namespace
