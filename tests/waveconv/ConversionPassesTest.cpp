/*
 * These tests drive the block pass (wioConvertBlock), the junction pass (wioConvertJunction) and
 * the whole driver (wioConvert) over small WAV files written into temporary directories. Each pass
 * is called once per block index, with pointers to the block count, the shared status, the source
 * block length B and the destination block length D. Its results are read from the status it
 * leaves, the progress percent, the session log text and the destination bytes, where samples
 * start after a 46-byte header. Several tests write to /dev/full to force write failures, and they
 * skip when that device is absent.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/Progress.h"
#include "core/SessionLog.h"
#include "dsp/WaveFile.h"
#include "support/TestEnvironment.h"
#include "WavFixture.h"
#include "waveconv/BlockPass.h"
#include "waveconv/ConversionDriver.h"
#include "waveconv/JunctionPass.h"

using namespace velmarod;
using namespace wavfixture;
namespace fs = std::filesystem;

namespace {

// Opens the WAV with wioOpen, expecting 0, and discards the two message callbacks; the destructor
// closes it with wioClose.
struct Source {
  wioFile file{};
  explicit Source(const fs::path& path) {
    EXPECT_EQ(wioOpen(&file, path.string(), 0, 1, [](const std::string&) {}, [](const std::string&) {}), 0u);
  }
  ~Source() { wioClose(&file); }
};

// Owns a FILE* and closes it only if fopen succeeded; the default "w+b" mode truncates the file.
struct Stream {
  std::FILE* f;
  explicit Stream(const fs::path& path, const char* mode = "w+b") : f(std::fopen(path.string().c_str(), mode)) {}
  ~Stream() {
    if (f) std::fclose(f);
  }
};

// Searches the whole accumulated session log, so a test clears the log first when it needs to see
// only its own messages.
bool LogHas(const std::string& text) { return GetSessionLog().find(text) != std::string::npos; }

// Runs the block pass over every block of a source at rate 4 Hz (8 frames a
// block) and records the progress each call leaves.
std::vector<int> BlockProgress(int blocks, uint32_t dstRate) {
  const fs::path dir = test::MakeTempDir("bp");
  const WaveFormatEx in = Format(1, 1, 4, 16);
  const WaveFormatEx out = Format(1, 1, dstRate, 16);
  // At 4 Hz a two-second block is 8 frames, so the source holds exactly `blocks` full blocks.
  WriteWav(dir / "src.wav", in, SineData(in, 8 * blocks, 1.0));
  Source s(dir / "src.wav");
  Stream dst(dir / "dst.wav");
  s.file.hmmio->Seek(s.file.dataOffset);
  // The block pass reads and writes at the streams' current positions, so the source is placed at
  // its data and the destination just past its 46-byte header.
  std::fseek(dst.f, 46, SEEK_SET);
  int n = blocks, status = 0;
  // B is 8 source frames per block, and D = 2 × dstRate is two seconds at the destination rate.
  uint32_t B = 8, D = 2 * dstRate;
  std::vector<int> seen;
  for (int i = 0; i < n; ++i) {
    wioConvertBlock<int16_t, int16_t>(i, &n, &status, &B, &D, nullptr, nullptr, &in, &out, &s.file, dst.f);
    seen.push_back(GetProgressPercent());
  }
  EXPECT_EQ(status, 0);
  return seen;
}

TEST(BlockPass, ProgressCountsTheBlocksBeforeEachCall) {
  // With equal rates, the call for block i shows about i/(n−1) of 100 (block 6 of 12 shows 55) and
  // the last call shows 100. With a 4 → 5 Hz change the block pass stays in the lower half (block
  // 3 of 4 shows 37), and a single block shows only 0.
  EXPECT_EQ(BlockProgress(12, 4), (std::vector<int>{0, 9, 18, 27, 36, 45, 55, 64, 73, 82, 91, 100}));
  EXPECT_EQ(BlockProgress(20, 4), (std::vector<int>{0, 5, 11, 16, 22, 27, 33, 38, 44, 49, 55, 60, 66, 71, 77, 82,
                                                    88, 93, 99, 100}));
  EXPECT_EQ(BlockProgress(4, 5), (std::vector<int>{0, 12, 25, 37}));
  EXPECT_EQ(BlockProgress(1, 5), (std::vector<int>{0}));
}

TEST(BlockPass, FullDiskFailsTheBlockWithTheSystemText) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const fs::path dir = test::MakeTempDir("full");
  const WaveFormatEx f = Format(1, 2, 44100, 16);
  // 100000 stereo frames fill the first 88200-frame block, so block 0 has a whole block to write
  // to /dev/full, where every write fails with "No space left on device".
  WriteWav(dir / "src.wav", f, SineData(f, 100000, 300.0));
  Source s(dir / "src.wav");
  s.file.hmmio->Seek(s.file.dataOffset);
  Stream full("/dev/full", "wb");
  ASSERT_NE(full.f, nullptr);
  int n = 2, status = 0;
  uint32_t B = 88200, D = 88200;
  ClearSessionLog();
  SetProgressPercent(77);
  wioConvertBlock<StereoFrame<int16_t>, StereoFrame<int16_t>>(0, &n, &status, &B, &D, nullptr, nullptr, &f, &f,
                                                              &s.file, full.f);
  EXPECT_EQ(status, 6);
  EXPECT_TRUE(LogHas("Error writing destination file, block # 0: No space left on device")) << GetSessionLog();
  // Progress was set to 77 beforehand, and the 0 seen here is block 0's value, written even though
  // the block failed.
  EXPECT_EQ(GetProgressPercent(), 0);  // progress still reported after the failure
}

TEST(BlockPass, BlockPastTheEndOfTheAudioWritesNothing) {
  const fs::path dir = test::MakeTempDir("end");
  const WaveFormatEx f = Format(1, 1, 4, 16);
  WriteWav(dir / "src.wav", f, SineData(f, 8, 1.0), Layout{16, {}, Chunk("LIST", 64, 0x55)});
  Source s(dir / "src.wav");
  Stream dst(dir / "dst.wav");
  // 16 bytes are the 8 mono 16-bit frames, so the read starts exactly where the audio ends; the
  // expected result is no bytes written, status 0 and an empty log.
  s.file.hmmio->Seek(s.file.dataOffset + 16);  // just past the last frame
  int n = 2, status = 0;
  uint32_t B = 8, D = 8;
  ClearSessionLog();
  wioConvertBlock<int16_t, int16_t>(1, &n, &status, &B, &D, nullptr, nullptr, &f, &f, &s.file, dst.f);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::ftell(dst.f), 0);
  EXPECT_TRUE(IsSessionLogEmpty());
}

// A file that loses its tail after it was opened: the read comes back short
// inside the data, which fails the block instead of padding it with silence.
TEST(BlockPass, ShortReadInsideTheDataIsAnError) {
  const fs::path dir = test::MakeTempDir("shrunk");
  const WaveFormatEx f = Format(1, 1, 4, 16);
  WriteWav(dir / "src.wav", f, SineData(f, 12, 1.0));
  Source s(dir / "src.wav");
  // 8 extra bytes are four more mono 16-bit frames, so block 1 (frames 8 to 15) expects 16 bytes
  // while the file holds only frames 8 to 11.
  s.file.dataBytes += 8;  // as if the header had promised four more frames
  s.file.frameCount += 4;
  Stream dst(dir / "dst.wav");
  s.file.hmmio->Seek(s.file.dataOffset + 16);
  int n = 2, status = 0;
  uint32_t B = 8, D = 8;
  ClearSessionLog();
  wioConvertBlock<int16_t, int16_t>(1, &n, &status, &B, &D, nullptr, nullptr, &f, &f, &s.file, dst.f);
  EXPECT_EQ(status, 6);
  EXPECT_TRUE(LogHas("Error reading source file, block # 1: File error")) << GetSessionLog();
  EXPECT_EQ(std::ftell(dst.f), 0);
}

// Equal block lengths make the junction's new data the source window itself,
// so the cross-fade can be checked value by value.
TEST(JunctionPass, CrossFadeGivesTheNewDataFullWeightOnTheSeam) {
  const fs::path dir = test::MakeTempDir("jx");
  // Format 3 at 64 bits is mono double at 8 Hz, so B = D = 16 frames and half a block is 8.
  const WaveFormatEx f = Format(3, 1, 8, 64);  // B = D = 16, h = 8
  // The destination starts as 46 zero header bytes followed by 32 frames of 0.25, while the source
  // is 32 frames of 0.75; the junction for block 0 covers destination frames 8 to 23.
  std::vector<uint8_t> src, old(46, 0);
  for (int i = 0; i < 32; ++i) PutSample(src, f, 0.75);
  for (int i = 0; i < 32; ++i) PutSample(old, f, 0.25);
  WriteWav(dir / "src.wav", f, src);
  {
    std::FILE* o = std::fopen((dir / "dst.wav").string().c_str(), "wb");
    std::fwrite(old.data(), 1, old.size(), o);
    std::fclose(o);
  }
  Source s(dir / "src.wav");
  Stream dst(dir / "dst.wav", "r+b");
  int n = 2, status = 0;
  uint32_t B = 16, D = 16;
  wioConvertJunction<double, double>(0, &n, &status, &B, &D, nullptr, nullptr, &f, &f, &s.file, dst.f);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(GetProgressPercent(), 50);
  std::fflush(dst.f);
  const std::vector<uint8_t> bytes = ReadBytes(dir / "dst.wav");
  ASSERT_EQ(bytes.size(), 46u + 32 * 8);
  auto at = [&](int frame) { return GetSample(f, bytes.data() + 46 + 8 * frame); };
  for (int k = 0; k < 8; ++k) EXPECT_EQ(at(k), 0.25) << k;  // before the window
  // Window frame f is destination frame 8 + f.
  const double expected[16] = {0.25,   0.3125, 0.375, 0.4375, 0.5,    0.5625, 0.625, 0.6875,
                               0.75,   0.6875, 0.625, 0.5625, 0.5,    0.4375, 0.375, 0.3125};
  // The weight of the new data is f/8 rising to the seam and (16 − f)/8 after it. For example, f =
  // 4 gives (4 × 0.25 + 4 × 0.75) / 8 = 0.5, f = 8 gives 0.75 and f = 12 gives (4 × 0.75 + 4 ×
  // 0.25) / 8 = 0.5.
  for (int w = 0; w < 16; ++w) EXPECT_DOUBLE_EQ(at(8 + w), expected[w]) << w;
  for (int k = 24; k < 32; ++k) EXPECT_EQ(at(k), 0.25) << k;  // after it
}

TEST(JunctionPass, ReturnsAtOnceAfterAFailure) {
  const fs::path dir = test::MakeTempDir("jstop");
  const WaveFormatEx f = Format(1, 1, 8, 16);
  WriteWav(dir / "src.wav", f, SineData(f, 64, 1.0));
  Source s(dir / "src.wav");
  Stream dst(dir / "dst.wav");
  // A status of 6 on entry stands for an earlier failure; the junction must leave status,
  // progress, log and file position as they were.
  int n = 4, status = 6;
  uint32_t B = 16, D = 20;
  SetProgressPercent(33);
  ClearSessionLog();
  wioConvertJunction<int16_t, int16_t>(1, &n, &status, &B, &D, nullptr, nullptr, &f, &f, &s.file, dst.f);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(GetProgressPercent(), 33);
  EXPECT_TRUE(IsSessionLogEmpty());
  EXPECT_EQ(std::ftell(dst.f), 0);
}

TEST(JunctionPass, ProgressRunsFromFiftyOnward) {
  const fs::path dir = test::MakeTempDir("jprog");
  const WaveFormatEx in = Format(1, 1, 4, 16);
  const WaveFormatEx out = Format(1, 1, 5, 16);
  WriteWav(dir / "src.wav", in, SineData(in, 8 * 12, 1.0));
  Source s(dir / "src.wav");
  Stream dst(dir / "dst.wav");
  int n = 12, status = 0;
  uint32_t B = 8, D = 10;
  std::vector<int> seen;
  for (int i = 0; i < n; ++i) {
    wioConvertJunction<int16_t, int16_t>(i, &n, &status, &B, &D, nullptr, nullptr, &in, &out, &s.file, dst.f);
    seen.push_back(GetProgressPercent());
  }
  EXPECT_EQ(status, 0);
  // Junction i shows 50 + 5 × i here, reaching 100 at i = 10, and the last call stays at 100.
  EXPECT_EQ(seen, (std::vector<int>{50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 100}));
}

// A 24-bit mono source with 4-byte frames: the driver warns, shows the
// alignment status text and takes three bytes of every four.
TEST(ConversionDriver, WiderSourceAlignmentIsConvertedWithAWarning) {
  const fs::path dir = test::MakeTempDir("align");
  WaveFormatEx in = Format(1, 1, 100, 24);
  // A 24-bit sample with a 4-byte block align; the driver takes its stride from nBlockAlign, and
  // nAvgBytesPerSec is kept consistent at 100 × 4.
  in.nBlockAlign = 4;
  in.nAvgBytesPerSec = 400;
  std::vector<uint8_t> data;
  for (int i = 0; i < 250; ++i) {
    // Each frame is the 24-bit two's-complement form of i × 1000 − 100000, followed by a 0xEE
    // padding byte that must be dropped.
    PutLe(data, static_cast<uint32_t>(i * 1000 - 100000) & 0xFFFFFF, 3);
    data.push_back(0xEE);
  }
  WriteWav(dir / "src.wav", in, data);
  Source s(dir / "src.wav");
  ASSERT_EQ(s.file.frameCount, 250);
  const WaveFormatEx out = Format(1, 1, 100, 24);
  Stream dst(dir / "dst.wav");
  ClearSessionLog();
  SetProgressStatus("");
  int status = 1;
  EXPECT_EQ((wioConvert<int24, int24>(&in, &s.file, &out, dst.f, &status)), 0);
  EXPECT_EQ(GetProgressLine2(), "Converting sample alignment");
  EXPECT_TRUE(LogHas("Warning: source block alignment (4) and sample size (3) do not match."));
  std::fflush(dst.f);
  const std::vector<uint8_t> bytes = ReadBytes(dir / "dst.wav");
  // The output is packed 3 bytes per frame with no padding: 46 + 750 bytes.
  ASSERT_EQ(bytes.size(), 46u + 250 * 3);
  for (int i = 0; i < 250; ++i) {
    // The three little-endian bytes are placed in the top of a 32-bit word and shifted right
    // arithmetically, which sign-extends them; frame 0 reads back as −100000.
    const int32_t v = static_cast<int32_t>((uint32_t{bytes[46 + 3 * i]} << 8) | (uint32_t{bytes[47 + 3 * i]} << 16) |
                                           (uint32_t{bytes[48 + 3 * i]} << 24)) >> 8;
    ASSERT_EQ(v, i * 1000 - 100000) << i;
  }
}

TEST(ConversionDriver, UnusableRatesAndAlignmentsAreRefusedBeforeAnyDivision) {
  const fs::path dir = test::MakeTempDir("zero");
  const WaveFormatEx ok = Format(1, 2, 44100, 16);
  WriteWav(dir / "src.wav", ok, SineData(ok, 1000, 300.0));
  Source s(dir / "src.wav");
  Stream dst(dir / "dst.wav");
  WaveFormatEx zero = ok;
  zero.nSamplesPerSec = 0;
  WaveFormatEx narrow = ok;
  narrow.nBlockAlign = 2;
  // Each pair puts a zero rate or a 2-byte align for 16-bit stereo (4 bytes needed) on one side,
  // and each must return 10 with a "Cannot convert: " message.
  for (auto [src, out] : {std::pair{zero, ok}, std::pair{ok, zero}, std::pair{narrow, ok}, std::pair{ok, narrow}}) {
    int status = 0;
    ClearSessionLog();
    EXPECT_EQ((wioConvert<StereoFrame<int16_t>, StereoFrame<int16_t>>(&src, &s.file, &out, dst.f, &status)), 10);
    EXPECT_TRUE(LogHas("Cannot convert: ")) << GetSessionLog();
  }
}

TEST(ConversionDriver, FailedBlockStopsBothPasses) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The driver stops after the first failed block and returns its status.
  const fs::path dir = test::MakeTempDir("stop");
  const WaveFormatEx in = Format(1, 1, 8000, 16);
  const WaveFormatEx out = Format(1, 1, 11025, 16);
  // Seven seconds at 8000 Hz is 56000 frames, or four 16000-frame blocks, and the rate change
  // means a junction pass would follow the block pass if nothing failed.
  WriteWav(dir / "src.wav", in, SineData(in, 8000 * 7, 300.0));
  Source s(dir / "src.wav");
  Stream full("/dev/full", "wb");
  ClearSessionLog();
  int status = 0;
  EXPECT_EQ((wioConvert<int16_t, int16_t>(&in, &s.file, &out, full.f, &status)), 6);
  const std::string log = GetSessionLog();
  EXPECT_NE(log.find("block # 0"), std::string::npos);
  EXPECT_EQ(log.find("block # 1"), std::string::npos);
  // Only block 0 may appear in the log, and no junction message at all.
  EXPECT_EQ(log.find("junction"), std::string::npos);
}

// Small blocks all fit the stream's buffer, so every block write succeeds and
// the full disk shows only when the driver flushes before setting the length:
// that must fail the conversion, not leave the lost samples unreported.
TEST(ConversionDriver, FullDiskAtTheFinalFlushFailsTheConversion) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const fs::path dir = test::MakeTempDir("flush");
  const WaveFormatEx f = Format(1, 1, 4, 16);
  // 24 frames at 4 Hz are three 8-frame blocks, 48 bytes in total, small enough for the stream
  // buffer to hold before any flush.
  WriteWav(dir / "src.wav", f, SineData(f, 24, 1.0));
  Source s(dir / "src.wav");
  Stream full("/dev/full", "wb");
  ASSERT_NE(full.f, nullptr);
  ClearSessionLog();
  int status = 0;
  EXPECT_EQ((wioConvert<int16_t, int16_t>(&f, &s.file, &f, full.f, &status)), 6);
  EXPECT_EQ(status, 6);
  // This failure message has no block number, so it comes from the final flush rather than from a
  // block write.
  EXPECT_TRUE(LogHas("Error writing destination file: No space left on device")) << GetSessionLog();
}

}  // namespace
