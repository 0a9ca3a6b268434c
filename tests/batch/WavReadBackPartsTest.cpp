// A WAV destination read back in parts, on threads of their own at once,
// gives what reading it from start to end gives, to the last bit of every
// figure: the levels, the flat tops that run across the bound of two parts,
// the different values of each channel, the profile of where its sound lies,
// and the verdict.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/DestinationReadBack.h"
#include "batch/SourceDeletionMeasures.h"
#include "dsp/WaveFormat.h"
#include "support/SameLevels.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// A file cut while it is read: once armed, the first read of the file whose
// inode is cutIno that reaches past cutFrom cuts the file to cutTo bytes
// before it reads, as another program cutting the file under the read-back.
std::atomic<bool> gCutArmed{false};
ino_t gCutIno = 0;
std::string gCutPath;
off_t gCutFrom = 0;
off_t gCutTo = 0;

void CutWhenReached(int fd, size_t count, off_t offset) {
  if (!gCutArmed.load() || offset + static_cast<off_t>(count) <= gCutFrom) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_ino != gCutIno) return;
  if (gCutArmed.exchange(false) && ::truncate(gCutPath.c_str(), gCutTo) != 0) ADD_FAILURE() << "the cut failed";
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  using Real = ssize_t (*)(int, void*, size_t, off_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pread"));
  CutWhenReached(fd, count, offset);
  return real(fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  using Real = ssize_t (*)(int, void*, size_t, off_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pread64"));
  CutWhenReached(fd, count, offset);
  return real(fd, buffer, count, offset);
}

namespace {

void ExpectSameProfile(const SoundProfile& a, const SoundProfile& b) {
  EXPECT_EQ(a.Rate(), b.Rate());
  EXPECT_EQ(a.BlockLength(), b.BlockLength());
  ASSERT_EQ(a.Blocks().size(), b.Blocks().size());
  for (size_t i = 0; i < a.Blocks().size(); ++i) {
    const SoundProfile::Block& x = a.Blocks()[i];
    const SoundProfile::Block& y = b.Blocks()[i];
    ASSERT_EQ(a.Middle(i), b.Middle(i)) << "block " << i;
    ASSERT_EQ(std::memcmp(x.power.data(), y.power.data(), sizeof x.power), 0) << "block " << i;
    ASSERT_EQ(std::memcmp(&x.whole, &y.whole, sizeof x.whole), 0) << "block " << i;
  }
  for (size_t band = 0; band <= kSoundBands; ++band) {
    EXPECT_TRUE(SameBits(a.RoundingPower(band), b.RoundingPower(band))) << "band " << band;
  }
  EXPECT_TRUE(SameBits(a.FoldLevelDb(), b.FoldLevelDb())) << a.FoldLevelDb() << " against " << b.FoldLevelDb();
}

void ExpectSameReadBack(const ReadBackResult& a, const ReadBackResult& b) {
  EXPECT_EQ(a.decoded, b.decoded);
  EXPECT_EQ(a.found.frames, b.found.frames);
  EXPECT_EQ(a.found.rate, b.found.rate);
  EXPECT_EQ(a.sound, b.sound);
  EXPECT_EQ(a.nonFiniteSamples, b.nonFiniteSamples);
  ExpectSameFigures(a.levels, b.levels);
  ExpectSameProfile(a.levels.profile, b.levels.profile);
}

// A sample layout, and the values of the recording written in it.
struct Layout {
  const char* name;
  uint16_t tag;
  uint16_t bits;
  uint16_t channels;
  uint32_t rate;
  // Few values only: the channels' counts of different values stay below
  // the most that is counted, so that the parts' values must be joined.
  bool coarse;
};

// Music of a kind: tones that swell and fade, and noise, some 12 dB below
// full scale; runs at full scale (and, in float, beyond it) around every
// place where a part may begin, in the first channel and in the last, some
// of them long enough to be a flat top only with the part before.
std::vector<double> Recording(const Layout& l, uint64_t frames, uint64_t boundFrames) {
  std::vector<double> v(frames * l.channels);
  uint32_t seed = 12345;
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) - 0.5;
  };
  for (uint64_t f = 0; f < frames; ++f) {
    const double t = static_cast<double>(f) / l.rate;
    const double swell = 0.5 + 0.4 * std::sin(2.0 * M_PI * 0.7 * t);
    for (uint16_t c = 0; c < l.channels; ++c) {
      double s = swell * (0.25 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * t) +
                          0.1 * std::sin(2.0 * M_PI * 0.11 * l.rate * t)) +
                 0.02 * noise();
      if (l.coarse) s = std::round(s * 8.0) / 8.0;
      v[f * l.channels + c] = s;
    }
  }
  const double top = l.tag == kWaveFormatIeeeFloat ? 1.5 : 1.0;
  for (uint64_t b = boundFrames, k = 0; b < frames; b += boundFrames, ++k) {
    // Before and after the bound: 2 and 1, 1 and 2, 3 and 4 samples.
    const uint64_t before = k % 3 == 0 ? 2 : k % 3 == 1 ? 1 : 3;
    const uint64_t after = k % 3 == 0 ? 1 : k % 3 == 1 ? 2 : 4;
    const double level = k % 2 == 0 ? 1.0 : -top;
    for (uint64_t f = b - before; f < b + after && f < frames; ++f) {
      v[f * l.channels] = level;
      v[f * l.channels + l.channels - 1] = -level;
    }
  }
  return v;
}

