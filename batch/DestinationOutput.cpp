#include "batch/DestinationOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "batch/SampleTypeChoice.h"
#include "codec/Mp3Writer.h"
#include "core/AudioError.h"
#include "core/FileCopies.h"
#include "core/FileOps.h"
#include "core/PartialFile.h"
#include "core/Format.h"
#include "core/OwnFileMark.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/StopSignals.h"
#include "core/Translate.h"

extern char** environ;

namespace velmarod {

namespace {

constexpr const char* kShell = "/bin/sh";

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.string();
}

// An output that could not be made: kAudioErrorCreateFile with the
// destination and the reason, and a final-report line, so that the run
// discards the entry.
void RecordOutputFailure(const std::string& dstPath, const std::string& reason) {
  AppendAudioErrString(kAudioErrorCreateFile, dstPath, reason);
  AppendToFinalReport(CutToCharacters(
      FormatLocalized("Could not create file %s. Reason informed by the system: %s",
                      Translate("Could not create file %s. Reason informed by the system: %s"), dstPath, reason),
                                     kFormatStringMax),
                      dstPath);
}

// An output the external command did not make: the report names the
// setting, what the command did and the way out. That is the command's
// doing, not a reason the system gave, and is not told as one.
void RecordCommandFailure(const std::string& dstPath, const std::string& reason, const std::string& command,
                          const char* english, int status = 0) {
  AppendAudioErrString(kAudioErrorCreateFile, dstPath, reason);
  AppendToFinalReport(CutToCharacters(FormatLocalized(english, Translate(english), dstPath, command, status),
                                      kFormatStringMax),
                      dstPath);
}

// Why a command that ended with status (not 0) made no output.
const char* CommandStatusText(int status) {
  if (status == 127) {
    return "Could not create file %s: the external command (\"Output External Command\": %s) ended with status "
           "%d: the shell found no program by a name the command gives (it is not installed, or not on the PATH). "
           "Install the program or write its whole path in the command, and run again.";
  }
  if (status == 126) {
    return "Could not create file %s: the external command (\"Output External Command\": %s) ended with status "
           "%d: the shell found a program the command names, and could not run it (it is not executable). Let it "
           "be run (chmod +x) or name another in the command, and run again.";
  }
  if (status < 0) {
    return "Could not create file %s: the external command (\"Output External Command\": %s) could not be run, or "
           "was ended by a signal.";
  }
  return "Could not create file %s: the external command (\"Output External Command\": %s) ended with status %d. "
         "Its own messages, on standard error, say why.";
}

// The command is handed the samples alone: the source's tags are named as
// not in what it wrote, once it wrote it.
void WriteExternal(FILE* tmp, const std::string& tmpPath, const std::string& dstPath, const std::string& sourcePath,
                   const SourceTags* tags) {
  SetProgressStatus(Translate("Writing destination file"));
  ResetProgressPercent();
  PumpMessages();
  const std::string extension = GetOutputExtCmdExtension();
  const std::string command = GetOutputExternalCommand();
  std::fflush(tmp);
  if (!IsCommandInterpreterAvailable()) {
    LogLine("Command interpreter not found");
    RecordOutputFailure(dstPath, "Command interpreter not found");
  } else {
    // The command writes a partial file beside the destination, which takes
    // the destination's name only when the command has succeeded: a failed
    // or killed command leaves nothing that could pass for its output. Its
    // name is left free for the command, as some refuse to replace a file;
    // the partial file it belongs to stays locked meanwhile, so that another
    // run can tell it is being written.
    const std::string partial = CreatePartialFile(dstPath);
    if (partial.empty()) {
      RecordOutputFailure(dstPath, GetCrtErrorText());
    } else {
      const std::string output = CommandOutputName(partial);
      RegisterForAbruptEnd(output);
      // Full paths: a name beginning with "-" can never be taken for an option.
      const int status = RunExternalCommand(command, AbsolutePath(tmpPath), AbsolutePath(output));
      if (status == kExternalCommandStopped) {
        // The run ends the entry as stopped; what the command wrote goes below.
        LogLine("The external command was stopped");
      } else if (status != 0) {
        RecordCommandFailure(dstPath, FormatString("The external command ended with status %d", status), command,
                             CommandStatusText(status), status);
      } else if (!FileExists(output)) {
        RecordCommandFailure(dstPath, "The external command did not create the file", command,
                             "Could not create file %s: the external command (\"Output External Command\": %s) "
                             "ended well and wrote no file at %%dst, the name it is given for the destination.");
      } else if (GetFileLength(output) <= 0) {
        // An empty file is no output: it never takes the destination's name.
        RecordCommandFailure(dstPath, "The external command created an empty file", command,
                             "Could not create file %s: the external command (\"Output External Command\": %s) "
                             "ended well and wrote an empty file at %%dst.");
      } else if (!CommitPartialFile(output, dstPath)) {
        RecordOutputFailure(dstPath, GetCrtErrorText());
      } else if (tags != nullptr) {
        ReportTagsNotGiven(sourcePath, dstPath, *tags);
      }
      DiscardPartialFile(output);
      DiscardPartialFile(partial);
    }
  }
  LogFileSize("After " + extension + " Output - ", tmpPath);
}

// How often a running command is looked at, and how long it has after
// SIGTERM before its group is killed.
constexpr uint32_t kCommandPollMs = 20;
constexpr uint32_t kCommandGraceMs = 3000;

// The spawn attributes of the external command: a new process group whose
// id is the shell's pid, no blocked signals, standard input from /dev/null.
struct SpawnSettings {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  bool ok = false;
  SpawnSettings() {
    if (::posix_spawnattr_init(&attributes) != 0) return;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
      ::posix_spawnattr_destroy(&attributes);
      return;
    }
    ok = StartChildWithNoSignalBlocked(&attributes, POSIX_SPAWN_SETPGROUP) == 0 &&
         ::posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
         ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

void SleepMs(uint32_t ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// True once the shell is reaped (status filled), false while it runs. A
// wait that fails for another reason counts as ended, with status 0xFF00.
bool Reaped(pid_t pid, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      status = 0xFF00;
      return true;
    }
  }
}

// Whether any process of the group is still there.
bool GroupAlive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// Ends the command's whole group: SIGTERM, then SIGKILL for whatever is left
// after the grace time; the shell is reaped either way.
void StopCommandGroup(pid_t group, int& status) {
  ::kill(-group, SIGTERM);
  bool reaped = false;
  for (uint32_t waited = 0; waited < kCommandGraceMs; waited += kCommandPollMs) {
    if (!reaped) reaped = Reaped(group, status);
    if (reaped && !GroupAlive(group)) return;
    SleepMs(kCommandPollMs);
  }
  ::kill(-group, SIGKILL);
  while (!reaped) {
    reaped = ::waitpid(group, &status, 0) == group || errno != EINTR;
  }
}

// Waits for the shell; 0 when it ended (status filled), -1 when it cannot be
// waited for, kExternalCommandStopped when the user stopped the run. The
// windows stay answering meanwhile, so that Stop can be pressed at all.
int WaitForCommand(pid_t pid, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return 0;
    if (r < 0 && errno != EINTR) return -1;
    if (GetUserAbort() != 0) {
      StopCommandGroup(pid, status);
      return kExternalCommandStopped;
    }
    PumpMessages();
    SleepMs(kCommandPollMs);
  }
}

