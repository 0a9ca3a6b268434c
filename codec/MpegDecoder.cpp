#include "codec/MpegDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include <memory>
#include <vector>

#include "codec/length/ByteReader.h"
#include "codec/length/Tags.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/LevelPrimitives.h"
#include "dsp/WavImage.h"
#include "core/OwnedResources.h"

namespace velmarod {

namespace {

// Everything one decode works on. libmad hands it to every callback through
// its data pointer; it lives on the stack of the decode that made it.
struct MpegDecode {
  OwnedFile input;
  OwnedFile output;
  std::string outputPath;
  MallocPtr<unsigned char[]> buffer;  // feeds libmad; MAD_BUFFER_GUARD bytes longer than bufferLength
  size_t bufferLength = 0;
  uint16_t bitsPerSample = 0;
  bool isFloat = false;
  uint16_t decodedChannels = 0;  // fixed by the first decoded frame
  uint16_t decodedRate = 0;
  uint32_t dataBytes = 0;
  uint32_t dataBytesLimit = kMaxWavDataBytes;
  uint32_t samplesDecoded = 0;
  uint32_t lastProgressTick = 0;
  uint64_t sourceBytes = 0;  // size of the source, for the progress estimate
  // A count of the audio rather than a WAV file: frames are counted, and
  // nothing is converted or written.
  bool countOnly = false;
  uint64_t framesDecoded = 0;
  SampleLevels levels;    // what the decoded samples hold, as libmad gives them
  // Where their sound lies over time is measured too (levels.profile), at
  // the rate of the first frame: for the source or the read-back of a run
  // that may delete its sources.
  bool profileSound = false;
  std::string readError;  // why the source could not be read, when it could not
  // Where the stream begins: after the tags at the start of the file. Their
  // bytes are read (they count in the file's checksum) but never given
  // to libmad, which would take a frame sync inside a picture for audio.
  uint64_t leadingTagEnd = 0;
  // Where it ends: before the tags after it (a finished file only). Their
  // bytes are read but not decoded either.
  uint64_t streamEnd = ~uint64_t{0};
  uint64_t bytesRead = 0;  // of the file, so far
  // The zero bytes put behind the last data (none before the end of the file
  // is reached): libmad's errors there are none.
  const unsigned char* guard = nullptr;
  uint64_t errors = 0;  // stretches of the stream that libmad could not decode
  // A file still being written: each stretch is read once it is written
  // (null: a finished file). No progress is shown then.
  GrowingFile* growing = nullptr;
  bool givenUp = false;  // its writer gave it up
  // Every byte read, in order, and whether the reads reached the end.
  ContentChecksum content;
  bool readToEnd = false;
};

// A decode is running on this thread. A window handler pumped during a
// decode may ask for another one on the same thread, which is refused: the
// running decode owns its files. Decodes on other threads (several files in
// flight, the read-back of a finished destination beside the decoding of a
// later source) each have a state of their own and never meet.
thread_local bool tDecoding = false;

// Marks the calling thread's decode as running for a scope.
class DecodingOnThisThread {
 public:
  DecodingOnThisThread() { tDecoding = true; }
  ~DecodingOnThisThread() { tDecoding = false; }
  DecodingOnThisThread(const DecodingOnThisThread&) = delete;
  DecodingOnThisThread& operator=(const DecodingOnThisThread&) = delete;
};

// libmad's decoder, finished when its owner goes.
class MadDecoder {
 public:
  MadDecoder(MpegDecode& decode, mad_flow (*input)(void*, mad_stream*),
             mad_flow (*output)(void*, const mad_header*, mad_pcm*), mad_flow (*error)(void*, mad_stream*, mad_frame*)) {
    mad_decoder_init(&decoder_, &decode, input, nullptr, nullptr, output, error, nullptr);
  }
  ~MadDecoder() { mad_decoder_finish(&decoder_); }
  MadDecoder(const MadDecoder&) = delete;
  MadDecoder& operator=(const MadDecoder&) = delete;
  int Run() { return mad_decoder_run(&decoder_, MAD_DECODER_MODE_SYNC); }

