// Loaded into the built program by tests (LD_PRELOAD) to send it stop
// signals at exact points of its work, where a test watching from outside
// could only guess the moment. Each point acts when its variable is set:
//   VELMAROD_STOP_AT_ENCODE    the first block given to the MP3 encoder is
//                              preceded by SIGTERM (the first Stop);
//   VELMAROD_STOP_AT_RENAME    a rename onto a name that ends in this text
//                              (by rename() or renameat2()) is followed by
//                              SIGTERM (or the signal VELMAROD_STOP_SIGNAL
//                              names by its number), and the renaming thread
//                              then waits for the signal to act;
//   VELMAROD_MOVE_AT_RENAME    "FROM:TO": with VELMAROD_STOP_AT_RENAME, the
//                              file FROM is renamed to TO just before that
//                              SIGTERM, as another program saving a file
//                              under the name the run has just freed;
//   VELMAROD_TWO_STOPS_AT_RENAME  a rename onto a name that ends in this
//                              text (by rename() or renameat2()) is followed
//                              by two SIGTERMs (a Stop, then the end at once),
//                              or two of the signal VELMAROD_STOP_SIGNAL
//                              names by its number (two Ctrl-Cs: 2);
//   VELMAROD_KILL_AT_RENAME    a rename onto a name that ends in this text
//                              (by rename() or renameat2()) is followed by
//                              SIGKILL: the program ends there, as at a
//                              power cut or a kill -9;
//   VELMAROD_KILL_BEFORE_RENAME  a rename onto a name that ends in this
//                              text (by rename() or renameat2()) is preceded
//                              by SIGKILL: the file to be renamed stays under
//                              the name it was written under;
//   VELMAROD_KILL_BEFORE_TRUNCATE  "N:TEXT": the N-th ftruncate() to a
//                              length other than 0 of a file whose name ends
//                              in TEXT is preceded by SIGKILL (the WAV
//                              conversion cuts its file at the samples' end,
//                              then again once it has written the real sizes
//                              in the header);
//   VELMAROD_HOLD_MPEG_DECODE  a decode of the built-in MPEG-audio decoder
//                              that starts while no other one runs is held
//                              at its first frame until another decode has
//                              begun and ended beside it (at most this many
//                              seconds), so that two decodes certainly meet;
//   VELMAROD_KILL_AT_NAMING    a file whose name holds this text getting
//                              that name as a new file (open() or openat()
//                              with O_CREAT and O_EXCL, or linkat() of a
//                              file made without a name) is followed by
//                              SIGKILL: the program ends the instant the
//                              name stands for the file;
//   VELMAROD_TWO_STOPS_AT_NAMING  the same for the first such file,
//                              followed by two SIGTERMs (a Stop, then the
//                              end at once) instead, after which the naming
//                              thread goes on at once;
//   VELMAROD_HOLD_AT_NAMING    the same for the first such file, which
//                              then waits until the file that
//                              VELMAROD_HOLD_UNTIL names exists (at most
//                              60 s); the file of that name with ".held"
//                              added is made when the wait begins;
//   VELMAROD_HOLD_AT_RENAME    the first rename onto a name that ends in
//                              this text (by rename() or renameat2()) is
//                              followed by the same wait as
//                              VELMAROD_HOLD_AT_NAMING's: the renaming
//                              thread goes on once the file VELMAROD_HOLD_UNTIL
//                              names exists (at most 60 s), and the file of
//                              that name with ".held" added is made when the
//                              wait begins;
//   VELMAROD_HOLD_BEFORE_RENAME  the same wait before the first rename onto
//                              a name that ends in this text (by rename() or
//                              renameat2()): the file to be renamed is held
//                              under the name it was written under, its
//                              bytes final, while its run still runs;
//   VELMAROD_KILL_AT_WRITTEN   a stream open for writing on a file whose
//                              name ends in this text being closed (fclose)
//                              is followed by SIGKILL: the program ends the
//                              instant the writer has let go of the file,
//                              before anything else of the program looks
//                              at it;
//   VELMAROD_KILL_BEFORE_EVENT, VELMAROD_KILL_AT_EVENT
//                              the program's changes to the files of the
//                              folders VELMAROD_EVENT_FOLDERS names (a list
//                              separated by ':'; names relative to the
//                              current folder count too) are counted in the
//                              order they come: a rename, a removal, a file
//                              created (open with O_CREAT or O_TMPFILE), a
//                              link made (linkat) and the program's mark
//                              given to a file (fsetxattr).
//                              SIGKILL ends the program just before (or just
//                              after) the change of that number, or the
//                              number of SIGTERMs VELMAROD_EVENT_STOPS names
//                              come there (1: a Stop; 2: a Stop and the end
//                              at once);
//   VELMAROD_EVENT_TRACE       each change counted so is written to this
//                              file, one a line: its number, its kind and
//                              the name it concerns;
//   VELMAROD_SLOW_READS        every pread of a file whose name ends in this
//                              text gives at most 4096 bytes and takes 100 ms
//                              first, as a disk that gives a file slowly: a
//                              reading of its length takes long;
//   VELMAROD_STOP_AT_SLOW_READ "N:FILE": the N-th such pread is preceded by
//                              SIGINT (a Ctrl-C), and the monotonic clock at
//                              that moment is written to FILE in seconds;
//   VELMAROD_SLOW_READ_TALLY   each such pread writes its number to this
//                              file first: after the run, the file holds how
//                              many slow reads there were in all;
//   VELMAROD_KILL_AT_SLOW_READ N: the N-th such pread is preceded by SIGKILL,
//                              the program ends there in the middle of its
//                              reading;
//   VELMAROD_STOP_AT_START     the program's first setting of its heap's
//                              thresholds (mallopt with M_MMAP_THRESHOLD, the
//                              first thing it does once it has looked at its
//                              arguments) is preceded by SIGTERM: a stop that
//                              comes while the program is still starting;
//   VELMAROD_STOP_AT_SPAWN     the start of the external output command is
//                              followed at once by SIGTERM and SIGINT (two
//                              Stops), before the program has gone on; the
//                              command's pid is written to the file this
//                              names, and the starting thread then waits
//                              for the signals to act;
//   VELMAROD_READ_ONLY_AT_RENAME  "TEXT:FOLDER": from the first rename
//                              onto a name that ends in TEXT (by rename() or
//                              renameat2()) on, that rename included, every
//                              rename, removal, link and opening for writing
//                              of a name below FOLDER fails with EROFS, as on
//                              a disk the system has made read-only after an
//                              error (a real remount is refused while the
//                              program holds a file open for writing);
//   VELMAROD_READ_ONLY_AT_WRITTEN  "N:TEXT:FOLDER": once a write (write or
//                              writev) leaves a file whose name ends in TEXT
//                              holding at least N bytes, FOLDER behaves as
//                              VELMAROD_READ_ONLY_AT_RENAME's, in every
//                              process given the variable (the decoder
//                              process and its run alike), writes to files
//                              below it failing with EROFS too; the turn is
//                              kept in the file FOLDER.read-only beside it;
//   VELMAROD_REFUSE_RENAME     a rename onto a name that ends in this text
//                              (by rename() or renameat2()) fails with EPERM;
//   VELMAROD_STOPS_AT_HANDLER  "K:N": the N-th installation of a handler
//                              function (sigaction) for the signal
//                              VELMAROD_STOP_SIGNAL names (SIGTERM when it
//                              names none) is followed at once by K such
//                              signals, each taken by a thread before the
//                              next is sent where any thread lets it
//                              through, before the installing thread goes
//                              on;
//   VELMAROD_STOPS_AT_LET_THROUGH  K: the first call that lets that signal
//                              through to the calling thread
//                              (pthread_sigmask or sigprocmask, SIG_UNBLOCK)
//                              is followed at once by K such signals, the
//                              same way;
//   VELMAROD_KILL_RUN_AT_DECODED  "N:TEXT": in the decoder process
//                              (velmarod-decoder), a write (write or
//                              writev) to a file whose name ends in TEXT
//                              that leaves it holding at least N bytes is
//                              followed by SIGKILL of the run that started
//                              the decoder (its parent), and the writing
//                              thread then waits for the decoder's own end
//                              (it ends with its run): the run is killed
//                              while its decoder writes the temporary WAV;
//   VELMAROD_HOLD_BEFORE_MAIN  the process waits as this library is
//                              initialised, among the system's libraries,
//                              before the program's own code has run: until
//                              the file this names exists (at most 60 s);
//                              the file of that name with ".held" added is
//                              made when the wait begins. The variable is
//                              then removed, so that no child waits again.
#include <dlfcn.h>
#include <lame/lame.h>
#include <mad.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <string>
#include <thread>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool EndsWith(const char* text, const char* tail) {
  const size_t n = std::strlen(text), m = std::strlen(tail);
  return m <= n && std::strcmp(text + n - m, tail) == 0;
}

