// The built program on a desktop with a window manager, driven with the
// keyboard alone as a newcomer drives it, at 1024 x 768 and at 1920 x 1080
// with the desktop's scale factor 2: Start after every kind of run, the help
// that F1 opens, keys held down while a box closes, the progress window's
// Escape and close box, and where the keyboard is during and after a run
// started from the Help button. The keys go through the X server as a
// keyboard sends them; what a key did is read from the windows that come
// and go, and from the files the program leaves.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ChildProgram.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/DesktopProgram.h"
#include "ui/common/MessageBox.h"
#include "ui/XvfbDisplay.h"

using namespace velmarod;
using namespace velmarod::test::desktop;
namespace fs = std::filesystem;

namespace {

struct Screen {
  int width;
  int height;
  const char* scale;  // GDK_SCALE of the program
};

std::string ScreenName(const ::testing::TestParamInfo<Screen>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "Scale" + info.param.scale;
}

// The titles of the windows a run ends with.
constexpr const char* kRunWindows[] = {"Processing", "Final Report - Success", "Final Report - Errors Found",
                                       "Stopped"};

// What is wrong with where a box stands on a screen of width x height pixels
// whose work area is the whole screen (the test desktop has no panel): ""
// when the box, its frame included, lies wholly inside it and in its middle
// by its own size (to a few pixels more than a frame's rounding).
std::string BoxOffTheMiddle(XServer& x, unsigned long box, int width, int height) {
  int left = 0, top = 0, right = 0, bottom = 0;
  if (!x.FrameRect(box, left, top, right, bottom)) return "its place cannot be read";
  const std::string at = "the box covers " + std::to_string(left) + "," + std::to_string(top) + " to " +
                         std::to_string(right) + "," + std::to_string(bottom) + " of " + std::to_string(width) +
                         "x" + std::to_string(height);
  if (left < 0 || top < 0 || right > width || bottom > height) return at + ": not inside the screen";
  // Centred by the nominal size of its text (about half its real height),
  // the box stood half that difference too low, its bottom edge on the
  // screen's.
  const int slack = 8;
  if (std::abs((left + right) - width) > 2 * slack || std::abs((top + bottom) - height) > 2 * slack) {
    return at + ": not in its middle";
  }
  return "";
}

class ProgramOnTheDesktopTest : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    test::RequestPrivateScreen(GetParam().width, GetParam().height, true);
    ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
    ASSERT_TRUE(x_.Open(test::XDisplayName()));
    folder_ = fs::canonical(test::MakeTempDir("desktop"));
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    // No greeting, no help at start, no update check; All lists the
    // test's folder.
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, "Check For Updates", 0);
    WriteProfileString(kSettingsSection, "Current Dir", folder_.string());
  }
  void TearDown() override {
    if (program_ > 0) KillProgram(program_);
    CloseSettingsStore();
  }

  // A take that keeps a run busy for some seconds (a minute of sound takes
  // about four on an idle machine, its small pops looked for at the highest
  // precision); the tests end such runs themselves.
  fs::path LongTake(const char* name = "long.wav", double seconds = 60) {
    WriteProfileInt(kSettingsSection, "Small Pops Precision", 3);
    const fs::path take = folder_ / name;
    test::WriteStereoTone(take, {.seconds = seconds});
    return take;
  }
  fs::path ShortTake(const char* name = "take.wav") {
    const fs::path take = folder_ / name;
    test::WriteStereoTone(take, {.seconds = 2});
    return take;
  }

  // Starts the program with the files listed; true once its main window
  // has the keyboard.
  bool Start(const std::vector<std::string>& files = {}) {
    Launch(files);
    if (program_ <= 0) return false;
    main_ = AwaitWindow(x_, program_, "Velmarod");
    return main_ != 0 && AwaitActive(x_, main_);
  }
  // Starts it without waiting for anything. A session a failing case had to
  // kill is no crash for the next case to be told of.
  void Launch(const std::vector<std::string>& files = {}) {
    WriteProfileInt(kSettingsSection, "Active Instance", 0);
    std::error_code ignored;
    fs::remove_all(GetSettingsStorePath() + ".sessions", ignored);
    CloseSettingsStore();
    program_ = StartProgram(test::BuiltProgramPath().string(), files, folder_, {{"GDK_SCALE", GetParam().scale}});
  }

  unsigned long Window(const char* title) { return x_.FindManagedWindowOf(program_, title); }
  unsigned long Await(const char* title) { return AwaitWindow(x_, program_, title); }
  bool Gone(const char* title) { return AwaitWindowGone(x_, program_, title); }

  // The first of the titles whose window comes within the limit, or "".
  std::string AwaitAny(std::initializer_list<const char*> titles,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const char* title : titles) {
        if (Window(title) != 0) return title;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
  bool AnyRunWindow() {
    for (const char* title : kRunWindows) {
      if (Window(title) != 0) return true;
    }
    return false;
  }

  // A box takes no key in its first moments on the screen: the key is given
  // again until the box has gone (or `done` holds), a few times at most.
  bool PressUntil(const char* key, bool alt, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (!x_.PressKey(key, alt)) return false;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return false;
  }
  bool Answer(const char* title, const char* key = "Return", bool alt = false) {
    const unsigned long box = Await(title);
    if (box == 0) return false;
    // Its reading time, from the moment it was seen on the screen: a key
    // that came sooner would be dropped and given again only seconds later.
    std::this_thread::sleep_for(kBoxReadingTime + std::chrono::milliseconds(300));
    return PressUntil(key, alt, [&] { return Window(title) != box; });
  }

  // A key held down on the window that has the keyboard, as a hand holds
  // it and as a keyboard repeats it (a first press, then after half a
  // second a press every 40 ms): repeated until the window it closes has
  // gone and the window `behind` (by its title) has had the keyboard for a
  // dozen repeats, then let go. False when that did not come about.
  // The key goes down once the window to close has been on the screen for
  // its reading time. A box takes no key that was already down when it came
  // up, until the key is let go, and on a busy machine a box comes up for
  // the program only some time after the window manager has shown it: a
  // hold the window has not taken within ten seconds is let go and given
  // again, a few times at most.
  bool HoldKeyUntilGone(const char* key, const char* closes, const char* behind) {
    using std::chrono::milliseconds;
    for (int hold = 0; hold < 3; ++hold) {
      const unsigned long window = Await(closes);
      if (window == 0) return false;
      std::this_thread::sleep_for(kBoxReadingTime + milliseconds(300));
      x_.Key(key, true);
      std::this_thread::sleep_for(milliseconds(500));
      const auto notTaken = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      bool gone = false;
      int repeatsBehind = 0;
      for (int repeat = 0; repeat < 500 && repeatsBehind < 12; ++repeat) {
        x_.Key(key, true);
        std::this_thread::sleep_for(milliseconds(40));
        const unsigned long back = Window(behind);
        const bool closed = Window(closes) == 0;
        gone = gone || closed;
        if (!gone && std::chrono::steady_clock::now() >= notTaken) break;
        if (closed && back != 0 && x_.ActiveWindow() == back) ++repeatsBehind;
      }
      x_.Key(key, false);
      if (gone) return repeatsBehind >= 12;
      // Let go with the window still there; it must stay for the next hold.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (Window(closes) != window) return false;
    }
    return false;
  }

  // Activates a window as a click on its title bar does.
  bool ClickTitleBar(unsigned long window) {
    int x = 0, y = 0;
    return x_.ClientOrigin(window, x, y) && x_.ClickAt(x + 60, y - 8) && AwaitActive(x_, window);
  }

  // True when the program ends within the limit (it is then reaped).
  bool Ends(std::chrono::seconds limit = std::chrono::seconds(20)) {
    int status = 0;
    const bool ended = test::WaitForChildToEnd(program_, status, limit);
    program_ = 0;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  bool Running() { return program_ > 0 && waitpid(program_, nullptr, WNOHANG) == 0; }

  XServer x_;
  fs::path folder_;
  pid_t program_ = 0;
  unsigned long main_ = 0;
};

// After a run that was stopped, one that failed and one that finished, All
// lists the files again and Start starts the next run.
TEST_P(ProgramOnTheDesktopTest, StartStartsTheNextRunAfterEveryKindOfRun) {
  struct Case {
    const char* name;
    std::function<void()> makeFiles;
    const char* ending;  // the window the first run ends with
  };
  const Case cases[] = {
      {"stopped", [this] { LongTake(); }, "Stopped"},
      {"failed", [this] { std::ofstream(folder_ / "broken.wav") << "not a recording at all"; },
       "Final Report - Errors Found"},
      {"finished", [this] { ShortTake(); }, "Final Report - Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    c.makeFiles();
    ASSERT_TRUE(Start());
    // All (its tip answered), then Start.
    x_.PressKey("a", true);
    ASSERT_TRUE(Answer("Supported File Types"));
    ASSERT_TRUE(AwaitActive(x_, main_));
    x_.PressKey("s", true);
    if (std::string(c.ending) == "Stopped") {
      const unsigned long progress = Await("Processing");
      ASSERT_NE(progress, 0UL) << "the run did not begin";
      ASSERT_TRUE(AwaitActive(x_, progress));
      x_.PressKey("s", true);  // its Stop
      ASSERT_TRUE(Answer("Stop Activated"));  // Yes
    }
    ASSERT_TRUE(Answer(c.ending)) << "the run did not end with " << c.ending;
    ASSERT_TRUE(AwaitActive(x_, main_));
    x_.PressKey("a", true);
    ASSERT_TRUE(Answer("Supported File Types"));
    ASSERT_TRUE(AwaitActive(x_, main_));
    x_.PressKey("s", true);
    EXPECT_NE(AwaitAny({"Processing", "Final Report - Success", "Final Report - Errors Found", "Stopped"}), "")
        << "Start started nothing";
    EndProgram(program_);
    program_ = 0;
  }
}

// The keyboard begins on Start at every start: at a first one, whose window
// is centred while the program starts, and at a later one, whose window
// comes at its remembered place. Enter then starts the run.
TEST_P(ProgramOnTheDesktopTest, EnterPressesStartAtEveryStart) {
  const fs::path take = ShortTake();
  for (const char* start : {"first start", "later start"}) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(Start({take.filename().string()}));
    x_.PressKey("Return", false);
    EXPECT_NE(AwaitAny({"Processing", "Final Report - Success"}), "") << "Enter started no run: "
                                                                   << x_.TitlesOf(program_);
    EndProgram(program_);
    program_ = 0;
    EXPECT_NE(GetProfileInt(kSettingsSection, "Main Window Pos Top", -1), -1) << "no place remembered";
    fs::remove(folder_ / "take_NEW.wav");
  }
}

// F1 and the Help button open the help with the keyboard: Escape then closes
// the help, and the keyboard is back in the main window, where Escape is
// Quit.
TEST_P(ProgramOnTheDesktopTest, TheHelpOpenedByTheUserTakesTheKeyboardAndEscapeClosesIt) {
  struct Case {
    const char* name;
    const char* key;
    bool alt;
  };
  for (const Case& c : {Case{"F1", "F1", false}, Case{"Alt+H", "h", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start());
    x_.PressKey(c.key, c.alt);
    const unsigned long help = Await("What is Velmarod?");
    ASSERT_NE(help, 0UL) << "no help";
    EXPECT_TRUE(AwaitActive(x_, help)) << "the help does not have the keyboard";
    x_.PressKey("Escape", false);
    EXPECT_TRUE(Gone("What is Velmarod?")) << "Escape did not close the help";
    EXPECT_TRUE(Running()) << "Escape ended the program";
    if (!Running()) {
      program_ = 0;
      continue;
    }
    EXPECT_TRUE(AwaitActive(x_, main_)) << "the keyboard did not come back to the main window";
    x_.PressKey("Escape", false);
    EXPECT_TRUE(Ends()) << "Escape in the main window is not Quit";
  }
}

// At a first start the question whether the user reads the screen with a
// screen reader, then the note about the program, each stand in the middle of
// the work area by the size they have, wholly inside it; answered with Enter
// (No, then OK).
TEST_P(ProgramOnTheDesktopTest, TheFirstStartsBoxesStandInTheMiddleOfTheWorkArea) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 1);
  Launch();
  ASSERT_GT(program_, 0);
  for (const char* title : {"Please answer", "A Small Note From Us"}) {
    SCOPED_TRACE(title);
    const unsigned long box = Await(title);
    ASSERT_NE(box, 0UL) << x_.TitlesOf(program_);
    ASSERT_NE(SettledPlace(x_, box), Place{}) << "the box did not stop moving";
    EXPECT_EQ(BoxOffTheMiddle(x_, box, GetParam().width, GetParam().height), "");
    ASSERT_TRUE(Answer(title));
  }
  ASSERT_NE(Await(kMainWindowTitle), 0UL) << x_.TitlesOf(program_);
}

