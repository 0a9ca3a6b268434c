#pragma once
// The wave image: one plain heap block (malloc/free, no constructor runs;
// taken from and given back to the work-block pool, core/WorkBlockPool.h)
// holding the 46-byte WAV header followed by the samples of one channel or of
// an interleaved chunk. The same 46 bytes begin every temporary WAV file, so a
// chunk read from such a file with its header is already a wave image.
// Whoever receives an image owns it: code holds it in a WavePtr, which frees
// it with FreeWave, and hands it on with release() where a plain
// pointer crosses a callback boundary.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dsp/SampleTypes.h"
#include "dsp/WaveFormat.h"

namespace velmarod {

#pragma pack(push, 1)
struct WavImageHeader {
  char riffId[4];       // "RIFF"
  uint32_t riffSize;    // data byte count + 38
  char waveId[4];       // "WAVE"
  char fmtId[4];        // "fmt "
  uint32_t fmtSize;     // 18
  WaveFormatEx format;  // cbSize 0
  char dataId[4];       // "data"
  uint32_t dataBytes;   // bytes of sample data that follow
};
#pragma pack(pop)
static_assert(sizeof(WavImageHeader) == 46, "the wave image header is 46 bytes");

inline constexpr size_t kWavHeaderBytes = 46;

// The block: header, then dataBytes bytes of packed samples (not aligned for
// their type; use LoadSample/PutSample).
struct WavImage {
  WavImageHeader header;
};
static_assert(sizeof(WavImage) == 46, "no padding after the header");

// ---- header and data access ----

inline uint8_t* WavData(WavImage* img) { return reinterpret_cast<uint8_t*>(img) + kWavHeaderBytes; }
inline const uint8_t* WavData(const WavImage* img) {
  return reinterpret_cast<const uint8_t*>(img) + kWavHeaderBytes;
}
inline uint32_t WavDataBytes(const WavImage* img) { return img->header.dataBytes; }
inline WaveFormatEx WavFormat(const WavImage* img) { return img->header.format; }
inline uint16_t WavChannels(const WavImage* img) { return img->header.format.nChannels; }
inline uint32_t WavSampleRate(const WavImage* img) { return img->header.format.nSamplesPerSec; }
inline SampleType WavSampleType(const WavImage* img) {
  return SampleTypeOf(img->header.format.wFormatTag, img->header.format.wBitsPerSample);
}
// Sample count of a mono image: data bytes / bytes per sample of its type.
inline size_t WavSampleCount(const WavImage* img) {
  return img->header.dataBytes / SampleBytes(WavSampleType(img));
}
// Block size of an image: header + data.
inline size_t WavBlockBytes(const WavImage* img) { return kWavHeaderBytes + img->header.dataBytes; }

// Fills a 46-byte header: the four chunk ids, RIFF size dataBytes + 38, fmt
// size 18, the given format with cbSize 0, the data byte count.
void InitWavHeader(WavImageHeader& hdr, const WaveFormatEx& format, uint32_t dataBytes);

// A new image with the given format and data byte count, every sample silent
// (128 for byte, 0 otherwise). On allocation failure records
// kAudioErrorOutOfMemory with the size and `when`, and returns null.
WavImage* MakeWave(const WaveFormatEx& format, uint32_t dataBytes, const char* when = "copying waves");

// Frees an image, or keeps its block for the next image while a pass runs
// (null is allowed).
void FreeWave(WavImage* img);

// The owner of one image.
struct WaveDeleter {
  void operator()(WavImage* img) const { FreeWave(img); }
};
using WavePtr = std::unique_ptr<WavImage, WaveDeleter>;

// The images of a band split, one per band, lowest band first; a split that
// failed gives none.
using WaveBands = std::vector<WavePtr>;

// Fills the whole data area of an image with the silence of its sample type.
void FillWaveSilence(WavImage* img);

// A new block of the image's data byte count + 46 bytes: a copy of the whole
// image when withData is non-zero, otherwise its header with every sample
// silent. Allocation failure: kAudioErrorOutOfMemory with the size and "copying
// waves", null.
WavImage* CopyWave(const WavImage* img, int withData);

// Cuts the range startMs..endMs of the WAV file sourcePath into a new file
// destPath with a fresh 46-byte header. Returns 1 with both streams open and
// owned by the caller, or 0 with both closed and set to null. The source open
// is retried, pumping messages, for up to 10 s while it fails. A negative
// start or an end beyond the source's data chunk fails. The samples are
// copied in pieces of at most kExcerptPieceBytes. ignoreFactChunk as
// wioOpen takes it ("Ignore Fact Chunk").
inline constexpr int64_t kExcerptPieceBytes = 1 << 20;
int CopyWavExcerpt(const std::string& sourcePath, const std::string& destPath, FILE** sourceFile, FILE** destFile,
                   int64_t startMs, int64_t endMs, bool ignoreFactChunk);

// Fills pwf (18 bytes with cbSize) from the format of the WAV file, opened as
// wioOpen does with ignoreFactChunk. Returns 0; the audio error code when it
// is already set; kAudioErrorOpenFile (without recording it) when the file
// cannot be opened as a WAV file.
int LoadFileFormat(WaveFormatEx* pwf, const std::string& csFileName, bool ignoreFactChunk);

}  // namespace velmarod