std::atomic<bool> gEncodeSignalled{false};

int RealRename(const char* from, const char* to) {
  using Real = int (*)(const char*, const char*);
  static const Real real = Next<Real>("rename");
  return real(from, to);
}

int RealOpen(const char* path, int flags, mode_t mode) {
  using Real = int (*)(const char*, int, ...);
  static const Real real = Next<Real>("open");
  return real(path, flags, mode);
}

// ---- the counted changes ----

std::atomic<int> gEvents{0};

int EventNumberFrom(const char* variable) {
  const char* text = std::getenv(variable);
  return text != nullptr && *text != '\0' ? std::atoi(text) : 0;
}

// The name of the file open on fd, or "".
std::string NameOfFd(int fd) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

// The name a call relative to the folder open on `folder` reaches.
std::string PathAt(int folder, const char* path) {
  if (path == nullptr) return "";
  if (folder == AT_FDCWD || path[0] == '/') return path;
  return NameOfFd(folder) + "/" + path;
}

// Whether a change to `path` counts: a name relative to the current folder,
// or one inside a folder of VELMAROD_EVENT_FOLDERS.
bool Watched(const char* path) {
  const char* folders = std::getenv("VELMAROD_EVENT_FOLDERS");
  if (folders == nullptr || *folders == '\0' || path == nullptr) return false;
  if (path[0] != '/') return true;
  for (const char* at = folders; *at != '\0';) {
    const char* end = std::strchr(at, ':');
    const size_t n = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    if (n > 0 && std::strncmp(path, at, n) == 0 && (path[n] == '/' || path[n] == '\0')) return true;
    if (end == nullptr) break;
    at = end + 1;
  }
  return false;
}

