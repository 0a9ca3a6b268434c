// Where the keyboard focus goes when a user clicks and presses Enter, on a
// desktop with a window manager, with the clicks and keys sent through the X
// server as a mouse and a keyboard send them: a click on the main window's
// background leaves the focus where it was, and Enter pressed on any control
// of a settings dialog refuses a number field holding no number with the
// same box as OK.
//
// The scale is read once, when the toolkit starts: the double-scale cases run
// this binary again, with the scale and the screen set in its environment.
#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "ui/WxTestSupport.h"
#include "batch/RunBatch.h"
#include "core/HelpWindow.h"
#include "core/Progress.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ChildProgram.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/app/WxUi.h"
#include "ui/common/HelpFrame.h"
#include "ui/common/MessageBox.h"
#include "ui/options/DlgOptions.h"
#include "ui/options/DlgOptionsBigClicks.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsNormalize.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/options/DlgOptionsStereoModifiers.h"

using namespace velmarod;

namespace {

constexpr int kStillOpen = -4242;

// "WIDTHxHEIGHT" from the environment of a parent test, else 1024 x 768.
wxSize ScreenOfThisRun() {
  const char* given = std::getenv("VELMAROD_TEST_SCREEN");
  int width = 0, height = 0;
  if (given != nullptr && std::sscanf(given, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
    return {width, height};
  }
  return {1024, 768};
}

class FocusOnDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const wxSize screen = ScreenOfThisRun();
    test::RequestPrivateScreen(screen.x, screen.y, true);
  }
  void SetUp() override {
    ASSERT_TRUE(test::StartToolkit()) << test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.displayGraphics = 1;
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
  }
};

// Gives the window the front and the control the focus, as a click into the
// window would; false when that could not be done.
bool PutFocusOn(wxWindow* control) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(control));
  top->Raise();
  test::RunEventsUntil([top] { return top->IsActive(); }, 5000);
  control->SetFocus();
  return test::RunEventsUntil([control] { return wxWindow::FindFocus() == control; }, 5000);
}

// A click as a hand makes it: the button is held a moment before it is
// released, and the program runs meanwhile.
void ClickAt(const wxPoint& onScreen) {
  wxUIActionSimulator mouse;
  mouse.MouseMove(onScreen);
  test::RunEventsFor(50);
  mouse.MouseDown();
  test::RunEventsFor(150);
  mouse.MouseUp();
}

// A click at once followed by Enter, as a quick hand or a script gives them:
// the press, the release and the key reach the X server together, before the
// program has answered any of them.
bool ClickAndEnterAtOnce(const wxPoint& onScreen) {
  using DisplayFn = void* (*)();
  using ButtonFn = int (*)(void*, unsigned, int, unsigned long);
  using KeyFn = int (*)(void*, unsigned, int, unsigned long);
  using KeycodeFn = unsigned char (*)(void*, unsigned long);
  using FlushFn = int (*)(void*);
  static auto display = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_x11_get_default_xdisplay"));
  static auto button = reinterpret_cast<ButtonFn>(test::xvfb_detail::XlibSymbol("XTestFakeButtonEvent"));
  static auto key = reinterpret_cast<KeyFn>(test::xvfb_detail::XlibSymbol("XTestFakeKeyEvent"));
  static auto keycode = reinterpret_cast<KeycodeFn>(test::xvfb_detail::XlibSymbol("XKeysymToKeycode"));
  static auto flush = reinterpret_cast<FlushFn>(test::xvfb_detail::XlibSymbol("XFlush"));
  if (display == nullptr || button == nullptr || key == nullptr || keycode == nullptr || flush == nullptr) return false;
  wxUIActionSimulator().MouseMove(onScreen);
  test::RunEventsFor(50);
  void* x = display();
  constexpr unsigned long kReturnKeysym = 0xff0d;
  const unsigned enter = keycode(x, kReturnKeysym);
  button(x, 1, 1, 0);
  button(x, 1, 0, 0);
  key(x, enter, 1, 0);
  key(x, enter, 0, 0);
  flush(x);
  return true;
}

// Presses Enter the moment the keyboard focus reaches a window of the given
// title, as a user does who presses Enter right after a click and whose key
// reaches the box that the click brought up. Runs on a thread of its own with
// its own connection to the X server, so that the key comes while the
// program is still busy bringing up the box.
class EnterWhenFocused {
 public:
  explicit EnterWhenFocused(std::string title) : title_(std::move(title)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~EnterWhenFocused() {
    stop_ = true;
    thread_.join();
  }
  bool Pressed() const { return pressed_; }

 private:
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  using FocusFn = int (*)(void*, unsigned long*, int*);
  using KeyFn = int (*)(void*, unsigned, int, unsigned long);
  using KeycodeFn = unsigned char (*)(void*, unsigned long);
  using FlushFn = int (*)(void*);
  using FetchFn = int (*)(void*, unsigned long, char**);
  using FreeFn = int (*)(void*);
  using TreeFn = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);

  static void* Symbol(const char* name) { return test::xvfb_detail::XlibSymbol(name); }

  // The window's title, or that of the nearest window around it that has one.
  std::string TitleAround(void* x, unsigned long window) const {
    static auto fetch = reinterpret_cast<FetchFn>(Symbol("XFetchName"));
    static auto release = reinterpret_cast<FreeFn>(Symbol("XFree"));
    static auto tree = reinterpret_cast<TreeFn>(Symbol("XQueryTree"));
    for (int depth = 0; window > 1 && depth < 8; ++depth) {
      char* name = nullptr;
      if (fetch(x, window, &name) != 0 && name != nullptr) {
        std::string title(name);
        release(name);
        return title;
      }
      unsigned long root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (tree(x, window, &root, &parent, &children, &count) == 0) break;
      if (children != nullptr) release(children);
      if (parent == root) break;
      window = parent;
    }
    return {};
  }

