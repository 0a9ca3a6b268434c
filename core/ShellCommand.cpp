/*
 * Builds the shell commands a report suggests. Each path is first made absolute against the
 * current folder by PathFromRoot, then quoted by ShellWord, and the pieces are joined into fixed
 * command texts. HomeFolderPathWord instead writes a "~" path as "$HOME" followed by a quoted
 * rest.
 */
#include "core/ShellCommand.h"

#include <unistd.h>

#include <climits>

namespace velmarod {

namespace {

bool PlainShellCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/':
    case '.':
    case '_':
    case '-':
    case '+':
    case ',':
    case ':':
    case '@':
    case '%':
    case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string ShellWord(const std::string& text) {
  // Empty text is never plain, so it comes out as '' and the shell still reads it as one empty
  // word.
  bool plain = !text.empty() && text[0] != '-';
  for (const char c : text) plain = plain && PlainShellCharacter(c);
  if (plain) return text;
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so a quote closes the quoted part, adds an
      // escaped quote and reopens it: it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string PathFromRoot(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char here[PATH_MAX];
  // If the current folder cannot be read, for example because it is longer than PATH_MAX or has
  // been removed, the relative path is returned unchanged.
  if (::getcwd(here, sizeof here) == nullptr) return path;
  const std::string folder = here;
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  // Only leading "./" are stripped, so "././a" becomes "a" while "a/./b" stays as it is.
  if (relative == ".") return folder;
  // With the current folder "/home/u", "./x" gives "/home/u/x"; at the root it gives "/x" rather
  // than "//x".
  return folder == "/" ? "/" + relative : folder + "/" + relative;
}

// Every path of a command is whole from the root: one beginning with "-" is
// then no option, and one beginning with "~" no home folder.
std::string MakeFolderCommand(const std::string& path) { return "mkdir -p " + ShellWord(PathFromRoot(path)); }

std::string MakePrivateFolderCommand(const std::string& path) {
  return "mkdir -m 700 " + ShellWord(PathFromRoot(path));
}

std::string AllowOwnerCommand(const std::string& path) { return "chmod -R u+rwX " + ShellWord(PathFromRoot(path)); }

std::string GiveToUserCommand(const std::string& user, const std::string& path) {
  return "sudo chown -R " + ShellWord(user) + " " + ShellWord(PathFromRoot(path));
}

std::string MakeFolderForUserCommand(const std::string& user, const std::string& path) {
  const std::string folder = ShellWord(PathFromRoot(path));
  return "sudo mkdir -m 700 " + folder + " && sudo chown " + ShellWord(user) + " " + folder;
}

std::string ImportSettingsSwitch(const std::string& path) { return "/cfg=" + ShellWord(PathFromRoot(path)); }

std::string HomeFolderPathWord(const std::string& path) {
  if (path == "~") return "\"$HOME\"";
  // "~name" returns "", like any path that is neither "~" nor starts with "~/".
  if (path.rfind("~/", 0) != 0) return "";
  std::string rest = path.substr(2);
  while (rest.rfind('/', 0) == 0) rest.erase(0, 1);
  // Extra slashes are dropped, so "~//a" gives "$HOME"/a and "~/" gives "$HOME".
  return rest.empty() ? "\"$HOME\"" : "\"$HOME\"/" + ShellWord(rest);
}

}  // namespace velmarod