 private:
  mad_decoder decoder_;
};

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

// Writes one sample at p in the decode's layout; p advances.
inline void StoreSample(uint8_t*& p, mad_fixed_t s, const MpegDecode& d) {
  if (d.isFloat) {
    if (d.bitsPerSample == 32) {
      const float f = MadSampleToFloat(s);
      std::memcpy(p, &f, 4);
      p += 4;
    } else {
      const double v = MadSampleToDouble(s);
      std::memcpy(p, &v, 8);
      p += 8;
    }
    return;
  }
  switch (d.bitsPerSample) {
    case 8: *p++ = MadSampleToPcm8(s); break;
    case 16: PutLe(p, static_cast<uint16_t>(MadSampleToPcm16(s)), 2); p += 2; break;
    case 24: PutLe(p, static_cast<uint32_t>(MadSampleToPcm24(s)), 3); p += 3; break;
    default: PutLe(p, static_cast<uint32_t>(MadSampleToPcm32(s)), 4); p += 4; break;
  }
}

// Bytes at p (at most `left` of them) that begin a tag rather than audio.
bool StartsTag(const unsigned char* p, size_t left) {
  for (const char* mark : {"ID3", "TAG", "APETAGEX", "LYRICSBEGIN"}) {
    const size_t n = std::strlen(mark);
    if (left >= n && std::memcmp(p, mark, n) == 0) return true;
  }
  return false;
}

// A frame libmad could not decode is skipped and decoding goes on; it is
// counted, unless what libmad stumbled on is a tag or the zero bytes behind
// the end of the file.
mad_flow MpegDecoderError(void* data, mad_stream* stream, mad_frame*) {
  auto& d = *static_cast<MpegDecode*>(data);
  const unsigned char* at = stream->this_frame;
  if (at == nullptr || (d.guard != nullptr && at >= d.guard)) return MAD_FLOW_CONTINUE;
  if (stream->error == MAD_ERROR_LOSTSYNC && StartsTag(at, static_cast<size_t>(stream->bufend - at))) {
    return MAD_FLOW_CONTINUE;
  }
  ++d.errors;
  return MAD_FLOW_CONTINUE;
}

// The progress bar follows the decode, estimated from the source's size and
// the frame's bit rate; the windows keep answering.
void ShowDecodeProgress(MpegDecode& d, const mad_header* header, const mad_pcm* pcm) {
  if (d.growing != nullptr) return;
  const uint32_t now = GetTickCountMs();
  if (static_cast<uint32_t>(now - d.lastProgressTick) <= 200) return;
  double total = 0.0;
  if (header != nullptr && header->bitrate > 0)
    total = static_cast<double>(d.sourceBytes) * 8.0 / static_cast<double>(header->bitrate) *
            static_cast<double>(pcm->samplerate);
  SetProgressPercent(static_cast<int>(InterpolateLinear(d.samplesDecoded, 0.0, total, 0.0, 110.0)));
  PumpPendingMessages();
  d.lastProgressTick = GetTickCountMs();
}

// Reads the bytes of the tags at the start of the file without giving them
// to libmad. MAD_FLOW_CONTINUE once the stream's first byte is next; else
// how the decode ends (the file holds nothing but its tags, or could not be
// read).
mad_flow PassLeadingTags(MpegDecode& d) {
  std::FILE* input = d.input.get();
  unsigned char* buffer = d.buffer.get();
  while (d.bytesRead < d.leadingTagEnd) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(d.bufferLength, d.leadingTagEnd - d.bytesRead));
    if (d.growing != nullptr && !d.growing->WaitFor(d.bytesRead + want)) {
      d.givenUp = true;
      return MAD_FLOW_BREAK;
    }
    const size_t got = std::fread(buffer, 1, want, input);
    d.content.Add(buffer, got);
    d.bytesRead += got;
    if (got == want) continue;
    if (std::feof(input)) {
      d.readToEnd = true;
      return MAD_FLOW_STOP;
    }
    d.readError = ErrnoTextOrUnknown();
    LogLine("Couldn't read %u bytes from source file: %s", UnsignedText(want), d.readError);
    return MAD_FLOW_BREAK;
  }
  return MAD_FLOW_CONTINUE;
}

