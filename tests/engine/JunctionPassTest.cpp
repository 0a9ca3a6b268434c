/*
 * Tests the chunked pass's junction windows: `ProcessFileByChunks` runs the callback on each
 * chunk, and around each chunk boundary on a window of 6·`kOv` frames starting 3·`kOv` before it,
 * then blends the window's result into the chunks' output. Callbacks tell a window from a chunk by
 * its sample count, or by `CurrentChunkIndex()` being negative. The fixture forces one thread, and
 * the threading test turns workers on itself. The other tests check the blend's shape with figures
 * for byte, short and float files, and that a failed junction write is reported.
 */
#include <gtest/gtest.h>

#include "engine/ChunkPass.h"
#include "engine/EngineTestCallbacks.h"
#include "engine/EngineTestFiles.h"
#include "engine/JunctionPass.h"
#include "engine/ToneWavFiles.h"

#include <mutex>
#include <set>
#include <thread>

using namespace velmarod;
using namespace velmarod::test;

namespace {

// Overlap in frames: each window spans 6·`kOv` = 12288 frames, and its blend ramps lie at
// `kOv`..2·`kOv` and 4·`kOv`..5·`kOv` from its start.
constexpr int32_t kOv = 2048;

class JunctionPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    gSettings.disableParallelProcessing = 1;
    dir_ = MakeTempDir("junction");
  }
  void TearDown() override { ResetEngineState(); }
  std::filesystem::path dir_;
};

// The threads that ran junction callbacks (those of no chunk), and a halving
// of each channel so that the windows' results are blended in.
std::mutex gJunctionThreadsMutex;
// Filled from helper threads at the same time, so every insert takes `gJunctionThreadsMutex`; the
// test clears it before each run.
std::set<std::thread::id> gJunctionThreads;
WavImage* HalveNotingJunctionThreads(WavImage* image, int32_t overlap, int32_t channel, void* user) {
  // A negative chunk index marks a window (junction) call rather than a chunk call.
  if (CurrentChunkIndex() < 0) {
    std::lock_guard<std::mutex> lock(gJunctionThreadsMutex);
    gJunctionThreads.insert(std::this_thread::get_id());
  }
  return HalveChannel(image, overlap, channel, user);
}

// With worker threads, the windows' callbacks run on helper threads while
// the calling thread blends their results in: the file comes out as the
// one-thread pass makes it.
TEST_F(JunctionPassTest, WithWorkerThreadsTheWindowsRunOnHelpersAndGiveTheSameFile) {
  const TwoProcessors two;
  if (!two.available) GTEST_SKIP() << "needs two processors";
  const auto data = MakeSamples<int16_t>(static_cast<int64_t>(kSevenChunkFrames), 2,
                                         [](int64_t f, int c) { return 0.7 * std::sin(f * 0.003 + c); });
  std::vector<uint8_t> results[2];
  for (int parallel : {0, 1}) {
    // Run 0 is the one-thread pass and run 1 uses workers; the two files must match byte for byte.
    gSettings.disableParallelProcessing = parallel ? 0 : 1;
    gJunctionThreads.clear();
    ClearSessionLog();
    const auto path = WriteWav(dir_ / ("helpers" + std::to_string(parallel) + ".wav"), FormatOf<int16_t>(2, 44100), data);
    {
      OpenFile file(path);
      ASSERT_EQ(ProcessFileByChunks<int16_t>(
                    file.f, path.string(),
                    {.statusText = "s", .callbacks = {.perChannel = &HalveNotingJunctionThreads}, .overlap = kOv}),
                0);
    }
    EXPECT_EQ(GetSessionLog().find("multithreaded") != std::string::npos, parallel == 1);
    EXPECT_EQ(CountOccurrences(GetSessionLog(), "Done processing junctions"), 1);
    ASSERT_FALSE(gJunctionThreads.empty());
    // With one thread the calling thread runs the windows itself; with workers it only blends, so
    // its id must be absent.
    EXPECT_EQ(gJunctionThreads.count(std::this_thread::get_id()), parallel ? 0u : 1u) << parallel;
    results[parallel] = ReadBytes(path);
  }
  ASSERT_EQ(results[0].size(), 46 + data.size());
  EXPECT_TRUE(results[0] == results[1]);
  // A sample inside a window's middle is the halved original.
  const size_t inWindow = 2 * (kSevenChunkFrames / 7);
  EXPECT_EQ(LoadSample<int16_t>(results[1].data() + 46, inWindow), Halved(LoadSample<int16_t>(data.data(), inWindow)));
}

