#include "codec/LosslessSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/DecodeReport.h"
#include "codec/DecodeSource.h"
#include "codec/OggLinks.h"
#include "codec/graph/DecodeGraph.h"
#include "codec/length/ByteReader.h"
#include "codec/length/Tags.h"
#include "core/AudioError.h"
#include "core/Format.h"
#include "core/OwnFileMark.h"
#include "core/OwnedResources.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/SampleFormatCode.h"
#include "dsp/LevelsAside.h"
#include "dsp/SampleLevels.h"
#include "dsp/WavImage.h"
#include "dsp/WaveFormat.h"
#include "waveconv/NonFiniteSamples.h"

namespace velmarod {

namespace {

// Between two looks at the progress bar and the windows.
constexpr uint32_t kProgressMs = 200;

// The samples as the WAV file holds them, little-endian.
void ToWavBytes(const int32_t* in, size_t count, const DecodedLayout& l, uint8_t* out) {
  const int shift = l.shift;
  switch (l.bits) {
    case 8:
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((static_cast<uint32_t>(in[i]) << shift) + 0x80u);
      break;
    case 16:
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]) << shift;
        *out++ = static_cast<uint8_t>(v);
        *out++ = static_cast<uint8_t>(v >> 8);
      }
      break;
    case 24:
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]) << shift;
        *out++ = static_cast<uint8_t>(v);
        *out++ = static_cast<uint8_t>(v >> 8);
        *out++ = static_cast<uint8_t>(v >> 16);
      }
      break;
    default:
      for (size_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]) << shift;
        *out++ = static_cast<uint8_t>(v);
        *out++ = static_cast<uint8_t>(v >> 8);
        *out++ = static_cast<uint8_t>(v >> 16);
        *out++ = static_cast<uint8_t>(v >> 24);
      }
      break;
  }
}

// The temporary WAV, written as the samples come: measured as the decoding
// graph's WAV writer measures what its decoders hand over, float samples that
// are no number written as silence.
class TemporaryWavSink final : public DecodedSamplesSink {
 public:
  explicit TemporaryWavSink(const std::string& path) : path_(path) {}

  bool Begin(const DecodedLayout& layout) override {
    aside_.reset();
    layout_ = layout;
    channels_ = layout.channels;
    if (layout.channels > 2) {
      tooManyChannels_ = true;
      return false;
    }
    const bool widthKnown = layout.isFloat ? layout.bits == 32
                                           : layout.bits == 8 || layout.bits == 16 || layout.bits == 24 ||
                                                 layout.bits == 32;
    if (layout.channels == 0 || layout.rate == 0 || !widthKnown || layout.shift < 0 || layout.shift >= 32) {
      return false;
    }
    frameBytes_ = static_cast<uint32_t>(layout.channels) * layout.bits / 8;
    file_ = OwnedFile(path_, "wb");
    if (!file_) return WriteFailed();
    began_ = true;
    // Where the sound lies over time is measured for a run that may delete
    // its sources, as the WAV writer of the decoding graph does.
    if (gSettings.deleteAfterProcessing != 0) samples_.levels.profile.Start(layout.rate);
    // A run that may use several threads measures the source beside the
    // decoding.
    if (gSettings.deleteAfterProcessing != 0 && gSettings.disableParallelProcessing == 0) {
      aside_.emplace(samples_.levels, layout.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm, layout.bits,
                     layout.channels);
    }
    samples_.rate = layout.rate;
    WavImageHeader header{};
    if (!WriteHeader(header, true)) return WriteFailed();
    lastLook_ = GetTickCountMs();
    return true;
  }

  bool Take(const int32_t* samples, uint32_t frames) override {
    const size_t count = size_t{frames} * layout_.channels;
    const size_t bytes = size_t{frames} * frameBytes_;
    buffer_.resize(bytes);
    ToWavBytes(samples, count, layout_, buffer_.data());
    const uint16_t tag = layout_.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    if (aside_) {
      aside_->Take(buffer_.data(), bytes);
    } else {
      MeasureSamples(buffer_.data(), bytes, tag, layout_.bits, layout_.channels, samples_.levels);
    }
    if (layout_.isFloat) SilenceNonFiniteSamples(buffer_.data(), bytes, kSfcFloat, GetFrameBytes(kSfcFloat));
    // Nothing more is decoded into the file while the user is asked whether
    // to stop the run.
    WaitWhileRunHeld();
    if (std::fwrite(buffer_.data(), 1, bytes, file_.get()) != bytes) return WriteFailed();
    dataBytes_ += bytes;
    samples_.frames += frames;
    if (dataBytes_ > kMaxTemporaryWavBytes) {
      beyondLimit_ = true;
      return false;
    }
    const uint32_t now = GetTickCountMs();
    if (now - lastLook_ >= kProgressMs) {
      if (layout_.totalFrames != 0) {
        SetProgressPercent(GraphProgressPercent(static_cast<int64_t>(samples_.frames),
                                                static_cast<int64_t>(layout_.totalFrames)));
      }
      PumpPendingMessages();
      lastLook_ = GetTickCountMs();
    }
    return GetUserAbort() == 0;
  }

