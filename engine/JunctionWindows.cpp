#include "engine/JunctionWindows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/AudioError.h"
#include "core/WorkBlockPool.h"
#include "engine/FileAccess.h"

namespace velmarod {
namespace {

// An unnamed file in `folder`, gone with its descriptor: nothing is left
// behind if the program ends in the middle of a pass. -1 when none can be
// made there.
int OpenAnonymousFile(const std::filesystem::path& folder) {
  const std::string dir = folder.empty() ? std::string(".") : folder.string();
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // File systems without unnamed files: a private name, removed at once.
  std::string pattern = (std::filesystem::path(dir) / ".velmarod-junctions-XXXXXX").string();
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(pattern.c_str());
  return named;
}

}  // namespace

JunctionWindows::JunctionWindows(const std::string& besidePath, int32_t count, size_t windowBytes,
                                 const WavImageHeader& header)
    : windowBytes_(windowBytes), header_(header) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  saved_.assign(n, false);
  inMemory_.resize(n);
  header_.dataBytes = static_cast<uint32_t>(windowBytes);
  header_.riffSize = header_.dataBytes + 38;
  if (n > 0 && windowBytes > 0) fd_ = OpenAnonymousFile(std::filesystem::path(besidePath).parent_path());
}

JunctionWindows::~JunctionWindows() {
  if (fd_ >= 0) ::close(fd_);
}

bool JunctionWindows::Save(int32_t g, const uint8_t* data) {
  if (g < 0 || g >= Count()) return false;
  const size_t slot = static_cast<size_t>(g);
  if (fd_ >= 0 && WriteFullyAt(fd_, data, windowBytes_, static_cast<int64_t>(slot) * static_cast<int64_t>(windowBytes_))) {
    saved_[slot] = true;
    return true;
  }
  // The folder is full or refuses the file: this window stays in memory.
  WavePtr image(static_cast<WavImage*>(TakeWorkBlock(kWavHeaderBytes + windowBytes_)));
  if (image == nullptr) return false;
  image->header = header_;
  std::memcpy(WavData(image.get()), data, windowBytes_);
  inMemory_[slot] = std::move(image);
  saved_[slot] = true;
  return true;
}

WavePtr JunctionWindows::Load(int32_t g) const {
  if (!Has(g)) return nullptr;
  const size_t slot = static_cast<size_t>(g);
  if (inMemory_[slot] != nullptr) return WavePtr(CopyWave(inMemory_[slot].get(), 1));
  WavePtr image(static_cast<WavImage*>(TakeWorkBlock(kWavHeaderBytes + windowBytes_)));
  if (image == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(windowBytes_) + 46, "reading a junction window");
    return nullptr;
  }
  image->header = header_;
  if (!ReadFullyAt(fd_, WavData(image.get()), windowBytes_,
                   static_cast<int64_t>(slot) * static_cast<int64_t>(windowBytes_))) {
    // The caller reads errno to say why; freeing the image must not change it.
    const int saved = errno;
    image.reset();
    errno = saved;
    return nullptr;
  }
  return image;
}

}  // namespace velmarod
