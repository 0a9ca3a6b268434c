#include "batch/DestinationOutput.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "codec/Mp3Writer.h"
#include "core/AudioError.h"
#include "core/FileCopies.h"
#include "core/FileOps.h"
#include "core/PartialFile.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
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
      kFormatStringMax));
}

void WriteExternal(FILE* tmp, const std::string& tmpPath, const std::string& dstPath) {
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
      if (status != 0) {
        RecordOutputFailure(dstPath, FormatString("The external command ended with status %d", status));
      } else if (!FileExists(output)) {
        RecordOutputFailure(dstPath, "The external command did not create the file");
      } else if (GetFileLength(output) <= 0) {
        // An empty file is no output: it never takes the destination's name.
        RecordOutputFailure(dstPath, "The external command created an empty file");
      } else if (!CommitPartialFile(output, dstPath)) {
        RecordOutputFailure(dstPath, GetCrtErrorText());
      }
      DiscardPartialFile(output);
      DiscardPartialFile(partial);
    }
  }
  LogFileSize("After " + extension + " Output - ", tmpPath);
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
  pid_t pid = 0;
  if (::posix_spawn(&pid, sh.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

void WriteDestination(FILE* tmp, const std::string& tmpPath, const std::string& dstPath,
                      const std::string& sourcePath) {
  const std::string format = GetOutputFormat();
  const int32_t wavFormat = GetOutputWavFormat();
  if (GetUserAbort() != 0 || GetAudioErrorCode() != kAudioErrorNone) return;
  std::fflush(tmp);
  const std::string tmpName = GetFileNamePart(tmpPath);
  const std::string dstOnDisk = LowercaseExtension(dstPath);

  if (format == "MP3") {
    SetProgressStatus(Translate("Writing destination file"));
    PumpMessages();
    if (ConvertWavToMp3(tmp, tmpPath, dstPath, sourcePath) != 0) {
      LogLine("Error happened during final conversion of %s", tmpName);
    }
    LogFileSize("After Mp3 Output - ", dstOnDisk);
  } else if (format == "EXT") {
    WriteExternal(tmp, tmpPath, dstPath);
  } else if ((gSettings.alwaysCopyTemporaryFiles != 0 || wavFormat != 1) && format == "WAV") {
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
}

}  // namespace velmarod