// Reads the rest of the file, the tags after its stream, without giving them
// to libmad; false (logged) when the file could not be read.
bool PassTrailingTags(MpegDecode& d) {
  std::vector<unsigned char> block(1 << 16);
  std::FILE* input = d.input.get();
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), input);
    d.content.Add(block.data(), got);
    d.bytesRead += got;
    if (got == block.size()) continue;
    if (std::feof(input)) return true;
    d.readError = ErrnoTextOrUnknown();
    LogLine("Couldn't read %u bytes from source file: %s", UnsignedText(block.size()), d.readError);
    return false;
  }
}

// libmad's input callback: the next stretch of the source behind what is left
// of the last one.
mad_flow MpegDecoderInput(void* data, mad_stream* stream) {
  auto& d = *static_cast<MpegDecode*>(data);
  std::FILE* input = d.input.get();
  if (std::feof(input) || d.bufferLength == 0) return MAD_FLOW_STOP;
  if (const mad_flow passed = PassLeadingTags(d); passed != MAD_FLOW_CONTINUE) return passed;

  unsigned char* buffer = d.buffer.get();
  size_t tail = 0;
  if (stream->next_frame != nullptr) {
    tail = static_cast<size_t>(stream->bufend - stream->next_frame);
    std::memmove(buffer, stream->next_frame, tail);
  }
  const size_t length = d.bufferLength;
  size_t valid = 0;
  size_t got = 0;
  if (tail < length) {
    // Behind a writer, the stretch is read once it is all written (or the
    // file is finished): the same stretch a read of the finished file gets.
    if (d.growing != nullptr && !d.growing->WaitFor(d.bytesRead + (length - tail))) {
      d.givenUp = true;
      return MAD_FLOW_BREAK;
    }
    got = std::fread(buffer + tail, 1, length - tail, input);
    d.content.Add(buffer + tail, got);
    const uint64_t fed = d.bytesRead >= d.streamEnd ? 0 : std::min<uint64_t>(got, d.streamEnd - d.bytesRead);
    valid = tail + static_cast<size_t>(fed);
    d.bytesRead += got;
    if (fed < got && !PassTrailingTags(d)) return MAD_FLOW_BREAK;
  }
  if (std::feof(input)) d.readToEnd = true;

  if (std::feof(input) || !std::ferror(input)) {
    if (valid == 0) return MAD_FLOW_STOP;
    if (std::feof(input)) {
      // libmad needs MAD_BUFFER_GUARD zero bytes behind the last frame to
      // decode it; the buffer was allocated with room for them.
      std::memset(buffer + valid, 0, MAD_BUFFER_GUARD);
      d.guard = buffer + valid;
      valid += MAD_BUFFER_GUARD;
    }
    mad_stream_buffer(stream, buffer, valid);
    return MAD_FLOW_CONTINUE;
  }
  d.readError = ErrnoTextOrUnknown();
  LogLine("Couldn't read %u bytes from source file: %s", UnsignedText(length), d.readError);
  return MAD_FLOW_BREAK;
}

