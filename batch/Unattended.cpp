#include "batch/Unattended.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <vector>

#include "batch/FolderSources.h"
#include "batch/LogFile.h"
#include "batch/RunBatch.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/CommandLine.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/ShellCommand.h"
#include "core/StopSignals.h"
#include "core/TextFile.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "services/SessionCheck.h"
#include "services/Shutdown.h"

namespace velmarod {

namespace {

constexpr const char* kIllegalListChars = "*/:\\?<>|\"";
constexpr const char* kNotStarted = "The unattended run was not started: no file was touched.";

// The place tag of the reason the log gives when the list file cannot be read.
constexpr int kLineListRead = 241;

std::string JoinCrLf(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) {
    if (!list.empty()) list += "\r\n";
    list += n;
  }
  return list;
}

// Names of the files (not folders) of the current folder whose extension is
// one of extensions (case ignored), sorted; the files of runs left out.
std::vector<std::string> FolderFiles(const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(".");
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (name == "." || name == ".." || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string ext = LowerCase(GetExtensionUpper(name));
    for (const std::string& want : extensions) {
      if (!ext.empty() && ext == LowerCase(want)) {
        names.push_back(name);
        break;
      }
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return KeepSourcesForAll(names);
}

// Why the list file of "/fl=" could not be read, kept for the printed final
// report: the run empties the final report as it starts.
bool gListFileUnread = false;
std::string gListFileReport;

bool HasDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

std::string UnattendedUsageText() {
  return "Velmarod 4 - restoration of audio digitised from records and tapes\n"
         "\n"
         "Usage: velmarod /tbm [switches] FILE... [--] [FILE...]\n"
         "       velmarod /tbm /fl=LISTFILE | /fl=* [/ext1=EXT]\n"
         "       velmarod -h | --help\n"
         "\n"
         "  /tbm          unattended run: process the files with the stored settings and exit\n"
         "  /fl=LISTFILE  take the file names from a text file, one bare name per line (files of\n"
         "                the current folder; a line with a folder or path in it is refused)\n"
         "  /fl=*         take the files of the current folder with the /ext1= extension, and\n"
         "                only those (the restored files of an earlier run among them)\n"
         "  /ext1=EXT     extension of the files /fl=* takes (wav)\n"
         "  /ext2=EXT     extension of the temporary and WAV destination files (wav)\n"
         "  /cfg=FILE     import a settings file into the stored settings, for this run and\n"
         "                every later one: lines of type, tab, name, tab, value (4 a number,\n"
         "                1 a text), e.g. \"4<tab>Normalize Volume<tab>1\"\n"
         "  /smbfn        Stereo Modifiers before the two normalisations\n"
         "  /w0 .. /w4    small-pops time window (stored as \"DePop Time Window\")\n"
         "\n"
         "Switches may stand before, between or after the file names; after --, every argument\n"
         "is a file name (give a file named like a switch there). File names are relative to the\n"
         "current folder. Progress and the final report go to standard error.\n"
         "\n"
         "Exit status:\n"
         "  0    every file succeeded\n"
         "  1    a file failed or needs attention, the run was stopped, or the settings file\n"
         "       or the list file could not be used\n"
         "  2    the command line was not understood (a switch that does not exist, with or\n"
         "       without /tbm, or files named without /tbm and without a screen)\n"
         "  127  the program beside this command is missing or cannot be run (this command\n"
         "       was copied without it): nothing was done\n"
         "  129  a second SIGHUP ended it at once\n"
         "  130  a second Ctrl-C (SIGINT) ended it at once\n"
         "  143  a second SIGTERM ended it at once\n"
         "Two stop signals of one kind that come while the program is starting (in about\n"
         "its first 50 ms) count as one: the run is stopped before it begins, status 1.\n"
         "\n"
         "man velmarod lists every setting, where files go, the session log (UTF-16: read it\n"
         "with iconv -f UTF-16) and how to take a source back from the trash.\n";
}

std::string CollectFolderFiles(const std::string& extension) {
  return JoinCrLf(FolderFiles({extension.empty() ? std::string("wav") : extension}));
}

std::string CleanListFileLine(const std::string& line, const std::string& listFileName) {
  std::string text;
  for (char c : line) {
    if (c == '\r' || c == '\n') continue;
    text += c == '\t' ? ' ' : c;
  }
  const size_t bad = text.find_first_of(kIllegalListChars);
  if (bad == std::string::npos) return text;
  if (bad != 0 && std::string(kIllegalListChars).find(text[0]) == std::string::npos) {
    LogLine(Format("Illegal character \"%c\" in line \"%s\" of file \"%s\". Line ignored.", text[bad], text,
                   listFileName));
  }
  return "";
}

std::vector<std::string> SplitListFileLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    size_t start = 0;
    for (;;) {
      const size_t cr = line.find('\r', start);
      out.push_back(line.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
      if (cr == std::string::npos) break;
      start = cr + 1;
    }
    // A CR that ended the text line was its line end, not the start of another line.
    if (out.size() > 1 && !line.empty() && line.back() == '\r') out.pop_back();
  }
  return out;
}

std::string ListFileLineRefusal(const std::string& line, int lineNumber, const std::string& listFileName) {
  std::string text;
  for (char c : line) text += c == '\t' ? ' ' : c;
  auto refuse = [&](const char* english, auto... more) {
    AppendToSessionLog("\n" + LogTimeStamp() + Format(english, lineNumber, listFileName, more...));
    return CutToCharacters(FormatLocalized(english, Translate(english), lineNumber, listFileName, more...),
                           kFormatStringMax);
  };
  if (text.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return refuse("Line %d of list file %s was ignored: it holds a NUL character (shown as \\0 in \"%s\"), which no "
                  "file name can hold.",
                  shown);
  }
  const size_t bad = text.find_first_of(kIllegalListChars);
  if (bad != std::string::npos) {
    // The log line every such line had before keeps its place.
    CleanListFileLine(text, listFileName);
    const char c = text[bad];
    if (text.find_first_of("/\\") != std::string::npos) {
      return refuse("Line %d of list file %s was ignored: \"%s\" names a folder or a path. A list file names the "
                    "files of the current folder, one bare name per line.",
                    text);
    }
    if (c == '*' || c == '?') {
      return refuse("Line %d of list file %s was ignored: \"%s\" holds the wildcard \"%c\". A list file names each "
                    "file by its whole name; /fl=* takes every file of the current folder.",
                    text, c);
    }
    return refuse("Line %d of list file %s was ignored: \"%s\" holds the character \"%c\", which a name in a list "
                  "file cannot hold.",
                  text, c);
  }
  struct stat info {};
  if (::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return refuse("Line %d of list file %s was ignored: \"%s\" names a folder, not a file.", text);
  }
  return "";
}

void ReportNoAudioFilesFound(const std::string& extension) {
  LogLine("No audio files were found in the current folder");
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).string();
  const std::string pattern = "*." + LowerCase(extension.empty() ? std::string("wav") : extension);
  // Without this line the run would end with an empty report and nobody
  // would learn why nothing was processed.
  const char* english =
      "No audio files (%s) were found in the current folder %s. Run the program in the folder that holds the "
      "recordings, give their extension with /ext1=, or name the files on the command line, and try again.";
  AppendToFinalReport(
      CutToCharacters(FormatLocalized(english, Translate(english), pattern, folder), kFormatStringMax));
  gListFileUnread = true;
  gListFileReport = GetFinalReport();
}

void KeepFolderListingReport() { gListFileReport = GetFinalReport(); }

namespace {

// "/fl=*": the files of the current folder, those of the unattended run's
// extension, or those the input masks name.
bool LoadFolderListing() {
  std::string list;
  if (GetUnattendedMode() != 0) {
    list = CollectFolderFiles(GetUnattendedExtension());
  } else {
    std::vector<std::string> masks;
    SplitString(gSettings.inputMasks, masks, ';');
    list = JoinCrLf(FolderFiles(masks));
  }
  SetMainFileList(list);
  KeepFolderListingReport();
  if (!list.empty()) return true;
  if (GetUnattendedMode() == 0) {
    LogLine("No audio files were found in the current folder");
    return true;
  }
  ReportNoAudioFilesFound(GetUnattendedExtension());
  return false;
}

// What /fl= takes, said after each list file it could not read.
constexpr const char* kListFileTakes =
    "/fl= takes a list file, which names one file of the current folder a line, or * alone, which takes the files "
    "of the current folder with the extension that /ext1= gives (wav without it).";

// The list file could not be read: the log says why with the place in the
// program, the report says which switch named it, why, and what it takes.
void ReportListFileUnread(const std::string& listFileValue) {
  // A device, a pipe or a file too large for a list (an audio file named
  // by mistake) is refused before it is read; the reason says which.
  const int err = errno;
  const bool refused = err == EINVAL || err == EFBIG;
  const std::string why = GetTextFileReadFailure();
  const std::string systemReason = GetCrtErrorText();
  AppendAudioErrString(kAudioErrorOpenFile, listFileValue,
                       (refused && !why.empty() ? why : systemReason) + " - Module Audio, line " +
                           std::to_string(kLineListRead));
  std::string english;
  std::string line;
  const std::string wildcard = listFileValue.find_first_of("*?") != std::string::npos ? listFileValue : "";
  const std::string home = HomeFolderPathWord(listFileValue);
  if (!wildcard.empty()) {
    // A pattern given to /fl= reaches the program as it was typed.
    const size_t dot = wildcard.rfind('.');
    const std::string extension = wildcard.rfind("*.", 0) == 0 && dot == 1 &&
                                          wildcard.find_first_of("*?/", 2) == std::string::npos
                                      ? wildcard.substr(2)
                                      : std::string();
    const char* format =
        extension.empty()
            ? "\"%s\" given with /fl= is a pattern, not a list file. %s Name the files on the command line instead (the "
              "shell expands a pattern there)."
            : "\"%s\" given with /fl= is a pattern, not a list file. %s For the .%s files of the current folder give "
              "/fl=* /ext1=%s, or name the files on the command line (the shell expands a pattern there).";
    english = Format(format, listFileValue, kListFileTakes, extension, extension);
    line = FormatLocalized(format, Translate(format), listFileValue, Translate(kListFileTakes), extension,
                           extension);
  } else if (struct stat info {}; ::stat(listFileValue.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    const char* format = "\"%s\" given with /fl= is a folder, not a list file. %s";
    english = Format(format, listFileValue, kListFileTakes);
    line = FormatLocalized(format, Translate(format), listFileValue, Translate(kListFileTakes));
  } else {
    const char* format = refused ? "Could not read the list file %s given with /fl=. Reason: %s. %s"
                                 : "Could not read the list file %s given with /fl=. Reason informed by the "
                                   "system: %s. %s";
    const std::string reason = refused && !why.empty() ? why : systemReason;
    english = Format(format, listFileValue, reason, kListFileTakes);
    line = FormatLocalized(format, Translate(format), listFileValue, reason, Translate(kListFileTakes));
    if (!home.empty() && err == ENOENT) {
      const char* tilde =
          "The shell does not expand a \"~\" after /fl=, so the program looked for %s in the current folder: "
          "write /fl=%s instead.";
      english += " " + Format(tilde, listFileValue, home);
      line += " " + FormatLocalized(tilde, Translate(tilde), listFileValue, home);
    }
  }
  AppendToSessionLog("\n" + LogTimeStamp() + english);
  AppendToFinalReport(CutToCharacters(line, kFormatStringMax));
  gListFileUnread = true;
  gListFileReport = GetFinalReport();
}

// The names of a list file's lines. A line is one name however long it is:
// cutting it into pieces would list names of files that were never meant. A
// line of blanks alone names no file anyone means. Every line that names no
// file is reported with the reason, and the run does not pass for a success.
std::vector<std::string> ListFileNames(const std::vector<std::string>& lines, const std::string& listFileValue,
                                       bool& linesDropped) {
  std::vector<std::string> names;
  const std::vector<std::string> listLines = SplitListFileLines(lines);
  for (size_t i = 0; i < listLines.size(); ++i) {
    const std::string& line = listLines[i];
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string refusal = ListFileLineRefusal(line, static_cast<int>(i + 1), listFileValue);
    const std::string name = refusal.empty() ? CleanListFileLine(line, listFileValue) : std::string();
    if (name.empty()) {
      linesDropped = true;
      AppendToFinalReport(refusal);
    } else {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace

bool LoadFileListFromListFile(const std::string& listFileValue) {
  gListFileUnread = false;
  gListFileReport.clear();
  if (listFileValue == "*") return LoadFolderListing();
  std::vector<std::string> lines;
  if (!ReadFileNameListLines(listFileValue, lines)) {
    ReportListFileUnread(listFileValue);
    return false;
  }
  bool linesDropped = false;
  const std::vector<std::string> names = ListFileNames(lines, listFileValue, linesDropped);
  SetMainFileList(JoinCrLf(names));
  if (linesDropped) {
    gListFileUnread = true;
    gListFileReport = GetFinalReport();
  }
  if (!names.empty()) return true;
  // Nothing to run on: the user learns that the list named no file, instead
  // of a run without a single report line.
  const char* english =
      linesDropped
          ? "List file %s holds no usable file name: each of its lines holds a folder, a wildcard or another "
            "character that a bare file name cannot have. Write the names of the files to process without their "
            "folder, one per line, and try again."
          : "List file %s holds no file names. Write the names of the files to process in it, one per line, and try "
            "again.";
  LogLine(english, listFileValue);
  AppendToFinalReport(
      CutToCharacters(FormatLocalized(english, Translate(english), listFileValue), kFormatStringMax));
  gListFileUnread = true;
  gListFileReport = GetFinalReport();
  return false;
}

namespace {

// The first stop signal only raises the user-abort flag (an atomic store),
// which the run polls.
extern "C" void AbortRunOnSignal(int /*signal*/) { SetUserAbort(1); }

}  // namespace

void StopRunOnTerminationSignals() { InstallStopSignalHandlers(&AbortRunOnSignal); }

int RunFromCommandLine(int argc, char** argv, std::ostream& err) {
  // Names on a command line are relative to the folder it was given in; the
  // folder a settings load remembers from an earlier run must not replace it,
  // or a file of the same name elsewhere would be processed (and deleted).
  std::error_code ec;
  const std::filesystem::path commandFolder = std::filesystem::current_path(ec);
  auto backToCommandFolder = [&] {
    std::error_code ignored;
    if (!commandFolder.empty()) std::filesystem::current_path(commandFolder, ignored);
  };
  // A run with the defaults in place of a store that could not be used
  // would make files nobody asked for: it stops before anything is parsed.
  const std::string storeProblem = GetSettingsStoreProblem();
  if (!storeProblem.empty()) {
    if (IsUnattendedRun()) return ReportUnattendedRun(err);
    err << storeProblem << "\n\n";
  }
  LoadGlobalSettings();
  backToCommandFolder();
  CreateFolderTree(GetSessionLogFolder() + "dummy.txt");
  SetUnattendedMode(0);
  int openBrowser = 0;
  const std::string list = ParseCommandLine(argc, argv, openBrowser);
  backToCommandFolder();
  SetMainFileList(list);
  if (GetUnattendedMode() == 0) {
    err << UnattendedUsageText();
    if (HasDisplay()) err << "\nThe program's windows are not part of this build; use /tbm.\n";
    return 2;
  }
  gListFileUnread = false;
  gListFileReport.clear();
  if (!UnattendedRunMayStart()) return ReportUnattendedRun(err);
  if (!GetListFileName().empty()) LoadFileListFromListFile(GetListFileName());

  // A shutdown at the end of the run ends the program inside RunBatch: the
  // report and the status are given there.
  SetShutdownFarewell([&err] { return ReportUnattendedRun(err); });
  RunBatch(GetMainWindow());
  SetShutdownFarewell(nullptr);
  return ReportUnattendedRun(err);
}

bool UnattendedRunMayStart() {
  if (GetCommandLineFailures().empty() && GetSettingsStoreProblem().empty()) return true;
  if (!GetSettingsStoreProblem().empty()) AppendToSessionLog("\n" + LogTimeStamp() + GetSettingsStoreProblem());
  AppendToSessionLog("\n" + LogTimeStamp() + kNotStarted);
  // The program ends now: its clean end is recorded before the log file, so
  // that a store refusing it is told there too.
  RecordCleanSessionEnd();
  if (gSettings.createLogFiles != 0) WriteRunLogFile();
  return false;
}

namespace {

// A run stopped before it began names each file it was given, as a run
// stopped while it works names those it did not reach.
std::string FilesNotProcessedAfterStop() {
  if (GetUserAbort() == 0) return "";
  const std::string list = GetMainFileList();
  std::string lines;
  const char* english = "%s was not processed: the run was stopped before it began";
  for (size_t at = 0; at < list.size();) {
    const std::string entry = TakeNextEntryAt(list, at);
    if (!entry.empty()) lines += FormatLocalized(english, Translate(english), entry) + "\n";
  }
  return lines;
}

}  // namespace

int ReportUnattendedRun(std::ostream& err) {
  // A run that ended before its log file was written records the clean end
  // here, so that a refusal of the store is part of its report.
  if (!CleanSessionEndRecorded()) RecordCleanSessionEnd();
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  const std::string storeProblem = GetSettingsStoreProblem();
  const std::string startFailures =
      (storeProblem.empty() ? std::string() : storeProblem + "\n") + GetCommandLineFailures();
  // A run stopped by its command line never started: whatever the final
  // report holds is not its own.
  // The settings lines the run did without come first: they changed what
  // every file of the run became.
  const std::string settingsLinesNotUsed = GetSettingsLinesNotUsed();
  std::string report = !startFailures.empty() ? startFailures + FilesNotProcessedAfterStop() + Translate(kNotStarted) + "\n"
                                              : gListFileReport + GetFinalReport();
  // A setting the store refused to keep is part of what the run did.
  const std::string writeFailure = GetSettingsWriteFailure();
  // Every listed file has its own line; a report without any means that no
  // file was given at all.
  const char* nothingGiven =
      "No file was given to process. Name the files on the command line, or in a list file with /fl=, and try "
      "again.";
  if (report.empty()) report = Translate(nothingGiven) + "\n";
  err << "[Final Report]\n" << settingsLinesNotUsed << report
      << (writeFailure.empty() ? std::string() : writeFailure + "\n");
  // The files of a list that could not be read were not processed either.
  // A source that was to be deleted and is still there is a failure too: a
  // script must not take the files as done and gone.
  // A name listed twice was restored by its first entry: its repeat is
  // done too.
  const bool allSucceeded = startFailures.empty() && settingsLinesNotUsed.empty() && !gListFileUnread && outcome.started && !outcome.problem &&
                            outcome.entries > 0 && outcome.succeeded + outcome.repeats == outcome.entries &&
                            outcome.sourcesNotDeleted == 0;
  // A file restored under a free name, or restored from a source that ends
  // early, was processed all the same: what the user must look at is said
  // above, and the status still asks for it.
  const bool everyFileRestored = startFailures.empty() && !gListFileUnread && outcome.started && outcome.wholeList &&
                                 outcome.entries > 0 && outcome.restored + outcome.repeats == outcome.entries;
  err << (allSucceeded        ? "All files processed.\n"
          : everyFileRestored ? "Every file was processed; some need your attention: see above.\n"
                              : "Not every file was processed.\n")
      << std::flush;
  gListFileUnread = false;
  gListFileReport.clear();
  // A switch that does not exist makes the command line one that cannot be
  // understood, with or without /tbm: the usage says what it can hold.
  if (CommandLineHadInvalidSwitch()) {
    err << "\n" << UnattendedUsageText() << std::flush;
    return 2;
  }
  return allSucceeded ? 0 : 1;
}

}  // namespace velmarod