// The source's tags, as a LIST/INFO chunk after the data of the temporary
// WAV, which the WAV destination is renamed or copied from. Those INFO
// cannot hold are named in the report. A chunk that cannot be put there
// costs the tags only, never the recording: it is said, and the output goes on.
void PutTagsIntoTemporaryWav(FILE* tmp, const std::string& sourcePath, const std::string& dstPath,
                             const SourceTags* tags) {
  if (tags == nullptr || tags->empty()) return;
  std::vector<std::string> notHeld;
  const std::vector<uint8_t> chunk = BuildInfoChunk(*tags, notHeld);
  if (!chunk.empty() && !PutChunkAfterData(tmp, chunk)) {
    const std::string reason = GetCrtErrorText();
    const char* english = "The tags of source file %s could not be written into %s (%s)";
    LogLine(Format(english, sourcePath, dstPath, reason));
    AppendToFinalReport(
        CutToCharacters(FormatLocalized(english, Translate(english), sourcePath, dstPath, reason), kFormatStringMax),
        dstPath);
    return;
  }
  ReportTagsNotHeld(sourcePath, dstPath, "a WAV file", notHeld);
  ReportOtherValuesNotCarried(sourcePath, dstPath, *tags);
  ReportTagsNotRead(sourcePath, dstPath, *tags, false);
}

}  // namespace

bool IsCommandInterpreterAvailable() { return ::access(kShell, X_OK) == 0; }

std::string BuildExternalCommandScript(const std::string& command) {
  enum class Quote { None, Single, Double };
  Quote q = Quote::None;
  std::string out;
  out.reserve(command.size() + 16);
  for (size_t i = 0; i < command.size();) {
    const bool src = command.compare(i, 4, "%src") == 0;
    const bool dst = command.compare(i, 4, "%dst") == 0;
    if (src || dst) {
      // Each file name is the whole of a positional parameter and is always
      // expanded inside double quotes: it can neither be split nor run.
      const char* ref = src ? "${1}" : "${2}";
      switch (q) {
        case Quote::None: out += std::string("\"") + ref + "\""; break;
        case Quote::Double: out += ref; break;
        case Quote::Single: out += std::string("'\"") + ref + "\"'"; break;
      }
      i += 4;
      continue;
    }
    const char c = command[i];
    if (c == '\\' && q != Quote::Single && i + 1 < command.size()) {
      out += command.substr(i, 2);
      i += 2;
      continue;
    }
    if (c == '\'' && q != Quote::Double) {
      q = q == Quote::Single ? Quote::None : Quote::Single;
    } else if (c == '"' && q != Quote::Single) {
      q = q == Quote::Double ? Quote::None : Quote::Double;
    }
    out += c;
    ++i;
  }
  return out;
}

