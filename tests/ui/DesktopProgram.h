#pragma once
// The built program on an X display with a window manager, driven as a user
// drives it: started in a folder of its own, its windows found by their
// titles, keys and clicks sent through the X server as a keyboard and a
// mouse send them (XTest), places read from the X server itself.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Settings.h"
#include "support/ChildProgram.h"
#include "ui/XvfbDisplay.h"
#include "ui/common/MessageBox.h"

namespace velmarod::test::desktop {

using namespace velmarod::test::xvfb_detail::xlib;

// The few Xlib calls the test needs, reached through the toolkit's
// libraries, which the test binary loads.
class XServer {
 public:
  bool Open(const std::string& display) {
    open_ = Load<OpenFn>("XOpenDisplay");
    close_ = Load<CloseFn>("XCloseDisplay");
    root_ = Load<RootFn>("XDefaultRootWindow");
    atom_ = Load<AtomFn>("XInternAtom");
    property_ = Load<PropFn>("XGetWindowProperty");
    fetchName_ = Load<FetchFn>("XFetchName");
    free_ = Load<FreeFn>("XFree");
    translate_ = Load<TranslateFn>("XTranslateCoordinates");
    move_ = Load<MoveFn>("XMoveWindow");
    sync_ = Load<SyncFn>("XSync");
    if (!open_ || !close_ || !root_ || !atom_ || !property_ || !fetchName_ || !free_ || !translate_ || !move_ ||
        !sync_) {
      return false;
    }
    // The program's windows come and go while the test looks at them: a
    // window gone between listing and reading it is skipped, and must not
    // end the test the way Xlib's own error handler would.
    using HandlerFn = int (*)(void*, void*);
    using SetHandlerFn = HandlerFn (*)(HandlerFn);
    if (auto setHandler = Load<SetHandlerFn>("XSetErrorHandler")) {
      setHandler([](void*, void*) { return 0; });
    }
    display_ = open_(display.c_str());
    return display_ != nullptr;
  }
  ~XServer() {
    if (display_ != nullptr) close_(display_);
  }

  // The managed window titled exactly `title` (0 when there is none).
  unsigned long FindManagedWindow(const std::string& title) {
    sync_(display_, 0);
    unsigned long type = 0, items = 0, after = 0;
    int format = 0;
    unsigned char* data = nullptr;
    const unsigned long list = atom_(display_, "_NET_CLIENT_LIST", 0);
    unsigned long found = 0;
    if (property_(display_, root_(display_), list, 0, 1024, 0, 33 /* XA_WINDOW */, &type, &format, &items, &after,
                  &data) == 0 &&
        data != nullptr && format == 32) {
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < items && found == 0; ++i) {
        char* name = nullptr;
        if (fetchName_(display_, windows[i], &name) != 0 && name != nullptr) {
          if (title == name) found = windows[i];
          free_(name);
        }
      }
    }
    if (data != nullptr) free_(data);
    return found;
  }

  // The managed window titled exactly `title` that the process `pid` made
  // (0 when there is none).
  unsigned long FindManagedWindowOf(long pid, const std::string& title) {
    for (const unsigned long window : RootList("_NET_CLIENT_LIST")) {
      char* name = nullptr;
      const bool named = fetchName_(display_, window, &name) != 0 && name != nullptr && title == name;
      if (name != nullptr) free_(name);
      if (named && Cardinal(window, "_NET_WM_PID") == pid) return window;
    }
    return 0;
  }

  // The titles of the managed windows the process `pid` shows, joined by
  // " | " (for the messages of a failing test).
  std::string TitlesOf(long pid) {
    std::string titles;
    for (const unsigned long window : RootList("_NET_CLIENT_LIST")) {
      if (Cardinal(window, "_NET_WM_PID") != pid) continue;
      char* name = nullptr;
      if (fetchName_(display_, window, &name) != 0 && name != nullptr) {
        titles += (titles.empty() ? "" : " | ") + std::string(name);
        free_(name);
      }
    }
    return titles;
  }

