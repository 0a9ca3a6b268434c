#pragma once
// A scratch home for a benchmark: the settings store, the data folder and the
// recordings live in a fresh temporary folder instead of the user's own, set
// before anything reads the environment. Only the process that made it
// removes it, so a forked child's exit leaves it to the parent.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmarod::bench {

class ScratchHome {
 public:
  // name goes into the folder's name: velmarod-bench-<name>-XXXXXX.
  explicit ScratchHome(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("velmarod-bench-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    owner_ = ::getpid();
    for (const char* sub : {"home", "config", "data", "home/Documents", "work"}) {
      std::filesystem::create_directories(dir / sub);
    }
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (dir / "home/Documents").c_str(), 1);
  }
  ~ScratchHome() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  std::filesystem::path dir;

 private:
  pid_t owner_ = 0;
};

}  // namespace velmarod::bench
