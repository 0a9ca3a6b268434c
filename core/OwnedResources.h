#pragma once
// Owners for C resources: a stdio file
// that is closed when its owner goes, and blocks from malloc or calloc that
// are freed. A failed open or allocation leaves an empty owner, so callers
// still report it (an out-of-memory message, an unopened file) instead of
// throwing.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace velmarod {

// A FILE* closed when its owner goes. Where a failed close means lost data
// (a file that was written), Close() closes it earlier and tells.
class OwnedFile {
 public:
  OwnedFile() = default;
  OwnedFile(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
  // Takes over a stream opened elsewhere (nullptr leaves the owner empty).
  explicit OwnedFile(std::FILE* file) : file_(file) {}
  ~OwnedFile() { reset(); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  OwnedFile(OwnedFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) reset(std::exchange(other.file_, nullptr));
    return *this;
  }

  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }

  // Closes the file now; true when it closed cleanly, false when the close
  // failed or no file was open. errno tells why a close failed.
  bool Close() {
    if (file_ == nullptr) return false;
    return std::fclose(std::exchange(file_, nullptr)) == 0;
  }
  // Closes the file held, if any, without asking how the close went, and
  // holds file instead.
  void reset(std::FILE* file = nullptr) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
  }

 private:
  std::FILE* file_ = nullptr;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A block from malloc or calloc (T may be an array type, U[]).
template <class T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// count zero-filled elements from calloc (at least one, so that an empty
// request is not mistaken for a failed one); empty when memory ran out.
template <class T>
MallocPtr<T[]> AllocateZeroed(size_t count) {
  return MallocPtr<T[]>(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
}

}  // namespace velmarod
