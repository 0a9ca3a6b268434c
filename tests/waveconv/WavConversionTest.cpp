#include "waveconv/WavConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "core/Progress.h"
#include "core/SessionLog.h"
#include "dsp/WaveFile.h"
#include "support/TestEnvironment.h"
#include "WavFixture.h"

using namespace velmarod;
using namespace wavfixture;
namespace fs = std::filesystem;

namespace {

// An opened source, closed at the end of the scope.
struct Source {
  wioFile file{};
  uint32_t openStatus = 1;
  explicit Source(const fs::path& path, int ignoreFact = 1) {
    openStatus = wioOpen(&file, path.string(), 0, ignoreFact, [](const std::string& s) { LogLine(s); },
                         [](const std::string& s) { AppendToFinalReport(s); });
  }
  ~Source() {
    if (openStatus == 0) wioClose(&file);
  }
};

bool LogHas(const std::string& text) { return GetSessionLog().find(text) != std::string::npos; }

struct Converted {
  int result;
  std::vector<uint8_t> bytes;
};

Converted ConvertFile(const fs::path& src, const WaveFormatEx& srcFormat, const WaveFormatEx& dstFormat,
                      const fs::path& dst) {
  Source s(src);
  EXPECT_EQ(s.openStatus, 0u);
  Converted c;
  c.result = wioWAV2WAV(srcFormat, s.file, dstFormat, dst.string());
  if (fs::exists(dst)) c.bytes = ReadBytes(dst);
  return c;
}

TEST(WioWAV2WAV, HundredThousandFramesFrom441To48kHzMake435418Bytes) {
  const fs::path dir = test::MakeTempDir("w2w");
  const WaveFormatEx in = Format(1, 2, 44100, 16);
  const WaveFormatEx out = Format(1, 2, 48000, 16);
  WriteWav(dir / "src.wav", in, SineData(in, 100000, 440.0));
  const Converted c = ConvertFile(dir / "src.wav", in, out, dir / "dst.wav");
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.bytes.size(), 435418u);
  EXPECT_EQ(std::string(c.bytes.begin(), c.bytes.begin() + 4), "RIFF");
  EXPECT_EQ(U32At(c.bytes, 4), 435418u - 8);
  EXPECT_EQ(std::string(c.bytes.begin() + 8, c.bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(U32At(c.bytes, 16), 18u);
  WaveFormatEx written;
  std::memcpy(&written, c.bytes.data() + 20, 18);
  EXPECT_EQ(written.wFormatTag, 1);
  EXPECT_EQ(written.nChannels, 2);
  EXPECT_EQ(written.nSamplesPerSec, 48000u);
  EXPECT_EQ(written.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(written.nBlockAlign, 4);
  EXPECT_EQ(written.wBitsPerSample, 16);
  EXPECT_EQ(written.cbSize, 0);
  EXPECT_EQ(std::string(c.bytes.begin() + 38, c.bytes.begin() + 42), "data");
  EXPECT_EQ(U32At(c.bytes, 42), 435418u - 46);
}

// Destination lengths: the floor of frames x destination rate / source rate,
// worked out here from the frame counts alone.
TEST(WioWAV2WAV, DestinationHoldsExactlyTheConvertedFrames) {
  struct Case {
    uint32_t frames, srcRate, dstRate;
  };
  const fs::path dir = test::MakeTempDir("len");
  for (const Case& k : {Case{2 * 88200, 44100, 48000},   // whole blocks: n = 2, L = D
                        Case{2 * 96000 + 1, 48000, 44100},  // a last block of one frame keeps none
                        Case{2 * 88200 + 1, 44100, 48000},  // ... and here keeps one
                        Case{3 * 16000, 8000, 8000},        // equal rates: F frames
                        Case{88200, 44100, 22050}}) {       // one block: no junction
    const WaveFormatEx in = Format(1, 1, k.srcRate, 16);
    const WaveFormatEx out = Format(1, 1, k.dstRate, 16);
    WriteWav(dir / "src.wav", in, SineData(in, k.frames, 300.0));
    const Converted c = ConvertFile(dir / "src.wav", in, out, dir / "dst.wav");
    ASSERT_EQ(c.result, 0);
    const uint64_t expectedFrames = static_cast<uint64_t>(k.frames) * k.dstRate / k.srcRate;
    EXPECT_EQ(c.bytes.size(), 46 + expectedFrames * 2) << k.frames << " " << k.srcRate << "->" << k.dstRate;
    EXPECT_EQ(U32At(c.bytes, 42), expectedFrames * 2);
  }
}

TEST(WioWAV2WAV, SameFormatCopiesTheSamples) {
  const fs::path dir = test::MakeTempDir("same");
  const WaveFormatEx f = Format(1, 2, 44100, 24);
  const std::vector<uint8_t> data = SineData(f, 100000, 1000.0);
  WriteWav(dir / "src.wav", f, data);
  const Converted c = ConvertFile(dir / "src.wav", f, f, dir / "dst.wav");
  ASSERT_EQ(c.result, 0);
  ASSERT_EQ(c.bytes.size(), 46 + data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), c.bytes.begin() + 46));
}

// Every accepted layout into every other, at the same and at another rate:
// the right length, and each channel the source's sine, at its frequency and
// phase (resampled output runs one source frame ahead).
TEST(WioWAV2WAV, EveryLayoutConvertsToEveryOtherKeepingTheSine) {
  const fs::path dir = test::MakeTempDir("all");
  const std::vector<std::pair<uint16_t, uint16_t>> kinds = {{1, 8}, {1, 16}, {1, 24}, {1, 32}, {3, 32}, {3, 64}};
  const double freq = 440.0;
  const uint32_t srcRate = 8000;
  const uint32_t frames = 42400;  // 5.3 s: two whole blocks and a partial one
  for (uint32_t dstRate : {8000u, 11025u}) {
    for (auto [st, sb] : kinds) {
      for (uint16_t sch : {1, 2}) {
        const WaveFormatEx in = Format(st, sch, srcRate, sb);
        WriteWav(dir / "src.wav", in, SineData(in, frames, freq));
        for (auto [dt, db] : kinds) {
          for (uint16_t dch : {1, 2}) {
            const WaveFormatEx out = Format(dt, dch, dstRate, db);
            const Converted c = ConvertFile(dir / "src.wav", in, out, dir / "dst.wav");
            const std::string what = std::to_string(st) + "/" + std::to_string(sb) + "/" + std::to_string(sch) +
                                     " -> " + std::to_string(dt) + "/" + std::to_string(db) + "/" +
                                     std::to_string(dch) + " @" + std::to_string(dstRate);
            ASSERT_EQ(c.result, 0) << what;
            const uint64_t outFrames = static_cast<uint64_t>(frames) * dstRate / srcRate;
            ASSERT_EQ(c.bytes.size(), 46 + outFrames * out.nBlockAlign) << what;
            const double lead = dstRate == srcRate ? 0.0 : 1.0 / srcRate;
            double worst = 0.0;
            // Away from the file's two ends, where the filter meets the edges.
            for (uint64_t j = dstRate / 20; j < outFrames - dstRate / 20; ++j) {
              const double t = static_cast<double>(j) / dstRate + lead;
              const uint8_t* frame = c.bytes.data() + 46 + j * out.nBlockAlign;
              const double l = GetSample(out, frame);
              double expectLeft = sch == 2 && dch == 1 ? (Left(t, freq) + Right(t, freq)) / 2 : Left(t, freq);
              worst = std::max(worst, std::fabs(l - expectLeft));
              if (dch == 2) {
                const double r = GetSample(out, frame + out.nBlockAlign / 2);
                worst = std::max(worst, std::fabs(r - (sch == 2 ? Right(t, freq) : Left(t, freq))));
              }
            }
            // An 8-bit side adds its steps of 1/127: the source's rounding,
            // the narrowing's truncation, and the 1/128 of a step that a
            // byte moved to the top bits of a wider sample differs from 1/127;
            // a stereo source mixed into 8-bit mono one more, as each of its
            // channels is halved rounding down.
            double eightBit = sb == 8 || db == 8 ? 2.0 / 127 : 0.0;
            if (db == 8 && sch == 2 && dch == 1) eightBit += 1.0 / 127;
            EXPECT_LT(worst, (dstRate == srcRate ? 2e-4 : 2e-3) + eightBit) << what;
          }
        }
      }
    }
  }
}

// What follows the data chunk is not audio: a loud LIST chunk after the data
// changes nothing in the converted file, also where the last block and the
// last junction windows run past the end of the data.
TEST(WioWAV2WAV, ChunksAfterTheDataAreNotConverted) {
  const fs::path dir = test::MakeTempDir("list");
  const WaveFormatEx in = Format(1, 2, 44100, 16);
  const WaveFormatEx out = Format(1, 2, 48000, 16);
  const uint32_t frames = 2 * 88200 + 30000;  // last block under half a block
  const std::vector<uint8_t> data = SineData(in, frames, 500.0);
  WriteWav(dir / "plain.wav", in, data);
  Layout withList;
  withList.after = Chunk("LIST", 400000, 0x7F);
  WriteWav(dir / "list.wav", in, data, withList);
  const Converted plain = ConvertFile(dir / "plain.wav", in, out, dir / "a.wav");
  const Converted list = ConvertFile(dir / "list.wav", in, out, dir / "b.wav");
  ASSERT_EQ(plain.result, 0);
  ASSERT_EQ(list.result, 0);
  EXPECT_EQ(plain.bytes, list.bytes);
}

TEST(WioWAV2WAV, SourceEndingBeforeItsDataIsAnErrorWithNoDestination) {
  const fs::path dir = test::MakeTempDir("short");
  const WaveFormatEx f = Format(1, 2, 44100, 16);
  const std::vector<uint8_t> data = SineData(f, 50000, 500.0);
  Layout truncated;
  truncated.declaredDataBytes = static_cast<int64_t>(data.size()) + 40000;
  WriteWav(dir / "src.wav", f, data, truncated);
  ClearSessionLog();
  const Converted c = ConvertFile(dir / "src.wav", f, Format(1, 2, 48000, 16), dir / "dst.wav");
  EXPECT_NE(c.result, 0);
  EXPECT_FALSE(fs::exists(dir / "dst.wav"));
  EXPECT_TRUE(LogHas("Src file ends before the end of its data in wioWAV2WAV"));
}

TEST(WioWAV2WAV, FrameCountBeyondTheDataIsRefused) {
  const fs::path dir = test::MakeTempDir("fact");
  const WaveFormatEx f = Format(1, 1, 44100, 16);
  Layout withFact;
  withFact.before = {'f', 'a', 'c', 't', 4, 0, 0, 0};
  PutLe(withFact.before, 90000, 4);  // the data holds 50,000 frames
  WriteWav(dir / "src.wav", f, SineData(f, 50000, 500.0), withFact);
  Source s(dir / "src.wav", /*ignoreFact=*/0);
  ASSERT_EQ(s.openStatus, 0u);
  ASSERT_EQ(s.file.frameCount, 90000);
  ClearSessionLog();
  EXPECT_EQ(wioWAV2WAV(f, s.file, f, (dir / "dst.wav").string()), 1);
  EXPECT_FALSE(fs::exists(dir / "dst.wav"));
  EXPECT_TRUE(LogHas("Src file ends before the end of its data"));
}

TEST(WioWAV2WAV, RefusedFormatsLogTheirReasonAndCreateNothing) {
  struct Case {
    WaveFormatEx src, dst;
    const char* message;
  };
  const WaveFormatEx ok = Format(1, 2, 44100, 16);
  WaveFormatEx extensible = ok;
  extensible.wFormatTag = 0xFFFE;
  WaveFormatEx badTagNoChannels = ok;
  badTagNoChannels.wFormatTag = 2;
  badTagNoChannels.nChannels = 0;
  WaveFormatEx zeroRate = ok;
  zeroRate.nSamplesPerSec = 0;
  WaveFormatEx hugeRate = ok;
  hugeRate.nSamplesPerSec = 0x80000000u;
  WaveFormatEx badAlign = ok;
  badAlign.nBlockAlign = 6;
  WaveFormatEx noAlign = Format(1, 1, 44100, 24);
  noAlign.nBlockAlign = 0;
  const std::vector<Case> cases = {
      {Format(1, 2, 44100, 12), ok, "Src must be 8, 16, 24 or 32 bits in wioWAV2WAV"},
      {Format(3, 2, 44100, 24), ok, "Float src must be 32 or 64 bits in wioWAV2WAV"},
      {ok, Format(1, 1, 44100, 20), "Dst must be 8, 16, 24 or 32 bits in wioWAV2WAV"},
      {Format(1, 2, 44100, 40), ok, "Src must be 8, 16, 24 or 32 bits in wioWAV2WAV"},
      {ok, Format(1, 2, 44100, 40), "Dst must be 8, 16, 24 or 32 bits in wioWAV2WAV"},
      {ok, Format(3, 1, 44100, 16), "Float dst must be 32 or 64 bits in wioWAV2WAV"},
      {extensible, ok, "Src must be PCM or FLOAT in wioWAV2WAV"},
      {badTagNoChannels, badTagNoChannels, "Src must be PCM or FLOAT in wioWAV2WAV"},
      {Format(1, 3, 44100, 16), ok, "Src must have 1 or 2 channels in wioWAV2WAV"},
      {ok, Format(3, 6, 44100, 32), "Dst must have 1 or 2 channels in wioWAV2WAV"},
      {ok, extensible, "Dst must be PCM or FLOAT in wioWAV2WAV"},
      {zeroRate, ok, "Src sample rate 0 Hz is not supported in wioWAV2WAV"},
      {ok, zeroRate, "Dst sample rate 0 Hz is not supported in wioWAV2WAV"},
      {ok, hugeRate, "Dst sample rate 2147483648 Hz is not supported in wioWAV2WAV"},
      {badAlign, ok, "Src block alignment 6 does not match 2 channel(s) of 16 bits in wioWAV2WAV"},
      {ok, noAlign, "Dst block alignment 0 does not match 1 channel(s) of 24 bits in wioWAV2WAV"},
  };
  const fs::path dir = test::MakeTempDir("refuse");
  WriteWav(dir / "src.wav", ok, SineData(ok, 1000, 500.0));
  Source s(dir / "src.wav");
  ASSERT_EQ(s.openStatus, 0u);
  {
    std::ofstream keep(dir / "existing.wav");
    keep << "keep me";
  }
  for (const Case& c : cases) {
    ClearSessionLog();
    EXPECT_EQ(wioWAV2WAV(c.src, s.file, c.dst, (dir / "new.wav").string()), 1) << c.message;
    EXPECT_FALSE(fs::exists(dir / "new.wav")) << c.message;
    EXPECT_TRUE(LogHas(c.message)) << c.message << "\nlog: " << GetSessionLog();
    EXPECT_EQ(wioWAV2WAV(c.src, s.file, c.dst, (dir / "existing.wav").string()), 1);
    EXPECT_EQ(ReadBytes(dir / "existing.wav"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  }
  // Only the first refusal is logged.
  ClearSessionLog();
  wioWAV2WAV(badTagNoChannels, s.file, Format(1, 2, 44100, 8), (dir / "new.wav").string());
  EXPECT_FALSE(LogHas("channels"));
  EXPECT_FALSE(LogHas("Dst"));
}

TEST(WioWAV2WAV, DestinationInAMissingFolderIsNotCreated) {
  const fs::path dir = test::MakeTempDir("nofolder");
  const WaveFormatEx f = Format(1, 2, 44100, 16);
  WriteWav(dir / "src.wav", f, SineData(f, 1000, 500.0));
  ClearSessionLog();
  const Converted c = ConvertFile(dir / "src.wav", f, f, dir / "missing" / "dst.wav");
  EXPECT_EQ(c.result, 1);
  EXPECT_TRUE(LogHas("Cannot create \"" + (dir / "missing" / "dst.wav").string() +
                     "\" in wioWAV2WAV. The system informs: No such file or directory"));
}

TEST(WioWAV2WAV, EmptySourceIsTooShortAndLeavesNoDestination) {
  const fs::path dir = test::MakeTempDir("empty");
  const WaveFormatEx f = Format(1, 2, 44100, 16);
  WriteWav(dir / "src.wav", f, {});
  ClearSessionLog();
  const Converted c = ConvertFile(dir / "src.wav", f, Format(3, 2, 48000, 32), dir / "dst.wav");
  EXPECT_EQ(c.result, 5);
  EXPECT_FALSE(fs::exists(dir / "dst.wav"));
  EXPECT_TRUE(LogHas("Starting format conversion"));
  EXPECT_TRUE(LogHas("File is too short, at leat 1 second is required"));
}

TEST(WioWAV2WAV, StatusTextNamesBothFormats) {
  const fs::path dir = test::MakeTempDir("status");
  const WaveFormatEx in = Format(1, 2, 44100, 16);
  WriteWav(dir / "src.wav", in, SineData(in, 5000, 500.0));
  SetProgressStatus("");
  const Converted c = ConvertFile(dir / "src.wav", in, Format(1, 2, 48000, 32), dir / "dst.wav");
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(GetProgressLine2(), "Converting 44100 Hz 2 ch 16 bits to 48000 Hz 2 ch 32 bits");
  EXPECT_TRUE(LogHas("Mono threaded conversion"));
}

// A data chunk that starts beyond 2 GiB (after a sparse JUNK chunk) converts
// exactly like the same data at the start of a file.
TEST(WioWAV2WAV, SourceDataBeyondTwoGigabytes) {
  const fs::path dir = test::MakeTempDir("big");
  const WaveFormatEx in = Format(1, 2, 22050, 16);
  const WaveFormatEx out = Format(1, 2, 32000, 16);
  const std::vector<uint8_t> data = SineData(in, 5 * 22050 + 777, 700.0);
  WriteWav(dir / "plain.wav", in, data);
  Layout far;
  far.sparseGapBytes = 0x90000000ull;  // about 2.4 GB, never written
  WriteWav(dir / "far.wav", in, data, far);
  Source s(dir / "far.wav");
  ASSERT_EQ(s.openStatus, 0u);
  ASSERT_GT(s.file.dataOffset, 0x80000000ll);
  const int result = wioWAV2WAV(in, s.file, out, (dir / "b.wav").string());
  const Converted plain = ConvertFile(dir / "plain.wav", in, out, dir / "a.wav");
  ASSERT_EQ(result, 0);
  ASSERT_EQ(plain.result, 0);
  EXPECT_EQ(ReadBytes(dir / "b.wav"), plain.bytes);
  fs::remove(dir / "far.wav");
}

}  // namespace

namespace {

// A stop request ends a conversion between two blocks: the destination is
// removed and the status says it was stopped, rather than the whole
// recording being converted first. 8-bit samples widened for a run of wider
// samples, and wider ones narrowed to 8 bits, are no exception.
TEST(WioWAV2WAV, AStopRequestEndsTheConversionAndRemovesTheDestination) {
  struct Case {
    const char* name;
    WaveFormatEx in, out;
  };
  const Case cases[] = {
      {"16-bit stereo at a new rate", Format(1, 2, 22050, 16), Format(1, 2, 44100, 16)},
      {"8-bit mono widened to 16-bit stereo", Format(1, 1, 22050, 8), Format(1, 2, 22050, 16)},
      {"16-bit stereo narrowed to 8-bit mono", Format(1, 2, 22050, 16), Format(1, 1, 22050, 8)},
  };
  const fs::path dir = test::MakeTempDir("stop");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWav(dir / "src.wav", c.in, SineData(c.in, 10 * 22050, 500.0));
    ClearSessionLog();
    SetUserAbort(1);
    const Converted converted = ConvertFile(dir / "src.wav", c.in, c.out, dir / "dst.wav");
    SetUserAbort(0);
    EXPECT_EQ(converted.result, static_cast<int>(kWioAborted));
    EXPECT_FALSE(fs::exists(dir / "dst.wav"));
    EXPECT_TRUE(LogHas("Format conversion stopped by the user"));
    EXPECT_FALSE(LogHas("Error")) << GetSessionLog();
  }
}

// The silence of 8-bit samples is 128, not the zero bytes that a block's
// buffer starts with: an 8-bit recording of silence whose last block is
// short stays silence to its last frame, at its own rate and at others,
// where the resampler's filter reaches past the recording's end.
TEST(WioWAV2WAV, AnEightBitRecordingOfSilenceStaysSilenceToItsEnd) {
  const fs::path dir = test::MakeTempDir("silence8");
  const WaveFormatEx in = Format(1, 1, 22050, 8);
  const uint32_t frames = 2 * 44100 + 5001;  // two whole blocks, a short third one
  WriteWav(dir / "src.wav", in, std::vector<uint8_t>(frames, 128));
  for (const WaveFormatEx& out : {Format(1, 1, 22050, 8), Format(1, 1, 44100, 8), Format(1, 2, 48000, 16),
                                  Format(1, 1, 16000, 8), Format(3, 2, 32000, 32)}) {
    SCOPED_TRACE(std::to_string(out.nSamplesPerSec) + " Hz, " + std::to_string(out.wBitsPerSample) + " bits");
    const Converted c = ConvertFile(dir / "src.wav", in, out, dir / "dst.wav");
    ASSERT_EQ(c.result, 0);
    const uint64_t outFrames = static_cast<uint64_t>(frames) * out.nSamplesPerSec / in.nSamplesPerSec;
    ASSERT_EQ(c.bytes.size(), 46 + outFrames * out.nBlockAlign);
    size_t sound = 0;
    for (size_t at = 46; at < c.bytes.size(); at += out.wBitsPerSample / 8) {
      sound += GetSample(out, c.bytes.data() + at) != 0.0 ? 1 : 0;
    }
    EXPECT_EQ(sound, 0u);
  }
}

}  // namespace