std::vector<uint8_t> Encode(const Layout& l, const std::vector<double>& v) {
  std::vector<uint8_t> bytes;
  for (double s : v) {
    if (l.tag == kWaveFormatIeeeFloat) {
      const float f = static_cast<float>(s);
      const auto* p = reinterpret_cast<const uint8_t*>(&f);
      bytes.insert(bytes.end(), p, p + 4);
      continue;
    }
    const double full = l.bits == 16 ? 32767.0 : 8388607.0;
    const auto n = static_cast<int32_t>(std::lround(std::clamp(s, -1.0, 1.0) * full));
    for (int i = 0; i < l.bits / 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i)));
  }
  return bytes;
}

class WavReadBackPartsTest : public BatchTestBase {};

TEST_F(WavReadBackPartsTest, PartsGiveWhatOneReadFromStartToEndGives) {
  // The bytes of one read of the data, and of half a block of the profile
  // (which grows with the rate) of each layout: a part begins on both.
  const Layout layouts[] = {
      {"16-bit stereo", kWaveFormatPcm, 16, 2, 44100, false},
      {"16-bit mono, few values", kWaveFormatPcm, 16, 1, 22050, true},
      // A low rate keeps the bound of reads of 65535 bytes and of blocks
      // near enough for a short file to be split.
      {"24-bit mono", kWaveFormatPcm, 24, 1, 1600, false},
      {"float stereo", kWaveFormatIeeeFloat, 32, 2, 48000, false},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const uint64_t sampleBytes = l.bits / 8;
    const uint64_t frameBytes = sampleBytes * l.channels;
    SoundProfile probe;
    probe.Start(l.rate);
    const uint64_t readBytes = 65536 / sampleBytes * sampleBytes;
    const uint64_t unit = std::lcm(readBytes, probe.BlockLength() / 2 * frameBytes);
    // Any multiple of unit may be where a part begins.
    const uint64_t boundFrames = unit / frameBytes;
    for (const uint64_t units : {uint64_t{3}, uint64_t{5}}) {
      // A whole number of units, one frame after them (a last read of one
      // frame), and lengths that end in the middle of a read, of a frame
      // and of a sample.
      for (const uint64_t extraBytes : {uint64_t{0}, frameBytes, 5 * frameBytes + 12345 / frameBytes * frameBytes,
                                        frameBytes + sampleBytes, frameBytes + 1}) {
        if (l.channels == 1 && extraBytes == frameBytes + sampleBytes) continue;
        SCOPED_TRACE(std::to_string(units) + " units and " + std::to_string(extraBytes) + " bytes");
        const uint64_t frames = (units * unit + extraBytes + frameBytes - 1) / frameBytes;
        std::vector<uint8_t> data = Encode(l, Recording(l, frames, boundFrames));
        data.resize(units * unit + extraBytes);
        const fs::path path = dir / "song_NEW.wav";
        WriteBytes(path, WavFileBytes(l.tag, l.channels, l.rate, l.bits, data));

        const ReadBackResult inTurn = ReadBackDestination(path.string(), WavReadBackSplit{1, 0});
        ASSERT_TRUE(inTurn.decoded) << inTurn.failure;
        EXPECT_EQ(inTurn.readParts, 1u);
        EXPECT_EQ(inTurn.found.frames, data.size() / frameBytes);
        // Every whole sample is measured, those of the last read too.
        EXPECT_EQ(inTurn.levels.samples, data.size() / sampleBytes);
        // The recording is what it was made to be: loud runs across the
        // bounds, and few values where asked.
        EXPECT_GT(inTurn.levels.atFlat, 0u);
        EXPECT_TRUE(inTurn.levels.sound);
        if (l.coarse) {
          EXPECT_LT(inTurn.levels.channel[0].values.Count(), kManyValues);
        }
        for (const unsigned threads : {2u, 5u}) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          const ReadBackResult inParts = ReadBackDestination(path.string(), WavReadBackSplit{threads, 0});
          ASSERT_TRUE(inParts.decoded) << inParts.failure;
          EXPECT_EQ(inParts.readParts, units);
          ExpectSameReadBack(inTurn, inParts);
        }
        // Parts of at least leastPartBytes: fewer of them.
        const ReadBackResult fewer = ReadBackDestination(path.string(), WavReadBackSplit{5, 2 * unit});
        EXPECT_EQ(fewer.readParts, units / 2);
        ExpectSameReadBack(inTurn, fewer);
      }
    }
  }
}

