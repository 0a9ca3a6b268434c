/*
 * Converts a WAV source into the temporary WAV that the output settings ask for, with one template
 * instance per sample type. Wav2Wav opens the source through the wave-file library. If that open
 * fails, it retries on a copy stripped of a leading ID3 tag. It then refuses a header whose fields
 * disagree, one with more than two channels, or one whose rate is outside the usable range, and
 * writes each reason to both the session log and the decode report. An accepted source goes
 * through TargetFormat and then wioWAV2WAV, and its levels can be measured within the conversion
 * or beside it. A file-wide counter gathers the non-finite samples that conversions read as
 * silence, and SmallestTemporaryWavBytesOf sizes its estimate through the same TargetFormat.
 */
#include "codec/WavSource.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "codec/DecodeReport.h"
#include "core/FileCopies.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/RemoveOnAbruptEnd.h"
#include "core/Translate.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/LevelsAside.h"
#include "dsp/SampleTypes.h"
#include "dsp/WaveFile.h"
#include "waveconv/WavConversion.h"

namespace velmarod {

namespace {

// What the conversions of the decode that runs have read as silence.
uint64_t gNonFiniteSamplesRead = 0;

// What each instance fixes: the mono format code given to IsFloatFormatCode,
// the target's bits per sample and the name in log lines.
template <typename Sample>
struct WavTargetOf;
template <>
struct WavTargetOf<uint8_t> {
  static constexpr uint32_t kCode = 1;
  static constexpr uint16_t kBits = 8;
  static constexpr const char* kName = "byte";
};
template <>
struct WavTargetOf<int16_t> {
  static constexpr uint32_t kCode = 2;
  static constexpr uint16_t kBits = 16;
  static constexpr const char* kName = "short";
};
template <>
struct WavTargetOf<int32_t> {
  static constexpr uint32_t kCode = 4;
  static constexpr uint16_t kBits = 32;
  static constexpr const char* kName = "int";
};
template <>
struct WavTargetOf<float> {
  static constexpr uint32_t kCode = 5;
  static constexpr uint16_t kBits = 32;
  static constexpr const char* kName = "float";
};
template <>
struct WavTargetOf<double> {
  static constexpr uint32_t kCode = 6;
  static constexpr uint16_t kBits = 64;
  static constexpr const char* kName = "double";
};
template <>
struct WavTargetOf<int24> {
  static constexpr uint32_t kCode = 3;
  static constexpr uint16_t kBits = 24;
  static constexpr const char* kName = "int24";
};

// The library's log lines go to the session log, and its report lines go to the decode report with
// an empty path. The return is the library's code, 0 when the open succeeds.
uint32_t OpenSource(wioFile& record, const std::string& path) {
  return wioOpen(&record, path, 0, gSettings.ignoreFactChunk,
                 [](const std::string& text) { LogLine(text); },
                 [](const std::string& text) { ReportDecodeLine(text, std::string()); });
}

// The format of the temporary WAV that the output settings ask for, in the
// sample type of the instance.
template <typename Sample>
WaveFormatEx TargetFormat(const WaveFormatEx& source) {
  using Target = WavTargetOf<Sample>;
  WaveFormatEx target;
  // Every field that the code below does not set therefore reads 0.
  std::memset(&target, 0, sizeof target);
  // Among the instances' codes, only 5 and 6 are float codes, so float and double targets get the
  // IEEE float tag and the other four get PCM.
  target.wFormatTag = IsFloatFormatCode(Target::kCode) == 1 ? kWaveFormatIeeeFloat : kWaveFormatPcm;
  target.wBitsPerSample = Target::kBits;
  // The MP3 route ignores the instance's bits and the WAV channel settings. For a 48000 Hz source
  // it gives 16-bit stereo with a block align of 4 and 192000 bytes per second.
  if (GetOutputFormat() == "MP3") {
    target.nChannels = 2;
    target.wBitsPerSample = 16;
    target.nSamplesPerSec = source.nSamplesPerSec;
    target.nBlockAlign = 4;
    target.nAvgBytesPerSec = target.nSamplesPerSec * 4;
    return target;
  }
  // Nonzero keeps the source's channels and rate; zero takes both from the output WAV settings.
  if (GetOutputWavMatchInput() != 0) {
    target.nChannels = source.nChannels;
    target.nSamplesPerSec = source.nSamplesPerSec;
  } else {
    target.nChannels = static_cast<uint16_t>(GetOutputWavChannels());
    target.nSamplesPerSec =
        static_cast<uint32_t>(GetOutputWavSampleRate());
  }
  // For example, stereo int24 gives 2 * 24 / 8 = 6 bytes per frame, and at 44100 Hz that is 264600
  // bytes per second.
  target.nBlockAlign = static_cast<uint16_t>(target.nChannels * target.wBitsPerSample / 8);
  target.nAvgBytesPerSec = target.nSamplesPerSec * target.nBlockAlign;
  return target;
}

}  // namespace

void ReportTooManyChannels(const std::string& srcPath, unsigned channels) {
  LogLine("File " + srcPath + " has " + std::to_string(channels) + " channels; only mono and stereo are processed");
  const char* english = "File %s was not read: it has %u channels, and only mono and stereo recordings can be "
                        "processed.";
  ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(srcPath), channels), srcPath);
}