int StopSignal();

// Sends the process `count` SIGTERMs (or the signals VELMAROD_STOP_SIGNAL
// names), each taken by a thread before the next is sent. A signal sent to
// the process goes to whichever thread takes it first (the main thread by
// preference), possibly after kill() returned, and a second signal sent
// while the first still waits would merge with it into one. Blocked in this
// thread while it is sent, a signal that no other thread has taken yet is
// taken by this one as its mask comes back.
int RealThreadMask(int how, const sigset_t* set, sigset_t* old) {
  using Real = int (*)(int, const sigset_t*, sigset_t*);
  static const Real real = Next<Real>("pthread_sigmask");
  return real(how, set, old);
}

void SendTerminateSignals(int count) {
  const int signal = StopSignal();
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, signal);
  for (int i = 0; i < count; ++i) {
    sigset_t before;
    RealThreadMask(SIG_BLOCK, &terminate, &before);
    ::kill(::getpid(), signal);
    RealThreadMask(SIG_SETMASK, &before, nullptr);
  }
}

// What comes at the change of VELMAROD_KILL_BEFORE_EVENT or
// VELMAROD_KILL_AT_EVENT: SIGKILL, or the SIGTERMs VELMAROD_EVENT_STOPS asks
// for (1: a Stop; 2: a Stop, then the end at once).
void EndAtEvent() {
  const int stops = EventNumberFrom("VELMAROD_EVENT_STOPS");
  if (stops <= 0) ::kill(::getpid(), SIGKILL);
  SendTerminateSignals(stops);
}

// A change begins: its number (0 when it does not count), after the kill
// that was asked for just before it.
int EventBegins(const char* kind, const char* path) {
  if (!Watched(path)) return 0;
  const int n = gEvents.fetch_add(1) + 1;
  if (const char* trace = std::getenv("VELMAROD_EVENT_TRACE"); trace != nullptr && *trace != '\0') {
    const int fd = RealOpen(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[4200];
      const int length = std::snprintf(line, sizeof line, "%d %s %s\n", n, kind, path);
      if (length > 0 && ::write(fd, line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1)) < 0) {
        // A trace that cannot be written only leaves the test without it.
      }
      ::close(fd);
    }
  }
  if (n == EventNumberFrom("VELMAROD_KILL_BEFORE_EVENT")) EndAtEvent();
  return n;
}

void EventEnded(int n) {
  if (n != 0 && n == EventNumberFrom("VELMAROD_KILL_AT_EVENT")) EndAtEvent();
}


// Carries out VELMAROD_MOVE_AT_RENAME once.
void MoveAnotherFile() {
  static std::atomic<bool> moved{false};
  const char* move = std::getenv("VELMAROD_MOVE_AT_RENAME");
  if (move == nullptr || *move == '\0' || moved.exchange(true)) return;
  const char* colon = std::strchr(move, ':');
  if (colon == nullptr) return;
  char from[4096];
  const size_t n = static_cast<size_t>(colon - move);
  if (n >= sizeof from) return;
  std::memcpy(from, move, n);
  from[n] = '\0';
  RealRename(from, colon + 1);
}