// libmad's output callback: one decoded frame appended to the WAV data.
mad_flow MpegDecoderOutput(void* data, const mad_header* header, mad_pcm* pcm) {
  auto& d = *static_cast<MpegDecode*>(data);
  if (GetUserAbort() != 0) {
    // A stop request ends the decode at the next frame, not at the end of
    // a long recording.
    LogLine("Mpeg audio decoding stopped by the user");
    return MAD_FLOW_BREAK;
  }
  d.decodedRate = static_cast<uint16_t>(pcm->samplerate);
  // The file holds one channel count: the first frame's. A later frame with
  // another count is converted to it rather than interleaved wrongly.
  if (d.decodedChannels == 0) d.decodedChannels = pcm->channels;
  d.samplesDecoded += pcm->length;
  d.framesDecoded += pcm->length;
  // A count reads a destination back: the fold of its channels is asked of
  // a source only.
  if (d.profileSound && d.levels.samples == 0) d.levels.profile.Start(pcm->samplerate, !d.countOnly);
  for (unsigned c = 0; c < pcm->channels; ++c) {
    MeasureFixedPointSamples(pcm->samples[c], pcm->length, MAD_F_FRACBITS, c, d.levels);
  }
  const uint16_t channels = d.decodedChannels;
  if (d.countOnly) {
    ShowDecodeProgress(d, header, pcm);
    return MAD_FLOW_CONTINUE;
  }

  const uint32_t byteCount = static_cast<uint32_t>(d.bitsPerSample) * pcm->length * channels / 8;
  if (byteCount > d.dataBytesLimit - d.dataBytes) {
    // Going on would wrap the data size in the header and leave a WAV that
    // claims far less audio than it holds.
    LogLine("The decoded audio is too long for a WAV file (more than %u bytes)", UnsignedText(d.dataBytesLimit));
    return MAD_FLOW_BREAK;
  }
  MallocPtr<uint8_t[]> out(static_cast<uint8_t*>(std::calloc(byteCount > 0 ? byteCount : 1, 1)));
  if (out == nullptr) {
    LogLine("Couldn't allocate %u bytes for converting mpeg audio samples", UnsignedText(byteCount));
    return MAD_FLOW_BREAK;
  }

  ShowDecodeProgress(d, header, pcm);

  if (d.isFloat) {
    if (d.bitsPerSample != 32 && d.bitsPerSample != 64) {
      LogLine("Unsupported bit depth for temporary float file: %u bits", UnsignedText(d.bitsPerSample));
      return MAD_FLOW_BREAK;
    }
  } else if (d.bitsPerSample != 8 && d.bitsPerSample != 16 && d.bitsPerSample != 24 && d.bitsPerSample != 32) {
    LogLine("Unsupported bit depth for temporary PCM file: %u bits", UnsignedText(d.bitsPerSample));
    return MAD_FLOW_BREAK;
  }

  const mad_fixed_t* left = pcm->samples[0];
  const mad_fixed_t* right = pcm->samples[pcm->channels == 2 ? 1 : 0];
  uint8_t* p = out.get();
  for (unsigned i = 0; i < pcm->length; ++i) {
    if (channels == 2) {
      StoreSample(p, left[i], d);
      StoreSample(p, right[i], d);
    } else if (pcm->channels == 2) {
      // A stereo frame in a mono stream: its mid signal.
      StoreSample(p, static_cast<mad_fixed_t>((static_cast<int64_t>(left[i]) + right[i]) / 2), d);
    } else {
      StoreSample(p, left[i], d);
    }
  }

  if (byteCount > 0 && std::fwrite(out.get(), byteCount, 1, d.output.get()) != 1) {
    NoteDiskFullWrite(errno, d.outputPath);
    LogLine("Can't write: %s", ErrnoTextOrUnknown());
    return MAD_FLOW_BREAK;
  }
  d.dataBytes += byteCount;
  return MAD_FLOW_CONTINUE;
}

// Where the stream of the file open as input lies. It begins after the tags
// at its start, of any size and one after another (ID3v2, and an APEv2 tag
// with its header, an ID3v1 or Lyrics3 tag, as between the files of a
// stream); a header whose tag would run past the end of the file is no tag,
// and the frames behind it are decoded. A finished file's stream ends before
// the tags after it (ID3v1, APEv2, Lyrics3, an ID3v2 tag with a footer). A
// file still being written (the program's own MP3, which opens with an ID3v2
// tag at most) is looked at as far as it is written, each header once it is
// there; false when its writer gave the file up.
bool FindStream(MpegDecode& d) {
  const int fd = fileno(d.input.get());
  uint64_t at = 0;
  if (d.growing == nullptr) {
    length::ByteReader bytes(fd);
    length::TagsInStream tags(bytes);
    for (uint64_t tag; (tag = tags.BytesAt(at)) != 0 && tag <= bytes.Size() - at;) at += tag;
    d.leadingTagEnd = at;
    d.streamEnd = length::BeforeTrailingTags(bytes, at);
    return true;
  }
  constexpr uint64_t kId3v2HeaderBytes = 10;
  std::unique_ptr<length::ByteReader> bytes;
  for (;;) {
    if (!d.growing->WaitFor(at + kId3v2HeaderBytes)) {
      d.givenUp = true;
      return false;
    }
    if (bytes == nullptr || at + kId3v2HeaderBytes > bytes->Size()) bytes = std::make_unique<length::ByteReader>(fd);
    const uint64_t tag = length::Id3v2TagBytes(*bytes, at);
    if (tag == 0) break;
    at += tag;
  }
  d.leadingTagEnd = at;
  return true;
}

