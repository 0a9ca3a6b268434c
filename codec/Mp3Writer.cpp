#include "codec/Mp3Writer.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codec/Mp3ReadBehind.h"
#include "codec/Mp3Tags.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Format.h"
#include "core/PartialFile.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/WavImage.h"
#include "core/OwnedResources.h"

namespace velmarod {

namespace {

// Place tags of the reasons logged when the temporary file cannot be read:
// the header, then a block of samples.
constexpr int kLineHeaderRead = 388;
constexpr int kLineBlockRead = 369;

// LAME's messages go nowhere.
void QuietLame(const char*, va_list) {}

// The largest output LAME can produce for n frames: 1.25 n + 7200 bytes.
size_t WorstCaseMp3Bytes(size_t frames) { return frames + frames / 4 + 7200; }

// Everything one conversion holds; released in one place whatever happens.
struct Mp3Job {
  std::optional<PartialFileOwner> partial;  // what the destination is written under
  OwnedFile dst;
  lame_global_flags* lame = nullptr;
  // Decodes the file behind the writer, in a run that deletes its sources;
  // let go (and told the file was given up) with the job, unless kept for
  // the entry's finish.
  std::shared_ptr<Mp3ReadBehind> behind;
  ~Mp3Job() {
    if (lame != nullptr) lame_close(lame);
  }
  // What is written so far goes to the disk, where the reader behind takes
  // it from. False when the write failed.
  bool Flushed() {
    if (!behind) return true;
    if (std::fflush(dst.get()) != 0) return false;
    const off_t at = ftello(dst.get());
    if (at > 0) behind->Written(static_cast<uint64_t>(at));
    return true;
  }
};

bool WriteAll(FILE* f, const void* data, size_t bytes) {
  return bytes == 0 || std::fwrite(data, bytes, 1, f) == 1;
}

void FailWrite(const std::string& dstPath) { AppendAudioErrString(kAudioErrorWriteFile, dstPath, GetCrtErrorText()); }

void FailRoutine(const char* routine) { AppendAudioErrString(kAudioErrorWrongParameter, std::string(routine)); }

// The encoder quietly replaces a sample rate or bit rate that MPEG audio does
// not offer, or not together, by the nearest it does (320 kbps at 22,050 Hz
// becomes 160 kbps, 96,000 Hz becomes 44,100 Hz). A user who chose the
// settings must learn what the file really holds.
void ReportChangedFormat(const std::string& dstPath, int32_t askedRate, int32_t askedKbps, int writtenRate,
                         int writtenKbps) {
  if (writtenRate == askedRate && writtenKbps == askedKbps) return;
  const std::string wRate = std::to_string(writtenRate), wKbps = std::to_string(writtenKbps);
  const std::string aRate = std::to_string(askedRate), aKbps = std::to_string(askedKbps);
  const char* english =
      "%s was written at %s Hz and %s kbps: MP3 does not offer the %s Hz and %s kbps of the MP3 settings together";
  LogLine(Format(english, dstPath, wRate, wKbps, aRate, aKbps));
  AppendToFinalReport(CutToCharacters(
      FormatLocalized(english, Translate(english), dstPath, wRate, wKbps, aRate, aKbps), kFormatStringMax),
      dstPath);
}

}  // namespace

int ConvertWavToMp3(FILE* tmpFile, const std::string& tmpPath, const std::string& dstPath,
                    const std::string& srcPath, const SourceTags* tags) {
  Mp3Info info;
  OpenMp3Info(srcPath, info);
  // A source without a leading ID3v2 tag of its own (FLAC, Ogg Vorbis,
  // WavPack, M4A, WAV, an MP3 whose tags follow its frames) has what its
  // decoding read of its tags written as one; an ID3v1 block is copied
  // after the frames all the same.
  std::vector<std::string> notHeld;
  std::vector<uint8_t> builtTag;
  const bool buildTag = tags != nullptr && info.id3v2.empty();
  if (buildTag) {
    builtTag = BuildId3v2Tag(*tags, notHeld);
  }
  const std::vector<uint8_t>& leadingTag = info.id3v2.empty() ? builtTag : info.id3v2;

  WavImageHeader header;
  std::rewind(tmpFile);
  if (std::fread(&header, sizeof header, 1, tmpFile) != 1) {
    AppendAudioErrString(kAudioErrorReadFile, "(Tmp)" + tmpPath, GetErrnoReasonWithLine(kLineHeaderRead));
    return GetAudioErrorCode();
  }
  const uint16_t channels = header.format.nChannels;
  const uint16_t blockAlign = header.format.nBlockAlign;
  const uint32_t sampleRate = header.format.nSamplesPerSec;
  // The encoder is fed 16-bit PCM of one or two channels; anything else
  // would be encoded as noise or loop without end.
  if (header.format.wFormatTag != kWaveFormatPcm || header.format.wBitsPerSample != 16 ||
      (channels != 1 && channels != 2) || blockAlign != 2 * channels || sampleRate == 0) {
    FailRoutine("ConvertWavToMp3");
    return GetAudioErrorCode();
  }

  Mp3Job job;
  // The MP3 is written beside the destination and takes its name only when
  // it is complete: a cut MP3 still plays, and nothing would show it is cut.
  const std::string finalName = LowercaseExtension(dstPath);
  job.partial.emplace(finalName);
  if (!job.partial->empty()) job.dst = OwnedFile(job.partial->name(), "wb");
  if (!job.dst) {
    const std::string reason = GetCrtErrorText();
    job.partial->Discard();
    LogLine("Could not initialize file %s", dstPath);
    AppendAudioErrString(kAudioErrorCreateFile, dstPath, reason);
    return GetAudioErrorCode();
  }

  // The proof that may let the source go reads the file back from the disk
  // as it is written, on a thread of its own, unless the run keeps to one.
  if (gSettings.deleteAfterProcessing != 0 && gSettings.disableParallelProcessing == 0) {
    job.behind = std::make_shared<Mp3ReadBehind>(job.partial->name());
  }

  // From here on a failure leaves no partial destination behind.
  auto fail = [&job]() {
    job.dst.reset();
    job.partial->Discard();
    return GetAudioErrorCode();
  };

  if (!leadingTag.empty() && (!WriteAll(job.dst.get(), leadingTag.data(), leadingTag.size()) || !job.Flushed())) {
    FailWrite(dstPath);
    return fail();
  }

  job.lame = lame_init();
  if (job.lame == nullptr) {
    LogLine("Could not initialize file %s", dstPath);
    FailRoutine("lame_init");
    return fail();
  }
  const int32_t outRate = GetOutputMp3SampleRate();
  const int32_t outChannels = GetOutputMp3Channels();
  const int32_t bitRate = GetOutputMp3BitRate();
  lame_set_in_samplerate(job.lame, static_cast<int>(sampleRate));
  lame_set_num_channels(job.lame, 2);
  lame_set_out_samplerate(job.lame, outRate);
  lame_set_quality(job.lame, 5);
  lame_set_mode(job.lame, outChannels == 1 ? MONO : STEREO);
  lame_set_brate(job.lame, bitRate);
  lame_set_errorf(job.lame, QuietLame);
  lame_set_debugf(job.lame, QuietLame);
  lame_set_msgf(job.lame, QuietLame);
  if (lame_init_params(job.lame) < 0) {
    LogLine("Could not initialize file %s", dstPath);
    FailRoutine("lame_init_params");
    return fail();
  }

  // What the encoder made of the settings, reported once the file is there.
  const int writtenRate = lame_get_out_samplerate(job.lame);
  const int writtenKbps = lame_get_brate(job.lame);

  const uint32_t totalFrames = header.dataBytes / blockAlign;
  uint32_t block = sampleRate < totalFrames ? sampleRate : totalFrames;
  uint32_t remaining = totalFrames;

  SetAudioErrorCode(kAudioErrorNone);
  if (GetUserAbort() == 0) {
    while (GetAudioErrorCode() == kAudioErrorNone && remaining != 0) {
      SetProgressPercent(static_cast<int>(110.0 * static_cast<double>(totalFrames - remaining) /
                                          static_cast<double>(totalFrames)));
      PumpMessages();

      const size_t inBytes = static_cast<size_t>(block) * blockAlign;
      const MallocPtr<int16_t[]> in(static_cast<int16_t*>(std::malloc(inBytes)));
      const size_t outBytes = WorstCaseMp3Bytes(block);
      const MallocPtr<unsigned char[]> out(static_cast<unsigned char*>(std::malloc(outBytes)));
      // Mono is fed to the encoder as stereo with both channels the same.
      const MallocPtr<int16_t[]> mono(channels == 1 ? static_cast<int16_t*>(std::malloc(inBytes * 2)) : nullptr);
      int16_t* stereo = channels == 1 ? mono.get() : in.get();
      if (in == nullptr || out == nullptr || stereo == nullptr) {
        AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(inBytes * 2 + outBytes),
                             "writing the MP3 file");
      } else if (std::fread(in.get(), blockAlign, block, tmpFile) != block) {
        AppendAudioErrString(kAudioErrorReadFile, "(Tmp)" + tmpPath, GetErrnoReasonWithLine(kLineBlockRead));
      } else {
        if (channels == 1) {
          for (uint32_t i = 0; i < block; ++i) stereo[2 * i] = stereo[2 * i + 1] = in[i];
        }
        const int n = lame_encode_buffer_interleaved(job.lame, stereo, static_cast<int>(block), out.get(),
                                                     static_cast<int>(outBytes));
        if (n < 0) {
          FailRoutine("lame_encode_buffer_interleaved");
        } else if (!WriteAll(job.dst.get(), out.get(), static_cast<size_t>(n)) || !job.Flushed()) {
          FailWrite(dstPath);
        }
        remaining -= block;
        if (block > remaining) block = remaining;
      }
      if (GetUserAbort() != 0) break;
    }
  }
  if (GetAudioErrorCode() != kAudioErrorNone) return fail();

