#pragma once
// Gives a GUI test an X display. When DISPLAY is already set (a desktop
// session, or the suite runs under xvfb-run) that display is used as it is.
// Otherwise a private Xvfb server is started once per test binary on a free
// display number chosen by the server itself (-displayfd), DISPLAY is pointed
// at it, and the server is stopped when the binary exits. The server is also
// told to die with the test process, so a crashed test leaves nothing behind.
//
// Use:  ASSERT_TRUE(velmarod::test::EnsureXDisplay()) << velmarod::test::XDisplayError();
// before the toolkit is initialised (for instance in SetUpTestSuite).
//
// A test that needs a screen of a given size, or a window manager, calls
// RequestPrivateScreen first: it then always gets a private server of that
// size (and openbox on it), whatever DISPLAY says.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace velmarod::test {

namespace xvfb_detail {

struct State {
  bool tried = false;
  bool ok = false;
  pid_t server = 0;
  pid_t owner = 0;
  std::string error;
  std::string display;
  int width = 1280;
  int height = 1024;
  bool privateScreen = false;
  bool windowManager = false;
  pid_t manager = 0;
};

inline State& GetState() {
  // Never destroyed: the exit handler below still needs it.
  static State* const state = new State();
  return *state;
}

inline void StopServer() {
  State& s = GetState();
  // A forked child that exits must not stop its parent's server.
  if (s.server <= 0 || getpid() != s.owner) return;
  if (s.manager > 0) {
    kill(s.manager, SIGTERM);
    waitpid(s.manager, nullptr, 0);
    s.manager = 0;
  }
  kill(s.server, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(s.server, nullptr, WNOHANG) == s.server) {
      s.server = 0;
      return;
    }
    struct timespec ts{0, 20 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  kill(s.server, SIGKILL);
  waitpid(s.server, nullptr, 0);
  s.server = 0;
}

inline bool StartServer(State& s) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    s.error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    s.error = std::string("fork: ") + std::strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    // Child: the server dies with the test binary, however the binary ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    // The write end must survive exec: clear close-on-exec and pass its number.
    int flags = fcntl(fds[1], F_GETFD);
    if (flags >= 0) fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    std::string fdText = std::to_string(fds[1]);
    const std::string screen = std::to_string(s.width) + "x" + std::to_string(s.height) + "x24";
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);

  // The server writes its display number followed by a newline once it is
  // ready to accept clients. Wait up to 20 seconds for it.
  std::string number;
  bool done = false;
  for (int waited = 0; waited < 200 && !done;) {
    struct pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      ++waited;
      continue;
    }
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // server closed the pipe (it failed to start)
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        done = true;
        break;
      }
      number += buf[i];
    }
  }
  close(fds[0]);
  if (!done || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    s.error = "Xvfb did not report a display number (is Xvfb installed?)";
    return false;
  }
  s.server = pid;
  s.owner = getpid();
  s.display = ":" + number;
  setenv("DISPLAY", s.display.c_str(), 1);
  std::atexit(StopServer);
  return true;
}

// An Xlib function: from the toolkit's libraries when the test binary loads
// them, else from Xlib itself.
inline void* XlibSymbol(const char* name) {
  if (void* symbol = dlsym(RTLD_DEFAULT, name)) return symbol;
  static void* const library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
  return library != nullptr ? dlsym(library, name) : nullptr;
}

// The Xlib calls the tests reach through XlibSymbol, by their types.
namespace xlib {
using OpenFn = void* (*)(const char*);
using CloseFn = int (*)(void*);
using RootFn = unsigned long (*)(void*);
using AtomFn = unsigned long (*)(void*, const char*, int);
using PropFn = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*, int*,
                       unsigned long*, unsigned long*, unsigned char**);
using FreeFn = int (*)(void*);
using FetchFn = int (*)(void*, unsigned long, char**);
using TranslateFn = int (*)(void*, unsigned long, unsigned long, int, int, int*, int*, unsigned long*);
using MoveFn = int (*)(void*, unsigned long, int, int);
using SyncFn = int (*)(void*, int);
}  // namespace xlib

