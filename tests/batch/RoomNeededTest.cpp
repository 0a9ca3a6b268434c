// The room a full disk's report line says a file needs: its size as a
// person reads it, and an MP3's size from its temporary WAV and bit rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../codec/EncoderFixtures.h"
#include "BatchTestSupport.h"
#include "batch/RoomNeeded.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

TEST(RoomNeededTest, ASizeIsSaidInTheUnitThatFitsIt) {
  struct Case {
    uint64_t bytes;
    const char* said;
  };
  const Case cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {176446, "176 KB"},
      {999499, "999 KB"},
      // Rounded up into the next unit, never said as "1000 KB".
      {999500, "1.0 MB"},
      {1058446, "1.1 MB"},
      {1411246, "1.4 MB"},
      {999949999, "999.9 MB"},
      {999950000, "1.0 GB"},
      {2400000000ull, "2.4 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoomText(c.bytes), c.said) << c.bytes;
}

class RoomNeededFileTest : public BatchTestBase {};

// A temporary WAV as the program writes it: the header of a canonical WAV
// with the two bytes of cbSize added to its format chunk (46 bytes).
std::vector<uint8_t> TemporaryWav(double seconds, uint32_t rate = 44100) {
  std::vector<uint8_t> wav = MakeWav(1, 16, 2, rate, seconds);
  wav.insert(wav.begin() + 36, {0, 0});
  wav[16] = 18;
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i) wav[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return wav;
}

// 10 s of 16-bit stereo at 44,100 Hz at 128 kbit/s: 10 x 128,000 / 8 =
// 160,000 bytes; at 320 kbit/s 400,000. A file that is no WAV, or no bit
// rate, tells nothing.
TEST_F(RoomNeededFileTest, AnMp3IsExpectedAtItsLengthTimesItsBitRate) {
  const std::vector<uint8_t> temporary = TemporaryWav(10.0);
  ASSERT_EQ(temporary.size(), 46u + 441000u * 4);
  WriteBytes(dir / "t_TMP.WAV", temporary);
  EXPECT_EQ(Mp3BytesExpected((dir / "t_TMP.WAV").string(), 128), 160000u);
  EXPECT_EQ(Mp3BytesExpected((dir / "t_TMP.WAV").string(), 320), 400000u);
  EXPECT_EQ(Mp3BytesExpected((dir / "t_TMP.WAV").string(), 0), 0u);
  WriteBytes(dir / "noise.WAV", std::vector<uint8_t>(5000, 'z'));
  EXPECT_EQ(Mp3BytesExpected((dir / "noise.WAV").string(), 128), 0u);
  EXPECT_EQ(Mp3BytesExpected((dir / "none.WAV").string(), 128), 0u);
}

// A WAV source's temporary WAV: its frames times its channels' bytes, with
// the 46-byte header; worked out by hand: 2 s of 16-bit stereo at 44,100 Hz
// is 46 + 88,200 x 4 = 352,846 bytes, 3 s of 16-bit mono at 22,050 Hz
// 46 + 66,150 x 2 = 132,346. Whether the temporary WAV is there or not.
TEST_F(RoomNeededFileTest, ATemporaryWavNeedsItsFramesTimesItsFrameBytes) {
  WriteBytes(dir / "stereo.wav", MakeWav(1, 16, 2, 44100, 2.0));
  WriteBytes(dir / "mono.wav", MakeWav(1, 16, 1, 22050, 3.0));
  EXPECT_EQ(TemporaryWavBytesNeeded((dir / "stereo.wav").string(), (dir / "stereo_TMP.WAV").string()), 352846u);
  EXPECT_EQ(TemporaryWavBytesNeeded((dir / "mono.wav").string(), (dir / "mono_TMP.WAV").string()), 132346u);
  WriteBytes(dir / "damaged.wav", std::vector<uint8_t>(3000, 'z'));
  EXPECT_EQ(TemporaryWavBytesNeeded((dir / "damaged.wav").string(), (dir / "damaged_TMP.WAV").string()), 0u);
}

// An Opus file made from 2 s of 44.1 kHz audio counts its samples at
// 48 kHz: 96,000 of them. A decoder that gives the audio back at 44.1 kHz,
// as the temporary WAV's header says, writes 88,200 frames of 16-bit stereo:
// 46 + 88,200 x 4 = 352,846 bytes; one that gives it at 48 kHz 46 + 96,000 x
// 4 = 384,046.
TEST_F(RoomNeededFileTest, ATemporaryWavNeedsTheFramesOfItsOwnRate) {
  if (!HaveTool("opusenc")) GTEST_SKIP() << "this machine lacks opusenc";
  WriteBytes(dir / "in.wav", MakeWav(1, 16, 2, 44100, 2.0));
  ASSERT_TRUE(RunTool("opusenc", {"--quiet", (dir / "in.wav").string(), (dir / "take.opus").string()}, dir));
  const std::string source = (dir / "take.opus").string();
  WriteBytes(dir / "take_TMP.WAV", TemporaryWav(0.5, 44100));
  EXPECT_EQ(TemporaryWavBytesNeeded(source, (dir / "take_TMP.WAV").string()), 352846u);
  WriteBytes(dir / "take_TMP.WAV", TemporaryWav(0.5, 48000));
  EXPECT_EQ(TemporaryWavBytesNeeded(source, (dir / "take_TMP.WAV").string()), 384046u);
}

}  // namespace
