// Whether a file that no source filter could open is a damaged file of a
// kind the graph reads, or a file of no kind it knows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "codec/graph/GraphInternals.h"
#include "core/Paths.h"

namespace velmarod::graphimpl {

namespace {

// Containers that hold sound beside pictures, besides the "audio/" kinds.
bool IsSoundKind(GstCaps* caps) {
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return false;
  const std::string_view name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  static constexpr std::array<std::string_view, 6> kContainers = {
      "application/ogg", "video/quicktime", "video/x-matroska", "video/webm", "video/x-ms-asf", "video/x-msvideo"};
  return name.rfind("audio/", 0) == 0 || std::find(kContainers.begin(), kContainers.end(), name) != kContainers.end();
}

bool HasMp4Extension(const std::string& path) {
  static constexpr std::array<std::string_view, 7> kExtensions = {"M4A", "M4B", "M4P", "MP4", "MOV", "3GP", "3G2"};
  const std::string ext = GetExtensionUpper(path);
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

// A box of type parent whose first child is a box of type child, as MP4
// files hold them: "moov" then "mvhd", "trak" then "tkhd", "stbl" then
// "stsd". Four bytes of size stand before each type.
bool HoldsParentAndFirstChild(const uint8_t* p, size_t n) {
  static constexpr std::array<std::array<char, 8>, 3> kPairs = {
      {{'m', 'o', 'o', 'v', 'm', 'v', 'h', 'd'}, {'t', 'r', 'a', 'k', 't', 'k', 'h', 'd'},
       {'s', 't', 'b', 'l', 's', 't', 's', 'd'}}};
  for (size_t i = 4; i + 12 <= n; ++i) {
    for (const auto& pair : kPairs) {
      if (std::memcmp(p + i, pair.data(), 4) == 0 && std::memcmp(p + i + 8, pair.data() + 4, 4) == 0) return true;
    }
  }
  return false;
}

// Whether the first or the last few megabytes of the file (where an MP4
// file keeps its movie box) hold the boxes of an MP4 movie.
bool HoldsMp4Boxes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool found = false;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    constexpr uint64_t kSpan = 4u << 20;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::vector<uint8_t> bytes;
    for (const uint64_t from : {uint64_t{0}, size > kSpan ? size - kSpan : uint64_t{0}}) {
      bytes.resize(static_cast<size_t>(std::min(kSpan, size - from)));
      const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(from));
      if (got > 0 && HoldsParentAndFirstChild(bytes.data(), static_cast<size_t>(got))) {
        found = true;
        break;
      }
      if (size <= kSpan) break;
    }
  }
  ::close(fd);
  return found;
}

}  // namespace

bool IsUnreadableFileOfReadKind(const std::string& path) {
  HRESULT hr = S_OK;
  GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
  const CapsRef caps = TypeFindFile(path, hr, &probability);
  if (caps && probability >= GST_TYPE_FIND_LIKELY && IsSoundKind(caps.get()) &&
      !CandidateFactories(caps.get(), true).empty())
    return true;
  return HasMp4Extension(path) && HoldsMp4Boxes(path);
}

}  // namespace velmarod::graphimpl