void KillBeforeRename(const char* to) {
  const char* tail = std::getenv("VELMAROD_KILL_BEFORE_RENAME");
  if (tail != nullptr && *tail != '\0' && EndsWith(to, tail)) ::kill(::getpid(), SIGKILL);
}

// VELMAROD_READ_ONLY_AT_RENAME, "TEXT:FOLDER": from the first rename onto a
// name ending in TEXT on, FOLDER behaves as a disk that turned read-only.
std::atomic<bool> gTurnedReadOnly{false};

void TurnReadOnlyAtRename(const char* to) {
  const char* readOnly = std::getenv("VELMAROD_READ_ONLY_AT_RENAME");
  const char* colon = readOnly != nullptr ? std::strchr(readOnly, ':') : nullptr;
  if (colon != nullptr && to != nullptr && EndsWith(to, std::string(readOnly, colon).c_str())) {
    gTurnedReadOnly = true;
  }
}

// The folder that turns read-only, and the file whose being there says it
// has (VELMAROD_READ_ONLY_AT_WRITTEN, which every process with this library
// given the variable looks at); "" when no variable names one.
std::string ReadOnlyFolder() {
  if (const char* atRename = std::getenv("VELMAROD_READ_ONLY_AT_RENAME")) {
    if (const char* colon = std::strchr(atRename, ':')) return colon + 1;
  }
  const char* atWritten = std::getenv("VELMAROD_READ_ONLY_AT_WRITTEN");
  const char* first = atWritten != nullptr ? std::strchr(atWritten, ':') : nullptr;
  const char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
  return second != nullptr ? std::string(second + 1) : std::string();
}

std::string ReadOnlyMarker() { return ReadOnlyFolder() + ".read-only"; }

bool TurnedReadOnly() {
  if (gTurnedReadOnly) return true;
  if (std::getenv("VELMAROD_READ_ONLY_AT_WRITTEN") == nullptr || ::access(ReadOnlyMarker().c_str(), F_OK) != 0)
    return false;
  gTurnedReadOnly = true;
  return true;
}

// Whether path lies below the folder that turned read-only.
bool BelowReadOnlyFolder(const std::string& path) {
  const std::string folder = ReadOnlyFolder();
  if (folder.empty()) return false;
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char here[4096];
    if (::getcwd(here, sizeof here) == nullptr) return false;
    full = std::string(here) + "/" + full;
  }
  return full.compare(0, folder.size(), folder) == 0 && (full.size() == folder.size() || full[folder.size()] == '/');
}

// Whether a change to path is one the read-only disk refuses (EROFS).
bool RefusedAsReadOnly(const std::string& path) {
  if (!TurnedReadOnly() || !BelowReadOnlyFolder(path)) return false;
  errno = EROFS;
  return true;
}

// VELMAROD_REFUSE_RENAME: a rename onto a name that ends in this text fails
// with EPERM, as a file another program holds on some disks does.
bool RenameRefused(const char* to) {
  const char* tail = std::getenv("VELMAROD_REFUSE_RENAME");
  if (tail == nullptr || *tail == '\0' || to == nullptr || !EndsWith(to, tail)) return false;
  errno = EPERM;
  return true;
}

bool WritesOrMakes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// The signal VELMAROD_STOP_AT_RENAME sends, and the two stops send.
int StopSignal() {
  const char* number = std::getenv("VELMAROD_STOP_SIGNAL");
  return number != nullptr && *number != '\0' ? std::atoi(number) : SIGTERM;
}

bool HoldsText(const char* path, const char* variable);

// Holds the calling thread once, when path holds the text of variable:
// until the file VELMAROD_HOLD_UNTIL names exists.
void HoldOnce(const char* path, const char* variable, std::atomic<bool>& held) {
  const char* until = std::getenv("VELMAROD_HOLD_UNTIL");
  if (until == nullptr || *until == '\0' || !HoldsText(path, variable) || held.exchange(true)) return;
  char marker[4096];
  std::snprintf(marker, sizeof marker, "%s.held", until);
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  for (int i = 0; i < 600 && ::access(until, F_OK) != 0; ++i) ::usleep(100000);
}

// Carries out VELMAROD_HOLD_AT_NAMING once, after path took its name.
void HoldAtNaming(const char* path) {
  static std::atomic<bool> held{false};
  HoldOnce(path, "VELMAROD_HOLD_AT_NAMING", held);
}

// Carries out VELMAROD_HOLD_BEFORE_RENAME once, before a rename onto to.
void HoldBeforeRename(const char* to) {
  static std::atomic<bool> held{false};
  const char* tail = std::getenv("VELMAROD_HOLD_BEFORE_RENAME");
  if (tail != nullptr && *tail != '\0' && to != nullptr && EndsWith(to, tail)) {
    HoldOnce(to, "VELMAROD_HOLD_BEFORE_RENAME", held);
  }
}

