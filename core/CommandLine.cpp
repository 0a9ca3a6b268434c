#include "core/CommandLine.h"

#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include "core/Format.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsBackup.h"
#include "core/SettingsIo.h"
#include "core/ShellCommand.h"
#include "core/Translate.h"
#include "core/UserInterface.h"

namespace velmarod {

namespace {

constexpr int kMbIconStop = 0x10;

// The values live for the process; they are set on the GUI thread before any
// processing starts and only read afterwards.
struct CommandLineValues {
  std::string temporaryExtension = "WAV";
  std::string unattendedExtension = "WAV";
  std::string listFile;
  int stereoModifiersFirst = 0;
  int bigClicksDelta = 20;
  // Why an unattended run of this command line may not start, one line each.
  std::string startFailures;
  // The lines of settings files that were not used, one each, for the report.
  std::string settingsLinesNotUsed;
  // Whether an argument was taken for a switch that does not exist.
  bool invalidSwitch = false;
};

CommandLineValues& Values() {
  static CommandLineValues values;
  return values;
}

bool StartsWith(const std::string& text, const char* prefix, std::string& rest) {
  const std::string p(prefix);
  if (text.compare(0, p.size(), p) != 0) return false;
  rest = text.substr(p.size());
  return true;
}

// The leading decimal integer of text as "%d" reads it (blanks, sign, digits);
// false when there is none or it does not fit 32 bits.
bool ReadLeadingInt(const std::string& text, int& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

void ShowInvalidSwitch(const std::string& argument) {
  const std::string text = Translate("Invalid switch:") + argument;
  const std::string caption = Translate("Error");
  // A run that goes on past a switch it could not read works with settings
  // its caller did not ask for: an unattended run does not start.
  AppendToSessionLog("\n" + LogTimeStamp() + "Invalid switch:" + argument);
  Values().startFailures += text + "\n";
  Values().invalidSwitch = true;
  if (GetUserInterface() == nullptr) {
    // No window and no headless service yet: the message still reaches the user.
    std::cerr << caption << ": " << text << "\n";
    return;
  }
  SystemMessageBox(nullptr, text, caption, kMbIconStop);
}

void ShowRefusedFileName(const std::string& argument) {
  std::string shown;
  for (char c : argument) shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  const char* english = "File name \"%s\" holds a line break, which no name in the file list can hold.";
  const std::string text = FormatLocalized(english, Translate(english), shown);
  AppendToSessionLog("\n" + LogTimeStamp() + Format(english, shown));
  Values().startFailures += text + "\n";
  SystemMessageBox(nullptr, text, Translate("Error"), kMbIconStop);
}

// A settings file that could not be used is not passed over: the user meant
// those settings, and a run with others would make files they did not ask for.
void ReportUnusableSettingsFile(const std::string& path, const SettingsImportResult& result) {
  if (!result.read && GetUserAbort() != 0) {
    // A stop signal came while the file was read: the file may be sound,
    // and the run was stopped before it began.
    const char* english =
        "The run was stopped before it began: a stop signal came while settings file %s was read, and nothing was "
        "imported from it.";
    AppendToSessionLog("\n" + LogTimeStamp() + Format(english, path));
    Values().startFailures += FormatLocalized(english, Translate(english), path) + "\n";
    return;
  }
  const char* unread = "Could not read settings file %s.\nReason: %s";
  const char* empty = "Settings file %s holds no valid setting line.";
  std::string text = result.read ? FormatLocalized(empty, Translate(empty), path)
                                 : FormatLocalized(unread, Translate(unread), path, result.failure);
  // Appended whole: a "%" in the file name must stay as it is.
  std::string logged = result.read ? Format(empty, path) : Format(unread, path, result.failure);
  // "~/run.rgk" reaches the program as it was typed: no shell expands a "~"
  // after "=".
  const std::string home = HomeFolderPathWord(path);
  struct stat info {};
  if (!result.read && !home.empty() && ::lstat(path.c_str(), &info) != 0) {
    const char* english =
        "The shell does not expand a \"~\" after /cfg=, so the program looked for %s in the current folder: "
        "write /cfg=%s instead.";
    text += "\n" + FormatLocalized(english, Translate(english), path, home);
    logged += "\n" + Format(english, path, home);
  }
  // Why each of its lines could not be used (blanks in place of tabs, say).
  for (const SettingsLineNotUsed& line : result.linesNotUsed) {
    text += "\n" + line.localized;
    logged += "\n" + line.english;
  }
  AppendToSessionLog("\n" + LogTimeStamp() + logged);
  Values().startFailures += text + "\n";
  // Nobody is there to answer a box in an unattended run: its final report
  // carries the text, and the run does not start.
  if (!IsUnattendedRun()) SystemMessageBox(nullptr, text, Translate("Error"), kMbIconStop);
}

// Each line of a settings file that was not used is named with its reason:
// the run goes on with the others, but a setting the user wrote and the run
// did without must not pass unseen.
void ReportSettingsLinesNotUsed(const SettingsImportResult& result) {
  if (result.linesNotUsed.empty()) return;
  std::string shown;
  for (const SettingsLineNotUsed& line : result.linesNotUsed) {
    AppendToSessionLog("\n" + LogTimeStamp() + line.english);
    shown += line.localized + "\n";
  }
  if (result.linesUsedOtherwise > 0) {
    const char* english =
        "The values used in place of what those lines give are for this session only: the stored settings keep "
        "the values they had, which later runs use.";
    AppendToSessionLog("\n" + LogTimeStamp() + english);
    shown += Translate(english) + "\n";
  }
  Values().settingsLinesNotUsed += shown;
  if (!IsUnattendedRun()) SystemMessageBox(nullptr, shown, Translate("Error"), kMbIconStop);
}

// A settings file the run could not use as written may have been meant to
// keep sources (another Destination Directory, a suffix, a gentler value):
// an unattended run then restores its files and deletes none, and says so
// once. Nobody there can answer, so nothing may be lost on a guess.
void WithholdDeletionAfterLinesNotUsed() {
  if (Values().settingsLinesNotUsed.empty() || !IsUnattendedRun() || gSettings.deleteAfterProcessing == 0) return;
  WithholdSourceDeletion(true);
  const char* english =
      "Delete After Processing was not applied: the settings file had lines that could not be used as written. "
      "Mend them, and run again to have the sources deleted.";
  AppendToSessionLog("\n" + LogTimeStamp() + english);
  Values().settingsLinesNotUsed += Translate(english) + "\n";
}

// An argument that no switch took but that is an absolute path: it names
// a file on disk, or it has a second "/" before any "=" (a switch's own
// "/" can only follow its "=", as in /fl=/home/me/list.txt).
bool LooksLikeAbsolutePath(const std::string& arg) {
  if (arg.size() < 2) return false;
  struct stat info {};
  if (::stat(arg.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  const size_t slash = arg.find('/', 1);
  const size_t equals = arg.find('=');
  return slash != std::string::npos && (equals == std::string::npos || slash < equals);
}

// Applies one switch (only tells whether it is one when apply is false);
// false when the argument matches none.
bool ApplySwitch(const std::string& arg, bool apply) {
  CommandLineValues& v = Values();
  std::string rest;
  if (arg.size() >= 3 && (arg[1] == 'w' || arg[1] == 'W') && arg[2] >= '0' && arg[2] <= '4') {
    if (apply) gSettings.dePopTimeWindow = arg[2] - '0';
    return true;
  }
  if (StartsWith(arg, "/bc2delta=", rest)) {
    int n = 0;
    if (apply && !rest.empty() && ReadLeadingInt(rest, n)) v.bigClicksDelta = n;
    return true;
  }
  if (StartsWith(arg, "/ext1=", rest)) {
    if (apply && !rest.empty()) v.unattendedExtension = rest;
    return true;
  }
  if (StartsWith(arg, "/ext2=", rest)) {
    if (apply && !rest.empty()) v.temporaryExtension = rest;
    return true;
  }
  if (StartsWith(arg, "/fl=", rest)) {
    if (apply && !rest.empty()) v.listFile = rest;
    return true;
  }
  if (StartsWith(arg, "/cfg=", rest)) {
    // Into a store that this session leaves alone nothing is imported; the
    // store's own problem is what the user is told.
    if (apply && !rest.empty() && GetSettingsStoreProblem().empty()) {
      const SettingsImportResult result = ImportSettingsBackup(rest, true);
      if (result.Usable()) {
        ReportSettingsLinesNotUsed(result);
      } else {
        ReportUnusableSettingsFile(rest, result);
      }
      // Loading the settings moves to the folder a settings file remembers
      // ("Current Dir", which every backup holds); the names after it on
      // the command line, a later /cfg= too, are in the folder it was given in.
      std::error_code ec;
      const std::filesystem::path commandFolder = std::filesystem::current_path(ec);
      LoadGlobalSettings();
      if (!commandFolder.empty()) std::filesystem::current_path(commandFolder, ec);
    }
    return true;
  }
  if (arg == "/tbm") {
    if (apply) SetUnattendedMode(1);
    return true;
  }
  if (arg == "/smbfn") {
    if (apply) {
      v.stereoModifiersFirst = 1;
      AppendToSessionLog("\n/smbfn is active");
    }
    return true;
  }
  return false;
}

}  // namespace

std::vector<ArgumentRole> ArgumentRoles(const std::vector<std::string>& args) {
  std::vector<ArgumentRole> roles(args.size(), ArgumentRole::Ignored);
  // "-h" or "--help" given alone asks for the usage; beside other arguments
  // it is a name like any other argument that does not begin with "/", so
  // that a recording called "-h" can be processed.
  size_t given = 0;
  size_t last = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty()) continue;
    ++given;
    last = i;
  }
  if (given == 1 && (args[last] == "-h" || args[last] == "--help")) {
    roles[last] = ArgumentRole::Help;
    return roles;
  }
  // Every argument is tested against the switches, wherever it stands
  // among the file names; after "--" every argument is a file name.
  bool fileNamesOnly = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) continue;
    if (fileNamesOnly) {
      roles[i] = ArgumentRole::FileName;
    } else if (arg == "--") {
      roles[i] = ArgumentRole::EndOfSwitches;
      fileNamesOnly = true;
    } else if (arg[0] == '/' && arg.size() > 1 && ApplySwitch(arg, false)) {
      roles[i] = ArgumentRole::Switch;
    } else if (arg[0] == '/' && !LooksLikeAbsolutePath(arg)) {
      // Here a file's absolute path also begins with "/": what no switch
      // takes is a file name when it looks like one, else a mistyped switch.
      roles[i] = ArgumentRole::InvalidSwitch;
    } else {
      roles[i] = ArgumentRole::FileName;
    }
  }
  return roles;
}

