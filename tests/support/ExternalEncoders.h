#pragma once
// Recordings encoded at test time by the encoders users have (ffmpeg, lame,
// oggenc, opusenc, flac, wavpack: each writes its own headers, priming,
// padding and tags), from a WAV the test writes; and where the packets of an
// encoded file lie, as ffprobe tells it, so that a test can cut a file on a
// frame boundary or inside a frame without asking the code it tests.
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProgram.h"

namespace velmarod::test {

// The program of that name in the folders of PATH; empty when none has it.
inline std::filesystem::path FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code ec;
    if (!folder.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

// Runs the tool with args in folder, for at most two minutes; true when it
// ended by itself with status 0. output gets what it printed.
inline bool RunTool(const std::string& tool, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, std::string* output = nullptr) {
  const std::filesystem::path program = FindTool(tool);
  if (program.empty()) return false;
  int status = 0;
  std::string printed;
  const bool ended = RunProgramWithin(program, folder, args, std::chrono::minutes(2), status, printed);
  if (output != nullptr) *output = printed;
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Encodes the WAV folder/in.wav into folder/out with the tool: args are its
// arguments, in which "{in}" and "{out}" stand for the two files. True when
// the tool ended by itself with status 0; output gets what it printed.
inline bool EncodeInFolder(const std::string& tool, const std::vector<std::string>& args,
                           const std::filesystem::path& folder, const std::string& out,
                           std::string* output = nullptr) {
  std::vector<std::string> filled;
  for (const std::string& a : args) {
    filled.push_back(a == "{in}" ? (folder / "in.wav").string() : a == "{out}" ? (folder / out).string() : a);
  }
  return RunTool(tool, filled, folder, output);
}

struct Packet {
  uint64_t pos = 0;
  uint64_t size = 0;
  double time = -1.0;  // where it starts in the recording, in seconds; -1 when not told
};

// The packets of the file's first sound stream, in file order, as ffprobe
// lists them; empty when ffprobe could not read the file.
inline std::vector<Packet> PacketsOf(const std::filesystem::path& file) {
  std::string printed;
  if (!RunTool("ffprobe",
               {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pos,size,pts_time", "-of",
                "compact=p=0", file.string()},
               file.parent_path(), &printed)) {
    return {};
  }
  std::vector<Packet> packets;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    Packet p;
    bool pos = false, size = false;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      if (field.rfind("pos=", 0) == 0 && field.size() > 4 && field[4] != 'N') {
        p.pos = std::stoull(field.substr(4));
        pos = true;
      } else if (field.rfind("pts_time=", 0) == 0 && field.size() > 9 && field[9] != 'N') {
        p.time = std::stod(field.substr(9));
      } else if (field.rfind("size=", 0) == 0) {
        p.size = std::stoull(field.substr(5));
        size = true;
      }
    }
    if (pos && size) packets.push_back(p);
  }
  return packets;
}

}  // namespace velmarod::test
