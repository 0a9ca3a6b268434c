#include "codec/MpegDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "dsp/WavImage.h"

namespace velmarod {

namespace {

// The decoder's process-wide state; libmad's callbacks reach it without a
// parameter.
FILE* inputFile = nullptr;
FILE* outputFile = nullptr;
uint16_t bitsPerSample = 0;
int isFloat = 0;
uint16_t decodedChannels = 0;  // fixed by the first decoded frame of a decode
uint16_t decodedRate = 0;
uint32_t dataBytes = 0;
uint32_t dataBytesLimit = kMaxWavDataBytes;
uint32_t samplesDecoded = 0;
uint32_t lastProgressTick = 0;
uint64_t sourceBytes = 0;  // size of the source, for the progress estimate
bool decoding = false;     // a decode is running

constexpr mad_fixed_t kMadMax = (1 << MAD_F_FRACBITS) - 1;  // 2^28 - 1
constexpr mad_fixed_t kMadMin = -(1 << MAD_F_FRACBITS);     // -2^28

// Adds the rounding offset of an output step of 2^shift and clips to the
// fixed-point full scale. The offset is half a step, so values round to the
// nearest step and a zero sample stays exactly zero in every layout.
inline int32_t RoundAndClip(mad_fixed_t s, int shift) {
  int64_t r = static_cast<int64_t>(s) + (int64_t{1} << (shift - 1));
  if (r > kMadMax) r = kMadMax;
  if (r < kMadMin) r = kMadMin;
  return static_cast<int32_t>(r);
}

std::string ErrnoTextOrUnknown() {
  return errno != 0 ? std::string(std::strerror(errno)) : std::string("unknown error");
}

std::string UnsignedText(unsigned long long n) { return std::to_string(n); }

// The straight line through (x0, y0) and (x1, y1), held flat outside them.
double InterpolateProgress(double x, double x0, double x1, double y0, double y1) {
  if (x0 < x1) {
    if (x < x0) return y0;
    if (x > x1) return y1;
  } else if (x0 > x1) {
    if (x > x0) return y0;
    if (x < x1) return y1;
  }
  if (x0 == x1) return (y0 + y1) * 0.5;
  return ((x1 - x) * y0 + (x - x0) * y1) / (x1 - x0);
}

void BuildHeader(WavImageHeader& h, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 uint32_t bytes, uint32_t riffSize) {
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.riffId, "RIFF", 4);
  h.riffSize = riffSize;
  std::memcpy(h.waveId, "WAVE", 4);
  std::memcpy(h.fmtId, "fmt ", 4);
  h.fmtSize = 18;
  h.format.wFormatTag = tag;
  h.format.nChannels = channels;
  h.format.nSamplesPerSec = rate;
  h.format.nBlockAlign = static_cast<uint16_t>(bits * channels / 8);
  h.format.nAvgBytesPerSec = static_cast<uint32_t>(h.format.nBlockAlign) * rate;
  h.format.wBitsPerSample = bits;
  h.format.cbSize = 0;
  std::memcpy(h.dataId, "data", 4);
  h.dataBytes = bytes;
}

inline void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes one sample at p in the requested layout; p advances.
inline void StoreSample(uint8_t*& p, mad_fixed_t s) {
  if (isFloat) {
    if (bitsPerSample == 32) {
      const float f = MadSampleToFloat(s);
      std::memcpy(p, &f, 4);
      p += 4;
    } else {
      const double d = MadSampleToDouble(s);
      std::memcpy(p, &d, 8);
      p += 8;
    }
    return;
  }
  switch (bitsPerSample) {
    case 8: *p++ = MadSampleToPcm8(s); break;
    case 16: PutLe(p, static_cast<uint16_t>(MadSampleToPcm16(s)), 2); p += 2; break;
    case 24: PutLe(p, static_cast<uint32_t>(MadSampleToPcm24(s)), 3); p += 3; break;
    default: PutLe(p, static_cast<uint32_t>(MadSampleToPcm32(s)), 4); p += 4; break;
  }
}

mad_flow MpegDecoderError(void*, mad_stream*, mad_frame*) { return MAD_FLOW_CONTINUE; }

}  // namespace

uint8_t MadSampleToPcm8(mad_fixed_t s) {
  return static_cast<uint8_t>((RoundAndClip(s, 21) >> 21) + 128);
}

int16_t MadSampleToPcm16(mad_fixed_t s) { return static_cast<int16_t>(RoundAndClip(s, 13) >> 13); }

int32_t MadSampleToPcm24(mad_fixed_t s) { return RoundAndClip(s, 5) >> 5; }

