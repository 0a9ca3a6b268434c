#pragma once
// The MP3 destination of a run that deletes its sources is read back as it
// is written: a thread of its own decodes the bytes from the file on the
// disk behind the encoder, so that the proof that lets the source go is
// nearly done when the encoder is. Its count is the count of the finished
// file's bytes (CountGrowingMpegAudio); whoever uses it checks that the
// finished file holds the bytes it read (count.content).
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "codec/MpegDecoder.h"

namespace velmarod {

class Mp3ReadBehind {
 public:
  // Opens partial (just created by its writer) for reading and starts the
  // decode. Nothing runs when it cannot be opened: Result() then counts
  // nothing.
  explicit Mp3ReadBehind(const std::string& partial);
  // A decode still waiting for bytes is told that the file was given up.
  ~Mp3ReadBehind();
  Mp3ReadBehind(const Mp3ReadBehind&) = delete;
  Mp3ReadBehind& operator=(const Mp3ReadBehind&) = delete;

  // The writer: the first `bytes` bytes are on the disk.
  void Written(uint64_t bytes) { growing_.Written(bytes); }
  // The writer is done; complete: the file is whole.
  void Finished(bool complete) { growing_.Finished(complete); }

  // Waits for the decode to end. The count holds the whole file's audio
  // when Counted() says so.
  const MpegAudioCount& Result();
  bool Counted() {
    Result();
    return counted_;
  }

 private:
  GrowingFile growing_;
  MpegAudioCount count_;
  bool counted_ = false;
  std::thread thread_;
};

// The read-behind of the MP3 being written for destination (as named by the
// entry), kept until the entry's finish takes it. Keeping another for the
// same name lets the first go.
void KeepReadBehind(const std::string& destination, std::shared_ptr<Mp3ReadBehind> behind);
// Takes the read-behind kept for destination (null when none).
std::shared_ptr<Mp3ReadBehind> TakeReadBehind(const std::string& destination);

}  // namespace velmarod