// Both bounds are inclusive, so 4000 and 768000 are accepted while 3999 is not.
bool IsUsableSourceRate(uint32_t rate) { return rate >= kLowestSourceRate && rate <= kHighestSourceRate; }

uint64_t NonFiniteSamplesRead() { return gNonFiniteSamplesRead; }
void ResetNonFiniteSamplesRead() { gNonFiniteSamplesRead = 0; }
// Lets another decoding route add its own count to the same total that Wav2Wav adds to.
void AddNonFiniteSamplesRead(uint64_t count) { gNonFiniteSamplesRead += count; }

int IsFloatFormatCode(uint32_t code) { return code == 5 || code == 6 || code == 11 || code == 12 ? 1 : 0; }

template <typename Sample>
uint64_t SmallestTemporaryWavBytesOf(const WavSourceLength& source) {
  WaveFormatEx format;
  std::memset(&format, 0, sizeof format);
  format.nChannels = source.channels;
  format.nSamplesPerSec = source.sampleRate;
  // TargetFormat reads only the source's channels and rate, so those are the only fields filled in
  // here.
  const WaveFormatEx target = TargetFormat<Sample>(format);
  // A decoder's file is brought to the instance's sample type; the MP3
  // route's to 16 bits.
  const uint16_t bits = std::min<uint16_t>(target.wBitsPerSample, WavTargetOf<Sample>::kBits);
  return SmallestTemporaryWavBytes(source, target.nChannels, target.nSamplesPerSec, bits);
}

template <typename Sample>
std::string GetSampleTypeName() {
  return WavTargetOf<Sample>::kName;
}

