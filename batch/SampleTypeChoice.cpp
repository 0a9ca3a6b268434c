#include "batch/SampleTypeChoice.h"

#include <cstdio>
#include <cstring>

#include "batch/ProcessFile.h"
#include "codec/DecodeSource.h"
#include "codec/StoredSampleFormat.h"
#include "core/OwnedResources.h"
#include "core/RegularFile.h"
#include "core/Format.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "dsp/WavImage.h"
#include "dsp/WaveFormat.h"

namespace velmarod {

namespace {

// Which branch of the rule decided: the log entries name it.
enum class Branch { NonWav, MatchInput, Settings };

struct Choice {
  SampleType type = SampleType::Short;
  bool readFailed = false;  // match input was asked for, the source was unreadable
  Branch branch = Branch::NonWav;
};

// The rule with the settings as stored now; reads the source's format only
// for "WAV" output with match input on.
Choice Decide(const std::string& sourcePath, bool logParse) {
  const std::string format = GetOutputFormat();
  const int matchInput = GetOutputWavMatchInput();
  const int isFloat = GetOutputWavIsFloat();
  const int bitDepth = GetOutputWavBitDepth();
  Choice c;
  if (format != "WAV") {
    c.branch = Branch::NonWav;
    if (logParse) LogLine("_ParseDS(): non-wav output");
  } else if (matchInput != 0) {
    c.branch = Branch::MatchInput;
    if (logParse) LogLine("_ParseDS(): wav output, should match input format");
    WaveFormatEx wf{};
    if (LoadFileFormat(&wf, sourcePath, gSettings.ignoreFactChunk != 0) == 0) {
      c.type = ChooseSampleType(format, matchInput, isFloat, bitDepth, true, wf.wFormatTag, wf.wBitsPerSample);
      return c;
    }
    // A lossless or PCM source of another kind stores its samples in a
    // width of its own, which its header gives: matched as a WAV source's
    // is, since its decoders hand them over in widths and kinds of their
    // own choosing (24 bits in 32, or floats).
    if (StoredSampleFormat stored; ReadStoredSampleFormat(sourcePath, stored)) {
      if (logParse) {
        LogLine(Format("_ParseDS(): wav output, the %s source stores %u-bit %s samples", stored.kind,
                       static_cast<unsigned>(stored.storedBits),
                       stored.formatTag == kWaveFormatIeeeFloat ? "floating-point" : "integer"));
      }
      c.type = ChooseSampleType(format, matchInput, isFloat, bitDepth, true, stored.formatTag, stored.bits);
      return c;
    }
    c.readFailed = true;
    if (logParse) {
      LogLine("_ParseDS(): wav output, input file is not PCM or output is not set to match input format.");
    }
  } else {
    c.branch = Branch::Settings;
    if (logParse) {
      LogLine("_ParseDS(): wav output, input file is not PCM or output is not set to match input format.");
    }
  }
  c.type = ChooseSampleType(format, matchInput, isFloat, bitDepth, false, 0, 0);
  return c;
}

// The sample type the temporary WAV's own 46-byte header states; false when
// the header cannot be read.
bool ReadTemporarySampleType(const std::string& tmpPath, SampleType& type) {
  // Never waits on a pipe under the name: only a regular file is read.
  const OwnedFile f(OpenRegularStream(tmpPath, FollowLinks::Yes, "rb"));
  if (!f) return false;
  WavImageHeader h{};
  const bool read = std::fread(&h, sizeof h, 1, f.get()) == 1;
  if (!read || std::memcmp(h.riffId, "RIFF", 4) != 0 || std::memcmp(h.waveId, "WAVE", 4) != 0 ||
      std::memcmp(h.fmtId, "fmt ", 4) != 0) {
    return false;
  }
  type = SampleTypeOf(h.format.wFormatTag, h.format.wBitsPerSample);
  return true;
}

const char* SampleTypeName(SampleType t) {
  static const char* const kNames[6] = {"byte", "short", "int", "float", "double", "int24"};
  return kNames[static_cast<int>(t)];
}

}  // namespace

SampleType ChooseSampleType(const std::string& outputFormat, int matchInput, int isFloat, int bitDepth,
                            bool sourceFormatRead, uint16_t formatTag, uint16_t bitsPerSample) {
  if (outputFormat != "WAV") return SampleType::Short;
  if (matchInput != 0) {
    if (sourceFormatRead) return SampleTypeOf(formatTag, bitsPerSample);
    return isFloat != 0 ? SampleType::Float : SampleType::Short;
  }
  if (isFloat != 0) return bitDepth == 64 ? SampleType::Double : SampleType::Float;
  switch (bitDepth) {
    case 8: return SampleType::Byte;
    case 24: return SampleType::Int24;
    case 32: return SampleType::Int;
    default: return SampleType::Short;
  }
}

bool IsWritableWavSampleType(int isFloat, int bitDepth) {
  if (isFloat != 0) return bitDepth == 32 || bitDepth == 64;
  return bitDepth == 8 || bitDepth == 16 || bitDepth == 24 || bitDepth == 32;
}

void ReportWavSampleTypeSubstitution(std::FILE* tmp, const std::string& dstPath) {
  if (GetOutputFormat() != "WAV" || GetOutputWavMatchInput() != 0) return;
  const int isFloat = GetOutputWavIsFloat();
  const int bitDepth = GetOutputWavBitDepth();
  if (IsWritableWavSampleType(isFloat, bitDepth)) return;
  WavImageHeader h{};
  if (std::fseek(tmp, 0, SEEK_SET) != 0 || std::fread(&h, sizeof h, 1, tmp) != 1) return;
  const bool writtenFloat = h.format.wFormatTag == kWaveFormatIeeeFloat;
  const std::string written = std::to_string(h.format.wBitsPerSample) + (writtenFloat ? "-bit floating-point" : "-bit");
  const std::string asked = std::to_string(bitDepth) + (isFloat != 0 ? " bits as floating point" : " bits");
  const char* english =
      "%s was written with %s samples: the WAV settings ask for %s, and WAV files are written with 8, 16, 24 or "
      "32 bits, or with 32 or 64 bits as floating point";
  LogLine(Format(english, dstPath, written, asked));
  AppendToFinalReport(
      CutToCharacters(FormatLocalized(english, Translate(english), dstPath, written, asked), kFormatStringMax),
      dstPath);
}

SampleType ChooseParseSampleType(const std::string& sourcePath) { return Decide(sourcePath, true).type; }

int _ParseDS(const std::string& sourcePath, const std::string& tmpPath) {
  LogLine("Called: _ParseDS(\"" + sourcePath + "\",\"" + tmpPath + "\")");
  const SampleType type = ChooseParseSampleType(sourcePath);
  return DispatchSampleType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ParseDS<T>(sourcePath, tmpPath);
  });
}

int _OkOk2(const std::string& tmpPath, const std::string& sourcePath, const std::string& dstPath) {
  const std::string head = "Executing _OkOk2(tmp = " + tmpPath + ", src = " + sourcePath + ", dst = " + dstPath +
                           "), output format = " + GetOutputFormat();
  const Choice c = Decide(sourcePath, false);
  switch (c.branch) {
    case Branch::NonWav: LogLine(head + ", non-wav output format"); break;
    case Branch::MatchInput:
      LogLine(head + ", match input format");
      if (c.readFailed) LogLine(head + ", non-pcm internal format");
      break;
    case Branch::Settings: LogLine(head + ", non-pcm internal format"); break;
  }
  // The pipeline must work in the sample type the file really holds: a
  // decoder may have kept a format of its own.
  SampleType type = c.type;
  SampleType actual = type;
  if (ReadTemporarySampleType(tmpPath, actual) && actual != type) {
    LogLine("Temporary file holds %s samples; processing them as they are", SampleTypeName(actual));
    type = actual;
  }
  return DispatchSampleType(type, [&](auto tag) {
    using T = typename decltype(tag)::type;
    return ProcessFile<T>(tmpPath, sourcePath, dstPath);
  });
}

}  // namespace velmarod
