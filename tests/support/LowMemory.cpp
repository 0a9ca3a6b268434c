// Loaded into the built program by tests (LD_PRELOAD) to make it see a
// machine low on memory: when VELMAROD_MEMORY_AVAILABLE_KB is set, reading
// /proc/meminfo gives that number of kibibytes as "MemAvailable", every
// other line as the system gives it.
#include <dlfcn.h>
#include <stdio.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Open = FILE* (*)(const char*, const char*);

FILE* OpenLowMemory(Open real, const char* path, const char* mode) {
  const char* available = std::getenv("VELMAROD_MEMORY_AVAILABLE_KB");
  if (available == nullptr || *available == '\0' || path == nullptr || std::strcmp(path, "/proc/meminfo") != 0) {
    return real(path, mode);
  }
  std::string text;
  if (FILE* meminfo = real(path, "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
      text += std::strncmp(line, "MemAvailable:", 13) == 0 ? "MemAvailable:   " + std::string(available) + " kB\n"
                                                           : std::string(line);
    }
    std::fclose(meminfo);
  }
  // A stream of its own buffer, which its close frees: the text is written
  // into it and read from its start.
  FILE* stream = ::fmemopen(nullptr, text.size() + 1, "w+");
  if (stream == nullptr) return nullptr;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fseek(stream, 0, SEEK_SET) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

}  // namespace

extern "C" FILE* fopen(const char* path, const char* mode) {
  static const Open real = Next<Open>("fopen");
  return OpenLowMemory(real, path, mode);
}

extern "C" FILE* fopen64(const char* path, const char* mode) {
  static const Open real = Next<Open>("fopen64");
  return OpenLowMemory(real, path, mode);
}