  // The window titled exactly `title` that the process `pid` shows, on a
  // desktop with a window manager or without one (0 when there is none).
  // Without a manager the program's windows are the root window's own
  // children, and only those on the screen count: a window that is hidden
  // keeps its title.
  unsigned long FindWindowOf(long pid, const std::string& title) {
    if (!RootList("_NET_SUPPORTING_WM_CHECK").empty()) return FindManagedWindowOf(pid, title);
    for (const unsigned long window : Children(root_(display_))) {
      char* name = nullptr;
      const bool named = fetchName_(display_, window, &name) != 0 && name != nullptr && title == name;
      if (name != nullptr) free_(name);
      if (named && Cardinal(window, "_NET_WM_PID") == pid && Viewable(window)) return window;
    }
    return 0;
  }

  // Whether the window has the keyboard: the window manager's active
  // window. Without a manager the X server's input focus stays where the
  // program put it, and the toolkit hands the keys that reach any window of
  // the program to its box on top: the window has the keyboard when the
  // focus lies in a window of the same program.
  bool HasKeyboard(unsigned long window) {
    if (window == 0) return false;
    if (!RootList("_NET_SUPPORTING_WM_CHECK").empty()) return ActiveWindow() == window;
    const unsigned long focus = FocusTopLevel();
    return focus != 0 && Cardinal(focus, "_NET_WM_PID") == Cardinal(window, "_NET_WM_PID");
  }

  // Whether that very window has the keyboard: the window manager's active
  // window, or without a manager the window the X server's input focus lies
  // in (not just any window of the same program).
  bool KeyboardIsIn(unsigned long window) {
    if (window == 0) return false;
    if (!RootList("_NET_SUPPORTING_WM_CHECK").empty()) return ActiveWindow() == window;
    return FocusTopLevel() == window;
  }

  // The window of the root's children that the X server's input focus lies
  // in; 0 when it lies in none (no focus, the root, or the pointer's window).
  unsigned long FocusTopLevel() {
    using FocusFn = int (*)(void*, unsigned long*, int*);
    auto focusOf = Load<FocusFn>("XGetInputFocus");
    if (focusOf == nullptr) return 0;
    sync_(display_, 0);
    unsigned long focus = 0;
    int revert = 0;
    focusOf(display_, &focus, &revert);
    const unsigned long root = root_(display_);
    for (int depth = 0; focus > 1 && focus != root && depth < 16; ++depth) {
      const unsigned long parent = Parent(focus);
      if (parent == root) return focus;
      focus = parent;
    }
    return 0;
  }

  // The window's title ("" when it has none), for a failure's message.
  std::string TitleOf(unsigned long window) {
    char* name = nullptr;
    std::string title;
    if (window != 0 && fetchName_(display_, window, &name) != 0 && name != nullptr) title = name;
    if (name != nullptr) free_(name);
    return title;
  }

