#pragma once
// The samples a source that is no WAV file stores, as its own header gives
// them: the width and kind (integer or floating point) of a lossless or PCM
// recording, which a WAV file made to match its source keeps. Read from the
// file's bytes, never from a decoder: decoders hand 24-bit samples over in
// 32 bits, or everything in floating point.
#include <cstdint>
#include <string>

namespace velmarod {

struct StoredSampleFormat {
  std::string kind;         // "FLAC", "WavPack", "ALAC", ... for the log
  uint16_t formatTag = 0;   // 1 integer PCM, 3 IEEE float
  uint16_t bits = 0;        // the width a WAV file holds them in: 8, 16, 24, 32 (or 64 for floats)
  uint16_t storedBits = 0;  // the bits of each sample as the header gives them (20 for a 20-bit FLAC)
};

// Reads the header of the file at path: FLAC (also in Ogg or Matroska),
// WavPack, ALAC in an MP4 file, TTA, AIFF and AIFF-C, CAF, W64, AU, RF64 and
// PCM in Matroska. False for a file of
// another kind (a lossy one, which stores no samples), or whose header gives
// a layout that is not read here (an AIFF-C of a compressed kind, a DSD
// WavPack file).
bool ReadStoredSampleFormat(const std::string& path, StoredSampleFormat& format);

}  // namespace velmarod