// Positions run over a window of 6·ov: b up to ov, a linear ramp to a at 2·ov, a through 4·ov, a
// ramp back to b at 5·ov. For example, at 150 the result is (50·0.75 + 50·−0.25)/100 = 0.25.
TEST(JunctionBlendTest, ShapeOfTheBlend) {
  const double a = 0.75, b = -0.25;
  EXPECT_EQ(JunctionBlend(0, 100, a, b), b);
  EXPECT_EQ(JunctionBlend(99, 100, a, b), b);
  EXPECT_EQ(JunctionBlend(100, 100, a, b), b);
  EXPECT_DOUBLE_EQ(JunctionBlend(150, 100, a, b), 0.25);
  EXPECT_DOUBLE_EQ(JunctionBlend(175, 100, a, b), 0.5);
  EXPECT_EQ(JunctionBlend(200, 100, a, b), a);
  EXPECT_EQ(JunctionBlend(300, 100, a, b), a);
  EXPECT_EQ(JunctionBlend(400, 100, a, b), a);
  EXPECT_DOUBLE_EQ(JunctionBlend(425, 100, a, b), 0.5);
  EXPECT_EQ(JunctionBlend(500, 100, a, b), b);
  EXPECT_EQ(JunctionBlend(599, 100, a, b), b);
}