// The read-back measures where the destination's sound lies as a source's
// measure does, block for block, but not the fold of its two channels: that
// is asked of a source alone, and a read-back does not pay for it.
TEST_F(WavReadBackPartsTest, TheProfileReadBackHoldsTheBlocksOfASourcesMeasureWithoutTheFold) {
  const Layout l{"16-bit stereo", kWaveFormatPcm, 16, 2, 44100, false};
  const uint64_t frames = 6 * 65536;
  const std::vector<uint8_t> data = Encode(l, Recording(l, frames, frames));
  const fs::path path = dir / "song_NEW.wav";
  WriteBytes(path, WavFileBytes(l.tag, l.channels, l.rate, l.bits, data));
  SampleLevels source;
  source.profile.Start(l.rate);
  ASSERT_TRUE(MeasureSamples(data.data(), data.size(), l.tag, l.bits, l.channels, source));
  ASSERT_TRUE(std::isfinite(source.profile.FoldLevelDb()));
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const ReadBackResult back = ReadBackDestination(path.string(), WavReadBackSplit{threads, 0});
    ASSERT_TRUE(back.decoded) << back.failure;
    EXPECT_EQ(back.readParts > 1, threads > 1);
    const SoundProfile& p = back.levels.profile;
    EXPECT_TRUE(std::isnan(p.FoldLevelDb())) << p.FoldLevelDb();
    ASSERT_EQ(p.Blocks().size(), source.profile.Blocks().size());
    for (size_t i = 0; i < p.Blocks().size(); ++i) {
      ASSERT_EQ(p.Middle(i), source.profile.Middle(i)) << "block " << i;
      ASSERT_EQ(std::memcmp(&p.Blocks()[i], &source.profile.Blocks()[i], sizeof(SoundProfile::Block)), 0)
          << "block " << i;
    }
  }
}

// `frames` of a 440 Hz tone in both channels of 16-bit stereo, a quarter of
// full scale.
std::vector<int16_t> StereoTone440(uint64_t frames, uint32_t rate) {
  std::vector<int16_t> samples(frames * 2);
  for (uint64_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i / 2) / rate));
  }
  return samples;
}