  void Run() {
    auto open = reinterpret_cast<OpenFn>(Symbol("XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn>(Symbol("XCloseDisplay"));
    auto focusOf = reinterpret_cast<FocusFn>(Symbol("XGetInputFocus"));
    auto key = reinterpret_cast<KeyFn>(Symbol("XTestFakeKeyEvent"));
    auto keycode = reinterpret_cast<KeycodeFn>(Symbol("XKeysymToKeycode"));
    auto flush = reinterpret_cast<FlushFn>(Symbol("XFlush"));
    if (!open || !close || !focusOf || !key || !keycode || !flush || !Symbol("XFetchName") || !Symbol("XQueryTree")) {
      return;
    }
    void* x = open(nullptr);
    if (x == nullptr) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      unsigned long focus = 0;
      int revert = 0;
      focusOf(x, &focus, &revert);
      if (TitleAround(x, focus) == title_) {
        constexpr unsigned long kReturnKeysym = 0xff0d;
        const unsigned enter = keycode(x, kReturnKeysym);
        key(x, enter, 1, 0);
        key(x, enter, 0, 0);
        flush(x);
        pressed_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(x);
  }

  const std::string title_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pressed_{false};
};

// Enter held down for a while, as a user does who leans on the key: the key
// goes down, repeats as a held key repeats, and is let go. On a thread of
// its own with its own connection to the X server, so that it goes on while
// the program shows what the key brings up.
class HeldEnter {
 public:
  explicit HeldEnter(std::chrono::milliseconds held) : held_(held) {
    down_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  ~HeldEnter() { thread_.join(); }
  bool Down() const { return down_; }
  bool Pressed() const { return pressed_; }

 private:
  void Run() {
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    using KeyFn = int (*)(void*, unsigned, int, unsigned long);
    using KeycodeFn = unsigned char (*)(void*, unsigned long);
    using FlushFn = int (*)(void*);
    auto open = reinterpret_cast<OpenFn>(test::xvfb_detail::XlibSymbol("XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn>(test::xvfb_detail::XlibSymbol("XCloseDisplay"));
    auto key = reinterpret_cast<KeyFn>(test::xvfb_detail::XlibSymbol("XTestFakeKeyEvent"));
    auto keycode = reinterpret_cast<KeycodeFn>(test::xvfb_detail::XlibSymbol("XKeysymToKeycode"));
    auto flush = reinterpret_cast<FlushFn>(test::xvfb_detail::XlibSymbol("XFlush"));
    void* x = open != nullptr ? open(nullptr) : nullptr;
    if (x == nullptr || !close || !key || !keycode || !flush) {
      down_ = false;
      return;
    }
    constexpr unsigned long kReturnKeysym = 0xff0d;
    const unsigned enter = keycode(x, kReturnKeysym);
    // Held, the key repeats as the X server repeats a held key: presses
    // without a release between them.
    key(x, enter, 1, 0);
    flush(x);
    pressed_ = true;
    std::this_thread::sleep_for(held_);
    key(x, enter, 0, 0);
    flush(x);
    close(x);
    down_ = false;
  }

  const std::chrono::milliseconds held_;
  std::thread thread_;
  std::atomic<bool> down_{false};
  std::atomic<bool> pressed_{false};
};

// Presses and releases Enter through the program's own connection to the X
// server, at once: the key is there before anything the program asks of the
// server afterwards, a box's showing too.
bool PressEnterNow() {
  using DisplayFn = void* (*)();
  using KeyFn = int (*)(void*, unsigned, int, unsigned long);
  using KeycodeFn = unsigned char (*)(void*, unsigned long);
  using SyncFn = int (*)(void*, int);
  static auto display = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_x11_get_default_xdisplay"));
  static auto key = reinterpret_cast<KeyFn>(test::xvfb_detail::XlibSymbol("XTestFakeKeyEvent"));
  static auto keycode = reinterpret_cast<KeycodeFn>(test::xvfb_detail::XlibSymbol("XKeysymToKeycode"));
  static auto sync = reinterpret_cast<SyncFn>(test::xvfb_detail::XlibSymbol("XSync"));
  if (display == nullptr || key == nullptr || keycode == nullptr || sync == nullptr) return false;
  void* x = display();
  constexpr unsigned long kReturnKeysym = 0xff0d;
  const unsigned enter = keycode(x, kReturnKeysym);
  key(x, enter, 1, 0);
  key(x, enter, 0, 0);
  sync(x, 0);
  return true;
}

std::string NameOf(wxWindow* window) {
  if (window == nullptr) return "nothing";
  const wxString label = window->GetLabel();
  return "control " + std::to_string(window->GetId()) + (label.empty() ? "" : " \"" + label.utf8_string() + "\"");
}

}  // namespace

// The blue background beside the list, under the buttons and beside the
// two list buttons is clicked twice each with the focus on Options: the
// focus stays there, and Enter then opens the Options dialog, as it did
// before the clicks; the program goes on.
TEST_F(FocusOnDesktopTest, AClickOnTheMainWindowsBackgroundLeavesTheFocusWhereItWas) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  std::vector<std::string> opened;
  test::ModalAnswerer answers([&opened](wxDialog* dialog) {
    opened.push_back(dialog->GetTitle().utf8_string());
    return static_cast<int>(wxID_CANCEL);
  });
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  std::vector<std::string> focusAfterClicks;
  std::string optionsName;
  bool focused = false, ended = false;
  main->CallAfter([&, main] {
    test::RunEventsUntil([main] { return main->IsActive() && !main->IsBeingPlaced(); }, 10000);
    test::RunEventsFor(300);
    wxWindow* options = main->FindWindow(kIdOptions);
    optionsName = NameOf(options);
    focused = PutFocusOn(options);
    const MainControlRects r = main->ControlRects();
    const wxSize client = main->GetClientSize();
    // Points of the background, in the window's client area.
    const wxPoint points[] = {
        {(r.group.right + r.start.left) / 2, (r.list.top + r.list.bottom) / 2},  // between the list and the buttons
        {(r.start.left + r.start.right) / 2, (r.help.bottom + client.y) / 2},    // under the buttons
        {(r.browse.right + r.all.left) / 2, (r.browse.top + r.browse.bottom) / 2},  // between Browse and All
    };
    for (const wxPoint& point : points) {
      for (int click = 0; click < 2; ++click) {
        ClickAt(main->ClientToScreen(point));
        test::RunEventsFor(250);
        focusAfterClicks.push_back(NameOf(wxWindow::FindFocus()));
      }
    }
    wxUIActionSimulator().Char(WXK_RETURN);
    test::RunEventsUntil([&opened] { return !opened.empty(); }, 5000);
    test::RunEventsFor(200);
    ended = main->IsEnding();
    if (!ended) main->OnQuit();
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  test::RunEventsFor(50);

  ASSERT_TRUE(focused) << "Options could not be given the focus";
  EXPECT_EQ(focusAfterClicks, std::vector<std::string>(6, optionsName));
  EXPECT_EQ(opened, std::vector<std::string>{"Velmarod Options"}) << "Enter pressed what has the focus";
  EXPECT_FALSE(ended) << "the program ended";
}

namespace {

// Steps driven from a timer of their own, which fires from the main window's
// loop and from a run's message pumps alike; a step returns false when the
// script is done.
class Script : public wxEvtHandler {
 public:
  explicit Script(std::function<bool()> step) : step_(std::move(step)), timer_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (busy_) return;
      busy_ = true;
      if (!step_()) timer_.Stop();
      busy_ = false;
    });
    timer_.Start(50);
  }
  ~Script() override { timer_.Stop(); }

 private:
  std::function<bool()> step_;
  wxTimer timer_;
  bool busy_ = false;
};

}  // namespace

// A run started while another window of the program is in front, with Help
// the control the main window had the keyboard on: the run disables Help,
// so the main window's keyboard goes to Stop, where Enter stops the run,
// and not only when the main window is in front as the run begins. The main
// window is brought to the front during the first file; after the run's
// last file it is back on Help, the control it had before the run, and not
// on the Stop that had it for the run's later files.
TEST_F(FocusOnDesktopTest, ARunStartedBehindAnotherWindowMovesTheKeyboardToStopAndBackToHelp) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  bool focused = false, behind = false, inFront = false, backInFront = false;
  std::string startName, helpName, duringRun, afterRun;
  main->CallAfter([&, main] {
    test::RunEventsUntil([main] { return main->IsActive() && !main->IsBeingPlaced(); }, 10000);
    wxWindow* help = main->FindWindow(kIdHelp);
    wxWindow* start = main->FindWindow(kIdStart);
    helpName = NameOf(help);
    focused = PutFocusOn(help);
    // The run's progress window, say, comes in front before the run's
    // first file begins.
    auto* other = new wxFrame(nullptr, wxID_ANY, "In front", wxDefaultPosition, wxSize(300, 200));
    other->Show();
    other->Raise();
    behind = test::RunEventsUntil([other, main] { return other->IsActive() && !main->IsActive(); }, 10000);
    SetMainButtonsStop(GetMainWindow());  // the first file
    main->Raise();
    inFront = test::RunEventsUntil([main] { return main->IsActive(); }, 10000);
    test::RunEventsUntil([start] { return wxWindow::FindFocus() == start; }, 3000);
    duringRun = NameOf(wxWindow::FindFocus());
    startName = NameOf(start);  // captioned Stop now
    SetMainButtonsStop(GetMainWindow());  // the second file
    SetMainButtonsStart(GetMainWindow());  // the run's end
    test::RunEventsUntil([help] { return wxWindow::FindFocus() == help; }, 3000);
    afterRun = NameOf(wxWindow::FindFocus());
    backInFront = main->IsActive();
    other->Destroy();
    main->OnQuit();
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  test::RunEventsFor(50);

  ASSERT_TRUE(focused) << "Help could not be given the focus";
  ASSERT_TRUE(behind) << "the other window did not come in front of the main window";
  ASSERT_TRUE(inFront) << "the main window did not come to the front";
  EXPECT_EQ(duringRun, startName) << "the keyboard is not on Stop during the run";
  EXPECT_EQ(afterRun, helpName) << "the keyboard is not back on Help after the run";
  EXPECT_TRUE(backInFront);
}

// A run started from the keyboard with the focus on Help, which the run
// disables: after the run, and after the box it ends with (its report, or
// "Stopped" when Stop was pressed with Alt+S), answered with Enter, the
// focus is back on Help and the window's keys work: Alt+O opens the Options.
TEST_F(FocusOnDesktopTest, AfterARunStartedFromHelpItsKeysWorkAgain) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  WriteProfileInt(kSettingsSection, "Remember Dir", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  for (const char* off : {"Minimize Big Clicks", "Normalize Volume", "Create Log Files"}) {
    WriteProfileInt(kSettingsSection, off, 0);
  }
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  struct Case {
    const char* name;
    double seconds;
    bool stop;  // Alt+S pressed again during the run
    const char* box;
  };
  const Case cases[] = {{"the final report", 1.0, false, "Final Report - Success"},
                        {"the Stopped box", 240.0, true, "Stopped"}};
  const std::filesystem::path before = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = test::MakeTempDir("keys-after-run");
    test::WriteStereoTone(folder / "take.wav", {.seconds = c.seconds});
    std::filesystem::current_path(folder);
    std::vector<std::string> opened;
    bool boxAnswered = false;
    test::ModalAnswerer answers([&](wxDialog* dialog) {
      const std::string title = dialog->GetTitle().utf8_string();
      opened.push_back(title);
      // Alt+S pressed again reaches the progress window, in front: its Stop
      // asks, and Enter answers Yes.
      if (title != c.box && title != "Stop Activated") return static_cast<int>(wxID_CANCEL);
      // Read, then answered with Enter, as a user does.
      wxWeakRef<wxDialog> box(dialog);
      const bool last = title == c.box;
      dialog->CallAfter([box, last, &boxAnswered] {
        test::RunEventsUntil([box] { return !box || (box->IsActive() && TakesInputNow(box->GetHandle())); }, 40000);
        if (!box) return;
        wxUIActionSimulator().Char(WXK_RETURN);
        const bool answered = test::RunEventsUntil([box] { return !box || !box->IsModal(); }, 20000);
        if (last) boxAnswered = answered;
        if (box && box->IsModal()) box->EndModal(wxID_OK);
      });
      return static_cast<int>(wxID_NONE);
    });
    auto* main = new CVelmarodDlg();
    main->SetCommandLine({"velmarod", "take.wav"}, folder.string());
    GetVelmarodApp().GetWxUi()->SetMainDialog(main);
    int stage = 0;
    bool focused = false;
    std::string focusAfter, helpName;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    Script script([&] {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "stuck at stage " << stage;
        if (!main->IsEnding()) main->OnQuit();
        return false;
      }
      switch (stage) {
        case 0:
          if (!main->IsActive() || main->IsBeingPlaced()) return true;
          helpName = NameOf(main->FindWindow(kIdHelp));
          focused = PutFocusOn(main->FindWindow(kIdHelp));
          wxUIActionSimulator().Char('s', wxMOD_ALT);
          stage = 1;
          return true;
        case 1:
          // Stop, pressed with the keys while the run works.
          if (c.stop && GetProcessingFlag() != 0 && IsProgressWindowAlive()) {
            wxUIActionSimulator().Char('s', wxMOD_ALT);
            stage = 2;
          }
          if (!c.stop && boxAnswered) stage = 2;
          return true;
        case 2:
          if (IsBatchRunActive() || !boxAnswered) return true;
          focusAfter = NameOf(wxWindow::FindFocus());
          wxUIActionSimulator().Char('o', wxMOD_ALT);
          stage = 3;
          return true;
        case 3:
          if (std::find(opened.begin(), opened.end(), "Velmarod Options") == opened.end()) return true;
          main->OnQuit();
          stage = 4;
          return false;
      }
      return false;
    });
    main->DoModal();
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    test::RunEventsFor(50);
    std::filesystem::current_path(before);

    EXPECT_TRUE(focused) << "Help could not be given the focus";
    EXPECT_TRUE(boxAnswered) << "Enter did not answer the box";
    EXPECT_EQ(focusAfter, helpName) << "the focus is not back on Help";
    EXPECT_EQ(stage, 4) << "Alt+O did not open the Options";
    EXPECT_NE(std::find(opened.begin(), opened.end(), std::string(c.box)), opened.end())
        << testing::PrintToString(opened);
  }
}

namespace {

struct RefusalCase {
  const char* name;
  std::function<wxDialog*()> open;
  int field;    // the number field "abc" is typed into
  int clicked;  // the control clicked before Enter
  const char* refusal;
};

}  // namespace

// "abc" typed into a number field, a click on another control of the same
// dialog, then Enter: a "Not a number" box that names the field comes to
// the front and stays there until it is answered with Enter, the dialog stays
// open with the focus back in the field, and nothing is stored. The Enter
// comes once the box the click opened has been read and answered; or in the
// same burst as the click, before the program has seen either; or just as the
// box the click opened comes up, before anybody could have read it: that
// Enter was meant for the dialog and does not answer the box unseen. Or, with
// no click, Enter held down in the field for longer than a box takes to be
// read: the held key brings the box up once and does not answer it, however
// long it repeats; the box is answered with Enter pressed anew. Or, with no
// click, Enter brings the box up and a second Enter comes while the box is
// still to be shown: that one answers nothing either.
enum class EnterComes { kAfterTheBox, kWithTheClick, kAsTheBoxComesUp, kHeldDown, kBeforeTheBoxIsShown };

class FocusOnDesktopRefusalTest : public FocusOnDesktopTest, public ::testing::WithParamInterface<EnterComes> {};

TEST_P(FocusOnDesktopRefusalTest, EnterOnAnotherControlRefusesANonNumberAsOkDoes) {
  using FF = CDlgOptionsFilterFrequencies;
  using SP = CDlgOptionsSmallPops;
  const RefusalCase cases[] = {
      {"Filter Frequencies: dB of row 1, then the band's second end", [] { return new FF(nullptr); },
       FF::kIdFirstNotchDb, FF::kIdLoPass + 3, "Please enter a valid number in the dB field of row 1"},
      {"Filter Frequencies: Q of row 4, then the band's first end", [] { return new FF(nullptr); },
       FF::kIdFirstNotchQ + 3, FF::kIdLoPass2, "Please enter a valid number in the Q field of row 4"},
      {"Small Pops: Trigger, then Pulley turntable", [] { return new SP(nullptr); }, SP::kIdPeakFactor, SP::kIdPulley,
       "Please enter a valid number in the \"Trigger\" field"},
  };
  const EnterComes when = GetParam();
  {
    for (const RefusalCase& c : cases) {
      SCOPED_TRACE(c.name);
      InitSettingsDefaults();
      gSettings.showAutoHelp = 0;
      const GlobalSettings before = gSettings;
      std::vector<std::string> refusals;
      int boxesAnswered = 0;
      std::unique_ptr<HeldEnter> held;
      bool earlyEnter = false;
      std::unique_ptr<wxDialog> dialog(c.open());
      test::ModalAnswerer answers([&](wxDialog* shown) -> int {
        if (shown == dialog.get()) return static_cast<int>(wxID_NONE);
        auto* box = dynamic_cast<wxMessageDialogBase*>(shown);
        if (box == nullptr || box->GetCaption() != "Not a number") return static_cast<int>(wxID_OK);  // tips
        // Sent now, it reaches the program before the box is on the screen.
        if (when == EnterComes::kBeforeTheBoxIsShown && refusals.empty()) earlyEnter = PressEnterNow();
        refusals.push_back(box->GetMessage().utf8_string());
        // Read as the user reads it, then answered with Enter as the user
        // does. A box that closed before is gone for good.
        wxWeakRef<wxDialog> weak(shown);
        wxTheApp->CallAfter([&, weak] {
          const bool inFront =
              test::RunEventsUntil([weak] { return !weak || (weak->IsShownOnScreen() && weak->IsActive()); }, 5000);
          if (!weak || !inFront) return;
          // A key held down is let go before the box is answered.
          test::RunEventsUntil([&] { return !held || !held->Down(); }, 10000);
          test::RunEventsFor(static_cast<int>(kBoxReadingTime.count()) + 400);
          if (!weak) return;
          wxUIActionSimulator().Char(WXK_RETURN);
          if (test::RunEventsUntil([weak] { return !weak || !weak->IsModal(); }, 3000)) {
            ++boxesAnswered;
          } else {
            weak->EndModal(wxID_OK);
          }
        });
        return static_cast<int>(wxID_NONE);
      });
      bool focused = false, sent = false, openAfterEnter = false;
      std::string focusAtEnd;
      dialog->CallAfter([&] {
        test::RunEventsFor(100);
        auto* field = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(c.field));
        wxWindow* other = dialog->FindWindow(c.clicked);
        focused = PutFocusOn(field);
        if (!focused) {
          dialog->EndModal(kStillOpen);
          return;
        }
        field->SelectAll();
        wxUIActionSimulator keyboard;
        keyboard.Text("abc");
        test::RunEventsUntil([field] { return field->GetValue() == "abc"; }, 3000);
        const wxPoint spot =
            other->GetScreenRect().GetPosition() + wxPoint(other->GetSize().y / 2, other->GetSize().y / 2);
        if (when == EnterComes::kBeforeTheBoxIsShown) {
          keyboard.Char(WXK_RETURN);
          test::RunEventsUntil([&] { return boxesAnswered > 0; }, 8000);
          sent = earlyEnter;
        } else if (when == EnterComes::kHeldDown) {
          held = std::make_unique<HeldEnter>(std::chrono::milliseconds(1500));
          test::RunEventsUntil([&] { return !held->Down() && boxesAnswered > 0; }, 10000);
          sent = held->Pressed();
        } else if (when == EnterComes::kWithTheClick) {
          sent = ClickAndEnterAtOnce(spot);
        } else if (when == EnterComes::kAsTheBoxComesUp) {
          EnterWhenFocused quickHand("Not a number");
          ClickAt(spot);
          test::RunEventsUntil([&] { return boxesAnswered > 0; }, 8000);
          sent = quickHand.Pressed();
        } else {
          ClickAt(spot);
          // The box the click opened is answered first.
          test::RunEventsUntil([&] { return boxesAnswered > 0; }, 8000);
          test::RunEventsFor(200);
          sent = keyboard.Char(WXK_RETURN);
        }
        test::RunEventsUntil([&] { return !refusals.empty() && boxesAnswered == static_cast<int>(refusals.size()); },
                             10000);
        test::RunEventsFor(300);
        openAfterEnter = dialog->IsModal();
        focusAtEnd = NameOf(wxWindow::FindFocus());
        if (dialog->IsModal()) dialog->EndModal(kStillOpen);
      });
      const int result = dialog->ShowModal();
      dialog.reset();
      test::RunEventsFor(50);

      ASSERT_TRUE(focused) << "the field could not be given the focus";
      ASSERT_TRUE(sent) << "the click and the key could not be sent";
      EXPECT_EQ(result, kStillOpen);
      EXPECT_TRUE(openAfterEnter);
      ASSERT_FALSE(refusals.empty()) << "nothing said why the dialog stayed open";
      // After a box read and answered, Enter shows it again; with the click,
      // Enter itself shows it; as the box comes up, it does not answer it.
      EXPECT_EQ(refusals.size(), when == EnterComes::kAfterTheBox ? 2U : 1U);
      for (const std::string& refusal : refusals) EXPECT_EQ(refusal, c.refusal);
      EXPECT_EQ(boxesAnswered, static_cast<int>(refusals.size())) << "a box closed before the user answered it";
      EXPECT_EQ(focusAtEnd, "control " + std::to_string(c.field)) << "the focus is not back in the field";
      EXPECT_EQ(gSettings.dePopPeakFactor, before.dePopPeakFactor);
      EXPECT_EQ(gSettings.filterDB1, before.filterDB1);
      EXPECT_EQ(gSettings.filterQ4, before.filterQ4);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WhenEnterComes, FocusOnDesktopRefusalTest,
                         ::testing::Values(EnterComes::kAfterTheBox, EnterComes::kWithTheClick,
                                           EnterComes::kAsTheBoxComesUp, EnterComes::kHeldDown,
                                           EnterComes::kBeforeTheBoxIsShown),
                         [](const ::testing::TestParamInfo<EnterComes>& info) -> std::string {
                           switch (info.param) {
                             case EnterComes::kAfterTheBox: return "AfterTheBox";
                             case EnterComes::kWithTheClick: return "WithTheClick";
                             case EnterComes::kAsTheBoxComesUp: return "AsTheBoxComesUp";
                             case EnterComes::kHeldDown: return "HeldDown";
                             case EnterComes::kBeforeTheBoxIsShown: return "BeforeTheBoxIsShown";
                           }
                           return "Unknown";
                         });

namespace {

// The window manager held still, as on a busy desktop where it answers late:
// a window the program shows meanwhile waits to be framed, and comes on the
// screen once the manager goes on. Goes on at Release or at the latest when
// this goes.
class HeldWindowManager {
 public:
  HeldWindowManager() : manager_(test::xvfb_detail::GetState().manager) {
    held_ = manager_ > 0 && kill(manager_, SIGSTOP) == 0;
    tried_ = held_;
  }
  ~HeldWindowManager() { Release(); }
  HeldWindowManager(const HeldWindowManager&) = delete;
  HeldWindowManager& operator=(const HeldWindowManager&) = delete;
  // Whether the manager was held at all.
  bool Tried() const { return tried_; }
  void Release() {
    if (held_) kill(manager_, SIGCONT);
    held_ = false;
  }

 private:
  pid_t manager_;
  bool held_ = false;
  bool tried_ = false;
};

bool IsMapped(wxWindow* window) {
  static const auto mapped = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  return mapped != nullptr && window->GetHandle() != nullptr && mapped(window->GetHandle()) != 0;
}

bool FocusRingShown(wxWindow* window) {
  static const auto shown = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus_visible"));
  return shown != nullptr && window->GetHandle() != nullptr && shown(window->GetHandle()) != 0;
}

// Whether this program has had a window with a title bar framed already: the
// toolkit then knows the size of such frames, and shows every later window of
// the kind at once, without waiting for the window manager.
bool TitledFrameSizeKnown() {
  struct Probe : wxDialog {
    Probe() : wxDialog(nullptr, wxID_ANY, "probe") {}
    bool Known() const { return m_decorSize.top != 0; }
  };
  auto* probe = new Probe();
  const bool known = probe->Known();
  probe->Destroy();
  return known;
}

}  // namespace

// The first window of a session is a notice, and the window manager is busy: the toolkit waits for it to tell the size
// of the notice's frame before showing the notice, and the calls queued as
// the notice opened have run by the time it comes on the screen. It still
// opens with the focus ring drawn on its default button, before any key is
// pressed.
TEST_F(FocusOnDesktopTest, ANoticeFramedLateMarksItsDefaultButton) {
  const char* const self = "FocusOnDesktopTest.ANoticeFramedLateMarksItsDefaultButton";
  if (TitledFrameSizeKnown()) {
    // Run with others in one program: the notice is the first window in a
    // fresh one.
    int status = 0;
    std::string output;
    ASSERT_TRUE(test::RunTestsAgain(std::filesystem::read_symlink("/proc/self/exe"), self, {},
                                    std::chrono::seconds(60), status, output))
        << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return;
  }
  ASSERT_GT(test::xvfb_detail::GetState().manager, 0) << "no window manager of this test's own";
  // A tool window, whose frame is of another kind, is framed first with the
  // manager at work: the toolkit learns that this manager tells the size of
  // its frames, and from then on waits for it as long as it takes.
  {
    auto* tool = new wxFrame(nullptr, wxID_ANY, "tool", wxDefaultPosition, wxSize(200, 100),
                             wxDEFAULT_FRAME_STYLE | wxFRAME_TOOL_WINDOW);
    tool->Show();
    ASSERT_TRUE(test::RunEventsUntil([tool] { return IsMapped(tool); }, 10000));
    test::RunEventsFor(500);
    tool->Destroy();
    test::RunEventsFor(100);
  }
  std::unique_ptr<HeldWindowManager> held;
  bool mappedAfterQueuedCalls = true, mapped = false, marked = false;
  test::ModalAnswerer answer([&](wxDialog* box) {
    // The toolkit waits for the manager before it shows a window whose size
    // was last set as a whole, and shows one whose inside was sized last at
    // once: which of the two a notice is depends on its text. This one is
    // given its own size again, as a whole.
    const wxSize size = box->GetSize();
    box->SetSize(size + wxSize(1, 0));
    box->SetSize(size);
    held = std::make_unique<HeldWindowManager>();
    box->CallAfter([&, box] {
      // Every call queued as the notice opened has run now; the manager has
      // not framed the notice yet.
      wxTheApp->ProcessPendingEvents();
      mappedAfterQueuedCalls = IsMapped(box);
      held->Release();
      // Mapping a window takes the ring off: it is looked for once the
      // notice is on the screen.
      mapped = test::RunEventsUntil([box] { return IsMapped(box); }, 10000);
      marked = mapped && test::RunEventsUntil(
                             [box] {
                               auto* button = dynamic_cast<wxButton*>(box->GetDefaultItem());
                               return FocusRingShown(box) && button != nullptr && wxWindow::FindFocus() == button;
                             },
                             10000);
      box->EndModal(wxID_CANCEL);
    });
    return static_cast<int>(wxID_NONE);
  });
  RunSystemMessageBox(nullptr, "Velmarod was not closed properly the last time. Its session log was kept.",
                      "Please Read", 0x30);
  ASSERT_TRUE(held != nullptr && held->Tried()) << "the notice never opened, or the manager could not be held";
  ASSERT_FALSE(mappedAfterQueuedCalls) << "the notice was on the screen before the manager framed it";
  ASSERT_TRUE(mapped) << "the notice never came on the screen";
  EXPECT_TRUE(marked);
}

namespace {

// Settings the Advanced Options' OK accepts, and a folder of the test's own
// as the current one; the folder that was current before.
std::filesystem::path AcceptedSuffixesInAFolderOfItsOwn(const char* hint) {
  gSettings.newFileSuffix = "_NEW";
  gSettings.tmpFileSuffix = "_TMP";
  gSettings.oldFileSuffix.clear();
  gSettings.destinationDirectory.clear();
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(test::MakeTempDir(hint));
  return previous;
}

}  // namespace

// Each button of the Options dialog that opens a dialog (the seven Setup
// buttons, Presets, Preview, Advanced), pressed with Enter and its dialog
// left with Escape, both typed on the keyboard: the keyboard is back on that
// button, with the automatic help on and off (the help shown as the dialog
// closes took it to the first control).
TEST_F(FocusOnDesktopTest, TheKeyboardGoesBackToTheButtonThatOpenedADialog) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, std::string("OTM - ") + kSmallPopsTipKey, 0);
  const int openers[] = {1065, 1066, 1010, 1011, 1012, 1013, 1014, CDlgOptions::kIdPresets, CDlgOptions::kIdPreview,
                         CDlgOptions::kIdAdvanced};
  const std::filesystem::path previous = AcceptedSuffixesInAFolderOfItsOwn("openers");
  for (const int autoHelp : {0, 1}) {
    SCOPED_TRACE(autoHelp != 0 ? "automatic help" : "no automatic help");
    gSettings.showAutoHelp = autoHelp;
    std::vector<std::string> opened, notBack;
    CDlgOptions options(nullptr);
    test::ModalAnswerer answers([&](wxDialog* dialog) {
      if (dialog == &options) return static_cast<int>(wxID_NONE);
      if (dialog->GetParent() != &options) {
        ADD_FAILURE() << "a box came: " << dialog->GetTitle().utf8_string();
        return static_cast<int>(wxID_OK);
      }
      opened.push_back(dialog->GetTitle().utf8_string());
      // Left with Escape once it has the keyboard.
      wxWeakRef<wxDialog> shown(dialog);
      dialog->CallAfter([shown] {
        test::RunEventsUntil([shown] { return !shown || (shown->IsActive() && TakesInputNow(shown->GetHandle())); },
                             5000);
        if (shown) wxUIActionSimulator().Char(WXK_ESCAPE);
      });
      return static_cast<int>(wxID_NONE);
    });
    options.CallAfter([&] {
      for (const int id : openers) {
        wxWindow* button = options.FindWindow(id);
        if (button == nullptr || !PutFocusOn(button)) {
          notBack.push_back(NameOf(button) + " could not be given the keyboard");
          continue;
        }
        const size_t before = opened.size();
        wxUIActionSimulator().Char(WXK_RETURN);
        test::RunEventsUntil([&] { return opened.size() > before; }, 5000);
        // Its dialog has closed once the Options dialog is active again.
        test::RunEventsUntil([&] { return options.IsActive() && wxWindow::FindFocus() != nullptr; }, 5000);
        test::RunEventsUntil([button] { return wxWindow::FindFocus() == button; }, 5000);
        if (wxWindow::FindFocus() != button) {
          notBack.push_back(NameOf(button) + ": the keyboard is on " + NameOf(wxWindow::FindFocus()));
        }
      }
      options.EndModal(wxID_CANCEL);
    });
    options.ShowModal();
    EXPECT_EQ(opened.size(), std::size(openers));
    EXPECT_TRUE(notBack.empty()) << ::testing::PrintToString(notBack);
    if (HelpWindowHost* host = GetHelpWindowHost()) {
      if (auto* wx = dynamic_cast<WxHelpWindowHost*>(host); wx != nullptr && wx->Frame() != nullptr) {
        wx->Frame()->Hide();
      }
    }
  }
  gSettings.showAutoHelp = 0;
  std::filesystem::current_path(previous);
}

namespace {

// Records the help pages asked for; arranges no window.
class HelpPagesAsked : public HelpWindowHost {
 public:
  UiWindow MainWindow() override { return &token_; }
  UiWindow ShowHelpPage(const std::string& pageFile) override {
    pages.push_back(std::filesystem::path(pageFile).filename().string());
    return &token_;
  }
  bool GetWorkArea(ScreenRect&) override { return false; }
  bool GetDesktopRect(ScreenRect&) override { return false; }
  bool GetMainWindowRect(ScreenRect&) override { return false; }
  bool GetHelpWindowRect(ScreenRect&) override { return false; }
  bool SetHelpWindowRect(const ScreenRect&) override { return false; }
  bool GetMainWindowPlacement(WindowPlacementInfo&) override { return false; }
  bool SetMainWindowPlacement(const WindowPlacementInfo&) override { return false; }
  void ShowLaunchFailure() override {}

