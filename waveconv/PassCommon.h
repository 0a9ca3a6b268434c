#pragma once
// Small helpers shared by the block and junction passes.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/SessionLog.h"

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

// Reason for a source whose file holds fewer bytes than its header promises.
inline const char* kSourceEndsEarly = " (the source file ends before the end of its data)";

}  // namespace velmarod::waveconv_detail