bool ArgumentsAskForUnattendedRun(const std::vector<std::string>& args) {
  const std::vector<ArgumentRole> roles = ArgumentRoles(args);
  for (size_t i = 1; i < args.size(); ++i) {
    if (roles[i] == ArgumentRole::Switch && args[i] == "/tbm") return true;
  }
  return false;
}

std::string ParseCommandLine(const std::vector<std::string>& args, int& openBrowser) {
  std::string fileList;
  openBrowser = gSettings.openBrowserWindowOnStart;
  Values().startFailures.clear();
  Values().settingsLinesNotUsed.clear();
  Values().invalidSwitch = false;
  WithholdSourceDeletion(false);
  const std::vector<ArgumentRole> roles = ArgumentRoles(args);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (roles[i] == ArgumentRole::Switch) {
      ApplySwitch(arg, true);
      continue;
    }
    if (roles[i] == ArgumentRole::InvalidSwitch) {
      ShowInvalidSwitch(arg);
      continue;
    }
    if (roles[i] != ArgumentRole::FileName) continue;
    // The file list separates names by CR LF, and an entry ends at its CR: a
    // name holding a CR would be cut into names of files nobody meant, and
    // is refused whole. A line feed alone ends no entry: such a name is
    // taken, as the same file is from the folder with /fl=*.
    if (arg.find('\r') != std::string::npos) {
      ShowRefusedFileName(arg);
      continue;
    }
    if (!fileList.empty()) fileList += "\r\n";
    fileList += arg;
  }
  if (!fileList.empty()) openBrowser = 0;
  WithholdDeletionAfterLinesNotUsed();
  return fileList;
}

std::string ParseCommandLine(int argc, const char* const* argv, int& openBrowser) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return ParseCommandLine(args, openBrowser);
}

std::string GetTemporaryExtension() { return Values().temporaryExtension; }
std::string GetUnattendedExtension() { return Values().unattendedExtension; }
std::string GetListFileName() { return Values().listFile; }
int GetStereoModifiersFirst() { return Values().stereoModifiersFirst; }
int GetBigClicksDeltaSwitch() { return Values().bigClicksDelta; }
std::string GetCommandLineFailures() { return Values().startFailures; }
std::string GetSettingsLinesNotUsed() { return Values().settingsLinesNotUsed; }
bool CommandLineHadInvalidSwitch() { return Values().invalidSwitch; }

void ResetCommandLineValues() {
  Values() = CommandLineValues();
  WithholdSourceDeletion(false);
}

}  // namespace velmarod