// The help window F1 opens lies wholly on the screen, its frame included, to
// the screen's last pixel: on a 1920 x 1080 screen at scale 2 its frame
// reached a pixel past the bottom and two past the right edge.
TEST_P(ProgramOnTheDesktopTest, TheHelpWindowLiesWhollyOnTheScreen) {
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE("opening " + std::to_string(opening));
    if (opening == 1) {
      ASSERT_TRUE(Start());
    } else {
      ASSERT_TRUE(AwaitActive(x_, main_));
    }
    x_.PressKey("F1", false);
    const unsigned long help = Await("What is Velmarod?");
    ASSERT_NE(help, 0UL);
    const Place at = SettledPlace(x_, help);
    int width = 0, height = 0;
    long frame[4] = {0, 0, 0, 0};
    ASSERT_TRUE(x_.ClientSize(help, width, height));
    ASSERT_TRUE(x_.FrameExtents(help, frame));
    const std::string seen = "inside " + Describe(at) + " " + std::to_string(width) + "x" + std::to_string(height) +
                             ", frame " + std::to_string(frame[0]) + "," + std::to_string(frame[1]) + "," +
                             std::to_string(frame[2]) + "," + std::to_string(frame[3]);
    EXPECT_GE(at.x - frame[0], 0) << seen;
    EXPECT_GE(at.y - frame[2], 0) << seen;
    EXPECT_LE(at.x + width + frame[1], GetParam().width) << seen;
    EXPECT_LE(at.y + height + frame[3], GetParam().height) << seen;
    // Closed, and opened again at the next turn.
    x_.PressKey("Escape", false);
    ASSERT_TRUE(Gone("What is Velmarod?"));
  }
}