  // The header with the sizes of what was written; false when it could not
  // be written.
  bool Finish() {
    WavImageHeader header{};
    errno = 0;
    if (std::fflush(file_.get()) != 0) return WriteFailed();
    // The token goes after the samples before the real sizes take the
    // placeholders' place in the header: the file carries it in one place or
    // the other at every instant, should the run be killed in between.
    PutOwnFileToken(::fileno(file_.get()));
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0 || !WriteHeader(header) || !file_.Close()) return WriteFailed();
    if (aside_) aside_->Finish();
    samples_.known = true;
    samples_.sound = samples_.levels.sound;
    samples_.nonFinite = samples_.levels.nonFinite;
    return true;
  }

  bool began() const { return began_; }
  bool tooManyChannels() const { return tooManyChannels_; }
  bool writeFailed() const { return writeFailed_; }
  bool beyondLimit() const { return beyondLimit_; }
  unsigned channels() const { return channels_; }
  const CountedSamples& samples() const {
    if (aside_) aside_->Finish();
    return samples_;
  }

 private:
  // placeholder: the sizes are not known yet, and those that tell the file
  // as the program's should the run be killed meanwhile stand for them.
  bool WriteHeader(WavImageHeader& header, bool placeholder = false) {
    WaveFormatEx format{};
    format.wFormatTag = layout_.isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    format.nChannels = layout_.channels;
    format.nSamplesPerSec = layout_.rate;
    format.nAvgBytesPerSec = layout_.rate * frameBytes_;
    format.nBlockAlign = static_cast<uint16_t>(frameBytes_);
    format.wBitsPerSample = layout_.bits;
    format.cbSize = 0;
    // The data size's field cannot hold more, as the graph's writer has it.
    InitWavHeader(header, format, static_cast<uint32_t>(std::min<uint64_t>(dataBytes_, 0xFFFFFFFFull - 38)));
    if (placeholder) {
      uint32_t riffSize = 0, dataBytes = 0;
      PlaceholderWavSizes(path_, riffSize, dataBytes);
      if (riffSize != 0 || dataBytes != 0) {
        header.riffSize = riffSize;
        header.dataBytes = dataBytes;
      }
    }
    return std::fwrite(&header, sizeof header, 1, file_.get()) == 1;
  }

  bool WriteFailed() {
    const int err = errno;
    writeFailed_ = true;
    LogLine("Cannot write the temporary file " + path_ + ": " + GetSystemErrorText(err));
    if (err == ENOSPC || err == EDQUOT) {
      // Marked first, so that the mark adds no line of its own to this one.
      NoteDiskFull();
      NoteDiskFullWrite(err, path_);
      ReportDecodeLine(Translate("Disk full or disk quota exceeded"), std::string());
    }
    return false;
  }

  std::string path_;
  DecodedLayout layout_;
  uint32_t frameBytes_ = 0;
  OwnedFile file_;
  std::vector<uint8_t> buffer_;
  uint64_t dataBytes_ = 0;
  CountedSamples samples_;
  // Measures samples_.levels when set; goes before them.
  mutable std::optional<LevelsAside> aside_;
  uint32_t lastLook_ = 0;
  unsigned channels_ = 0;
  bool began_ = false;
  bool tooManyChannels_ = false;
  bool writeFailed_ = false;
  bool beyondLimit_ = false;
};

// Whether the Ogg page at offset opens a FLAC stream: its first packet
// begins with 0x7F "FLAC".
bool OpensFlacStream(length::ByteReader& bytes, uint64_t offset) {
  constexpr uint64_t kPageHeaderBytes = 27;
  const std::vector<uint8_t> head = bytes.Copy(offset, kPageHeaderBytes);
  if (head.size() != kPageHeaderBytes) return false;
  return bytes.Holds(offset + kPageHeaderBytes + head[26], "\x7F" "FLAC");
}

}  // namespace

std::string LosslessKindOf(const std::string& path) {
  length::ByteReader bytes(path);
  if (!bytes.IsOpen()) return "";
  const uint64_t start = length::AfterLeadingTags(bytes);
  if (bytes.Holds(start, "wvpk")) return "WavPack";
  if (bytes.Holds(start, "fLaC")) return "FLAC";
  // A chained file is decoded link by link, each by the decoding graph.
  if (bytes.Holds(0, "OggS") && OpensFlacStream(bytes, 0) && FindOggLinks(path).size() == 1) return "Ogg FLAC";
  return "";
}

LosslessResult DecodeLosslessSource(const std::string& path, const std::string& kind, const std::string& wavPath) {
  LosslessResult result;
  LogLine(Format("Source file %s is a %s file: decoded by its format's own library, which checks the checksums of "
                 "its samples",
                 path, kind));
  TemporaryWavSink sink(wavPath);
  result.checksums = kind == "WavPack" ? CheckWavPackSamples(path, &sink)
                                       : CheckFlacSamples(path, kind == "Ogg FLAC", &sink);
  result.channels = sink.channels();
  if (result.checksums.stopped || GetUserAbort() != 0) {
    LogLine("Decoding stopped by the user");
    result.outcome = LosslessDecode::kStopped;
  } else if (sink.tooManyChannels()) {
    result.outcome = LosslessDecode::kTooManyChannels;
  } else if (sink.writeFailed()) {
    result.outcome = LosslessDecode::kFailed;
  } else if (sink.beyondLimit()) {
    // Refused by its size by the caller; what was decoded of it checks
    // nothing.
    result.checksums = SampleChecksums{};
    result.outcome = sink.Finish() ? LosslessDecode::kDecoded : LosslessDecode::kFailed;
  } else if (!sink.began() || result.checksums.sinkEnded || sink.samples().frames == 0) {
    LogLine(Format("The %s library could not decode %s: the system's decoders are tried", kind, path));
    result.outcome = LosslessDecode::kNotDecoded;
  } else {
    result.outcome = sink.Finish() ? LosslessDecode::kDecoded : LosslessDecode::kFailed;
  }
  result.samples = sink.samples();
  return result;
}

}  // namespace velmarod