  const size_t flushBytes = std::max<size_t>(4096u * blockAlign, WorstCaseMp3Bytes(0));
  const MallocPtr<unsigned char[]> flush(static_cast<unsigned char*>(std::malloc(flushBytes)));
  if (flush == nullptr) {
    AppendAudioErrString(kAudioErrorOutOfMemory, static_cast<long long>(flushBytes), "writing the MP3 file");
    return fail();
  }
  const int n = lame_encode_flush(job.lame, flush.get(), static_cast<int>(flushBytes));
  const bool flushed = n >= 0 && WriteAll(job.dst.get(), flush.get(), static_cast<size_t>(n));
  if (n < 0) {
    FailRoutine("lame_encode_flush");
    return fail();
  }
  if (!flushed) {
    FailWrite(dstPath);
    return fail();
  }
  if (std::memcmp(info.id3v1, "TAG", 3) == 0 && !WriteAll(job.dst.get(), info.id3v1, kId3v1BlockSize)) {
    FailWrite(dstPath);
    return fail();
  }
  if (!job.dst.Close()) {
    FailWrite(dstPath);
    job.partial->Discard();
  } else if (remaining != 0) {
    // Stopped before the last block: a cut MP3 still plays, so it never
    // takes the destination's name, not even for the moment before the run
    // would delete it (a second stop in that moment would leave it there).
    job.partial->Discard();
  } else {
    // Every byte is on the disk: the reader behind reads to the end while
    // the file takes its name.
    if (job.behind) job.behind->Finished(true);
    if (!job.partial->Commit(finalName)) {
      FailWrite(dstPath);
      return GetAudioErrorCode();
    }
    if (job.behind) KeepReadBehind(finalName, std::move(job.behind));
    if (GetUserAbort() == 0) {
      ReportChangedFormat(dstPath, outRate, bitRate, writtenRate, writtenKbps);
      ReportTagsNotHeld(srcPath, dstPath, "an MP3 file", notHeld);
      if (tags != nullptr) {
        ReportTagsNotRead(srcPath, dstPath, *tags, !info.id3v2.empty());
        if (buildTag) {
          ReportPicturesNotRead(srcPath, dstPath, *tags);
          ReportOtherValuesNotCarried(srcPath, dstPath, *tags);
        } else {
          // The source's own ID3 tags went in as they are: what its other
          // tags (Vorbis comments, APEv2) say that those do not is not in them.
          ReportTagsNotCopied(srcPath, dstPath, TagsNotHeldBy(*tags, Mp3SourceTags(info)));
        }
      }
    }
  }
  return GetAudioErrorCode();
}

}  // namespace velmarod