// Opens the source and makes the buffer that feeds libmad; false (logged)
// when either fails.
bool PrepareOpenMpegInput(MpegDecode& d);

bool PrepareMpegInput(MpegDecode& d, const std::string& srcPath) {
  errno = 0;
  d.input = OwnedFile(srcPath, "rb");
  if (!d.input) {
    d.readError = ErrnoTextOrUnknown();
    return false;
  }
  const int64_t length = GetFileLength(srcPath);
  d.sourceBytes = length > 0 ? static_cast<uint64_t>(length) : 0;
  return PrepareOpenMpegInput(d);
}

// The buffer for the input opened already, and where its stream lies.
bool PrepareOpenMpegInput(MpegDecode& d) {
  if (!FindStream(d)) return false;
  d.buffer.reset(static_cast<unsigned char*>(std::calloc(kMpegInputBufferSize + MAD_BUFFER_GUARD, 1)));
  if (d.buffer == nullptr) {
    LogLine("Could't allocate the necessary memory (%u bytes) for built-in mpeg audio decoder.",
            UnsignedText(kMpegInputBufferSize));
    return false;
  }
  d.bufferLength = kMpegInputBufferSize;
  return true;
}

// Decodes srcPath into dstPath; true when dstPath holds the whole WAV. The
// files, the buffer and libmad's decoder are released on every way out.
bool RunMpegDecode(const std::string& srcPath, const WaveFormatEx& format, const std::string& dstPath,
                   uint32_t maxDataBytes, MpegStreamReport* report) {
  MpegDecode d;
  struct Reporting {
    const MpegDecode& d;
    MpegStreamReport* report;
    ~Reporting() {
      if (report == nullptr) return;
      report->levels = d.levels;
      report->frames = d.framesDecoded;
      report->rate = d.decodedRate;
      report->errors = d.errors;
    }
  } reporting{d, report};
  if (!PrepareMpegInput(d, srcPath)) return false;
  d.profileSound = report != nullptr && gSettings.deleteAfterProcessing != 0;
  d.bitsPerSample = format.wBitsPerSample;
  MadDecoder decoder(d, MpegDecoderInput, MpegDecoderOutput, MpegDecoderError);

  d.output = OwnedFile(dstPath, "w+b");
  if (!d.output) return false;
  d.outputPath = dstPath;
  WavImageHeader header;
  BuildHeader(header, format.wFormatTag, format.nChannels, format.nSamplesPerSec, format.wBitsPerSample, 0, 0);
  d.isFloat = format.wFormatTag == kWaveFormatIeeeFloat;
  if (std::fwrite(&header, sizeof header, 1, d.output.get()) != 1) {
    NoteDiskFullWrite(errno, dstPath);
    return false;
  }

  SetProgressStatus(FillPlaceholders(Translate("Preparing %s..."), RemoveExtension(GetFileNamePart(dstPath))));
  PumpPendingMessages();
  d.dataBytesLimit = std::min(maxDataBytes, kMaxWavDataBytes);
  if (decoder.Run() == -1 || d.decodedChannels == 0) {
    // A source in which no frame decodes gives no format for the header: it
    // is a failed decode, not an empty WAV.
    LogLine("Mp3 decoding was NOT successfull for built in decoder");
    return false;
  }

  BuildHeader(header, format.wFormatTag, d.decodedChannels, d.decodedRate, format.wBitsPerSample, d.dataBytes,
              d.dataBytes + 38);
  errno = 0;
  if (std::fseek(d.output.get(), 0, SEEK_SET) != 0 || std::fwrite(&header, sizeof header, 1, d.output.get()) != 1 ||
      std::fflush(d.output.get()) != 0 || !d.output.Close()) {
    NoteDiskFullWrite(errno, dstPath);
    LogLine("Can't update temporary file header: %s", ErrnoTextOrUnknown());
    return false;
  }
  return true;
}

// What a count learnt, into count; 1 when it counted.
int FinishCount(const MpegDecode& d, bool counted, MpegAudioCount& count) {
  count.readError = d.readError;
  if (!counted) return 0;
  count.frames = d.framesDecoded;
  count.rate = d.decodedRate;
  count.sound = d.levels.sound;
  count.levels = d.levels;
  if (d.readToEnd) {
    count.content.known = true;
    count.content.size = static_cast<int64_t>(d.content.Bytes());
    count.content.checksum = d.content.Value();
  }
  return 1;
}

}  // namespace

