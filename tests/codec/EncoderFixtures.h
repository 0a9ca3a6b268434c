#pragma once
// Coded files made at test time by the encoders users have (ffmpeg with its
// own aac, libvorbis and libopus encoders, oggenc, opusenc): each writes its
// own priming, padding, edit lists and page layout, which GStreamer's
// encoders do not show. The tools are started without a shell.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProgram.h"

namespace velmarod::test {

// The tool's path when it is on PATH; empty otherwise.
inline std::filesystem::path FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

inline bool HaveTool(const std::string& name) { return !FindTool(name).empty(); }

// Runs the tool with args in folder; true when it ended with exit code 0.
// output receives what it wrote.
inline bool RunTool(const std::string& name, const std::vector<std::string>& args,
                    const std::filesystem::path& folder, std::string* output = nullptr) {
  const std::filesystem::path tool = FindTool(name);
  if (tool.empty()) return false;
  int status = 0;
  std::string text;
  const bool ended = RunProgramWithin(tool, folder, args, std::chrono::seconds(60), status, text);
  if (output != nullptr) *output = text;
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg's arguments that make `seconds` of a sine tone of `freq` Hz at
// `rate` its first input (one channel; "-ac" makes the output's).
inline std::vector<std::string> FfmpegToneInput(uint32_t rate, double seconds, int freq = 440) {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
          "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
              ":duration=" + std::to_string(seconds)};
}

// Encodes the tone into out with ffmpeg and the given output arguments
// (codec, bit rate, muxer flags).
inline bool FfmpegTone(const std::filesystem::path& out, uint32_t rate, int channels, double seconds,
                       const std::vector<std::string>& outputArgs, int freq = 440) {
  std::vector<std::string> args = FfmpegToneInput(rate, seconds, freq);
  args.insert(args.end(), {"-ac", std::to_string(channels)});
  args.insert(args.end(), outputArgs.begin(), outputArgs.end());
  args.push_back(out.string());
  return RunTool("ffmpeg", args, out.parent_path());
}

// The samples of the first sound stream of path as ffprobe counts them from
// the container (for an MP4 file: its edit list; for an Ogg stream: its
// last granule). -1 when it cannot say.
inline int64_t FfprobeDurationSamples(const std::filesystem::path& path) {
  std::string out;
  if (!RunTool("ffprobe",
               {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration_ts", "-of",
                "default=noprint_wrappers=1:nokey=1", path.string()},
               path.parent_path(), &out))
    return -1;
  try {
    return std::stoll(out);
  } catch (...) {
    return -1;
  }
}

}  // namespace velmarod::test