  std::vector<std::string> pages;

 private:
  int token_ = 0;
};

// The character after the single '&' of a caption, in lower case; 0 for none.
int AltKeyOf(const wxString& caption) {
  const std::string text = caption.utf8_string();
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return std::tolower(static_cast<unsigned char>(text[i + 1]));
    ++i;
  }
  return 0;
}

}  // namespace

// Alt and the key each button of an Options row shows, typed on the
// keyboard: the "?" button's number opens the row's help topic, the Setup
// button's letter its settings dialog, in graphical and in text-only mode.
TEST_F(FocusOnDesktopTest, EachButtonOfAnOptionsRowAnswersItsAltKey) {
  WriteProfileInt(kSettingsSection, std::string("OTM - ") + kSmallPopsTipKey, 0);
  const std::type_index settingsDialogs[] = {
      typeid(CDlgOptionsBigClicks),          typeid(CDlgOptionsSmallPops),       typeid(CDlgOptionsStereoModifiers),
      typeid(CDlgOptionsFilterFrequencies),  typeid(DlgOptionsDeNoise),          typeid(CDlgOptionsNormalizeFrequency),
      typeid(CDlgOptionsNormalizeVolume)};
  HelpWindowHost* const previousHost = GetHelpWindowHost();
  HelpPagesAsked help;
  InstallHelpWindowHost(&help);
  for (const int32_t graphical : {1, 0}) {
    SCOPED_TRACE(graphical != 0 ? "graphical" : "text-only");
    gSettings.displayGraphics = graphical;
    CDlgOptions options(nullptr);
    std::vector<std::type_index> opened;
    test::ModalAnswerer answers([&](wxDialog* dialog) {
      if (dialog == &options) return static_cast<int>(wxID_NONE);
      opened.push_back(typeid(*dialog));
      // Left with Escape once it has the keyboard.
      wxWeakRef<wxDialog> shown(dialog);
      dialog->CallAfter([shown] {
        test::RunEventsUntil([shown] { return !shown || (shown->IsActive() && TakesInputNow(shown->GetHandle())); },
                             5000);
        if (shown) wxUIActionSimulator().Char(WXK_ESCAPE);
      });
      return static_cast<int>(wxID_NONE);
    });
    std::vector<std::string> topics;
    std::vector<std::type_index> expectedDialogs;
    options.CallAfter([&] {
      EXPECT_TRUE(PutFocusOn(options.FindWindow(wxID_OK)));
      for (size_t row = 0; row < OptionRows().size(); ++row) {
        const OptionRow& r = OptionRows()[row];
        help.pages.clear();
        // "?" shows no letter: its key is its row's number.
        const int helpKey = '1' + static_cast<int>(row);
        wxUIActionSimulator().Char(helpKey, wxMOD_ALT);
        test::RunEventsUntil([&] { return !help.pages.empty(); }, 5000);
        topics.push_back(help.pages.empty() ? "nothing" : help.pages.back());

        const size_t before = opened.size();
        // The Setup buttons without a letter of their own answer the ones
        // the help tells (Alt+D, Alt+L, Alt+O).
        const int setupKey = "sedltuo"[row];
        if (AltKeyOf(options.FindWindow(r.setupId)->GetLabel()) != 0) {
          EXPECT_EQ(AltKeyOf(options.FindWindow(r.setupId)->GetLabel()), setupKey);
        }
        wxUIActionSimulator().Char(setupKey, wxMOD_ALT);
        expectedDialogs.push_back(settingsDialogs[row]);
        if (!test::RunEventsUntil([&] { return opened.size() > before; }, 5000)) {
          opened.push_back(typeid(void));
          continue;
        }
        // Its dialog has closed once the Options dialog is active again.
        test::RunEventsUntil([&] { return options.IsActive() && wxWindow::FindFocus() != nullptr; }, 5000);
      }
      options.EndModal(wxID_CANCEL);
    });
    options.ShowModal();
    std::vector<std::string> rowTopics;
    for (const OptionRow& r : OptionRows()) rowTopics.push_back(r.helpTopic);
    EXPECT_EQ(topics, rowTopics);
    EXPECT_TRUE(opened == expectedDialogs) << opened.size() << " dialogs opened";
  }
  gSettings.displayGraphics = 1;
  InstallHelpWindowHost(previousHost);
}