uint8_t MadSampleToPcm8(mad_fixed_t s) {
  return static_cast<uint8_t>((RoundAndClip(s, 21) >> 21) + 128);
}

int16_t MadSampleToPcm16(mad_fixed_t s) { return static_cast<int16_t>(RoundAndClip(s, 13) >> 13); }

int32_t MadSampleToPcm24(mad_fixed_t s) { return RoundAndClip(s, 5) >> 5; }

int32_t MadSampleToPcm32(mad_fixed_t s) {
  return static_cast<int32_t>(static_cast<uint32_t>(RoundAndClip(s, 5) >> 5) << 8);
}

// Float samples hold what the decoder gives beyond full scale (a lossy
// coding's overshoots on loud passages) instead of clipping it: a float
// destination can keep the recording as it was coded.
float MadSampleToFloat(mad_fixed_t s) { return static_cast<float>(MadSampleToDouble(s)); }

double MadSampleToDouble(mad_fixed_t s) {
  const int32_t rounded = s > kMadMax || s < kMadMin ? static_cast<int32_t>((int64_t{s} + 16) >> 5)
                                                     : RoundAndClip(s, 5) >> 5;
  return static_cast<double>(rounded) / 8388607.0;
}

int CountMpegAudioInternal(const std::string& srcPath, MpegAudioCount& count) {
  count = MpegAudioCount{};
  if (tDecoding) {
    LogLine("Built-in mp* audio decoder busy, the audio of %s was not counted", srcPath);
    return 0;
  }
  MpegDecode d;
  d.countOnly = true;
  d.profileSound = true;
  bool counted = false;
  {
    const DecodingOnThisThread running;
    if (PrepareMpegInput(d, srcPath)) {
      MadDecoder decoder(d, MpegDecoderInput, MpegDecoderOutput, MpegDecoderError);
      counted = decoder.Run() != -1 && d.decodedChannels != 0 && d.readError.empty();
    }
  }
  return FinishCount(d, counted, count);
}

void GrowingFile::Written(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    written_ = std::max(written_, bytes);
  }
  changed_.notify_all();
}

void GrowingFile::Finished(bool complete) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    finished_ = true;
    complete_ = complete;
  }
  changed_.notify_all();
}

bool GrowingFile::WaitFor(uint64_t bytes) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return finished_ || written_ >= bytes; });
  return !finished_ || complete_;
}

int CountGrowingMpegAudio(std::FILE* input, GrowingFile& growing, MpegAudioCount& count) {
  count = MpegAudioCount{};
  MpegDecode d;
  d.input = OwnedFile(input);
  if (!d.input) return 0;
  d.countOnly = true;
  d.profileSound = true;
  d.growing = &growing;
  bool counted = false;
  {
    const DecodingOnThisThread running;
    if (PrepareOpenMpegInput(d)) {
      MadDecoder decoder(d, MpegDecoderInput, MpegDecoderOutput, MpegDecoderError);
      counted = decoder.Run() != -1 && d.decodedChannels != 0 && d.readError.empty() && !d.givenUp;
    }
  }
  if (d.givenUp) return 0;
  return FinishCount(d, counted, count);
}

int DecodeMpegAudioInternal(const std::string& srcPath, const WaveFormatEx& format,
                            const std::string& dstPath, uint32_t maxDataBytes, MpegStreamReport* report) {
  if (report != nullptr) *report = MpegStreamReport{};
  LogLine("Will attempt to convert mpeg audio to wav using internal decoder");
  if (tDecoding) {
    // A window handler pumped during a decode asked for another one. The
    // running decode owns its files; leave them alone.
    LogLine("Built-in mp* audio decoder failed, will try the system's decoders");
    return 0;
  }
  const DecodingOnThisThread running;
  const bool decoded = RunMpegDecode(srcPath, format, dstPath, maxDataBytes, report);
  if (!decoded) {
    LogLine("Built-in mp* audio decoder failed, will try the system's decoders");
    RemoveFileForce(dstPath);
  }
  return decoded ? 1 : 0;
}

}  // namespace velmarod
