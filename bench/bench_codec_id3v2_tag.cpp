// The cost of reading the tags of a FLAC file whose leading ID3v2 tag holds
// a great many tiny frames (user-defined texts of a few bytes each), as a
// hostile or broken tagger may write it: the wall time and the peak memory
// of the program's reading (the frames walked, the tag named as not read
// once it holds more frames than any tagger writes) against the system tag
// library handed the whole tag, which keeps every frame.
//
//   bench_codec_id3v2_tag [FRAMES...]
//
// Each count of frames (936000 and 117000 unless given: tags of about 16.8
// and 2.1 MB) is one file; each reading runs in a child process of its own,
// whose peak resident memory the system reports when it ends. One line each:
//   <frames> frames, <MB> MB tag, program: <s> s, <MB> MB peak; library: <s> s, <MB> MB peak
#include <gst/gst.h>
#include <gst/tag/tag.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/SourceTags.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// Frames of 18 bytes: a header, and a text of its own name (five letters
// and digits, each frame another) and one letter.
std::vector<uint8_t> TagOfFrames(long frames) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::vector<uint8_t> body = {0, 0, 0, 0, 0, 0, 0, 'v'};
  std::vector<uint8_t> out(10);
  out.reserve(10 + static_cast<size_t>(frames) * (10 + body.size()));
  for (long i = 0; i < frames; ++i) {
    long n = i;
    for (size_t d = 1; d <= 5; ++d, n /= 62) body[d] = static_cast<uint8_t>(kDigits[n % 62]);
    for (const char c : {'T', 'X', 'X', 'X'}) out.push_back(static_cast<uint8_t>(c));
    const uint32_t size = static_cast<uint32_t>(body.size());
    for (int shift : {21, 14, 7, 0}) out.push_back(static_cast<uint8_t>((size >> shift) & 0x7F));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), body.begin(), body.end());
  }
  const uint32_t size = static_cast<uint32_t>(out.size() - 10);
  const uint8_t head[6] = {'I', 'D', '3', 4, 0, 0};
  std::copy(head, head + 6, out.begin());
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(6 + i)] = static_cast<uint8_t>((size >> (21 - 7 * i)) & 0x7F);
  return out;
}

struct Cost {
  double seconds = 0;
  double peakMb = 0;
};

// Runs read in a child process: its wall time and peak resident memory.
template <typename Read>
Cost InChild(Read read) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    read();
    std::_Exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Cost c;
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return 1;
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtol(argv[i], nullptr, 10));
  if (counts.empty()) counts = {936000, 117000};
  const fs::path dir = fs::temp_directory_path() / ("bench_id3v2_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const long frames : counts) {
    const std::vector<uint8_t> tag = TagOfFrames(frames);
    const fs::path file = dir / "take.flac";
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
      out << "fLaC";
    }
    const Cost program = InChild([&] {
      const SourceTags tags = LosslessSourceTags(file.string(), "FLAC");
      std::printf("%s", tags.unread.empty() ? "(the tag was read)\n" : "");
    });
    const Cost library = InChild([&] {
      GstBuffer* buffer = gst_buffer_new_memdup(tag.data(), tag.size());
      GstTagList* list = gst_tag_list_from_id3v2_tag(buffer);
      gst_buffer_unref(buffer);
      if (list != nullptr) gst_tag_list_unref(list);
    });
    std::printf("%ld frames, %.1f MB tag, program: %.2f s, %.0f MB peak; library: %.2f s, %.0f MB peak\n", frames,
                static_cast<double>(tag.size()) / 1e6, program.seconds, program.peakMb, library.seconds,
                library.peakMb);
  }
  fs::remove_all(dir);
  return 0;
}