bool HoldsText(const char* path, const char* variable) {
  const char* text = std::getenv(variable);
  return path != nullptr && text != nullptr && *text != '\0' && std::strstr(path, text) != nullptr;
}

void StopAfterRename(int result, const char* to) {
  static std::atomic<bool> held{false};
  const char* holdTail = std::getenv("VELMAROD_HOLD_AT_RENAME");
  if (result == 0 && holdTail != nullptr && *holdTail != '\0' && EndsWith(to, holdTail)) {
    HoldOnce(to, "VELMAROD_HOLD_AT_RENAME", held);
  }
  const char* killTail = std::getenv("VELMAROD_KILL_AT_RENAME");
  if (result == 0 && killTail != nullptr && *killTail != '\0' && EndsWith(to, killTail)) ::kill(::getpid(), SIGKILL);
  const char* twice = std::getenv("VELMAROD_TWO_STOPS_AT_RENAME");
  if (result == 0 && twice != nullptr && *twice != '\0' && EndsWith(to, twice)) {
    SendTerminateSignals(2);
    for (int i = 0; i < 50; ++i) ::usleep(100000);
  }
  const char* tail = std::getenv("VELMAROD_STOP_AT_RENAME");
  if (result == 0 && tail != nullptr && *tail != '\0' && EndsWith(to, tail)) {
    MoveAnotherFile();
    ::kill(::getpid(), StopSignal());
    // Whatever the signal does, it has done it before this thread goes on.
    for (int i = 0; i < 50; ++i) ::usleep(100000);
  }
}

}  // namespace

namespace {

__attribute__((constructor)) void HoldBeforeMain() {
  const char* until = std::getenv("VELMAROD_HOLD_BEFORE_MAIN");
  if (until == nullptr || *until == '\0') return;
  char marker[4096];
  std::snprintf(marker, sizeof marker, "%s.held", until);
  const int fd = RealOpen(marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  for (int i = 0; i < 600 && ::access(until, F_OK) != 0; ++i) ::usleep(100000);
  ::unsetenv("VELMAROD_HOLD_BEFORE_MAIN");
}

}  // namespace

namespace {

// VELMAROD_STOPS_AT_HANDLER: after a sigaction call for signal.
void StopsAtHandler(int signal, const struct sigaction* action) {
  static std::atomic<int> installed{0};
  const char* text = std::getenv("VELMAROD_STOPS_AT_HANDLER");
  const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
  if (colon == nullptr || action == nullptr || signal != StopSignal()) return;
  const bool function = (action->sa_flags & SA_SIGINFO) != 0
                            ? action->sa_sigaction != nullptr
                            : action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN;
  if (function && installed.fetch_add(1) + 1 == std::atoi(colon + 1)) SendTerminateSignals(std::atoi(text));
}

// VELMAROD_STOPS_AT_LET_THROUGH: after a change of the calling thread's mask.
void StopsAtLetThrough(int how, const sigset_t* set) {
  static std::atomic<bool> sent{false};
  const char* text = std::getenv("VELMAROD_STOPS_AT_LET_THROUGH");
  if (text == nullptr || *text == '\0' || how != SIG_UNBLOCK || set == nullptr || !sigismember(set, StopSignal()))
    return;
  if (!sent.exchange(true)) SendTerminateSignals(std::atoi(text));
}

}  // namespace

extern "C" int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  using Real = int (*)(int, const struct sigaction*, struct sigaction*);
  static const Real real = Next<Real>("sigaction");
  const int result = real(signal, action, old);
  if (result == 0) StopsAtHandler(signal, action);
  return result;
}

extern "C" int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  const int result = RealThreadMask(how, set, old);
  if (result == 0) StopsAtLetThrough(how, set);
  return result;
}

extern "C" int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  using Real = int (*)(int, const sigset_t*, sigset_t*);
  static const Real real = Next<Real>("sigprocmask");
  const int result = real(how, set, old);
  if (result == 0) StopsAtLetThrough(how, set);
  return result;
}

extern "C" int mallopt(int param, int value) {
  using Real = int (*)(int, int);
  static const Real real = Next<Real>("mallopt");
  static std::atomic<bool> signalled{false};
  if (param == M_MMAP_THRESHOLD && std::getenv("VELMAROD_STOP_AT_START") != nullptr && !signalled.exchange(true)) {
    ::kill(::getpid(), SIGTERM);
  }
  return real(param, value);
}