template <typename Sample>
int Wav2Wav(std::string srcPath, std::string dstPath, SampleLevels* levels) {
  // Formatted here, so that a "%" in a path is never taken for a placeholder.
  LogLine("Starting Wav2Wav<" + GetSampleTypeName<Sample>() + ">(\"" + srcPath + "\",\"" + dstPath + "\")");

  wioFile record{};
  uint32_t code = OpenSource(record, srcPath);
  std::string copyPath;
  bool madeCopy = false;
  RemoveOnAbruptEnd copyGuard;
  if (code != 0) {
    // The copy is registered with copyGuard so it is deleted if the run ends abruptly. When no
    // copy is made, code keeps the first open's failure.
    madeCopy = StripLeadingId3Tag(srcPath, dstPath, copyPath) != 0;
    if (madeCopy) copyGuard.Register(copyPath);
    if (madeCopy) code = OpenSource(record, copyPath);
  }
  if (code == 0) {
    // Frames are sized below by channels and bits; a header that says
    // otherwise is refused with its reason rather than read too short or
    // too long and passed for a success.
    const uint16_t tag = record.format->wFormatTag;
    // Only the PCM, IEEE float and extensible tags are checked; any other tag gets an empty
    // refusal and goes on to the channel and rate tests.
    const std::string refusal = tag == kWaveFormatPcm || tag == kWaveFormatIeeeFloat || tag == kWaveFormatExtensible
                                    ? WavHeaderDisagreement(*record.format)
                                    : std::string();
    if (!refusal.empty()) {
      LogLine("The WAV header of " + srcPath + " does not agree with itself: " + refusal);
      const char* english = "File %s was not read: the fields of its WAV header disagree (%s).";
      ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(srcPath), refusal), srcPath);
      // Each refusal sets a nonzero code and closes the record, so the conversion block below is
      // skipped.
      code = kWioNotSupported;
      wioClose(&record);
    } else if (record.format->nChannels > 2) {
      ReportTooManyChannels(srcPath, record.format->nChannels);
      code = kWioNotSupported;
      wioClose(&record);
    } else if (!IsUsableSourceRate(record.format->nSamplesPerSec)) {
      const unsigned rate = record.format->nSamplesPerSec;
      LogLine("File " + srcPath + " has a sample rate of " + std::to_string(rate) + " Hz; only " +
              std::to_string(kLowestSourceRate) + " to " + std::to_string(kHighestSourceRate) + " Hz are processed");
      const char* english = "File %s was not read: its header gives a sample rate of %u Hz, and only recordings of "
                            "%u to %u Hz can be processed. Check that the file is an intact audio recording, or "
                            "convert it to a usual rate such as 44100 Hz first.";
      ReportDecodeLine(FormatLocalized(english, Translate(english), GetFileNamePart(srcPath), rate,
                                       static_cast<unsigned>(kLowestSourceRate),
                                       static_cast<unsigned>(kHighestSourceRate)),
                       srcPath);
      code = kWioNotSupported;
      wioClose(&record);
    }
  }
  if (code == 0) {
    WaveFormatEx source;
    std::memcpy(&source, record.format, sizeof source);
    // The block align and byte rate are recomputed from bits and channels whatever the header
    // states. For example, 16-bit stereo at 44100 Hz gives 4 bytes per frame and 176400 bytes per
    // second.
    source.nBlockAlign = static_cast<uint16_t>(source.wBitsPerSample * source.nChannels / 8);
    source.nAvgBytesPerSec = source.nSamplesPerSec * source.nBlockAlign;
    const WaveFormatEx target = TargetFormat<Sample>(source);
    // Where its sound lies over time is measured for a run that may delete
    // it: the restored file is weighed against it.
    if (levels != nullptr && gSettings.deleteAfterProcessing != 0) levels->profile.Start(source.nSamplesPerSec);
    record.levels = levels;
    // A run that may use several threads measures the source beside the
    // conversion.
    std::optional<LevelsAside> aside;
    if (levels != nullptr && gSettings.deleteAfterProcessing != 0 && gSettings.disableParallelProcessing == 0) {
      aside.emplace(*levels, source.wFormatTag, source.wBitsPerSample, source.nChannels);
      // aside lives only in this block, so record.levelsAside is cleared below, after Finish and
      // before aside is destroyed.
      record.levelsAside = &*aside;
    }
    code = static_cast<uint32_t>(wioWAV2WAV(source, record, target, dstPath));
    if (aside) aside->Finish();
    record.levelsAside = nullptr;
    // The conversion's count is added before wioClose.
    gNonFiniteSamplesRead += record.nonFiniteSamples;
    wioClose(&record);
  }
  // Only a copy made by this call is removed.
  if (madeCopy) std::remove(copyPath.c_str());
  return static_cast<int>(code);
}

// Explicit instantiations for the six sample types, so the template definitions can stay in this
// file.
#define VELMAROD_WAV_SOURCE_INSTANCE(T)                        \
  template int Wav2Wav<T>(std::string, std::string, SampleLevels*); \
  template uint64_t SmallestTemporaryWavBytesOf<T>(const WavSourceLength&); \
  template std::string GetSampleTypeName<T>();

VELMAROD_WAV_SOURCE_INSTANCE(uint8_t)
VELMAROD_WAV_SOURCE_INSTANCE(int16_t)
VELMAROD_WAV_SOURCE_INSTANCE(int32_t)
VELMAROD_WAV_SOURCE_INSTANCE(float)
VELMAROD_WAV_SOURCE_INSTANCE(double)
VELMAROD_WAV_SOURCE_INSTANCE(int24)

}  // namespace velmarod
