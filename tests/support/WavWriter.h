#pragma once
// WAV files for the tests, written by hand from the fields of their header so
// that the program's own header code is never what checks itself.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmarod::test {

// The header of a WAV file whose "fmt " chunk has fmtBytes bytes: 16 gives
// the canonical 44-byte header, 18 the 46-byte header (with a zero extra
// size) that the program writes. dataBytes is what the data chunk declares;
// the RIFF size follows from it. Block align and byte rate follow from the
// channels and bits.
std::vector<uint8_t> WavHeader(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes,
                               uint32_t fmtBytes = 16);

// A whole WAV file: the header declaring data.size() bytes, then the data.
std::vector<uint8_t> WavFileBytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                                  const std::vector<uint8_t>& data, uint32_t fmtBytes = 16);

// A WAV file beyond the 32-bit sizes: an RF64 form whose "ds64" chunk gives
// dataBytes (rf64 true), or a RIFF form whose RIFF and data sizes are both
// 0xFFFFFFFF, its data running to the end of the file. Only the header is
// written; the file is then extended to header + dataBytes, the data a hole
// of zeros that takes no room on the disk. When pcmAfterHeader is not empty
// it is written right after the header (the start of the audio).
void WriteSparseLargeWav(const std::filesystem::path& path, bool rf64, uint16_t channels, uint32_t rate,
                         uint16_t bits, uint64_t dataBytes, const std::vector<uint8_t>& pcmAfterHeader = {});

// The same with the form named ("RF64", "BW64", or "RIFF" for the sizes of
// 0xFFFFFFFF) and, for RF64 and BW64, a "ds64" table of tableEntries other
// chunk sizes (each one naming a "bext" chunk of 602 bytes).
struct LargeWavForm {
  const char* form = "RF64";
  uint32_t tableEntries = 0;
};
void WriteSparseLargeWav(const std::filesystem::path& path, const LargeWavForm& form, uint16_t channels,
                         uint32_t rate, uint16_t bits, uint64_t dataBytes,
                         const std::vector<uint8_t>& pcmAfterHeader = {});

// Interleaved 16-bit samples as their little-endian bytes.
std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t>& samples);

// A canonical 16-bit PCM WAV file (44-byte header) of interleaved samples.
void WritePcm16Wav(const std::filesystem::path& path, uint16_t channels, uint32_t rate,
                   const std::vector<int16_t>& samples);

// A 16-bit stereo 44.1 kHz WAV (44-byte header) with both channels alike: a
// 440 Hz tone of the given amplitude (1.0 is full scale), a 3 kHz overtone
// when overtone3k is not 0, and with clicks a sample at 0.95 of full scale
// every half second. noise adds pseudo-random noise of that peak amplitude,
// each channel its own (the channels then differ, as music's do, and
// lossless coders write frames of a realistic size).
struct StereoTone {
  double seconds = 1.0;
  double amplitude = 0.3;
  double overtone3k = 0.0;
  bool clicks = false;
  double noise = 0.0;
};
void WriteStereoTone(const std::filesystem::path& path, const StereoTone& tone);

}  // namespace velmarod::test
