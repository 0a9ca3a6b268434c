/*
 * Checks the WAV image helpers: the 46-byte header written by InitWavHeader, silent buffers from
 * MakeWave and CopyWave per sample type, CopyWavExcerpt cutting a millisecond range out of a file
 * into a new one, and LoadFileFormat reading the fmt chunk. Each test builds its input files in a
 * fresh temporary directory with WavFileBytes. It then reads the results back byte by byte with
 * little-endian helpers. The fixture resets the global audio error code and the final report
 * before each test, because several tests expect them to be untouched or to hold a specific value
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DspTestImages.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "dsp/WavImage.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Low byte first; bytes 4 writes all four bytes of a 32-bit value.
void PutLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters, with no terminator.
void PutId(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// A WAV file with a fmt chunk of fmtSize (16 or 18) bytes and dataBytes bytes
// of a pattern that tells every offset apart.
std::vector<uint8_t> WavBytes(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t dataBytes,
                              uint32_t fmtSize) {
  std::vector<uint8_t> data;
  data.reserve(dataBytes);
  // The i / 251 term breaks the 256-byte period of i * 7, so data misplaced by a multiple of 256
  // bytes still compares unequal. For example i = 1 gives 7, and i = 251 gives 1758 & 0xFF = 222.
  for (uint32_t i = 0; i < dataBytes; ++i) data.push_back(static_cast<uint8_t>((i * 7 + i / 251) & 0xFF));
  return WavFileBytes(tag, channels, rate, bits, data, fmtSize);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is cast to uint32_t first, so the shift by 24 is done unsigned.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

class WavImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAudioErrorCode(kAudioErrorNone);
    ClearFinalReport();
    dir_ = MakeTempDir("wav");
  }
  // Resets the global code so a failed test does not carry it into the next.
  void TearDown() override { SetAudioErrorCode(kAudioErrorNone); }
  fs::path dir_;
};

TEST_F(WavImageTest, HeaderLayout) {
  WaveFormatEx f = MonoFormat(SampleType::Int24, 96000);
  f.nChannels = 2;
  f.nBlockAlign = 6;
  f.cbSize = 77;
  WavImageHeader h;
  // The RIFF size is 600 + 38 = 638. The byte rate stays 288,000 (96,000 × 3) although the channel
  // count and block align were changed, so the header does not recompute it. The fmt size is
  // always 18 with cbSize written as 0, even though cbSize is 77.
  InitWavHeader(h, f, 600);
  // 46 bytes: 12 for RIFF/WAVE, 8 + 18 for fmt, 8 for the data chunk header.
  std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 46);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), 638u);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(b, 16), 18u);
  EXPECT_EQ(Le16(b, 20), 1u);
  EXPECT_EQ(Le16(b, 22), 2u);
  EXPECT_EQ(Le32(b, 24), 96000u);
  EXPECT_EQ(Le32(b, 28), 288000u);
  EXPECT_EQ(Le16(b, 32), 6u);
  EXPECT_EQ(Le16(b, 34), 24u);
  EXPECT_EQ(Le16(b, 36), 0u);
  EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "data");
  EXPECT_EQ(Le32(b, 42), 600u);
}

TEST_F(WavImageTest, CopyWaveWithoutDataStartsSilentForEveryType) {
  for (SampleType t : {SampleType::Byte, SampleType::Short, SampleType::Int, SampleType::Float, SampleType::Double,
                       SampleType::Int24}) {
    const WavePtr img(MakeWave(MonoFormat(t), 1000));
    ASSERT_NE(img, nullptr);
    // Fills with 0x5A so the silence check cannot pass on fresh memory.
    std::memset(WavData(img.get()), 0x5A, 1000);
    // Flag 0 copies only the header and fills the data with silence: 128 for 8-bit, 0 otherwise.
    // Flag 1 copies the data too. The block is 46 + 1000 = 1046 bytes.
    const WavePtr copy(CopyWave(img.get(), 0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(WavBlockBytes(copy.get()), 1046u);
    EXPECT_EQ(std::memcmp(copy.get(), img.get(), 46), 0);
    const uint8_t silence = t == SampleType::Byte ? 128 : 0;
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(WavData(copy.get())[i], silence) << static_cast<int>(t) << " " << i;
    const WavePtr full(CopyWave(img.get(), 1));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::memcmp(full.get(), img.get(), 1046), 0);
  }
}

TEST_F(WavImageTest, MakeWaveIsSilentAndCountsSamplesByType) {
  const WavePtr img(MakeWave(MonoFormat(SampleType::Int24), 30));
  ASSERT_NE(img, nullptr);
  // 30 bytes of 24-bit samples make 10 samples; for Byte, 7 bytes make 7.
  EXPECT_EQ(WavSampleCount(img.get()), 10u);
  EXPECT_EQ(WavSampleType(img.get()), SampleType::Int24);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(WavData(img.get())[i], 0);
  const WavePtr b(MakeWave(MonoFormat(SampleType::Byte), 7));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(WavSampleCount(b.get()), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(WavData(b.get())[i], 128);
}

TEST_F(WavImageTest, ExcerptSizesAndOffsets) {
  // 44,100 Hz 16-bit stereo, 6 s, 46-byte header: 2,000..5,000 ms.
  const uint32_t dataBytes = 44100 * 4 * 6;
  const auto src = WavBytes(1, 2, 44100, 16, dataBytes, 18);
  const fs::path in = dir_ / "in.wav", out = dir_ / "out.wav";
  WriteBytes(in, src);
  FILE* sf = nullptr;
  FILE* df = nullptr;
  // Returns 1 on success and leaves both streams open for the caller to close.
  ASSERT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, 2000, 5000, false), 1);
  ASSERT_NE(sf, nullptr);
  ASSERT_NE(df, nullptr);
  EXPECT_EQ(ftello(sf), 46 + 352800 + 529200);  // source stands after the excerpt
  std::fclose(sf);
  std::fclose(df);
  const auto b = ReadBytes(out);
  ASSERT_EQ(b.size(), 46u + 529200u);
  EXPECT_EQ(Le32(b, 4), 529238u);
  EXPECT_EQ(Le32(b, 16), 18u);
  EXPECT_EQ(Le16(b, 20), 1u);
  EXPECT_EQ(Le16(b, 22), 2u);
  EXPECT_EQ(Le32(b, 24), 44100u);
  EXPECT_EQ(Le32(b, 28), 176400u);
  EXPECT_EQ(Le16(b, 32), 4u);
  EXPECT_EQ(Le16(b, 34), 16u);
  EXPECT_EQ(Le16(b, 36), 0u);
  EXPECT_EQ(Le32(b, 42), 529200u);
  EXPECT_TRUE(std::equal(b.begin() + 46, b.end(), src.begin() + 46 + 352800));
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

TEST_F(WavImageTest, ExcerptFromCanonicalHeaderTrimsLengthToWholeFrames) {
  // 44-byte header (16-byte fmt), 11,025 Hz 16-bit stereo: 44,100 bytes/s.
  // 10..20 ms: start 441 (used as computed), length 441 -> 440.
  const auto src = WavBytes(1, 2, 11025, 16, 44100, 16);
  const fs::path in = dir_ / "c.wav", out = dir_ / "c_out.wav";
  WriteBytes(in, src);
  FILE* sf = nullptr;
  FILE* df = nullptr;
  ASSERT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, 10, 20, false), 1);
  // The destination stays open for the caller: it can go on reading it.
  std::fflush(df);
  std::rewind(df);
  uint8_t riff[4];
  // Reading back succeeds, so the destination is open for reading as well as writing.
  ASSERT_EQ(std::fread(riff, 4, 1, df), 1u);
  EXPECT_EQ(std::memcmp(riff, "RIFF", 4), 0);
  std::fclose(sf);
  std::fclose(df);
  const auto b = ReadBytes(out);
  ASSERT_EQ(b.size(), 46u + 440u);
  EXPECT_EQ(Le32(b, 42), 440u);
  EXPECT_EQ(Le32(b, 4), 478u);
  EXPECT_TRUE(std::equal(b.begin() + 46, b.end(), src.begin() + 44 + 441));
}

TEST_F(WavImageTest, EmptyOrReversedExcerptFails) {
  const auto src = WavBytes(1, 1, 8000, 16, 16000, 18);
  const fs::path in = dir_ / "e.wav", out = dir_ / "e_out.wav";
  WriteBytes(in, src);
  // Zero-length and reversed ranges return 0 and set both pointers to null. sf starts non-null so
  // the test sees it overwritten.
  for (auto [start, end] : {std::pair<int64_t, int64_t>{1000, 1000}, {1000, 500}, {0, 0}}) {
    FILE* sf = reinterpret_cast<FILE*>(1);
    FILE* df = nullptr;
    EXPECT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, start, end, false), 0);
    EXPECT_EQ(sf, nullptr);
    EXPECT_EQ(df, nullptr);
  }
  // An excerpt that reaches past the end of the data fails on the short read.
  FILE* sf = nullptr;
  FILE* df = nullptr;
  // 16,000 bytes at 16,000 bytes/s is 1,000 ms, so 500..1,500 overruns. These failures leave the
  // global error code unset.
  EXPECT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, 500, 1500, false), 0);
  EXPECT_EQ(sf, nullptr);
  EXPECT_EQ(df, nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

TEST_F(WavImageTest, ExcerptOutsideTheDataIsRefused) {
  // 8,000 Hz 16-bit mono, 2 s of data followed by a LIST chunk, so a read
  // past the data would not come up short: the range itself must be refused.
  auto src = WavBytes(1, 1, 8000, 16, 32000, 18);
  PutId(src, "LIST");
  PutLe(src, 4000, 4);
  src.resize(src.size() + 4000, 0x55);
  const fs::path in = dir_ / "x.wav", out = dir_ / "x_out.wav";
  WriteBytes(in, src);
  struct Case {
    int64_t start, end;
  };
  // A negative start would read the header; an end past 2,000 ms the LIST chunk.
  for (const Case c : {Case{-1000, 1000}, Case{-1, 500}, Case{1500, 2100}, Case{0, 2001},
                       Case{-2147483648000LL, -2147483638000LL}}) {
    FILE* sf = nullptr;
    FILE* df = nullptr;
    EXPECT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, c.start, c.end, false), 0) << c.start << ".." << c.end;
    EXPECT_EQ(sf, nullptr);
    EXPECT_EQ(df, nullptr);
  }
  // The whole data is still a valid excerpt.
  FILE* sf = nullptr;
  FILE* df = nullptr;
  // 0..2,000 ms ends exactly at the data end and is accepted, while 0..2,001 was refused.
  ASSERT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, 0, 2000, false), 1);
  std::fclose(sf);
  std::fclose(df);
  const auto b = ReadBytes(out);
  ASSERT_EQ(b.size(), 46u + 32000u);
  EXPECT_TRUE(std::equal(b.begin() + 46, b.end(), src.begin() + 46));
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

TEST_F(WavImageTest, ExcerptLargerThanOnePieceIsCopiedWhole) {
  // 44,100 Hz 16-bit stereo, 8 s: 0.5..7.5 s is 1,234,800 bytes, more than
  // one copy piece, and its pieces end at odd places of the pattern.
  const uint32_t dataBytes = 44100 * 4 * 8;
  const auto src = WavBytes(1, 2, 44100, 16, dataBytes, 18);
  const fs::path in = dir_ / "big.wav", out = dir_ / "big_out.wav";
  WriteBytes(in, src);
  FILE* sf = nullptr;
  FILE* df = nullptr;
  ASSERT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, 500, 7500, false), 1);
  ASSERT_GT(1234800, kExcerptPieceBytes);
  EXPECT_EQ(ftello(sf), 46 + 88200 + 1234800);
  // The destination is left positioned after the header and all copied data.
  EXPECT_EQ(ftello(df), 46 + 1234800);
  std::fclose(sf);
  std::fclose(df);
  const auto b = ReadBytes(out);
  ASSERT_EQ(b.size(), 46u + 1234800u);
  EXPECT_EQ(Le32(b, 42), 1234800u);
  EXPECT_TRUE(std::equal(b.begin() + 46, b.end(), src.begin() + 46 + 88200));
}

TEST_F(WavImageTest, ExcerptWaitsForASourceThatAppearsLater) {
  const auto src = WavBytes(1, 1, 8000, 16, 32000, 18);
  const fs::path staged = dir_ / "staged.tmp", in = dir_ / "late.wav", out = dir_ / "late_out.wav";
  WriteBytes(staged, src);
  // The rename makes the complete file appear at once, 1.5 s after the call starts, so the call
  // must keep retrying the open until then.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fs::rename(staged, in);
  });
  FILE* sf = nullptr;
  FILE* df = nullptr;
  const int r = CopyWavExcerpt(in.string(), out.string(), &sf, &df, 0, 1000, false);
  later.join();
  ASSERT_EQ(r, 1);
  std::fclose(sf);
  std::fclose(df);
  EXPECT_EQ(ReadBytes(out).size(), 46u + 16000u);
}

TEST_F(WavImageTest, ExcerptGivesUpSilentlyAfterTenSeconds) {
  const fs::path in = dir_ / "never.wav", out = dir_ / "never_out.wav";
  FILE* sf = nullptr;
  // Starts holding an open stream; the call must still set it to null on failure.
  FILE* df = std::fopen((dir_ / "held.bin").c_str(), "wb");  // the caller's variable held a stream
  ASSERT_NE(df, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, 0, 1000, false), 0);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The give-up happens only after at least 10 s, with no output file, no error code and no report
  // entry.
  EXPECT_GE(waited, std::chrono::milliseconds(10000));
  EXPECT_EQ(sf, nullptr);
  EXPECT_EQ(df, nullptr);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  EXPECT_TRUE(IsFinalReportEmpty());
}

TEST_F(WavImageTest, ExcerptOfANonWaveFileReportsError2) {
  // The %s in the name checks that the path appears verbatim in the report message.
  const fs::path in = dir_ / "not a wave %s.mp3", out = dir_ / "nw_out.wav";
  WriteBytes(in, std::vector<uint8_t>(500, 0xFF));
  FILE* sf = nullptr;
  FILE* df = nullptr;
  EXPECT_EQ(CopyWavExcerpt(in.string(), out.string(), &sf, &df, 0, 10, false), 0);
  EXPECT_EQ(sf, nullptr);
  EXPECT_EQ(df, nullptr);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorOpenFile);
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("Could not open file " + in.string() + ". Reason informed by the system: "), std::string::npos)
      << report;
  EXPECT_NE(report.find("line 1207"), std::string::npos) << report;
}

TEST_F(WavImageTest, LoadFileFormatReadsSixteenByteFmtWithZeroCbSize) {
  const fs::path in = dir_ / "f16.wav";
  // Format tag 3 with a 16-byte fmt chunk: cbSize must come back 0 even though wf was prefilled
  // with 0xEE. Block align is 2 × 4 = 8, and the byte rate is 48,000 × 8 = 384,000.
  WriteBytes(in, WavBytes(3, 2, 48000, 32, 64, 16));
  WaveFormatEx wf;
  std::memset(&wf, 0xEE, sizeof wf);
  EXPECT_EQ(LoadFileFormat(&wf, in.string(), false), 0);
  EXPECT_EQ(wf.wFormatTag, 3);
  EXPECT_EQ(wf.nChannels, 2);
  EXPECT_EQ(wf.nSamplesPerSec, 48000u);
  EXPECT_EQ(wf.nAvgBytesPerSec, 384000u);
  EXPECT_EQ(wf.nBlockAlign, 8);
  EXPECT_EQ(wf.wBitsPerSample, 32);
  EXPECT_EQ(wf.cbSize, 0);
}

TEST_F(WavImageTest, LoadFileFormatFailures) {
  WaveFormatEx wf{};
  const fs::path bad = dir_ / "bad.wav";
  WriteBytes(bad, std::vector<uint8_t>(100, 0x11));
  // A non-WAV file returns kAudioErrorOpenFile without setting the global code.
  EXPECT_EQ(LoadFileFormat(&wf, bad.string(), false), kAudioErrorOpenFile);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);

  // An empty name returns kAudioErrorOpenFile and sets the global code to
  // kAudioErrorNullParameter.
  EXPECT_EQ(LoadFileFormat(&wf, "", false), kAudioErrorOpenFile);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);

  // With the code already set nothing is read.
  const fs::path good = dir_ / "good.wav";
  WriteBytes(good, WavBytes(1, 1, 8000, 16, 64, 18));
  WaveFormatEx untouched{};
  // While the global code is set, the call returns that code and leaves the format unread.
  EXPECT_EQ(LoadFileFormat(&untouched, good.string(), false), kAudioErrorNullParameter);
  EXPECT_EQ(untouched.nSamplesPerSec, 0u);

  SetAudioErrorCode(kAudioErrorNone);
  // A null format returns 0 but sets the global code to kAudioErrorNullParameter.
  EXPECT_EQ(LoadFileFormat(nullptr, good.string(), false), 0);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNullParameter);
}
