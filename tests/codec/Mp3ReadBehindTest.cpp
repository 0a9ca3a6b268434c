// An MP3 decoded behind its writer, from the bytes on the disk as they are
// written, gives what a slow decode of the finished file gives: the same
// frames, levels, profile and checksum of its bytes, wherever the writer's
// flushes cut the frames.
#include "codec/Mp3ReadBehind.h"

#include <gtest/gtest.h>
#include <mad.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "codec/MpegDecoder.h"
#include "codec/MpegTestFixtures.h"
#include "core/ContentChecksum.h"
#include "support/SameLevels.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// Stereo music of a sort: two drifting tones, noise, and a loud stretch that
// the coding pushes to and past full scale.
std::vector<int16_t> MusicLike(uint32_t frames, uint32_t rate) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double loud = (t > 4.0 && t < 5.0) ? 3.0 : 1.0;
    for (int c = 0; c < 2; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.1;
      const double tone = 0.3 * std::sin(2 * std::numbers::pi * (220.0 + 30.0 * c + 5.0 * t) * t) +
                          0.2 * std::sin(2 * std::numbers::pi * (1760.0 - 40.0 * t) * t + c);
      const double v = std::clamp((tone + n) * loud, -1.0, 1.0);
      pcm[2 * i + c] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
  }
  return pcm;
}

// The slow reference: the whole file in one buffer, decoded frame by frame
// with libmad's low-level calls, each frame measured as it comes. Frames
// libmad cannot decode (the tag in front) are skipped.
struct Reference {
  uint64_t frames = 0;
  uint32_t rate = 0;
  SampleLevels levels;
};

Reference DecodeWhole(const std::vector<uint8_t>& file) {
  Reference r;
  std::vector<uint8_t> bytes(file);
  bytes.resize(bytes.size() + MAD_BUFFER_GUARD, 0);
  mad_stream stream;
  mad_frame frame;
  mad_synth synth;
  mad_stream_init(&stream);
  mad_frame_init(&frame);
  mad_synth_init(&synth);
  mad_stream_buffer(&stream, bytes.data(), bytes.size());
  for (;;) {
    if (mad_frame_decode(&frame, &stream) == -1) {
      if (MAD_RECOVERABLE(stream.error)) continue;
      break;
    }
    mad_synth_frame(&synth, &frame);
    const mad_pcm& pcm = synth.pcm;
    // Measured as a read-back is: the fold of the channels is a source's.
    if (r.levels.samples == 0) r.levels.profile.Start(pcm.samplerate, false);
    r.rate = pcm.samplerate;
    r.frames += pcm.length;
    for (unsigned c = 0; c < pcm.channels; ++c) {
      MeasureFixedPointSamples(pcm.samples[c], pcm.length, MAD_F_FRACBITS, c, r.levels);
    }
  }
  mad_synth_finish(&synth);
  mad_frame_finish(&frame);
  mad_stream_finish(&stream);
  return r;
}

void ExpectSameLevels(const SampleLevels& a, const SampleLevels& b) {
  ExpectSameFigures(a, b);
  const SoundProfile& p = a.profile;
  const SoundProfile& q = b.profile;
  EXPECT_EQ(p.Rate(), q.Rate());
  ASSERT_EQ(p.Blocks().size(), q.Blocks().size());
  for (size_t i = 0; i < p.Blocks().size(); ++i) {
    EXPECT_EQ(p.Middle(i), q.Middle(i)) << i;
    EXPECT_EQ(p.Blocks()[i].power, q.Blocks()[i].power) << i;
    EXPECT_EQ(p.Blocks()[i].whole, q.Blocks()[i].whole) << i;
  }
  const double fa = p.FoldLevelDb(), fb = q.FoldLevelDb();
  EXPECT_TRUE(fa == fb || (std::isnan(fa) && std::isnan(fb))) << fa << " " << fb;
}