// A file whose header announces more than it holds (a write cut short) is
// read in parts as far as it goes, and is not taken for what was written;
// one whole is.
TEST_F(WavReadBackPartsTest, ACutFileReadInPartsLacksWhatWasWritten) {
  const uint32_t rate = 44100;
  const uint64_t frames = 20 * 16384;  // 20 reads of 16-bit stereo
  const std::vector<int16_t> samples = StereoTone440(frames, rate);
  const std::vector<uint8_t> data = Pcm16Bytes(samples);
  const AudioLength written{frames, rate};
  const fs::path path = dir / "song_NEW.wav";
  for (const uint64_t keptBytes : {data.size(), data.size() - 65536 * 3 - 100}) {
    SCOPED_TRACE(keptBytes);
    std::vector<uint8_t> file = WavHeader(kWaveFormatPcm, 2, rate, 16, static_cast<uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keptBytes));
    WriteBytes(path, file);
    const ReadBackResult inTurn = ReadBackDestination(path.string(), WavReadBackSplit{1, 0});
    const ReadBackResult inParts = ReadBackDestination(path.string(), WavReadBackSplit{4, 0});
    EXPECT_EQ(inParts.readParts, keptBytes / 65536);
    ExpectSameReadBack(inTurn, inParts);
    EXPECT_EQ(inParts.found.frames, keptBytes / 4);
    EXPECT_EQ(HoldsWrittenAudio(written, inParts), keptBytes == data.size());
  }
}

// A file cut while its parts are read, inside the last read of its last
// part, after the parts before were read whole: that part came short, and
// the read-back finds what the file holds now, not what was written.
TEST_F(WavReadBackPartsTest, AFileCutWhileItsPartsAreReadLacksWhatWasWritten) {
  const uint32_t rate = 44100;
  const uint64_t frames = 20 * 16384;  // 20 reads of 16-bit stereo
  const std::vector<int16_t> samples = StereoTone440(frames, rate);
  const fs::path path = dir / "song_NEW.wav";
  WritePcm16Wav(path, 2, rate, samples);
  const uint64_t dataBytes = frames * 4;
  const uint64_t dataOffset = fs::file_size(path) - dataBytes;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  gCutIno = st.st_ino;
  gCutPath = path.string();
  gCutFrom = static_cast<off_t>(dataOffset + dataBytes - 65536);
  gCutTo = static_cast<off_t>(dataOffset + dataBytes - 100);
  gCutArmed = true;
  const ReadBackResult back = ReadBackDestination(path.string(), WavReadBackSplit{4, 0});
  const bool cut = !gCutArmed.exchange(false);
  ASSERT_TRUE(cut) << "no read reached the last part";
  ASSERT_EQ(fs::file_size(path), static_cast<uintmax_t>(gCutTo));
  ASSERT_TRUE(back.decoded) << back.failure;
  EXPECT_EQ(back.found.frames, (dataBytes - 100) / 4);
  EXPECT_FALSE(HoldsWrittenAudio(AudioLength{frames, rate}, back));
}

// Stop while the parts are read: the read-back says that it was stopped,
// and finds no more than the file holds.
TEST_F(WavReadBackPartsTest, StopIsSeenByTheParts) {
  std::vector<int16_t> samples(2 * 40 * 16384, 1000);
  const fs::path path = dir / "song_NEW.wav";
  WritePcm16Wav(path, 2, 44100, samples);
  SetUserAbort(1);
  const ReadBackResult back = ReadBackDestination(path.string(), WavReadBackSplit{4, 0});
  SetUserAbort(0);
  EXPECT_EQ(back.readParts, 1u);
  EXPECT_LT(back.found.frames, samples.size() / 2);
  EXPECT_FALSE(HoldsWrittenAudio(AudioLength{samples.size() / 2, 44100}, back));
}

}  // namespace
