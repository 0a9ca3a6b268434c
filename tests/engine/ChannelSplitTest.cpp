/*
 * Tests how a stereo WAV image is split into mono channels with ExtractChannel and joined back
 * with MakeStereoFromLeftAndRight or JoinChannelsInto. CountingStereo fills the data with a byte
 * pattern, so any misplaced byte shows up in a plain memcmp. CheckRoundTrip splits an image,
 * checks each mono sample against its slot in the interleaved frames, then rejoins the channels
 * and compares the whole image, header included. The fault tests clear the error code and the
 * session log before each call, so the code and message they check belong to that call alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/ChannelSplit.h"
#include "engine/EngineTestFiles.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// A stereo image whose bytes are 0, 1, 2, ... so every byte's origin shows.
template <class T>
WavePtr CountingStereo(size_t frames) {
  const WaveFormatEx f = FormatOf<T>(2, 44100);
  // The image is a 46-byte header followed directly by the data, so the size is 46 plus the data
  // bytes. The memory is uninitialised until the header and the data are written below.
  WavePtr img(static_cast<WavImage*>(std::malloc(46 + frames * 2 * sizeof(T))));
  img->header = HeaderOf(f, static_cast<uint32_t>(frames * 2 * sizeof(T)));
  // Byte i holds (i * 7 + 3) cut to 8 bits: byte 0 is 3, byte 1 is 10, and byte 37 is 262, which
  // wraps to 6. Because 7 is odd, 256 consecutive bytes never repeat a value.
  for (size_t i = 0; i < frames * 2 * sizeof(T); ++i) WavData(img.get())[i] = static_cast<uint8_t>(i * 7 + 3);
  return img;
}

class ChannelSplitTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineState(); }
};

template <class T>
void CheckRoundTrip(size_t frames = 37) {
  // CheckRoundTrip runs for many types and lengths, so every failure is labelled with the frame
  // count and the sample size that caused it.
  SCOPED_TRACE(testing::Message() << frames << " frames of " << sizeof(T) << "-byte samples");
  const WavePtr stereo = CountingStereo<T>(frames);
  const WavePtr left(ExtractChannel<T>(0, stereo.get()));
  const WavePtr right(ExtractChannel<T>(1, stereo.get()));
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(left->header.format.nChannels, 1);
  // A mono image holds half the stereo data, for example 37 frames of int16_t give 74 bytes.
  EXPECT_EQ(WavDataBytes(left.get()), frames * sizeof(T));
  // The byte rate must halve along with the channel count.
  EXPECT_EQ(left->header.format.nAvgBytesPerSec, stereo->header.format.nAvgBytesPerSec / 2);
  // The stereo frame size and RIFF size stay in the mono header.
  EXPECT_EQ(left->header.format.nBlockAlign, stereo->header.format.nBlockAlign);
  EXPECT_EQ(left->header.riffSize, stereo->header.riffSize);
  // Left sample i comes from stereo sample 2i and right sample i from 2i+1. For int16_t frame 3,
  // mono bytes 6..7 come from stereo bytes 12..13 (left) and 14..15 (right).
  for (size_t i = 0; i < frames; ++i) {
    EXPECT_EQ(0, std::memcmp(WavData(left.get()) + i * sizeof(T), WavData(stereo.get()) + 2 * i * sizeof(T),
                             sizeof(T)));
    EXPECT_EQ(0, std::memcmp(WavData(right.get()) + i * sizeof(T), WavData(stereo.get()) + (2 * i + 1) * sizeof(T),
                             sizeof(T)));
  }
  // Joining must rebuild the exact stereo header as well as the interleaving, because the memcmp
  // below covers all 46 header bytes too.
  const WavePtr joined(MakeStereoFromLeftAndRight<T>(left.get(), right.get()));
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(0, std::memcmp(joined.get(), stereo.get(), 46 + frames * 2 * sizeof(T)));
}

TEST_F(ChannelSplitTest, SplitAndJoinGiveBackTheStereoImageForEveryType) {
  CheckRoundTrip<uint8_t>();
  CheckRoundTrip<int16_t>();
  CheckRoundTrip<int32_t>();
  CheckRoundTrip<float>();
  CheckRoundTrip<double>();
  CheckRoundTrip<int24>();
  // None of the six round trips may leave an error code behind.
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

// 16-bit frames are split and joined eight at a time: every length up to
// three such runs and a tail, the samples' signs as they come.
TEST_F(ChannelSplitTest, SplitAndJoinOfEveryShortLength) {
  for (size_t frames = 1; frames <= 27; ++frames) CheckRoundTrip<int16_t>(frames);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

TEST_F(ChannelSplitTest, Int24RightChannelComesFromByteThreeOfEachFrame) {
  const WavePtr stereo = CountingStereo<int24>(4);
  const WavePtr right(ExtractChannel<int24>(1, stereo.get()));
  ASSERT_NE(right, nullptr);
  for (size_t i = 0; i < 4; ++i) {
    // An int24 stereo frame is 6 bytes, so right sample i is stereo bytes 6i+3 to 6i+5; for i = 2
    // these are bytes 15, 16 and 17.
    for (size_t b = 0; b < 3; ++b) EXPECT_EQ(WavData(right.get())[i * 3 + b], WavData(stereo.get())[i * 6 + 3 + b]);
  }
}

TEST_F(ChannelSplitTest, EmptyImagesSplitAndJoinToBareHeaders) {
  // With zero frames the image is only the header, and both split and join must still return an
  // image rather than null.
  const WavePtr stereo = CountingStereo<int16_t>(0);
  const WavePtr left(ExtractChannel<int16_t>(0, stereo.get()));
  const WavePtr right(ExtractChannel<int16_t>(1, stereo.get()));
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(WavDataBytes(left.get()), 0u);
  const WavePtr joined(MakeStereoFromLeftAndRight<int16_t>(left.get(), right.get()));
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(WavDataBytes(joined.get()), 0u);
}

TEST_F(ChannelSplitTest, JoinTakesTheShorterLength) {
  const WavePtr stereo = CountingStereo<int16_t>(10);
  const WavePtr left(ExtractChannel<int16_t>(0, stereo.get()));
  const WavePtr right(ExtractChannel<int16_t>(1, stereo.get()));
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  // The right channel now claims 6 int16_t samples while the left keeps 10.
  right->header.dataBytes = 6 * 2;  // six samples
  const WavePtr joined(MakeStereoFromLeftAndRight<int16_t>(left.get(), right.get()));
  ASSERT_NE(joined, nullptr);
  // Joining stops at the shorter channel: 6 frames × 2 channels × 2 bytes = 24 bytes. These equal
  // the first 24 original stereo bytes, because both channels were split from that image.
  EXPECT_EQ(WavDataBytes(joined.get()), 24u);
  EXPECT_EQ(0, std::memcmp(WavData(joined.get()), WavData(stereo.get()), 24));
}

TEST_F(ChannelSplitTest, FaultsAreReportedInOrderWithTheirCodes) {
  const WavePtr stereoOwner = CountingStereo<int16_t>(4);
  const WavePtr monoOwner(ExtractChannel<int16_t>(0, stereoOwner.get()));
  ASSERT_NE(monoOwner, nullptr);
  WavImage* stereo = stereoOwner.get();
  WavImage* mono = monoOwner.get();

  struct Case {
    const char* what;
    std::function<WavImage*()> call;
    int code;
    const char* logged;
  };
  // otherRate is built by CopyWave from the mono image and then given a 48000 rate, so the only
  // way the two join sources differ is their sample rate.
  const WavePtr otherRateOwner(CopyWave(mono, 1));
  ASSERT_NE(otherRateOwner, nullptr);
  WavImage* otherRate = otherRateOwner.get();
  otherRate->header.format.nSamplesPerSec = 48000;
  // The order of the cases matters. Channel 2 with a null image must report a wrong parameter, not
  // a null one, so the channel number is checked before the pointer.
  const Case cases[] = {
      {"channel 2 before the null test", [] { return ExtractChannel<int16_t>(2, nullptr); }, kAudioErrorWrongParameter,
       "Wrong parameter value in routine ExtractChannel()"},
      {"null stereo", [] { return ExtractChannel<int16_t>(0, nullptr); }, kAudioErrorNullParameter,
       "Null parameter pHdrSrc in routine ExtractChannel()"},
      {"mono to split", [&] { return ExtractChannel<int16_t>(1, mono); }, kAudioErrorNotStereo,
       "Error in routine ExtractChannel(): source must be stereo"},
      {"null left", [&] { return MakeStereoFromLeftAndRight<int16_t>(nullptr, mono); }, kAudioErrorNullParameter,
       "Null parameter pSrcL in routine MakeStereoFromLeftAndRight()"},
      {"stereo left", [&] { return MakeStereoFromLeftAndRight<int16_t>(stereo, mono); }, kAudioErrorNotMono,
       "Error in routine MakeStereoFromLeftAndRight(): source must be mono"},
      {"null right", [&] { return MakeStereoFromLeftAndRight<int16_t>(mono, nullptr); }, kAudioErrorNullParameter,
       "Null parameter pSrcR in routine MakeStereoFromLeftAndRight()"},
      {"different rates", [&] { return MakeStereoFromLeftAndRight<int16_t>(mono, otherRate); },
       kAudioErrorIncompatibleSources,
       "Error in routine MakeStereoFromLeftAndRight(): both sources must be compatible"},
  };
  for (const Case& c : cases) {
    // Both the code and the log are cleared first, so a code or message left by an earlier case
    // cannot satisfy this one.
    SetAudioErrorCode(kAudioErrorNone);
    ClearSessionLog();
    // The result goes into a WavePtr before the null comparison, so it is owned like every other
    // image in this file.
    EXPECT_EQ(WavePtr(c.call()), nullptr) << c.what;
    EXPECT_EQ(GetAudioErrorCode(), c.code) << c.what;
    EXPECT_NE(GetSessionLog().find(c.logged), std::string::npos) << c.what << "\n" << GetSessionLog();
  }
}

// The 8-bit samples are unsigned. Bytes 128, 0 and 255 must reach the channels with the same
// values, with no sign conversion on the way.
TEST_F(ChannelSplitTest, ByteSamplesKeepTheirUnsignedValues) {
  const WaveFormatEx f = FormatOf<uint8_t>(2, 8000);
  const WavePtr stereo(static_cast<WavImage*>(std::malloc(46 + 4)));
  stereo->header = HeaderOf(f, 4);
  const uint8_t bytes[4] = {128, 0, 255, 128};
  std::memcpy(WavData(stereo.get()), bytes, 4);
  const WavePtr left(ExtractChannel<uint8_t>(0, stereo.get()));
  const WavePtr right(ExtractChannel<uint8_t>(1, stereo.get()));
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(WavData(left.get())[0], 128);
  EXPECT_EQ(WavData(left.get())[1], 255);
  EXPECT_EQ(WavData(right.get())[0], 0);
  EXPECT_EQ(WavData(right.get())[1], 128);
}

}  // namespace

namespace {

// The bytes a join over a chunk of dstBytes bytes leaves there, worked out
// frame by frame from the stereo image the channels came from: its first
// `frames` frames, cut at dstBytes, then the chunk's own bytes.
std::vector<uint8_t> ExpectedJoinOver(const WavImage* stereo, size_t frames, size_t frameBytes,
                                      const std::vector<uint8_t>& chunk) {
  // The chunk's own bytes are the starting point. Only the first min(frames × frameBytes, chunk
  // size) bytes are replaced by stereo data: with 12 frames of 6 bytes and a 40-byte chunk, bytes
  // 0..39 come from the stereo image; with a 120-byte chunk, bytes 0..71 are stereo and 72..119
  // stay as they were.
  std::vector<uint8_t> out = chunk;
  for (size_t b = 0; b < frames * frameBytes && b < out.size(); ++b) out[b] = WavData(stereo)[b];
  return out;
}

}  // namespace

TEST_F(ChannelSplitTest, JoinOverAChunkWritesTheJoinedFramesCutAtTheChunksEnd) {
  const WavePtr stereo = CountingStereo<int24>(20);
  const WavePtr left(ExtractChannel<int24>(0, stereo.get()));
  const WavePtr right(ExtractChannel<int24>(1, stereo.get()));
  // A shorter right channel: 12 frames join.
  right->header.dataBytes = 12 * 3;
  struct Case {
    size_t chunkBytes;
    const char* what;
  };
  // The sizes cover a chunk past the join (120 > 72), an exact fit (72), an end in the middle of a
  // frame (40 = 6 frames plus 4 bytes), an end on a frame boundary (36 = 6 frames) and an empty
  // chunk.
  for (const Case c : {Case{120, "chunk longer than the join"}, Case{72, "chunk exactly the join"},
                       Case{40, "chunk ends inside a frame"}, Case{36, "chunk shorter than the join"},
                       Case{0, "empty chunk"}}) {
    std::vector<uint8_t> chunk(c.chunkBytes);
    // Each chunk byte is filled with 200 - i, which differs from the stereo pattern, so any byte
    // the join skips or overruns shows up in the comparison.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(200 - i);
    const std::vector<uint8_t> expected = ExpectedJoinOver(stereo.get(), 12, 6, chunk);
    ASSERT_TRUE(JoinChannelsInto<int24>(left.get(), right.get(), chunk.data(), chunk.size())) << c.what;
    EXPECT_EQ(chunk, expected) << c.what;
  }
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

TEST_F(ChannelSplitTest, ARefusedJoinOverAChunkWritesNothing) {
  const WavePtr stereo = CountingStereo<int16_t>(8);
  const WavePtr left(ExtractChannel<int16_t>(0, stereo.get()));
  std::vector<uint8_t> chunk(32, 0xEE);
  // A stereo image passed as the right channel must be refused with NotMono, and the chunk must be
  // left entirely at 0xEE, so nothing may be written before the sources are checked.
  EXPECT_FALSE(JoinChannelsInto<int16_t>(left.get(), stereo.get(), chunk.data(), chunk.size()));
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNotMono);
  EXPECT_EQ(chunk, std::vector<uint8_t>(32, 0xEE));
}