// A key meant for the help of a dialog never drops what the user changed in
// the dialog. In the Options dialog "Minimize Big Clicks" is unticked with
// Space, in the Big Clicks dialog "Filter below 38 Hz" likewise, and the help
// is asked for with F1, with Help (its Alt key) or with the row's "?" (Alt+1):
// the help takes the keyboard; Escape there closes it and gives the keyboard
// back to the box the user left, in the dialog, which is still open, and
// Enter then stores the change with OK. In the Advanced Options, where the
// help may lie behind the dialog, F1 and Help (Alt+H) from the tree do the
// same: Escape closes the help, not the dialog.
TEST_F(FocusOnDesktopTest, AKeyMeantForTheHelpOfADialogLeavesWhatWasChangedInIt) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  const std::filesystem::path previous = AcceptedSuffixesInAFolderOfItsOwn("help-of-a-dialog");
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  main->Show();
  ASSERT_TRUE(test::RunEventsUntil([main] { return main->IsActive() && !main->IsBeingPlaced(); }, 15000));
  const auto help = [main] { return InstallWxHelpWindow(main).Frame(); };

  struct Case {
    const char* name;
    std::function<wxDialog*()> open;
    int changed;   // the check box unticked with Space; 0 for none
    int askKey;    // the key that asks for help, with askMods
    int askMods;
    std::function<bool()> stored;  // the change is in the settings
  };
  const Case cases[] = {
      {"Options, F1", [main] { return new CDlgOptions(main); }, OptionRows()[0].checkId, WXK_F1, wxMOD_NONE,
       [] { return gSettings.minimizeBigClicks == 0; }},
      {"Options, Help", [main] { return new CDlgOptions(main); }, OptionRows()[0].checkId, 'h', wxMOD_ALT,
       [] { return gSettings.minimizeBigClicks == 0; }},
      {"Options, the row's ?", [main] { return new CDlgOptions(main); }, OptionRows()[0].checkId, '1', wxMOD_ALT,
       [] { return gSettings.minimizeBigClicks == 0; }},
      {"Big Clicks, F1", [main] { return new CDlgOptionsBigClicks(main); }, CDlgOptionsBigClicks::kIdFilterBelow38Hz,
       WXK_F1, wxMOD_NONE, [] { return gSettings.bigClicksFilterBelow38Hz == 0; }},
      {"Advanced Options, F1", [main] { return new CDlgAdvancedOptions(main); }, 0, WXK_F1, wxMOD_NONE, nullptr},
      {"Advanced Options, Help", [main] { return new CDlgAdvancedOptions(main); }, 0, 'h', wxMOD_ALT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSettings.minimizeBigClicks = 1;
    gSettings.bigClicksFilterBelow38Hz = 1;
    wxDialog* dialog = c.open();
    std::vector<std::string> failures;
    const auto fail = [&failures](const std::string& what) { failures.push_back(what); };
    std::string focusBefore, focusAfter;
    dialog->CallAfter([&] {
      if (!test::RunEventsUntil([dialog] { return dialog->IsActive() && TakesInputNow(dialog->GetHandle()); }, 15000)) {
        fail("the dialog never had the keyboard");
      }
      wxWindow* box = c.changed != 0 ? dialog->FindWindow(c.changed) : nullptr;
      if (box != nullptr) {
        if (!PutFocusOn(box)) fail("the box could not be given the keyboard");
        wxUIActionSimulator().Char(' ');
        if (!test::RunEventsUntil([box] { return !dynamic_cast<wxCheckBox*>(box)->GetValue(); }, 5000)) {
          fail("Space did not untick the box");
        }
      }
      focusBefore = NameOf(wxWindow::FindFocus());
      wxUIActionSimulator().Char(c.askKey, c.askMods);
      const bool helpHasKeyboard = test::RunEventsUntil(
          [&] { return help() != nullptr && help()->IsShown() && help()->IsActive(); }, 15000);
      if (!helpHasKeyboard) fail("the help did not take the keyboard");
      // Escape, once the help is the active window: it is meant for the help.
      wxUIActionSimulator().Char(WXK_ESCAPE);
      if (!test::RunEventsUntil([&] { return help() == nullptr || !help()->IsShown(); }, 10000)) {
        fail("Escape did not close the help");
      }
      if (!dialog->IsModal()) {
        fail("Escape closed the dialog");
        return;
      }
      if (!test::RunEventsUntil([dialog] { return dialog->IsActive() && wxWindow::FindFocus() != nullptr; }, 10000)) {
        fail("the keyboard did not come back to the dialog");
      }
      focusAfter = NameOf(wxWindow::FindFocus());
      if (box != nullptr && dynamic_cast<wxCheckBox*>(box)->GetValue()) fail("the box is ticked again");
      if (c.stored) {
        // OK, from the keyboard.
        wxUIActionSimulator().Char(WXK_RETURN);
        if (!test::RunEventsUntil([dialog] { return !dialog->IsModal(); }, 10000)) fail("Enter did not press OK");
      }
      if (dialog->IsModal()) dialog->EndModal(kStillOpen);
    });
    const int result = dialog->ShowModal();
    dialog->Destroy();
    test::RunEventsFor(50);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_EQ(focusAfter, focusBefore) << "the keyboard came back elsewhere in the dialog";
    if (c.stored) {
      EXPECT_EQ(result, wxID_OK);
      EXPECT_TRUE(c.stored()) << "the change was dropped";
    } else {
      EXPECT_EQ(result, kStillOpen);
    }
    if (help() != nullptr) help()->Hide();
  }
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  test::RunEventsFor(100);
  std::filesystem::current_path(previous);
}