// A key held down that closes a box (or the help) repeats: its repeats do
// not act on the window behind. Enter held on the tip of All, with the
// keyboard on Start, starts no run; Enter held on the first start's note
// starts none either; Escape held on the help does not quit.
TEST_P(ProgramOnTheDesktopTest, AHeldKeyThatClosedAWindowDoesNotActOnTheWindowBehindIt) {
  ShortTake();
  {
    SCOPED_TRACE("Enter on the tip of All");
    ASSERT_TRUE(Start());
    x_.PressKey("a", true);
    ASSERT_NE(Await("Supported File Types"), 0UL);
    EXPECT_TRUE(HoldKeyUntilGone("Return", "Supported File Types", "Velmarod"));
    ASSERT_TRUE(AwaitActive(x_, main_));
    x_.PressKey("q", true);
    EXPECT_TRUE(Ends()) << "the program did not quit: a run, or a box, waits";
    EXPECT_FALSE(fs::exists(folder_ / "take_NEW.wav")) << "a run went";
  }
  {
    SCOPED_TRACE("Enter on the first start's note");
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 1);
    Launch();
    ASSERT_TRUE(Answer("Please answer")) << x_.TitlesOf(program_);
    ASSERT_NE(Await("A Small Note From Us"), 0UL);
    EXPECT_TRUE(HoldKeyUntilGone("Return", "A Small Note From Us", "Velmarod"));
    main_ = Await("Velmarod");
    ASSERT_TRUE(AwaitActive(x_, main_));
    x_.PressKey("q", true);
    EXPECT_TRUE(Ends()) << "the program did not quit: a box waits (\"Empty file list\"?)";
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  }
  {
    SCOPED_TRACE("Escape on the help");
    ASSERT_TRUE(Start());
    x_.PressKey("F1", false);
    const unsigned long help = Await("What is Velmarod?");
    ASSERT_TRUE(AwaitActive(x_, help));
    EXPECT_TRUE(HoldKeyUntilGone("Escape", "What is Velmarod?", "Velmarod"));
    // A later key still reaches the program.
    ASSERT_TRUE(AwaitActive(x_, main_));
    x_.PressKey("F1", false);
    EXPECT_NE(Await("What is Velmarod?"), 0UL) << "the held Escape quit the program";
    EXPECT_TRUE(Running());
  }
}