  // The window that has the keyboard, as the window manager says (0: none).
  unsigned long ActiveWindow() {
    const std::vector<unsigned long> active = RootList("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
  }

  // The managed windows from the bottom of the stack to its top.
  std::vector<unsigned long> Stacking() { return RootList("_NET_CLIENT_LIST_STACKING"); }

  // The program's windows from the bottom of the stack to its top, as they
  // lie on the screen: the window manager's stacking list, or without a
  // manager the root window's children (the program's windows themselves).
  std::vector<unsigned long> ScreenStacking() {
    if (!RootList("_NET_SUPPORTING_WM_CHECK").empty()) return Stacking();
    return Children(root_(display_));
  }

  // The rectangle the window covers on the screen, the window manager's
  // frame around it included; false when it cannot be read.
  bool FrameRect(unsigned long window, int& left, int& top, int& right, int& bottom) {
    int x = 0, y = 0, width = 0, height = 0;
    if (!ClientOrigin(window, x, y) || !ClientSize(window, width, height)) return false;
    long edges[4] = {0, 0, 0, 0};
    if (!RootList("_NET_SUPPORTING_WM_CHECK").empty()) FrameExtents(window, edges);
    left = x - static_cast<int>(edges[0]);
    right = x + width + static_cast<int>(edges[1]);
    top = y - static_cast<int>(edges[2]);
    bottom = y + height + static_cast<int>(edges[3]);
    return true;
  }

  // Where the window's client area begins on the screen.
  bool ClientOrigin(unsigned long window, int& x, int& y) {
    sync_(display_, 0);
    unsigned long child = 0;
    return translate_(display_, window, root_(display_), 0, 0, &x, &y, &child) != 0;
  }

  // The size of the window's inside.
  bool ClientSize(unsigned long window, int& width, int& height) {
    using GeometryFn = int (*)(void*, unsigned long, unsigned long*, int*, int*, unsigned*, unsigned*, unsigned*,
                               unsigned*);
    auto geometry = Load<GeometryFn>("XGetGeometry");
    unsigned long root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (geometry == nullptr || geometry(display_, window, &root, &x, &y, &w, &h, &border, &depth) == 0) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
  }

  // Presses (down) or lets go of a key, for the window that has the focus.
  // A key pressed again while it is down is the keyboard's repeat of it.
  bool Key(const char* name, bool down) {
    using KeysymFn = unsigned long (*)(const char*);
    using KeycodeFn = unsigned char (*)(void*, unsigned long);
    using FakeKeyFn = int (*)(void*, unsigned int, int, unsigned long);
    auto keysym = Load<KeysymFn>("XStringToKeysym");
    auto keycode = Load<KeycodeFn>("XKeysymToKeycode");
    static void* const xtest = dlopen("libXtst.so.6", RTLD_LAZY | RTLD_GLOBAL);
    auto fake = reinterpret_cast<FakeKeyFn>(xtest != nullptr ? dlsym(xtest, "XTestFakeKeyEvent") : nullptr);
    if (!keysym || !keycode || !fake) return false;
    fake(display_, keycode(display_, keysym(name)), down ? 1 : 0, 0);
    sync_(display_, 0);
    return true;
  }

  // Presses and releases a key, Alt held when asked, for the window that
  // has the focus.
  bool PressKey(const char* name, bool alt) {
    using KeysymFn = unsigned long (*)(const char*);
    using KeycodeFn = unsigned char (*)(void*, unsigned long);
    using FakeKeyFn = int (*)(void*, unsigned int, int, unsigned long);
    auto keysym = Load<KeysymFn>("XStringToKeysym");
    auto keycode = Load<KeycodeFn>("XKeysymToKeycode");
    static void* const xtest = dlopen("libXtst.so.6", RTLD_LAZY | RTLD_GLOBAL);
    auto fake = reinterpret_cast<FakeKeyFn>(xtest != nullptr ? dlsym(xtest, "XTestFakeKeyEvent") : nullptr);
    if (!keysym || !keycode || !fake) return false;
    const unsigned char altCode = keycode(display_, keysym("Alt_L"));
    const unsigned char code = keycode(display_, keysym(name));
    if (alt) fake(display_, altCode, 1, 0);
    fake(display_, code, 1, 0);
    fake(display_, code, 0, 0);
    if (alt) fake(display_, altCode, 0, 0);
    sync_(display_, 0);
    return true;
  }

  // Presses and releases Return on the keyboard, for the window that has the
  // focus (the XTest library comes with the toolkit).
  bool PressReturn() { return PressKey("Return", false); }

  // A list of windows the root window holds in the property `name`.
  std::vector<unsigned long> RootList(const char* name) {
    sync_(display_, 0);
    std::vector<unsigned long> windows;
    unsigned long type = 0, items = 0, after = 0;
    int format = 0;
    unsigned char* data = nullptr;
    if (property_(display_, root_(display_), atom_(display_, name, 0), 0, 1024, 0, 33 /* XA_WINDOW */, &type,
                  &format, &items, &after, &data) == 0 &&
        data != nullptr && format == 32) {
      const auto* listed = reinterpret_cast<const unsigned long*>(data);
      windows.assign(listed, listed + items);
    }
    if (data != nullptr) free_(data);
    return windows;
  }

  // The edges of the window manager's frame around the window (left, right,
  // top, bottom, in the screen's pixels); false when it has none.
  bool FrameExtents(unsigned long window, long edges[4]) {
    sync_(display_, 0);
    unsigned long type = 0, items = 0, after = 0;
    int format = 0;
    unsigned char* data = nullptr;
    const bool read = property_(display_, window, atom_(display_, "_NET_FRAME_EXTENTS", 0), 0, 4, 0,
                                6 /* XA_CARDINAL */, &type, &format, &items, &after, &data) == 0 &&
                      data != nullptr && format == 32 && items == 4;
    if (read) {
      for (int i = 0; i < 4; ++i) edges[i] = reinterpret_cast<const long*>(data)[i];
    }
    if (data != nullptr) free_(data);
    return read;
  }

  // A number the window holds in the property `name`; -1 when it has none.
  long Cardinal(unsigned long window, const char* name) {
    unsigned long type = 0, items = 0, after = 0;
    int format = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (property_(display_, window, atom_(display_, name, 0), 0, 1, 0, 6 /* XA_CARDINAL */, &type, &format, &items,
                  &after, &data) == 0 &&
        data != nullptr && format == 32 && items == 1) {
      value = *reinterpret_cast<const long*>(data);
    }
    if (data != nullptr) free_(data);
    return value;
  }

  // A click of the left mouse button at (x, y) of the screen.
  bool ClickAt(int x, int y) {
    using WarpFn = int (*)(void*, unsigned long, unsigned long, int, int, unsigned, unsigned, int, int);
    using FakeButtonFn = int (*)(void*, unsigned int, int, unsigned long);
    auto warp = Load<WarpFn>("XWarpPointer");
    static void* const xtest = dlopen("libXtst.so.6", RTLD_LAZY | RTLD_GLOBAL);
    auto fake = reinterpret_cast<FakeButtonFn>(xtest != nullptr ? dlsym(xtest, "XTestFakeButtonEvent") : nullptr);
    if (!warp || !fake) return false;
    warp(display_, 0, root_(display_), 0, 0, 0, 0, x, y);
    sync_(display_, 0);
    fake(display_, 1, 1, 0);
    fake(display_, 1, 0, 0);
    sync_(display_, 0);
    return true;
  }

  // Asks for the window at (x, y), as a drag by the user does; the window
  // manager moves its frame.
  void Move(unsigned long window, int x, int y) {
    move_(display_, window, x, y);
    sync_(display_, 0);
  }

  // Asks for the window's inside to take that size, as a drag of its edge by
  // the user does; the window manager sizes its frame around it.
  bool Resize(unsigned long window, int width, int height) {
    using ResizeFn = int (*)(void*, unsigned long, unsigned, unsigned);
    auto resize = Load<ResizeFn>("XResizeWindow");
    if (resize == nullptr || width <= 0 || height <= 0) return false;
    resize(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    sync_(display_, 0);
    return true;
  }

 private:
  template <typename Fn>
  static Fn Load(const char* name) {
    return reinterpret_cast<Fn>(test::xvfb_detail::XlibSymbol(name));
  }

  using TreeFn = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);
  // The window's children from the bottom of its stack to the top.
  std::vector<unsigned long> Children(unsigned long window) {
    auto tree = Load<TreeFn>("XQueryTree");
    sync_(display_, 0);
    unsigned long root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> found;
    if (tree != nullptr && tree(display_, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
      found.assign(children, children + count);
    }
    if (children != nullptr) free_(children);
    return found;
  }
  unsigned long Parent(unsigned long window) {
    auto tree = Load<TreeFn>("XQueryTree");
    unsigned long root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (tree == nullptr || tree(display_, window, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) free_(children);
    return parent;
  }
  // Whether the window and every window around it are on the screen
  // (XWindowAttributes, as Xlib lays it out).
  bool Viewable(unsigned long window) {
    struct Attributes {
      int x, y, width, height, borderWidth, depth;
      void* visual;
      unsigned long root;
      int windowClass, bitGravity, winGravity, backingStore;
      unsigned long backingPlanes, backingPixel;
      int saveUnder;
      unsigned long colormap;
      int mapInstalled, mapState;
      long allEventMasks, yourEventMask, doNotPropagateMask;
      int overrideRedirect;
      void* screen;
    };
    using AttributesFn = int (*)(void*, unsigned long, Attributes*);
    auto attributes = Load<AttributesFn>("XGetWindowAttributes");
    Attributes a{};
    constexpr int kIsViewable = 2;
    return attributes != nullptr && attributes(display_, window, &a) != 0 && a.mapState == kIsViewable;
  }

  void* display_ = nullptr;
  OpenFn open_ = nullptr;
  CloseFn close_ = nullptr;
  RootFn root_ = nullptr;
  AtomFn atom_ = nullptr;
  PropFn property_ = nullptr;
  FetchFn fetchName_ = nullptr;
  FreeFn free_ = nullptr;
  TranslateFn translate_ = nullptr;
  MoveFn move_ = nullptr;
  SyncFn sync_ = nullptr;
};

struct Place {
  int x = -1, y = -1;
  bool operator==(const Place&) const = default;
};

inline std::string Describe(const Place& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Waits until the window's place has stayed the same for a second (the
// window manager has framed and placed it); the place, or (-1, -1).
inline Place SettledPlace(XServer& x, unsigned long window) {
  Place last;
  int same = 0;
  for (int i = 0; i < 300 && same < 10; ++i) {
    Place now;
    if (!x.ClientOrigin(window, now.x, now.y)) return Place{};
    same = now == last ? same + 1 : 0;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return same >= 10 ? last : Place{};
}

// Starts the built program (or `program`) with the arguments in `folder`
// (the test's folder when empty), with the environment settings added.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args = {},
                          const std::filesystem::path& folder = {},
                          const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    DieWithTheTest();
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("velmarod"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the window of that process and title; 0 when it did not come.
inline unsigned long AwaitWindow(XServer& x, pid_t pid, const char* title) {
  for (int i = 0; i < 400; ++i) {
    if (const unsigned long window = x.FindManagedWindowOf(pid, title)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

inline void KillProgram(pid_t pid) {
  int status = 0;
  kill(pid, SIGKILL);
  WaitForChildToEnd(pid, status, std::chrono::seconds(10));
}

inline void EndProgram(pid_t pid) {
  int status = 0;
  kill(pid, SIGTERM);
  if (!WaitForChildToEnd(pid, status, std::chrono::seconds(30))) {
    kill(pid, SIGKILL);
    WaitForChildToEnd(pid, status, std::chrono::seconds(10));
  }
}

// Waits until the window that process showed with that title is gone (or
// the process has ended); false when it is still there after `limit`.
inline bool AwaitWindowGone(XServer& x, pid_t pid, const char* title,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (x.FindManagedWindowOf(pid, title) != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits until the window manager gives the window the keyboard; false when
// it has not after `limit`.
inline bool AwaitActive(XServer& x, unsigned long window, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (x.ActiveWindow() != window) {
    if (window == 0 || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Waits until the box has the keyboard and has been on the screen for its
// reading time (a box takes no key before); false when it did not get the
// keyboard within `limit`, and the caller's key may then go elsewhere.
inline bool AwaitBoxReady(XServer& x, unsigned long box, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // With a window manager or without one (where no window is "active", and
  // the keyboard is where the X server's input focus lies).
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!x.KeyboardIsIn(box)) {
    if (box == 0 || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(kBoxReadingTime + std::chrono::milliseconds(300));
  return true;
}

// The titles of the main window and of the help that opens beside it.
inline constexpr const char* kMainWindowTitle = "Velmarod";
inline constexpr const char* kAutoHelpTitle = "What is Velmarod?";

// The stored settings of a start with nothing remembered and the help
// opening beside the main window, as it does by default, in `folder`; no
// update check; with the greeting (the screen reader question and the
// note) or without it. The settings store is left open.
inline void StoreAStartWithTheHelpBeside(const std::filesystem::path& folder, bool greeted) {
  SetRegistryProfile(kRegistryKey, kProfileName);
  DeleteSettingsKey();
  WriteProfileInt(kSettingsSection, "Show Auto Help", 1);
  if (!greeted) WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  WriteProfileString(kSettingsSection, "Current Dir", folder.string());
}

// The box `box` of that process and title, on the screen, answered with
// Return once it has been read (a box takes no key in its first moments on
// the screen), again until it has gone; false when it is still there after
// six presses.
inline bool AnswerWithReturnUntilGone(XServer& x, pid_t pid, const char* title, unsigned long box) {
  std::this_thread::sleep_for(kBoxReadingTime + std::chrono::milliseconds(300));
  for (int attempt = 0; attempt < 6; ++attempt) {
    x.PressReturn();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (x.FindWindowOf(pid, title) != box) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

}  // namespace velmarod::test::desktop
