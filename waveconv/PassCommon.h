#pragma once
// Small helpers shared by the block and junction passes.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/SessionLog.h"
#include "dsp/SampleFormatCode.h"

namespace velmarod::waveconv_detail {

// A pass message: the template's "%u" stands for the block number, "%s" for
// the reason; both are filled here without treating either text as a format.
inline void LogPassFailure(const std::string& before, int blockIndex, const std::string& middle,
                           const std::string& reason) {
  LogLine(before + std::to_string(static_cast<uint32_t>(blockIndex)) + middle + reason);
}

inline std::string ErrnoText(int err) { return std::strerror(err); }

inline void SetStatusIfClear(int* status, int code) {
  if (*status == 0) *status = code;
}

// A read buffer is zero-filled, and zero is silence for every sample kind
// but the 8-bit one, whose silence is 128 and whose zero byte is its most
// negative value. The part of a source buffer that a short read (the end of
// the recording) left unfilled is made silence of the source's kind, so that
// the resampler's filter meets no full-scale step at the recording's end.
inline void SilenceUnreadTail(uint8_t* buffer, uint64_t readBytes, uint64_t capacity, SampleFormatCode code) {
  if (readBytes >= capacity || SampleFormatType(code) != SampleType::Byte) return;
  std::memset(buffer + readBytes, 128, static_cast<size_t>(capacity - readBytes));
}

// Reason for a source whose file holds fewer bytes than its header promises.
inline const char* kSourceEndsEarly = " (the source file ends before the end of its data)";

}  // namespace velmarod::waveconv_detail