int32_t MadSampleToPcm32(mad_fixed_t s) {
  return static_cast<int32_t>(static_cast<uint32_t>(RoundAndClip(s, 5) >> 5) << 8);
}

float MadSampleToFloat(mad_fixed_t s) {
  return static_cast<float>(static_cast<double>(RoundAndClip(s, 5) >> 5) / 8388607.0);
}

double MadSampleToDouble(mad_fixed_t s) {
  return static_cast<double>(RoundAndClip(s, 5) >> 5) / 8388607.0;
}

mad_flow MpegDecoderInput(void* data, mad_stream* stream) {
  auto* buffer = static_cast<MpegInputBuffer*>(data);
  if (std::feof(inputFile) || buffer->length == 0) return MAD_FLOW_STOP;

  size_t tail = 0;
  if (stream->next_frame != nullptr) {
    tail = static_cast<size_t>(stream->bufend - stream->next_frame);
    std::memmove(buffer->data, stream->next_frame, tail);
  }
  const size_t length = static_cast<size_t>(buffer->length);
  size_t valid = 0;
  if (tail < length) valid = tail + std::fread(buffer->data + tail, 1, length - tail, inputFile);

  if (std::feof(inputFile) || !std::ferror(inputFile)) {
    if (valid == 0) return MAD_FLOW_STOP;
    if (std::feof(inputFile)) {
      // libmad needs MAD_BUFFER_GUARD zero bytes behind the last frame to
      // decode it; the buffer was allocated with room for them.
      std::memset(buffer->data + valid, 0, MAD_BUFFER_GUARD);
      valid += MAD_BUFFER_GUARD;
    }
    mad_stream_buffer(stream, buffer->data, valid);
    return MAD_FLOW_CONTINUE;
  }
  LogLine("Couldn't read %u bytes from source file: %s", UnsignedText(length), ErrnoTextOrUnknown());
  return MAD_FLOW_BREAK;
}

mad_flow MpegDecoderOutput(void*, const mad_header* header, mad_pcm* pcm) {
  decodedRate = static_cast<uint16_t>(pcm->samplerate);
  // The file holds one channel count: the first frame's. A later frame with
  // another count is converted to it rather than interleaved wrongly.
  if (decodedChannels == 0) decodedChannels = pcm->channels;
  samplesDecoded += pcm->length;
  const uint16_t channels = decodedChannels;

  const uint32_t byteCount = static_cast<uint32_t>(bitsPerSample) * pcm->length * channels / 8;
  if (byteCount > dataBytesLimit - dataBytes) {
    // Going on would wrap the data size in the header and leave a WAV that
    // claims far less audio than it holds.
    LogLine("The decoded audio is too long for a WAV file (more than %u bytes)", UnsignedText(dataBytesLimit));
    return MAD_FLOW_BREAK;
  }
  auto* out = static_cast<uint8_t*>(std::calloc(byteCount > 0 ? byteCount : 1, 1));
  if (out == nullptr) {
    LogLine("Couldn't allocate %u bytes for converting mpeg audio samples", UnsignedText(byteCount));
    return MAD_FLOW_BREAK;
  }

  const uint32_t now = GetTickCountMs();
  if (static_cast<uint32_t>(now - lastProgressTick) > 200) {
    double total = 0.0;
    if (header != nullptr && header->bitrate > 0)
      total = static_cast<double>(sourceBytes) * 8.0 / static_cast<double>(header->bitrate) *
              static_cast<double>(pcm->samplerate);
    SetProgressPercent(static_cast<int>(InterpolateProgress(samplesDecoded, 0.0, total, 0.0, 110.0)));
    PumpPendingMessages();
    lastProgressTick = GetTickCountMs();
  }

  if (isFloat) {
    if (bitsPerSample != 32 && bitsPerSample != 64) {
      LogLine("Unsupported bit depth for temporary float file: %u bits", UnsignedText(bitsPerSample));
      std::free(out);
      return MAD_FLOW_BREAK;
    }
  } else if (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) {
    LogLine("Unsupported bit depth for temporary PCM file: %u bits", UnsignedText(bitsPerSample));
    std::free(out);
    return MAD_FLOW_BREAK;
  }

  const mad_fixed_t* left = pcm->samples[0];
  const mad_fixed_t* right = pcm->samples[pcm->channels == 2 ? 1 : 0];
  uint8_t* p = out;
  for (unsigned i = 0; i < pcm->length; ++i) {
    if (channels == 2) {
      StoreSample(p, left[i]);
      StoreSample(p, right[i]);
    } else if (pcm->channels == 2) {
      // A stereo frame in a mono stream: its mid signal.
      StoreSample(p, static_cast<mad_fixed_t>((static_cast<int64_t>(left[i]) + right[i]) / 2));
    } else {
      StoreSample(p, left[i]);
    }
  }

  if (byteCount > 0 && std::fwrite(out, byteCount, 1, outputFile) != 1) {
    LogLine("Can't write: %s", ErrnoTextOrUnknown());
    std::free(out);
    return MAD_FLOW_BREAK;
  }
  dataBytes += byteCount;
  std::free(out);
  return MAD_FLOW_CONTINUE;
}