extern "C" int lame_encode_buffer_interleaved(lame_global_flags* flags, short int pcm[], int frames,
                                              unsigned char* out, int outBytes) {
  using Real = int (*)(lame_global_flags*, short int[], int, unsigned char*, int);
  static const Real real = Next<Real>("lame_encode_buffer_interleaved");
  if (std::getenv("VELMAROD_STOP_AT_ENCODE") != nullptr && !gEncodeSignalled.exchange(true)) {
    ::kill(::getpid(), SIGTERM);
  }
  return real(flags, pcm, frames, out, outBytes);
}

extern "C" int rename(const char* from, const char* to) {
  KillBeforeRename(to);
  HoldBeforeRename(to);
  TurnReadOnlyAtRename(to);
  if (RenameRefused(to) || RefusedAsReadOnly(to) || RefusedAsReadOnly(from)) return -1;
  const int event = EventBegins("rename", to);
  const int result = RealRename(from, to);
  EventEnded(event);
  StopAfterRename(result, to);
  return result;
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  using Real = int (*)(int, const char*, int, const char*, unsigned int);
  static const Real real = Next<Real>("renameat2");
  KillBeforeRename(to);
  HoldBeforeRename(to);
  TurnReadOnlyAtRename(to);
  if (RenameRefused(to) || RefusedAsReadOnly(PathAt(toFolder, to)) || RefusedAsReadOnly(PathAt(fromFolder, from))) {
    return -1;
  }
  const int event = EventBegins("rename", PathAt(toFolder, to).c_str());
  const int result = real(fromFolder, from, toFolder, to, flags);
  EventEnded(event);
  StopAfterRename(result, to);
  return result;
}

extern "C" int unlink(const char* path) {
  using Real = int (*)(const char*);
  static const Real real = Next<Real>("unlink");
  if (RefusedAsReadOnly(PathAt(AT_FDCWD, path))) return -1;
  const int event = EventBegins("unlink", path);
  const int result = real(path);
  EventEnded(event);
  return result;
}

extern "C" int unlinkat(int folder, const char* path, int flags) {
  using Real = int (*)(int, const char*, int);
  static const Real real = Next<Real>("unlinkat");
  if (RefusedAsReadOnly(PathAt(folder, path))) return -1;
  const int event = EventBegins("unlink", PathAt(folder, path).c_str());
  const int result = real(folder, path, flags);
  EventEnded(event);
  return result;
}

// A new file takes its name: by an open that creates it, or by a link of a
// file made without a name.
namespace {

void Named(const char* path) {
  if (HoldsText(path, "VELMAROD_KILL_AT_NAMING")) ::kill(::getpid(), SIGKILL);
  static std::atomic<bool> stopped{false};
  if (HoldsText(path, "VELMAROD_TWO_STOPS_AT_NAMING") && !stopped.exchange(true)) SendTerminateSignals(2);
  HoldAtNaming(path);
}

void KillAtNaming(int result, int flags, const char* path) {
  if (result >= 0 && (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 && (flags & O_TMPFILE) != O_TMPFILE) Named(path);
}

// A file made, with or without a name, is a counted change.
int CreationBegins(int flags, const char* path) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? EventBegins("create", path) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (WritesOrMakes(flags) && RefusedAsReadOnly(PathAt(AT_FDCWD, path))) return -1;
  const int event = CreationBegins(flags, path);
  const int result = RealOpen(path, flags, mode);
  EventEnded(event);
  KillAtNaming(result, flags, path);
  return result;
}

extern "C" int open64(const char* path, int flags, ...) {
  using Real = int (*)(const char*, int, ...);
  static const Real real = Next<Real>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (WritesOrMakes(flags) && RefusedAsReadOnly(PathAt(AT_FDCWD, path))) return -1;
  const int event = CreationBegins(flags, path);
  const int result = real(path, flags, mode);
  EventEnded(event);
  KillAtNaming(result, flags, path);
  return result;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  using Real = int (*)(int, const char*, int, ...);
  static const Real real = Next<Real>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (WritesOrMakes(flags) && RefusedAsReadOnly(PathAt(folder, path))) return -1;
  const int event = CreationBegins(flags, PathAt(folder, path).c_str());
  const int result = real(folder, path, flags, mode);
  EventEnded(event);
  KillAtNaming(result, flags, path);
  return result;
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  using Real = int (*)(int, const char*, int, const char*, int);
  static const Real real = Next<Real>("linkat");
  if (RefusedAsReadOnly(PathAt(toFolder, to))) return -1;
  const int event = EventBegins("link", PathAt(toFolder, to).c_str());
  const int result = real(fromFolder, from, toFolder, to, flags);
  EventEnded(event);
  if (result == 0) Named(to);
  return result;
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  using Real = int (*)(int, const char*, const void*, size_t, int);
  static const Real real = Next<Real>("fsetxattr");
  const std::string named = NameOfFd(fd);
  const int event = EventBegins("mark", named.c_str());
  const int result = real(fd, name, value, size, flags);
  EventEnded(event);
  return result;
}

extern "C" int fclose(FILE* stream) {
  using Real = int (*)(FILE*);
  static const Real real = Next<Real>("fclose");
  bool kill = false;
  const char* tail = std::getenv("VELMAROD_KILL_AT_WRITTEN");
  if (tail != nullptr && *tail != '\0' && stream != nullptr) {
    const int fd = ::fileno(stream);
    const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    kill = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && EndsWith(NameOfFd(fd).c_str(), tail);
  }
  const int result = real(stream);
  if (kill) ::kill(::getpid(), SIGKILL);
  return result;
}

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  using Real = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                       char* const[], char* const[]);
  static const Real real = Next<Real>("posix_spawn");
  const int result = real(pid, path, actions, attributes, argv, envp);
  const char* file = std::getenv("VELMAROD_STOP_AT_SPAWN");
  // Only the output command: the shell the program names "velmarod-output".
  const bool command = argv[0] != nullptr && argv[1] != nullptr && argv[2] != nullptr &&
                       argv[3] != nullptr && std::strcmp(argv[3], "velmarod-output") == 0;
  if (result == 0 && file != nullptr && *file != '\0' && command) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(*pid));
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      if (::write(fd, text, static_cast<size_t>(n)) != n) {
        // The test then finds no pid and says so.
      }
      ::close(fd);
    }
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
    for (int i = 0; i < 50; ++i) ::usleep(100000);
  }
  return result;
}

