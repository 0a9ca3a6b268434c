#pragma once
// A folder nobody can write into, for the tests of what the program does with
// a read-only destination. An ordinary user gets a folder without write
// permission; root, whom permissions do not stop, gets a read-only file
// system mounted on it. usable() is false when neither could be arranged.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace velmarod::test {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    if (::geteuid() != 0) {
      usable_ = ::chmod(path_.c_str(), 0555) == 0;
      return;
    }
    mounted_ = ::mount("velmarod-test", path_.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") == 0;
    usable_ = mounted_;
  }
  ~ReadOnlyFolder() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    } else {
      ::chmod(path_.c_str(), 0755);
    }
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool usable() const { return usable_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  bool usable_ = false;
};

}  // namespace velmarod::test
