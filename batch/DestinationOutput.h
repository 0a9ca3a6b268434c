#pragma once
// The output stage of the per-file pipeline: the processed temporary WAV
// becomes the destination, as MP3, through the user's external command, or as
// a WAV copy (its own header or the 44-byte one). Plain WAV output writes
// nothing here: the batch run renames the temporary WAV.
#include <cstdio>
#include <string>

#include "codec/SourceTags.h"

namespace velmarod {

// Writes the destination from the open temporary WAV. Failures are left in
// the audio error code and the session log. tags, when given, are the
// source's: an MP3 destination holds them in its ID3v2 tag, a WAV one in a
// LIST/INFO chunk after its data (put into the temporary WAV, which a plain
// WAV output then becomes).
void WriteDestination(FILE* tmp, const std::string& tmpPath, const std::string& dstPath,
                      const std::string& sourcePath, const SourceTags* tags = nullptr);

// The user's command line made into shell text in which "%src" and "%dst"
// stand for the first and second positional parameter, always as one
// argument, whatever quoting the command puts around them; nothing of a file
// name can ever be read as shell code.
std::string BuildExternalCommandScript(const std::string& command);

// What RunExternalCommand returns when the user stopped the run meanwhile.
inline constexpr int kExternalCommandStopped = -2;

// Runs the script through /bin/sh with tmpPath and dstPath as its positional
// parameters, in a process group of its own with standard input from
// /dev/null, and waits, pumping messages and watching the user-abort flag.
// Returns the exit status (0 success), 127 when the shell cannot be run, -1
// when the command could not be started or was killed, and
// kExternalCommandStopped when the flag was raised: the whole group is then
// sent SIGTERM and, if any of it is still there after a few seconds, SIGKILL.
int RunExternalCommand(const std::string& command, const std::string& tmpPath,
                       const std::string& dstPath);

// True when the command interpreter (/bin/sh) can be run.
bool IsCommandInterpreterAvailable();

}  // namespace velmarod
