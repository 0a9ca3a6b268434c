#include "core/DialogHelpers.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Paths.h"
#include "core/StopSignals.h"
#include "core/Translate.h"

extern char** environ;

namespace velmarod {
namespace {

// Result of a hand-over that the opener accepted (any value above 32).
constexpr int kOpened = 42;
// How long the opener may take to say whether it could hand the target over.
// Openers normally return at once; one that keeps running (a browser started
// in the foreground) is taken as a success and reaped in the background.
constexpr auto kOpenerWait = std::chrono::milliseconds(2000);

int SpawnErrorCode(int error) {
  switch (error) {
    case ENOENT: return kNoOpenerForTarget;  // no opener installed
    case EACCES:
    case EPERM: return 5;
    case ENOMEM: return 8;
    case EAGAIN: return 0;
    default: return 1000 + error;
  }
}

// xdg-open's exit statuses: 1 bad arguments, 2 file not found, 3 a required
// tool is missing, 4 the action failed.
int OpenerExitCode(int status) {
  switch (status) {
    case 0: return kOpened;
    case 2: return 2;
    case 3: return kNoOpenerForTarget;
    default: return 1000 + status;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> SplitFileFilter(const std::string& filter) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (filter.empty()) return pairs;
  const char separator = filter.back();
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t i = 0; i + 1 < filter.size(); ++i) {
    if (filter[i] == separator) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += filter[i];
    }
  }
  pieces.push_back(piece);
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    pairs.emplace_back(pieces[i], pieces[i + 1]);
  }
  return pairs;
}

std::string CaseInsensitiveGlob(const std::string& text) {
  std::string glob;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      const char lower = static_cast<char>(c | 0x20);
      glob += '[';
      glob += lower;
      glob += static_cast<char>(lower - 'a' + 'A');
      glob += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      // Taken as itself, as the folder search takes it.
      glob += '[';
      glob += c;
      glob += ']';
    } else {
      glob += c;
    }
  }
  return glob;
}

std::string BuildAudioFormatsFilter(const std::vector<std::string>& masks) {
  std::string description;
  std::string pattern;
  for (const std::string& mask : masks) {
    if (mask.empty()) continue;
    if (!description.empty()) {
      description += ",";
      pattern += ";";
    }
    description += "*." + LowerCase(mask);
    // The file chooser's patterns are case-sensitive, while the extension of
    // a source is not: Browse must offer what All finds.
    pattern += "*." + CaseInsensitiveGlob(mask);
  }
  // The translated text is filled as plain text, never used as a format, and
  // the search for the next "%s" starts after the text just put in.
  std::string filter = Translate("Audio formats (%s)|%s|All files|*.*|");
  size_t at = 0;
  for (const std::string* piece : {&description, &pattern}) {
    at = filter.find("%s", at);
    if (at == std::string::npos) break;
    filter.replace(at, 2, *piece);
    at += piece->size();
  }
  return filter;
}

std::string ChosenFilesText(const std::vector<std::string>& paths) {
  std::string text;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += GetFileNamePart(paths[i]);
  }
  return text;
}

bool IsUsableWorkArea(const ScreenRect& work) {
  return work.left >= 0 && work.top >= 0 && work.right >= work.left && work.bottom >= work.top;
}

ScreenRect CenteredRect(const ScreenRect& work, int32_t width, int32_t height) {
  const int32_t centreX = (work.left + work.right) / 2;
  const int32_t centreY = (work.top + work.bottom) / 2;
  const int32_t x = centreX >= width / 2 ? centreX - width / 2 : 0;
  const int32_t y = centreY >= height / 2 ? centreY - height / 2 : 0;
  return ScreenRect{x, y, x + width, y + height};
}

int ShellOpenTarget(const std::string& target) {
  if (target.empty() || target[0] == '-') return 2;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  std::string argument = target;
  // No signal blocked in the program (the `velmarod` command starts it with
  // the stop signals held back) stays blocked in the opener.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  StartChildWithNoSignalBlocked(&attributes);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return SpawnErrorCode(spawned);

  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return OpenerExitCode(WEXITSTATUS(status));
      return 1000 + 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (done < 0 && errno != EINTR) return kOpened;  // reaped elsewhere: nothing to tell
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kOpened;
}

}  // namespace velmarod