// During a run the progress window stays: Escape and its close box (Alt+F4)
// ask Stop's question, and No leaves the run going with the window there.
TEST_P(ProgramOnTheDesktopTest, EscapeAndTheCloseBoxOfTheProgressWindowAskStopsQuestion) {
  const fs::path take = LongTake();
  struct Case {
    const char* name;
    const char* key;
    bool alt;
  };
  for (const Case& c : {Case{"Escape", "Escape", false}, Case{"Alt+F4", "F4", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start({take.filename().string()}));
    x_.PressKey("Return", false);  // Start has the keyboard
    const unsigned long progress = Await("Processing");
    ASSERT_NE(progress, 0UL) << "the run did not begin: " << x_.TitlesOf(program_);
    ASSERT_TRUE(AwaitActive(x_, progress));
    x_.PressKey(c.key, c.alt);
    EXPECT_NE(Await("Stop Activated"), 0UL) << "no question";
    EXPECT_TRUE(Answer("Stop Activated", "Escape"));  // No
    EXPECT_EQ(Window("Processing"), progress) << "the progress window went";
    EndProgram(program_);
    program_ = 0;
  }
}

// A run of two files started from the Help button (the keyboard put there
// with Tab): during the run the keyboard is on Stop, where F1 opens the
// help, and after the run it is back on Help, where Enter opens the help.
TEST_P(ProgramOnTheDesktopTest, TheKeyboardDuringAndAfterARunStartedFromTheHelpButton) {
  {
    SCOPED_TRACE("during the run");
    const fs::path first = LongTake("first.wav", 180);
    const fs::path second = ShortTake("second.wav");
    ASSERT_TRUE(Start({first.filename().string(), second.filename().string()}));
    x_.PressKey("Tab", false);
    x_.PressKey("Tab", false);
    x_.PressKey("Tab", false);
    x_.PressKey("s", true);
    const unsigned long progress = Await("Processing");
    ASSERT_NE(progress, 0UL) << "the run did not begin";
    // The progress window takes the keyboard and goes over the main window;
    // the user then clicks the main window's title bar.
    ASSERT_TRUE(AwaitActive(x_, progress));
    ASSERT_NE(SettledPlace(x_, progress), Place{});
    ASSERT_TRUE(ClickTitleBar(main_));
    x_.PressKey("F1", false);
    EXPECT_NE(Await("What is Velmarod?"), 0UL) << "F1 in the main window reached nothing";
    EndProgram(program_);
    program_ = 0;
  }
  {
    SCOPED_TRACE("after the run");
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    const fs::path first = ShortTake("first.wav");
    const fs::path second = ShortTake("second.wav");
    ASSERT_TRUE(Start({first.filename().string(), second.filename().string()}));
    x_.PressKey("Tab", false);
    x_.PressKey("Tab", false);
    x_.PressKey("Tab", false);
    x_.PressKey("s", true);
    ASSERT_TRUE(Answer("Final Report - Success")) << "the run did not end well";
    ASSERT_TRUE(AwaitActive(x_, main_));
    x_.PressKey("Return", false);
    const unsigned long help = Await("What is Velmarod?");
    EXPECT_NE(help, 0UL) << "Enter did not press Help";
    EXPECT_FALSE(AnyRunWindow()) << "Enter pressed Start";
  }
}

// Three long files listed, Start, then Stop in the progress window and Yes
// while they are being restored: the "Stopped" box, and the files the Stop
// ended are back in the main window's list with the ones it did not reach.
// The next Start restores every one of them (made short meanwhile, so that
// the second run is quick); it said "Empty file list", or restored only the
// files the first run never reached, when the files in flight left the list.
TEST_P(ProgramOnTheDesktopTest, FilesAStopEndedAreRestoredByTheNextStart) {
  const std::vector<std::string> names = {"first.wav", "second.wav", "third.wav"};
  for (const std::string& name : names) LongTake(name.c_str(), 120);
  ASSERT_TRUE(Start(names));
  x_.PressKey("Return", false);  // Start has the keyboard
  const unsigned long progress = Await("Processing");
  ASSERT_NE(progress, 0UL) << "the run did not begin: " << x_.TitlesOf(program_);
  ASSERT_TRUE(AwaitActive(x_, progress));
  // The first file is being restored once its temporary WAV is there.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(folder_ / "first_TMP.WAV") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(folder_ / "first_TMP.WAV")) << "the first file was never taken";
  x_.PressKey("s", true);  // the progress window's Stop
  ASSERT_TRUE(Answer("Stop Activated"));  // Yes
  ASSERT_TRUE(Answer("Stopped")) << "the run did not end with \"Stopped\": " << x_.TitlesOf(program_);
  ASSERT_TRUE(AwaitActive(x_, main_));
  for (const std::string& name : names) {
    EXPECT_FALSE(fs::exists(folder_ / (name.substr(0, name.size() - 4) + "_TMP.WAV"))) << name;
    if (!fs::exists(folder_ / (name.substr(0, name.size() - 4) + "_NEW.wav"))) ShortTake(name.c_str());
  }
  x_.PressKey("Return", false);  // Start has the keyboard again
  EXPECT_TRUE(Answer("Final Report - Success")) << "the second run did not end well: " << x_.TitlesOf(program_);
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::exists(folder_ / (name.substr(0, name.size() - 4) + "_NEW.wav"))) << name << " was not restored";
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgramOnTheDesktopTest,
                         ::testing::Values(Screen{1024, 768, "1"}, Screen{1920, 1080, "2"}), ScreenName);

}  // namespace