namespace {

// The decodes running now and those that have ended.
std::atomic<int> gDecodesRunning{0};
std::atomic<int> gDecodesEnded{0};
thread_local mad_flow (*tOutput)(void*, const mad_header*, mad_pcm*) = nullptr;
thread_local bool tHold = false;

mad_flow HeldOutput(void* data, const mad_header* header, mad_pcm* pcm) {
  if (tHold) {
    tHold = false;
    const char* limit = std::getenv("VELMAROD_HOLD_MPEG_DECODE");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(limit));
    const int ended = gDecodesEnded.load();
    while (gDecodesEnded.load() == ended && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return tOutput(data, header, pcm);
}

}  // namespace

extern "C" int mad_decoder_run(struct mad_decoder* decoder, enum mad_decoder_mode mode) {
  using Real = int (*)(struct mad_decoder*, enum mad_decoder_mode);
  static const Real real = Next<Real>("mad_decoder_run");
  const char* limit = std::getenv("VELMAROD_HOLD_MPEG_DECODE");
  if (limit == nullptr || *limit == '\0' || decoder->output_func == nullptr) return real(decoder, mode);
  tHold = gDecodesRunning.fetch_add(1) == 0;
  tOutput = decoder->output_func;
  decoder->output_func = HeldOutput;
  const int result = real(decoder, mode);
  decoder->output_func = tOutput;
  gDecodesRunning.fetch_sub(1);
  gDecodesEnded.fetch_add(1);
  return result;
}

namespace {

std::atomic<int> gSlowReads{0};

// Whether fd is open on a file whose name ends in tail.
bool NamesFileEndingIn(int fd, const char* tail) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return EndsWith(path, tail);
}

// A slowed read: the Ctrl-C of VELMAROD_STOP_AT_SLOW_READ when its turn has
// come, the wait, and at most 4096 bytes.
size_t SlowRead(size_t count) {
  const int read = gSlowReads.fetch_add(1) + 1;
  const char* stop = std::getenv("VELMAROD_STOP_AT_SLOW_READ");
  const char* colon = stop != nullptr ? std::strchr(stop, ':') : nullptr;
  if (colon != nullptr && std::atoi(stop) == read) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
    const int fd = ::open(colon + 1, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, text, static_cast<size_t>(n)) != n) {
        // The test then finds no time and says so.
      }
      ::close(fd);
    }
    ::kill(::getpid(), SIGINT);
  }
  if (const char* tally = std::getenv("VELMAROD_SLOW_READ_TALLY"); tally != nullptr && *tally != '\0') {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%d\n", read);
    const int fd = ::open(tally, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, text, static_cast<size_t>(n)) != n) {
        // The test then reads a shorter tally and says so.
      }
      ::close(fd);
    }
  }
  if (const char* kill = std::getenv("VELMAROD_KILL_AT_SLOW_READ"); kill != nullptr && std::atoi(kill) == read) {
    ::kill(::getpid(), SIGKILL);
  }
  ::usleep(100000);
  return count < 4096 ? count : 4096;
}