int DecodeMpegAudioInternal(const std::string& srcPath, const WaveFormatEx& format,
                            const std::string& dstPath, uint32_t maxDataBytes) {
  LogLine("Will attempt to convert mpeg audio to wav using internal decoder");
  if (decoding) {
    // A window handler pumped during a decode asked for another one. The
    // running decode owns the state and its file; leave both alone.
    LogLine("Built-in mp* audio decoder failed, will try DirectShow");
    return 0;
  }
  decoding = true;
  int result = 0;

  inputFile = std::fopen(srcPath.c_str(), "rb");
  if (inputFile != nullptr) {
    const int64_t length = GetFileLength(srcPath);
    sourceBytes = length > 0 ? static_cast<uint64_t>(length) : 0;
    bitsPerSample = format.wBitsPerSample;
    MpegInputBuffer buffer;
    buffer.data = static_cast<unsigned char*>(std::calloc(kMpegInputBufferSize + MAD_BUFFER_GUARD, 1));
    if (buffer.data == nullptr) {
      LogLine("Could't allocate the necessary memory (%u bytes) for built-in mpeg audio decoder.",
              UnsignedText(kMpegInputBufferSize));
      std::fclose(inputFile);
    } else {
      buffer.length = kMpegInputBufferSize;
      mad_decoder decoder;
      mad_decoder_init(&decoder, &buffer, MpegDecoderInput, nullptr, nullptr, MpegDecoderOutput,
                       MpegDecoderError, nullptr);
      outputFile = std::fopen(dstPath.c_str(), "w+b");
      if (outputFile == nullptr) {
        mad_decoder_finish(&decoder);
        std::free(buffer.data);
        std::fclose(inputFile);
      } else {
        WavImageHeader header;
        BuildHeader(header, format.wFormatTag, format.nChannels, format.nSamplesPerSec,
                    format.wBitsPerSample, 0, 0);
        isFloat = format.wFormatTag == kWaveFormatIeeeFloat ? 1 : 0;
        if (std::fwrite(&header, sizeof header, 1, outputFile) == 1) {
          SetProgressStatus(FillPlaceholders(Translate("Preparing %s..."),
                                             RemoveExtension(GetFileNamePart(dstPath))));
          PumpPendingMessages();
          dataBytes = 0;
          dataBytesLimit = std::min(maxDataBytes, kMaxWavDataBytes);
          samplesDecoded = 0;
          decodedChannels = 0;
          decodedRate = 0;
          if (mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC) == -1 || decodedChannels == 0) {
            // A source in which no frame decodes gives no format for the
            // header: it is a failed decode, not an empty WAV.
            LogLine("Mp3 decoding was NOT successfull for built in decoder");
          } else {
            BuildHeader(header, format.wFormatTag, decodedChannels, decodedRate, format.wBitsPerSample,
                        dataBytes, dataBytes + 38);
            errno = 0;
            if (std::fseek(outputFile, 0, SEEK_SET) == 0 &&
                std::fwrite(&header, sizeof header, 1, outputFile) == 1 && std::fflush(outputFile) == 0) {
              result = 1;
            } else {
              LogLine("Can't update temporary file header: %s", ErrnoTextOrUnknown());
            }
          }
        }
        if (std::fclose(outputFile) != 0 && result == 1) {
          LogLine("Can't update temporary file header: %s", ErrnoTextOrUnknown());
          result = 0;
        }
        outputFile = nullptr;
        mad_decoder_finish(&decoder);
        std::free(buffer.data);
        buffer.data = nullptr;
        buffer.length = 0;
        std::fclose(inputFile);
      }
    }
    inputFile = nullptr;
  }

  if (result == 0) {
    LogLine("Built-in mp* audio decoder failed, will try DirectShow");
    RemoveFileForce(dstPath);
  }
  decoding = false;
  return result;
}

}  // namespace velmarod