// Without callbacks a byte file comes back unchanged except in the two
// straight-line stretches of each window, where 1..127 come back one lower
// (128 is added after the half is subtracted).
TEST_F(JunctionPassTest, ByteFileFigures) {
  const uint8_t pattern[] = {100, 0, 128, 200, 1, 127, 255, 129};
  const int64_t frames = 2 * 1000000;  // two chunks of 1,000,000 frames, one window
  std::vector<uint8_t> data(static_cast<size_t>(frames));
  for (size_t i = 0; i < data.size(); ++i) data[i] = pattern[i % 8];
  const auto path = WriteWav(dir_ / "byte.wav", FormatOf<uint8_t>(1, 44100), data);
  {
    OpenFile f(path);
    ASSERT_EQ(ProcessFileByChunks<uint8_t>(f.f, path.string(), {.statusText = "s", .callbacks = {}, .overlap = kOv}),
              0);
  }
  EXPECT_EQ(GetProgressPercent(), 95);  // one junction
  const auto out = ReadBytes(path);
  // The single window starts 3·`kOv` before the boundary at frame 1,000,000.
  const int64_t windowStart = 1000000 - 3 * kOv;
  int wrong = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const int64_t k = i - windowStart;
    // The ramps are where the blend is computed as a weighted mix; elsewhere the chunk or window
    // value passes through untouched.
    const bool onLine = (k >= kOv && k <= 2 * kOv) || (k >= 4 * kOv && k < 5 * kOv);
    const uint8_t x = data[static_cast<size_t>(i)];
    // Byte values 0 and 128..255 stay as they are on the ramps; 1..127 drop by one, e.g. 100
    // becomes 99.
    const uint8_t expected = (onLine && x >= 1 && x <= 127) ? static_cast<uint8_t>(x - 1) : x;
    if (out[46 + static_cast<size_t>(i)] != expected && wrong++ < 5) {
      ADD_FAILURE() << "frame " << i << " k " << k << " was " << int(x) << " now " << int(out[46 + i]);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(out[46 + windowStart + kOv], 99);  // a file sample of 100 at k = ov
}

// Chunks become -0.5, windows +0.5: the file shows the blend between them.
template <class T>
WavImage* ChunkOrWindow(WavImage* image, int32_t, int32_t, void*) {
  WavImage* out = CopyWave(image, 1);
  const size_t n = image->header.dataBytes / sizeof(T);
  // Windows have exactly 6·`kOv` samples per channel, and chunks are far longer, so the count
  // tells them apart.
  const double v = n == static_cast<size_t>(6 * kOv) ? 0.5 : -0.5;
  for (size_t i = 0; i < n; ++i) PutSample<T>(WavData(out), i, StoreSample<T>(v));
  return out;
}

// Rounds half away from zero: 0.5·32767 = 16383.5 gives 16384 and −16383.5 gives −16384, matching
// how the pass stores ±0.5.
int16_t RoundShort(double v) {
  double r = v * 32767.0;
  r = r < 0 ? std::trunc(r - 0.5) : std::trunc(r + 0.5);
  return static_cast<int16_t>(r);
}

TEST_F(JunctionPassTest, WindowIsCrossFadedIntoTheChunksForShortStereo) {
  const int64_t frames = 3 * 250000;  // three chunks, two windows
  const auto data = MakeSamples<int16_t>(frames, 2, [](int64_t, int) { return 0.0; });
  const auto path = WriteWav(dir_ / "short.wav", FormatOf<int16_t>(2, 44100), data);
  {
    OpenFile f(path);
    ASSERT_EQ(ProcessFileByChunks<int16_t>(
                  f.f, path.string(),
                  {.statusText = "s", .callbacks = {.perChannel = &ChunkOrWindow<int16_t>}, .overlap = kOv}),
              0);
  }
  EXPECT_EQ(GetProgressPercent(), 100);  // 110 on the scale of the last junction, clamped
  const auto out = ReadBytes(path);
  const double a = 16384.0 / 32767.0;   // +0.5 as stored and read back
  const double b = -16384.0 / 32767.0;  // -0.5
  for (int32_t g = 0; g < 2; ++g) {
    // Window g starts 3·`kOv` before boundary (g+1)·250000.
    const int64_t start = (g + 1) * 250000LL - 3 * kOv;
    for (int32_t k = -10; k < 6 * kOv + 10; ++k) {
      double v;
      if (k < kOv || k >= 5 * kOv) {
        v = b;
      } else if (k <= 2 * kOv) {
        // Rising ramp; at k = 1.5·`kOv` the weights are equal, so v = (a+b)/2 = 0.
        v = ((k - kOv) * a + (2 * kOv - k) * b) / kOv;
      } else if (k < 4 * kOv) {
        v = a;
      } else {
        v = ((5 * kOv - k) * a + (k - 4 * kOv) * b) / kOv;
      }
      for (int c = 0; c < 2; ++c) {
        // Interleaved index: frame (start+k), channel c.
        const size_t s = static_cast<size_t>((start + k) * 2 + c);
        ASSERT_EQ(LoadSample<int16_t>(out.data() + 46, s), RoundShort(v)) << "window " << g << " k " << k;
      }
    }
  }
}

TEST_F(JunctionPassTest, FloatSamplesAreNotClamped) {
  const int64_t frames = 2 * 250000;
  std::vector<uint8_t> data(static_cast<size_t>(frames) * 4);
  for (int64_t i = 0; i < frames; ++i) PutSample<float>(data.data(), static_cast<size_t>(i), 3.0f);
  const auto path = WriteWav(dir_ / "float.wav", FormatOf<float>(1, 44100), data);
  struct Local {
    static WavImage* Cb(WavImage* image, int32_t, int32_t, void*) {
      WavImage* out = CopyWave(image, 1);
      const size_t n = image->header.dataBytes / 4;
      // Chunks get 3.0 and windows 5.0, both beyond full scale, so any clamp would show in the
      // output.
      for (size_t i = 0; i < n; ++i) PutSample<float>(WavData(out), i, n == 6 * kOv ? 5.0f : 3.0f);
      return out;
    }
  };
  {
    OpenFile f(path);
    ASSERT_EQ(ProcessFileByChunks<float>(f.f, path.string(),
                                         {.statusText = "s", .callbacks = {.perChannel = &Local::Cb}, .overlap = kOv}),
              0);
  }
  const auto out = ReadBytes(path);
  const int64_t start = 250000 - 3 * kOv;
  // Halfway up the rising ramp: (5+3)/2 = 4.0. It then reaches the plateau at 5.0, and is back to
  // the chunk's 3.0 at 5·`kOv`.
  EXPECT_EQ(LoadSample<float>(out.data() + 46, static_cast<size_t>(start + kOv + kOv / 2)), 4.0f);
  EXPECT_EQ(LoadSample<float>(out.data() + 46, static_cast<size_t>(start + 3 * kOv)), 5.0f);
  EXPECT_EQ(LoadSample<float>(out.data() + 46, static_cast<size_t>(start + 5 * kOv)), 3.0f);
}

// The caller's stream is read-only: the chunks (own handles) are written, the
// junction write fails and is reported.
TEST_F(JunctionPassTest, WriteFailureIsReportedAndEndsThePass) {
  const auto data = MakeSamples<int16_t>(3 * 500000, 1, [](int64_t f, int) { return 0.3 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "ro.wav", FormatOf<int16_t>(1, 44100), data);
  // Opened "rb": the chunks go through their own handles, but the junction blend writes through
  // this stream and fails.
  OpenFile f(path, "rb");
  EXPECT_EQ(ProcessFileByChunks<int16_t>(
                f.f, path.string(), {.statusText = "s", .callbacks = {.perChannel = &HalveChannel}, .overlap = kOv}),
            6);
  const std::string log = GetSessionLog();
  EXPECT_NE(log.find("Could not write to file " + path.string()), std::string::npos);
  EXPECT_NE(log.find("line 837"), std::string::npos);
  // The final report carries the disk message exactly once, even though the pass goes on to log
  // that junction processing is done.
  EXPECT_EQ(CountOccurrences(GetFinalReport(), "The system did not allow writing to file " + path.string() + ". Is disk full?"), 1);
  EXPECT_NE(log.find("Done processing junctions"), std::string::npos);
}

}  // namespace
