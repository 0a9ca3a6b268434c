#include "codec/Mp3ReadBehind.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "core/Paths.h"

namespace velmarod {

namespace {

std::mutex gKeptLock;
std::map<std::string, std::shared_ptr<Mp3ReadBehind>>& Kept() {
  static std::map<std::string, std::shared_ptr<Mp3ReadBehind>> kept;
  return kept;
}

// The writer puts the extension in lower case: both names are taken so.
std::string KeyOf(const std::string& destination) { return LowercaseExtension(destination); }

}  // namespace

Mp3ReadBehind::Mp3ReadBehind(const std::string& partial) {
  // Opened here, before the writer can rename the file.
  std::FILE* input = std::fopen(partial.c_str(), "rb");
  if (input == nullptr) return;
  thread_ = std::thread([this, input] { counted_ = CountGrowingMpegAudio(input, growing_, count_) != 0; });
}

Mp3ReadBehind::~Mp3ReadBehind() {
  growing_.Finished(false);
  if (thread_.joinable()) thread_.join();
}

const MpegAudioCount& Mp3ReadBehind::Result() {
  if (thread_.joinable()) thread_.join();
  return count_;
}

void KeepReadBehind(const std::string& destination, std::shared_ptr<Mp3ReadBehind> behind) {
  std::shared_ptr<Mp3ReadBehind> replaced;
  const std::lock_guard<std::mutex> hold(gKeptLock);
  std::shared_ptr<Mp3ReadBehind>& slot = Kept()[KeyOf(destination)];
  replaced = std::exchange(slot, std::move(behind));
  // The one replaced is let go (and its thread joined) once the lock is
  // released: replaced goes after hold.
}

std::shared_ptr<Mp3ReadBehind> TakeReadBehind(const std::string& destination) {
  const std::lock_guard<std::mutex> hold(gKeptLock);
  const auto it = Kept().find(KeyOf(destination));
  if (it == Kept().end()) return nullptr;
  std::shared_ptr<Mp3ReadBehind> taken = std::move(it->second);
  Kept().erase(it);
  return taken;
}

}  // namespace velmarod
