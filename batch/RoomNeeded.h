#pragma once
// How much room a file of an entry needs on its disk, for the report of a
// disk that filled while it was written: the user frees that much, or
// chooses a disk that has it.
#include <cstdint>
#include <string>

namespace velmarod {

// The size of the whole temporary WAV of source: its frames, as the
// source's bytes count them, times the bytes of one frame of the temporary
// WAV (the source's channels in the run's sample type; for a source whose
// channels are not read here, as the temporary WAV's header says), with its
// header. 0 when it cannot be known.
uint64_t TemporaryWavBytesNeeded(const std::string& source, const std::string& temporary);

// The size of an MP3 made at kbps kilobits a second of the whole temporary
// WAV at `temporary` (read from its header and size): its audio's length
// times the bit rate, the tags left out. 0 when it cannot be known.
uint64_t Mp3BytesExpected(const std::string& temporary, int32_t kbps);

// A size for the report: bytes below a kilobyte, whole kilobytes below a
// megabyte, then megabytes and gigabytes with one decimal ("530 KB",
// "1.1 MB", "2.4 GB"; a kilobyte is 1000 bytes, as file managers count).
std::string RoomText(uint64_t bytes);

}  // namespace velmarod
