#pragma once
// Standard error read back: what is written there (a toolkit's warnings and
// complaints) while the object lives goes to a file of its own, and Text()
// gives it and puts standard error back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

namespace velmarod::test {

class CapturedStandardError {
 public:
  CapturedStandardError() : file_(MakeTempDir("stderr") / "stderr.txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStandardError() { Restore(); }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;
  std::string Text() {
    Restore();
    return ReadString(file_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace velmarod::test
