#pragma once
// Reads and writes of the temporary WAV at absolute 64-bit offsets through a
// file descriptor (pread/pwrite), so no stdio buffer of any handle can hold
// stale bytes and no handle's position matters.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dsp/SampleTypes.h"

namespace velmarod {

// Reads exactly n bytes at offset. False on an error (errno set), at the end
// of the file (errno 0), for a negative offset (EINVAL) and for n == 0.
bool ReadFullyAt(int fd, void* buffer, size_t n, int64_t offset);

// Writes exactly n bytes at offset. False on an error (errno set) or for a
// negative offset (EINVAL).
bool WriteFullyAt(int fd, const void* buffer, size_t n, int64_t offset);

// Flushes the stream (pending writes reach the file, buffered reads are
// dropped), clears its error and end-of-file indicators and returns its
// descriptor; -1 for a null stream.
int FlushedDescriptor(FILE* file);

}  // namespace velmarod
