#include "dsp/LevelsAside.h"

#include <system_error>
#include <utility>

namespace velmarod {

namespace {

// What may wait to be measured: a few MiB, so that a measure slower than the
// decoding holds it back rather than fill the memory.
constexpr size_t kMostWaitingBytes = size_t{4} << 20;

}  // namespace

LevelsAside::LevelsAside(SampleLevels& levels, uint16_t formatTag, uint16_t bitsPerSample, uint16_t channels)
    : levels_(levels), formatTag_(formatTag), bitsPerSample_(bitsPerSample), channels_(channels) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Measured at once, on the decoder's thread.
  }
}

LevelsAside::~LevelsAside() {
  try {
    Finish();
  } catch (...) {
    // The measure's failure was the caller's to hear through Finish.
  }
}

void LevelsAside::Take(const uint8_t* bytes, size_t byteCount) {
  if (!thread_.joinable()) {
    MeasureSamples(bytes, byteCount, formatTag_, bitsPerSample_, channels_, levels_);
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return waitingBytes_ < kMostWaitingBytes || failure_ != nullptr; });
  if (failure_ != nullptr) return;
  std::vector<uint8_t> copy;
  if (!spare_.empty()) {
    copy = std::move(spare_.back());
    spare_.pop_back();
  }
  copy.assign(bytes, bytes + byteCount);
  waitingBytes_ += byteCount;
  waiting_.push_back(std::move(copy));
  changed_.notify_all();
}

void LevelsAside::Finish() {
  if (thread_.joinable()) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  if (failure_ != nullptr) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void LevelsAside::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;
    std::vector<uint8_t> bytes = std::move(waiting_.front());
    waiting_.pop_front();
    hold.unlock();
    std::exception_ptr failure;
    try {
      MeasureSamples(bytes.data(), bytes.size(), formatTag_, bitsPerSample_, channels_, levels_);
    } catch (...) {
      failure = std::current_exception();
    }
    hold.lock();
    waitingBytes_ -= bytes.size();
    spare_.push_back(std::move(bytes));
    changed_.notify_all();
    if (failure != nullptr) {
      failure_ = failure;
      waiting_.clear();
      return;
    }
  }
}

}  // namespace velmarod