// Without a window manager nobody places the boxes but the program: at a
// first start the question and the note stand in the middle of the screen
// too (the question stood in its top-left corner).
TEST(FirstStartWithoutAWindowManager, TheBoxesStandInTheMiddleOfTheScreen) {
  // A screen without a window manager, of its own: this test runs in a
  // process of its own, whatever screen the other tests of this one have.
  if (std::getenv("VELMAROD_TEST_ALONE") == nullptr) {
    int status = 0;
    std::string output;
    ASSERT_TRUE(test::RunTestsAgain(fs::read_symlink("/proc/self/exe"),
                                    "FirstStartWithoutAWindowManager.TheBoxesStandInTheMiddleOfTheScreen",
                                    {{"VELMAROD_TEST_ALONE", "1"}}, std::chrono::seconds(120), status, output))
        << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return;
  }
  constexpr int kWidth = 1024, kHeight = 768;
  test::RequestPrivateScreen(kWidth, kHeight, false);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  ASSERT_FALSE(test::xvfb_detail::ManagerRunning(test::XDisplayName())) << "a window manager runs on the screen";
  XServer x;
  ASSERT_TRUE(x.Open(test::XDisplayName()));
  const fs::path folder = fs::canonical(test::MakeTempDir("first-start"));
  SetRegistryProfile(kRegistryKey, kProfileName);
  DeleteSettingsKey();
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  WriteProfileString(kSettingsSection, "Current Dir", folder.string());
  CloseSettingsStore();
  const pid_t program = StartProgram(test::BuiltProgramPath().string(), {}, folder);
  ASSERT_GT(program, 0);
  for (const char* title : {"Please answer", "A Small Note From Us"}) {
    SCOPED_TRACE(title);
    unsigned long box = 0;
    for (int i = 0; i < 600 && box == 0; ++i) {
      box = x.FindWindowOf(program, title);
      if (box == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (box == 0) {
      KillProgram(program);
      FAIL() << "no box: " << x.TitlesOf(program);
    }
    EXPECT_NE(SettledPlace(x, box), Place{}) << "the box did not stop moving";
    EXPECT_EQ(BoxOffTheMiddle(x, box, kWidth, kHeight), "");
    std::this_thread::sleep_for(kBoxReadingTime + std::chrono::milliseconds(300));
    bool gone = false;
    for (int attempt = 0; attempt < 6 && !gone; ++attempt) {
      x.PressReturn();
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = x.FindWindowOf(program, title) != box;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (!gone) {
      KillProgram(program);
      FAIL() << "Enter did not answer the box";
    }
  }
  EndProgram(program);
}
