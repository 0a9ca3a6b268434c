#include "core/DestinationChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/ShellCommand.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "core/Translate.h"
#include "core/UserInterface.h"

namespace velmarod {

namespace {

constexpr int kMbOk = 0x0;
constexpr int kMbYesNo = 0x4;
constexpr int kMbIconWarning = 0x30;

constexpr const char* kInvalidFolder =
    "Destination directory seems not to be valid, or a file. If it does not exist, is invalid or is a file, "
    "you can get unexpected results, because Velmarod does not automatically create a directory.";
constexpr const char* kInvalidFolderQuestion = "Do you want to stop, so you can fix it?";
constexpr const char* kHowToChange =
    "To change the destination directory or disable the disk space check, click Options, then Advanced and "
    "make the changes accordingly.";
constexpr const char* kLowSpace1 = "Destination drive seems to have too few available space.";
constexpr const char* kLowSpace2 =
    "Velmarod may have problems writing to such drive. It is recommended to specify another destination "
    "directory in another drive or to  remove some files to make space.";
constexpr const char* kLowSpace3 = "(you can disable this warning in the Advanced Settings window)";
constexpr const char* kLowSpaceQuestion = "Do you want to stop, so you can fix this problem?";

// True when both name the same existing folder (links, "." and the like included).
bool SameFolderOnDisk(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void ShowHowToChange(UiWindow dialog) { SystemMessageBox(dialog, Translate(kHowToChange), "", kMbOk); }

}  // namespace

int SourceDiffersFromDestination() {
  if (!gSettings.oldFileSuffix.empty() || !gSettings.newFileSuffix.empty()) return 1;
  const std::string& destination = gSettings.destinationDirectory;
  if (destination.empty()) return 0;
  const std::string current = GetCurrentFolderWithin(260);
  if (LowerCase(current) == LowerCase(destination)) return 0;
  // The same folder written another way ("/music/", a link, "."): destinations
  // would still replace their sources.
  if (SameFolderOnDisk(current, destination)) return 0;
  return 1;
}

int IsValidDestinationFolder(const std::string& folder) {
  if (folder.empty()) return 1;
  if (folder.find_first_of("*?") != std::string::npos) return 0;
  // A name ending in a separator, the root included, is not a folder entry.
  if (folder.back() == '/') return 0;
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return 0;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

namespace {
std::string gRefusal;
LowSpaceFinding gLowSpace;
}  // namespace

std::string GetDestinationCheckRefusal() { return gRefusal; }

LowSpaceFinding GetLowSpaceFinding() { return gLowSpace; }

int CheckDestinationBeforeStart(UiWindow dialog, const std::string& fileList,
                                const std::string& destinationFolder, int warn) {
  const std::string& d = destinationFolder;
  gRefusal.clear();
  gLowSpace = LowSpaceFinding{};

  if (!IsValidDestinationFolder(d)) {
    // Nobody can answer a box or open Options in an unattended run: the
    // report names the folder and what to do from the command line.
    if (IsUnattendedRun()) {
      struct stat st {};
      const bool exists = stat(d.c_str(), &st) == 0;
      // A folder of such a name could be made, and would be refused all the
      // same: no command to make it is offered.
      const bool wildcard = d.find_first_of("*?") != std::string::npos;
      // A folder written with the quote marks a shell would need: they are
      // part of the value, and a folder made by that name would take the
      // restored files where nobody looks for them.
      const bool quoted = !exists && d.size() > 2 && (d.front() == '"' || d.front() == '\'') &&
                          d.back() == d.front();
      if (quoted && !wildcard) {
        const char* english =
            "the destination directory %s (\"Destination Directory\") is written with quote marks, which are part "
            "of the value, and no folder of that name exists. Write the line without them in the settings file "
            "given with /cfg= (1<tab>Destination Directory<tab>%s), and run again.";
        const std::string bare = d.substr(1, d.size() - 2);
        gRefusal = FormatLocalized(english, Translate(english), d, bare);
        AppendToSessionLog("\n" + LogTimeStamp() + "The run was not started: " + Format(english, d, bare));
        return 0;
      }
      const char* english =
          wildcard ? "the destination directory %s (\"Destination Directory\") holds \"*\" or \"?\", which the "
                     "name of a destination directory cannot hold. Name another folder in a settings file given with "
                     "/cfg= (1<tab>Destination Directory<tab>FOLDER, or nothing after the second tab to restore "
                     "each file beside its source), and run again."
          : exists ? "the destination directory %s (\"Destination Directory\") is not a folder. Name a folder in a "
                   "settings file given with /cfg= (1<tab>Destination Directory<tab>FOLDER, or nothing after the "
                   "second tab to restore each file beside its source), and run again."
                 : "the destination directory %s (\"Destination Directory\") does not exist, and the program makes "
                   "no folder. Make it (%s) or name another in a settings file given with /cfg= "
                   "(1<tab>Destination Directory<tab>FOLDER, or nothing after the second tab to restore each file "
                   "beside its source), and run again.";
      const std::string command = MakeFolderCommand(d);
      gRefusal = FormatLocalized(english, Translate(english), d, command);
      AppendToSessionLog("\n" + LogTimeStamp() + "The run was not started: " + Format(english, d, command));
      return 0;
    }
    const std::string text = Translate(kInvalidFolder) + "\n\n" + Translate(kInvalidFolderQuestion);
    if (SystemMessageBox(dialog, text, Translate("Warning"), kMbYesNo) == IDYES) {
      gRefusal = Translate(kInvalidFolder);
      ShowHowToChange(dialog);
      return 0;
    }
  }

  const std::string target = d.empty() ? GetCurrentFolderWithin(256) : d;
  if (!IsFolderWritable(target)) {
    const std::string text = "Destination folder...\n\n\"" + target +
                             "\"\n\n...seems to be read only or full.\n\nWant to try anyway?";
    if (SystemMessageBox(dialog, text, "Warning", kMbYesNo | kMbIconWarning) == IDNO) {
      gRefusal = "Destination folder \"" + target + "\" seems to be read only or full.";
      return 0;
    }
  }

  // Each source on its own against the free space: a file needs room for its
  // temporary copy and its destination.
  std::string finding;
  size_t pos = 0;
  while (pos < fileList.size()) {
    size_t end = fileList.find('\r', pos);
    const std::string line = fileList.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (end == std::string::npos) {
      pos = fileList.size();
    } else {
      pos = end + 1;
      if (pos < fileList.size() && fileList[pos] == '\n') ++pos;
    }
    const std::string folder = d.empty() ? GetCurrentFolderWithin(256) : d;
    const uint64_t freeBytes = GetDiskFreeBytes(folder);
    const int64_t length = GetFileLength(line);
    if (freeBytes == 0 || length <= 0) break;
    if (2 * static_cast<uint64_t>(length) > freeBytes) {
      finding = GetPathRoot(line);
      gLowSpace = LowSpaceFinding{folder, line, 2 * static_cast<uint64_t>(length), freeBytes};
      break;
    }
  }

  // Nobody can answer the question or open Options in an unattended run:
  // the run names the folder, the room and the ways out itself.
  if (!finding.empty() && warn != 0 && IsUnattendedRun()) {
    AppendToSessionLog("\n" + LogTimeStamp() + "The run was not started: " + kLowSpace1 + " (" + gLowSpace.folder +
                       ")");
    return 0;
  }
  gLowSpace = LowSpaceFinding{};

  if (!finding.empty() && warn != 0) {
    const std::string english = std::string(kLowSpace1) + "\n\n" + kLowSpace2 + "\n\n" + kLowSpace3 +
                                "\n\n" + kLowSpaceQuestion;
    const std::string translated = Translate(kLowSpace1) + "\n\n" + Translate(kLowSpace2) + "\n\n" +
                                   Translate(kLowSpace3) + "\n\n" + Translate(kLowSpaceQuestion);
    const std::string text = FormatLocalized(english.c_str(), translated, finding);
    if (SystemMessageBox(dialog, text, Translate("Warning"), kMbYesNo) == IDYES) {
      gRefusal = Translate(kLowSpace1);
      ShowHowToChange(dialog);
      return 0;
    }
  }
  return 1;
}

}  // namespace velmarod