// Writes bytes to path in pieces of the given sizes (cycled), flushing each
// and telling behind, with a short pause now and then so that the reader
// catches up with the writer and waits for it.
void WriteInPieces(const fs::path& path, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces,
                   Mp3ReadBehind& behind) {
  std::FILE* out = std::fopen(path.c_str(), "ab");
  ASSERT_NE(out, nullptr);
  size_t at = 0;
  for (size_t k = 0; at < bytes.size(); ++k) {
    const size_t n = std::min(pieces[k % pieces.size()], bytes.size() - at);
    ASSERT_EQ(std::fwrite(bytes.data() + at, 1, n, out), n);
    ASSERT_EQ(std::fflush(out), 0);
    at += n;
    behind.Written(at);
    if (k % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(std::fclose(out), 0);
}

class Mp3ReadBehindTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeTempDir("readbehind"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

}  // namespace

// Pieces of every size against the frames (a byte, a few bytes, part of a
// frame, many frames, more than the decoder's input buffer), in stereo and
// mono, with a tag in front and at several bit rates: the count behind the
// writer is the slow decode of the finished file, and the one-thread count
// of the finished file, to the last bit; its checksum is that of the file.
TEST_F(Mp3ReadBehindTest, TheCountBehindTheWriterIsTheCountOfTheFinishedFile) {
  const uint32_t rate = 44100;
  const std::vector<int16_t> stereo = MusicLike(rate * 20, rate);
  std::vector<int16_t> mono(stereo.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  tag.resize(30, 'x');
  struct Case {
    const char* name;
    int channels;
    int kbps;
    bool tagged;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"stereo 128 kbps, pieces of odd sizes", 2, 128, true, {1, 7, 417, 1000, 4093, 65537}},
      {"stereo 320 kbps, pieces larger than the decoder's input", 2, 320, false, {250000, 3}},
      {"mono 64 kbps, pieces of a frame and a half", 1, 64, true, {313}},
      {"stereo 192 kbps, the whole file at once", 2, 192, false, {1u << 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = c.tagged ? tag : std::vector<uint8_t>{};
    Append(file, EncodeMp3(c.channels == 2 ? stereo : mono, c.channels, rate, c.kbps, c.channels == 2 ? STEREO : MONO));
    const fs::path path = dir / "made.mp3";
    fs::remove(path);
    std::fclose(std::fopen(path.c_str(), "wb"));

    Mp3ReadBehind behind(path.string());
    WriteInPieces(path, file, c.pieces, behind);
    behind.Finished(true);
    ASSERT_TRUE(behind.Counted());
    const MpegAudioCount& count = behind.Result();

    const Reference slow = DecodeWhole(file);
    ASSERT_GT(slow.frames, uint64_t{rate} * 19);
    EXPECT_EQ(count.frames, slow.frames);
    EXPECT_EQ(count.rate, slow.rate);
    ExpectSameLevels(count.levels, slow.levels);

    MpegAudioCount finished;
    ASSERT_EQ(CountMpegAudioInternal(path.string(), finished), 1);
    EXPECT_EQ(count.frames, finished.frames);
    ExpectSameLevels(count.levels, finished.levels);

    const FileContent whole = ContentOfName(path.string());
    ASSERT_TRUE(count.content.known);
    EXPECT_EQ(count.content.size, static_cast<int64_t>(file.size()));
    EXPECT_TRUE(SameContent(count.content, whole));
  }
}

// Pictures in the tags in front, their bytes a chain of frame syncs, are
// read behind the writer but never decoded: the count is that of the stream
// alone, its checksum that of the whole file.
TEST_F(Mp3ReadBehindTest, PicturesInTheTagsInFrontAreNotDecoded) {
  const uint32_t rate = 44100;
  const std::vector<uint8_t> mp3 = EncodeMp3(MusicLike(rate * 3, rate), 2, rate, 128, STEREO);
  std::vector<uint8_t> file = Id3v2TagWithPicture(600000);
  Append(file, Id3v2TagWithPicture(1000, 5));
  Append(file, mp3);
  const fs::path path = dir / "tagged.mp3";
  std::fclose(std::fopen(path.c_str(), "wb"));

  Mp3ReadBehind behind(path.string());
  WriteInPieces(path, file, {4093, 1, 65537, 7}, behind);
  behind.Finished(true);
  ASSERT_TRUE(behind.Counted());
  const MpegAudioCount& count = behind.Result();

  const Reference slow = DecodeWhole(mp3);
  ASSERT_GT(slow.frames, uint64_t{rate} * 2);
  EXPECT_EQ(count.frames, slow.frames);
  EXPECT_EQ(count.rate, slow.rate);
  ExpectSameLevels(count.levels, slow.levels);
  ASSERT_TRUE(count.content.known);
  EXPECT_EQ(count.content.size, static_cast<int64_t>(file.size()));
  EXPECT_TRUE(SameContent(count.content, ContentOfName(path.string())));
}

// A writer that gives its file up (a failed write, a Stop) leaves a reader
// that counts nothing, also one still waiting for bytes; and a reader let go
// while it waits does not hold up whoever lets it go.
TEST_F(Mp3ReadBehindTest, AFileGivenUpCountsNothing) {
  const std::vector<uint8_t> file = EncodeMp3(MusicLike(44100 * 3, 44100), 2, 44100, 128, STEREO);
  const fs::path path = dir / "given-up.mp3";
  std::fclose(std::fopen(path.c_str(), "wb"));
  {
    Mp3ReadBehind behind(path.string());
    WriteInPieces(path, std::vector<uint8_t>(file.begin(), file.begin() + file.size() / 2), {1000}, behind);
    behind.Finished(false);
    EXPECT_FALSE(behind.Counted());
    EXPECT_FALSE(behind.Result().content.known);
  }
  {
    Mp3ReadBehind waiting(path.string());
    waiting.Written(100);
  }
  // A file that cannot be opened: nothing runs, nothing is counted.
  Mp3ReadBehind none((dir / "no such file.mp3").string());
  none.Finished(true);
  EXPECT_FALSE(none.Counted());
}