bool SlowedFile(int fd) {
  const char* tail = std::getenv("VELMAROD_SLOW_READS");
  return tail != nullptr && *tail != '\0' && NamesFileEndingIn(fd, tail);
}

}  // namespace

namespace {

// VELMAROD_KILL_RUN_AT_DECODED, after a write to fd.
void KillRunAtDecoded(int fd) {
  const char* text = std::getenv("VELMAROD_KILL_RUN_AT_DECODED");
  const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
  if (colon == nullptr || std::strcmp(program_invocation_short_name, "velmarod-decoder") != 0) return;
  struct stat st {};
  if (!NamesFileEndingIn(fd, colon + 1) || ::fstat(fd, &st) != 0 || st.st_size < std::atoll(text)) return;
  ::kill(::getppid(), SIGKILL);
  for (int i = 0; i < 600; ++i) ::usleep(100000);
}

}  // namespace

namespace {

// VELMAROD_READ_ONLY_AT_WRITTEN: whether a write to fd fails, the disk of
// its file having turned read-only.
bool WriteRefusedAsReadOnly(int fd) {
  if (std::getenv("VELMAROD_READ_ONLY_AT_WRITTEN") == nullptr) return false;
  // A file's name; a pipe, a socket or an event has none ("pipe:[...]").
  const std::string name = NameOfFd(fd);
  return !name.empty() && name[0] == '/' && RefusedAsReadOnly(name);
}

// VELMAROD_READ_ONLY_AT_WRITTEN, after a write to fd.
void TurnReadOnlyAtWritten(int fd) {
  const char* text = std::getenv("VELMAROD_READ_ONLY_AT_WRITTEN");
  const char* first = text != nullptr ? std::strchr(text, ':') : nullptr;
  const char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
  if (second == nullptr || gTurnedReadOnly) return;
  struct stat st {};
  const std::string tail(first + 1, second);
  if (!NamesFileEndingIn(fd, tail.c_str()) || ::fstat(fd, &st) != 0 || st.st_size < std::atoll(text)) return;
  gTurnedReadOnly = true;
  const int marker = RealOpen(ReadOnlyMarker().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker >= 0) ::close(marker);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  using Real = ssize_t (*)(int, const void*, size_t);
  static const Real real = Next<Real>("write");
  if (WriteRefusedAsReadOnly(fd)) return -1;
  const ssize_t written = real(fd, buffer, count);
  if (written > 0) {
    KillRunAtDecoded(fd);
    TurnReadOnlyAtWritten(fd);
  }
  return written;
}

extern "C" ssize_t writev(int fd, const struct iovec* parts, int count) {
  using Real = ssize_t (*)(int, const struct iovec*, int);
  static const Real real = Next<Real>("writev");
  if (WriteRefusedAsReadOnly(fd)) return -1;
  const ssize_t written = real(fd, parts, count);
  if (written > 0) {
    KillRunAtDecoded(fd);
    TurnReadOnlyAtWritten(fd);
  }
  return written;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  using Real = ssize_t (*)(int, void*, size_t, off_t);
  static const Real real = Next<Real>("pread");
  if (SlowedFile(fd)) count = SlowRead(count);
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  using Real = ssize_t (*)(int, void*, size_t, off_t);
  static const Real real = Next<Real>("pread64");
  if (SlowedFile(fd)) count = SlowRead(count);
  return real(fd, buffer, count, offset);
}

namespace {

std::atomic<int> gTruncations{0};

void KillBeforeTruncate(int fd, off_t length) {
  const char* text = std::getenv("VELMAROD_KILL_BEFORE_TRUNCATE");
  const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
  if (length == 0 || colon == nullptr || colon[1] == '\0' || !NamesFileEndingIn(fd, colon + 1)) return;
  if (++gTruncations == std::atoi(text)) ::kill(::getpid(), SIGKILL);
}

}  // namespace

extern "C" int ftruncate(int fd, off_t length) {
  using Real = int (*)(int, off_t);
  static const Real real = Next<Real>("ftruncate");
  KillBeforeTruncate(fd, length);
  return real(fd, length);
}

extern "C" int ftruncate64(int fd, off_t length) {
  using Real = int (*)(int, off_t);
  static const Real real = Next<Real>("ftruncate64");
  KillBeforeTruncate(fd, length);
  return real(fd, length);
}