// The same at double scale, on a 1920 x 1080 screen (960 x 540 of the
// toolkit's pixels), one test of this file at a time.
class FocusOnDesktopAtDoubleScale : public ::testing::TestWithParam<const char*> {};

TEST_P(FocusOnDesktopAtDoubleScale, ActsAsAtNormalScale) {
  int status = 0;
  std::string output;
  ASSERT_TRUE(test::RunTestsAgain(std::filesystem::read_symlink("/proc/self/exe"), GetParam(),
                                  {{"GDK_SCALE", "2"}, {"VELMAROD_TEST_SCREEN", "1920x1080"}},
                                  std::chrono::seconds(100), status, output))
      << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    EachTest, FocusOnDesktopAtDoubleScale,
    ::testing::Values("FocusOnDesktopTest.AClickOnTheMainWindowsBackgroundLeavesTheFocusWhereItWas",
                      "FocusOnDesktopTest.EachButtonOfAnOptionsRowAnswersItsAltKey",
                      "FocusOnDesktopTest.AfterARunStartedFromHelpItsKeysWorkAgain",
                      "FocusOnDesktopTest.TheKeyboardGoesBackToTheButtonThatOpenedADialog",
                      "FocusOnDesktopTest.AKeyMeantForTheHelpOfADialogLeavesWhatWasChangedInIt",
                      "WhenEnterComes/FocusOnDesktopRefusalTest.EnterOnAnotherControlRefusesANonNumberAsOkDoes/AfterTheBox",
                      "WhenEnterComes/FocusOnDesktopRefusalTest.EnterOnAnotherControlRefusesANonNumberAsOkDoes/WithTheClick",
                      "WhenEnterComes/FocusOnDesktopRefusalTest.EnterOnAnotherControlRefusesANonNumberAsOkDoes/"
                      "AsTheBoxComesUp",
                      "WhenEnterComes/FocusOnDesktopRefusalTest.EnterOnAnotherControlRefusesANonNumberAsOkDoes/HeldDown"),
    [](const ::testing::TestParamInfo<const char*>& info) {
      const std::string name = info.param;
      return name.substr(name.find_last_of("./") + 1);
    });
