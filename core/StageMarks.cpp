/*
 * Appends timestamped stage marks to the file named by VELMAROD_STAGE_TIMES. The file is opened
 * once, on the first MarkStage call, and later calls share it under one mutex.
 */
#include "core/StageMarks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace velmarod {
namespace {

struct MarkFile {
  std::mutex mutex;
  FILE* file = nullptr;
};

MarkFile* OpenMarkFile() {
  const char* path = std::getenv("VELMAROD_STAGE_TIMES");
  if (path == nullptr || *path == '\0') return nullptr;
  FILE* f = std::fopen(path, "ae");
  if (f == nullptr) return nullptr;
  auto* marks = new MarkFile;  // kept to the end of the program, like the file
  marks->file = f;
  return marks;
}

}  // namespace

void MarkStage(const std::string& name, const std::string& file) {
  // A function-local static is initialised once and thread-safely, so the environment variable is
  // read only at the first mark.
  static MarkFile* const marks = OpenMarkFile();
  if (marks == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::lock_guard<std::mutex> lock(marks->mutex);
  std::fprintf(marks->file, "%lld.%09ld %s%s%s\n", static_cast<long long>(now.tv_sec), now.tv_nsec, name.c_str(),
               file.empty() ? "" : "\t", file.c_str());
  std::fflush(marks->file);
}

}  // namespace velmarod