// Whether a window manager has announced itself on the display: the root
// window's _NET_SUPPORTING_WM_CHECK. Xlib is reached through the toolkit's
// libraries, already loaded with the test binary.
inline bool ManagerRunning(const std::string& display) {
  using namespace xlib;
  static auto open = reinterpret_cast<OpenFn>(XlibSymbol("XOpenDisplay"));
  static auto close = reinterpret_cast<CloseFn>(XlibSymbol("XCloseDisplay"));
  static auto root = reinterpret_cast<RootFn>(XlibSymbol("XDefaultRootWindow"));
  static auto atom = reinterpret_cast<AtomFn>(XlibSymbol("XInternAtom"));
  static auto prop = reinterpret_cast<PropFn>(XlibSymbol("XGetWindowProperty"));
  static auto release = reinterpret_cast<FreeFn>(XlibSymbol("XFree"));
  if (!open || !close || !root || !atom || !prop || !release) return false;
  void* x = open(display.c_str());
  if (x == nullptr) return false;
  unsigned long type = 0, items = 0, after = 0;
  int format = 0;
  unsigned char* data = nullptr;
  const unsigned long check = atom(x, "_NET_SUPPORTING_WM_CHECK", 0);
  const bool found = prop(x, root(x), check, 0, 1, 0, 0 /* AnyPropertyType */, &type, &format, &items, &after,
                          &data) == 0 &&
                     items > 0;
  if (data != nullptr) release(data);
  close(x);
  return found;
}

// Starts openbox on the current display with its output thrown away and
// returns its process id (0 in the child never returns; -1 when fork fails).
// The window manager is told to die with the process that started it.
inline pid_t SpawnOpenbox() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  const int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
  }
  execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
  _exit(127);
}

// Starts openbox on the display in use and waits up to 20 seconds until a
// window manager runs there (where one already runs, openbox leaves at once).
// openbox's process id, 0 when it left because another one runs, -1 when no
// window manager came.
inline pid_t StartWindowManagerOn(const std::string& display) {
  const pid_t pid = SpawnOpenbox();
  if (pid < 0) return -1;
  for (int waited = 0; waited < 400; ++waited) {
    if (ManagerRunning(display)) return pid;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return ManagerRunning(display) ? 0 : -1;
    struct timespec ts{0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return -1;
}

inline bool StartManager(State& s) {
  const pid_t pid = StartWindowManagerOn(s.display);
  if (pid > 0) s.manager = pid;
  if (pid >= 0) return true;
  s.error = "openbox did not start on " + s.display + " (is openbox installed?)";
  return false;
}

}  // namespace xvfb_detail

// A window manager on the display in use (after EnsureXDisplay), as on a
// desktop: see StartWindowManagerOn.
inline pid_t StartWindowManager() { return xvfb_detail::StartWindowManagerOn(xvfb_detail::GetState().display); }

// True when an X display is available (the existing one or a private Xvfb).
// Starts the server only once per process; later calls return the first result.
inline bool EnsureXDisplay() {
  xvfb_detail::State& s = xvfb_detail::GetState();
  if (s.tried) return s.ok;
  s.tried = true;
  const char* existing = std::getenv("DISPLAY");
  if (s.privateScreen) {
    s.ok = xvfb_detail::StartServer(s) && (!s.windowManager || xvfb_detail::StartManager(s));
    return s.ok;
  }
  if (existing != nullptr && existing[0] != '\0') {
    s.display = existing;
    s.ok = true;
    return true;
  }
  s.ok = xvfb_detail::StartServer(s);
  return s.ok;
}

// Makes EnsureXDisplay start a private server with a screen of width x
// height, with openbox on it when withWindowManager is set, even where
// DISPLAY names a display. Only before the first EnsureXDisplay.
inline void RequestPrivateScreen(int width, int height, bool withWindowManager) {
  xvfb_detail::State& s = xvfb_detail::GetState();
  if (s.tried) return;
  s.privateScreen = true;
  s.width = width;
  s.height = height;
  s.windowManager = withWindowManager;
}

// Why EnsureXDisplay failed (empty when it succeeded).
inline std::string XDisplayError() { return xvfb_detail::GetState().error; }

// The display in use, for instance ":99" (empty before EnsureXDisplay).
inline std::string XDisplayName() { return xvfb_detail::GetState().display; }

}  // namespace velmarod::test