int RunExternalCommand(const std::string& command, const std::string& tmpPath, const std::string& dstPath) {
  const std::string script = BuildExternalCommandScript(command);
  std::string arg0 = "sh", argC = "-c", arg2 = "velmarod-output";
  std::string a1 = tmpPath, a2 = dstPath;
  std::string sh = kShell;
  char* argv[] = {arg0.data(), argC.data(), const_cast<char*>(script.c_str()), arg2.data(),
                  a1.data(),   a2.data(),   nullptr};
  // A group of its own, so that Stop can end the command with everything it
  // started (a pipe, an encoder the shell runs). Such a group is not the
  // terminal's: reading the terminal would stop it for good, so its input
  // is empty instead.
  SpawnSettings spawn;
  if (!spawn.ok) return -1;
  pid_t pid = 0;
  // A second stop signal right after the start must still end the command.
  BeginProcessGroupStart();
  if (::posix_spawn(&pid, sh.c_str(), &spawn.actions, &spawn.attributes, argv, environ) != 0) {
    EndProcessGroupStart(0);
    return -1;
  }
  EndProcessGroupStart(pid);
  int status = 0;
  const int result = WaitForCommand(pid, status);
  ForgetProcessGroupForAbruptEnd(pid);
  if (result != 0) return result;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

void WriteDestination(FILE* tmp, const std::string& tmpPath, const std::string& dstPath,
                      const std::string& sourcePath, const SourceTags* tags) {
  const std::string format = GetOutputFormat();
  const int32_t wavFormat = GetOutputWavFormat();
  if (GetUserAbort() != 0 || GetAudioErrorCode() != kAudioErrorNone) return;
  if (format == "WAV") PutTagsIntoTemporaryWav(tmp, sourcePath, dstPath, tags);
  std::fflush(tmp);
  // The temporary WAV's bytes are final now. On a disk that keeps no mark,
  // its record notes them: should the run be killed while the output is
  // made and the disk be mounted again (which numbers its files anew), the
  // next run still knows the file as its own. Until then the token at its
  // end proves it (the tags, put where it was, are followed by it again);
  // no output is ever made of a file that carries it.
  PutOwnFileToken(::fileno(tmp));
  NoteOwnFileContent(::fileno(tmp), [] { return GetUserAbort() != 0; });
  if (!TakeOffOwnFileToken(::fileno(tmp))) {
    AppendAudioErrString(kAudioErrorWriteFile, tmpPath, GetSystemErrorText(errno));
    return;
  }
  const std::string tmpName = GetFileNamePart(tmpPath);
  const std::string dstOnDisk = LowercaseExtension(dstPath);

  if (format == "MP3") {
    SetProgressStatus(Translate("Writing destination file"));
    PumpMessages();
    if (ConvertWavToMp3(tmp, tmpPath, dstPath, sourcePath, tags) != 0) {
      LogLine("Error happened during final conversion of %s", tmpName);
    }
    LogFileSize("After Mp3 Output - ", dstOnDisk);
  } else if (format == "EXT") {
    WriteExternal(tmp, tmpPath, dstPath, sourcePath, tags);
  }
  if ((gSettings.alwaysCopyTemporaryFiles != 0 || wavFormat != 1) && format == "WAV") {
    LogFileSize("Before WAV Output (copy temporary file) - ", tmpPath);
    // An old destination is replaced in one step when the copy is complete,
    // never deleted before: until then it may be all the user has.
    SetProgressStatus(Translate("Writing destination file"));
    PumpMessages();
    if (wavFormat == 0) {
      if (CopyWavFixHeader(tmp, tmpPath, dstPath) == 0) {
        LogLine("Error during final conversion of %s (legacy wav output)", dstPath);
      }
    } else if (CopyFileStream(tmp, tmpPath, dstPath) == 0) {
      LogLine("Error during final conversion of %s", dstPath);
    }
    LogFileSize("After WAV Output - ", dstOnDisk);
  }
  if (format == "WAV" && GetAudioErrorCode() == kAudioErrorNone) ReportWavSampleTypeSubstitution(tmp, dstPath);
}

}  // namespace velmarod
