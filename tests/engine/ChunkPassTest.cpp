/*
 * Tests ProcessFileByChunks, which reads a WAV file chunk by chunk, hands each chunk and then each
 * junction window to the given callbacks (analyse, pair, perChannel, after), and writes the
 * results back into the same file. Tests for ComputeChunkGeometry pin down how data bytes are
 * divided into chunks. The fixture resets the engine state, forces single-threaded processing,
 * clears gRecorder and makes a temporary directory. Each test then writes a WAV file, runs a pass
 * and checks the return value, the file's bytes, the session log and what its callbacks recorded.
 * Several callbacks here keep state in atomics (the throttle seen, the kept work-block bytes, a
 * call counter) or fail or stop on a chosen call, so the tests can observe how the pass reacts.
 */
#include <gtest/gtest.h>

#include "core/WorkBlockPool.h"
#include "dsp/Fft.h"
#include "engine/ChunkPass.h"
#include "engine/ChunkWorker.h"
#include "engine/EngineTestCallbacks.h"
#include "engine/EngineTestFiles.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

class ChunkPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    // With parallel processing off, callbacks run one after another in a fixed order, which the
    // expected call lists and the "single thread" log line rely on.
    gSettings.disableParallelProcessing = 1;
    {
      std::lock_guard<std::mutex> lock(gRecorder.mutex);
      // The recorded calls are cleared under the recorder's own mutex, the same lock that guards
      // the vector elsewhere.
      gRecorder.calls.clear();
    }
    gRecorder.channelCalls = 0;
    dir_ = MakeTempDir("pass");
  }
  // State is reset after each test as well, so a changed cpuSleep or a pending user abort cannot
  // carry over into the next test.
  void TearDown() override { ResetEngineState(); }
  std::filesystem::path dir_;
};

// The nominal length in the table is 1,000,000 divided by the frame size and rounded down, for
// example 333333 frames for 3-byte frames and 166666 for 6-byte frames.
TEST(ChunkGeometryTest, NominalChunkLengthsByFrameSize) {
  const uint16_t aligns[] = {1, 2, 3, 4, 6, 8, 16};
  const int32_t nominal[] = {1000000, 500000, 333333, 250000, 166666, 125000, 62500};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(ComputeChunkGeometry(4000000, aligns[i]).nominalFrames, nominal[i]) << aligns[i];
  }
}

TEST(ChunkGeometryTest, CountsAndTheFramesLeftOver) {
  struct Case {
    uint32_t dataBytes;
    uint16_t blockAlign;
    int32_t chunks, framesPerChunk, lastChunkFrames;
  };
  // Each row follows the same arithmetic. The chunk count is frames divided by the nominal length,
  // with a minimum of one chunk. Each chunk gets frames / count, and the last chunk also takes the
  // remainder. Ten minutes of stereo: 26460000 frames / 250000 gives 105 chunks, and 26460000 /
  // 105 = 252000. For 2000002 bytes: 1000001 frames, 2 chunks of 500000, and the last one holds
  // 500001.
  const Case cases[] = {
      {26460000u * 4, 4, 105, 252000, 252000},  // ten minutes of 16-bit stereo
      {2000000, 2, 2, 500000, 500000},          // exactly two nominal lengths
      {1000, 2, 1, 500, 500},                   // less than one nominal length
      {0, 2, 1, 0, 0},                          // no data
      {2000002, 2, 2, 500000, 500001},          // one frame left over goes to the last chunk
      {3000000 + 4 * 7 + 3, 4, 3, 250002, 250003},  // 750007 frames, the partial frame belongs to none
  };
  for (const Case& c : cases) {
    const ChunkGeometry g = ComputeChunkGeometry(c.dataBytes, c.blockAlign);
    EXPECT_EQ(g.chunkCount, c.chunks) << c.dataBytes;
    EXPECT_EQ(g.framesPerChunk, c.framesPerChunk) << c.dataBytes;
    EXPECT_EQ(g.lastChunkFrames, c.lastChunkFrames) << c.dataBytes;
    // Whatever the rounding, the chunks must account for every whole frame: (count - 1) × per
    // chunk + last = frames. For example 2 × 250002 + 250003 = 750007.
    EXPECT_EQ(static_cast<int64_t>(g.chunkCount - 1) * g.framesPerChunk + g.lastChunkFrames, g.frames);
  }
}

// 16-bit mono, three whole chunks and five frames left over: every sample,
// the left-over ones and those around the two seams included, comes back
// halved; the log tells the chunk and junction counts.
TEST_F(ChunkPassTest, EverySampleIsProcessedAndTheCountsAreLogged) {
  // At 500000 nominal frames for 16-bit mono this gives three chunks, with the five extra frames
  // in the last one, and two seams between chunks, hence two junctions in the log.
  const int64_t frames = 3 * 500000 + 5;
  const auto data = MakeSamples<int16_t>(frames, 1, [](int64_t f, int) { return 0.8 * std::sin(f * 0.001); });
  const auto path = WriteWav(dir_ / "a.wav", FormatOf<int16_t>(1, 44100), data);
  {
    OpenFile file(path);
    EXPECT_EQ(ProcessFileByChunks<int16_t>(
                  file.f, path.string(),
                  {.statusText = "Halving", .callbacks = {.perChannel = &HalveChannel}, .overlap = 2048}),
              0);
  }
  const auto out = ReadBytes(path);
  ASSERT_EQ(out.size(), 46 + data.size());
  EXPECT_EQ(0, std::memcmp(out.data(), ReadBytes(path).data(), 46));
  // Every mismatch is counted, but the post-increment check means only the first five add a
  // failure message, which keeps the output short on a bad run.
  int mismatches = 0;
  for (int64_t i = 0; i < frames; ++i) {
    const int16_t expected = Halved(LoadSample<int16_t>(data.data(), static_cast<size_t>(i)));
    if (LoadSample<int16_t>(out.data() + 46, static_cast<size_t>(i)) != expected && mismatches++ < 5) {
      ADD_FAILURE() << "frame " << i;
    }
  }
  EXPECT_EQ(mismatches, 0);
  const std::string log = GetSessionLog();
  EXPECT_EQ(CountOccurrences(log, "Will merge chunks"), 1);
  EXPECT_EQ(CountOccurrences(log, "Will start processing chunks (single thread)"), 1);
  EXPECT_EQ(CountOccurrences(log, "Will start processing 2 junctions"), 1);
  EXPECT_EQ(CountOccurrences(log, "Done with processing all chunks"), 1);
  EXPECT_EQ(CountOccurrences(log, "Done processing junctions"), 1);
  // The second progress line shows the statusText given to the pass.
  EXPECT_EQ(GetProgressLine2(), "Halving");
}

// A pass sets the transforms' throttle from "CPU Sleep" before any callback
// runs, and a later pass follows a changed setting.
std::atomic<int> gThrottleSeen{-1};
// The callback returns nullptr without setting an error, which leaves the channel as it was; this
// pass is read-only anyway.
WavImage* NoteThrottle(WavImage*, int32_t, int32_t, void*) {
  gThrottleSeen.store(GetFftThrottle());
  return nullptr;
}

TEST_F(ChunkPassTest, EachPassTakesTheThrottleLevelOfTheSettings) {
  const auto data = MakeSamples<int16_t>(4000, 1, [](int64_t f, int) { return 0.1 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "t.wav", FormatOf<int16_t>(1, 44100), data);
  OpenFile file(path);
  // Level 0 sits between 2 and 3, so the test also proves a pass can lower the throttle and does
  // not simply keep a higher earlier value.
  for (int level : {2, 0, 3}) {
    gSettings.cpuSleep = level;
    // The seen value is reset to -1 before each pass, so a pass that never calls the callback
    // cannot pass the check with a stale value.
    gThrottleSeen.store(-1);
    EXPECT_EQ(ProcessFileByChunks<int16_t>(file.f, path.string(),
                                           {.statusText = "Throttle",
                                            .callbacks = {.perChannel = &NoteThrottle},
                                            .overlap = 256,
                                            .readOnly = true}),
              0);
    EXPECT_EQ(gThrottleSeen.load(), level);
    EXPECT_EQ(GetFftThrottle(), level);
  }
}

TEST_F(ChunkPassTest, CallbacksComeInOrderForStereoAndMono) {
  struct Case {
    uint16_t channels;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {2, {"analyse LR 64", "pair 0 null", "channel 0 mono=1", "channel 1 mono=1", "after"}},
      {1, {"analyse L 64", "channel 0 mono=1", "after"}},
  };
  // The 1000 frames fit in one chunk, so each expected list is a single chunk's calls with no
  // junction. Stereo gets a pair call before the two per-channel calls; mono gets no pair call.
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(gRecorder.mutex);
      gRecorder.calls.clear();
    }
    const auto data = MakeSamples<int16_t>(1000, c.channels, [](int64_t f, int ch) { return 0.001 * (f % 50) - ch * 0.01; });
    const auto path = WriteWav(dir_ / ("order" + std::to_string(c.channels) + ".wav"), FormatOf<int16_t>(c.channels, 8000), data);
    OpenFile file(path);
    EXPECT_EQ(ProcessFileByChunks<int16_t>(file.f, path.string(),
                                           {.statusText = "s",
                                            .callbacks = {.analyse = &RecordAnalyse,
                                                          .pair = &RecordPair,
                                                          .perChannel = &RecordChannel,
                                                          .after = &RecordAfter},
                                            .overlap = 64}),
              0);
    EXPECT_EQ(gRecorder.calls, c.expected);
  }
}

// Pair result only for the right channel: the right is replaced, the left
// kept.
void HalveRightOnly(WavImage** newLeft, WavImage** newRight, WavImage*, WavImage* right, int32_t, int32_t, void*) {
  *newRight = HalveTyped<int16_t>(right);
}

// HalveRightOnly sets only newRight. Left samples at even interleaved positions must come back
// unchanged and right samples at odd positions halved.
TEST_F(ChunkPassTest, PairResultForOneChannelReplacesOnlyThatChannel) {
  const auto data = MakeSamples<int16_t>(3000, 2, [](int64_t f, int) { return 0.5 * std::cos(f * 0.01); });
  const auto path = WriteWav(dir_ / "pair.wav", FormatOf<int16_t>(2, 8000), data);
  {
    OpenFile file(path);
    ASSERT_EQ(ProcessFileByChunks<int16_t>(file.f, path.string(),
                                           {.statusText = "s", .callbacks = {.pair = &HalveRightOnly}, .overlap = 64}),
              0);
  }
  const auto out = ReadBytes(path);
  for (size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(LoadSample<int16_t>(out.data() + 46, 2 * i), LoadSample<int16_t>(data.data(), 2 * i));
    ASSERT_EQ(LoadSample<int16_t>(out.data() + 46, 2 * i + 1), Halved(LoadSample<int16_t>(data.data(), 2 * i + 1)));
  }
}

// While the callbacks of a stereo chunk run, the chunk's own image is given
// back: the workers running at once do not hold it beside their channels.
std::atomic<size_t> gKeptDuringCallback{0};
WavImage* NoteKeptBlocks(WavImage*, int32_t, int32_t channel, void*) {
  // KeptWorkBlockBytes is sampled on channel 0 only, while the stereo chunk's callbacks are
  // running.
  if (channel == 0) gKeptDuringCallback.store(KeptWorkBlockBytes());
  return nullptr;
}

TEST_F(ChunkPassTest, AStereoChunkImageIsGivenBackBeforeTheCallbacksRun) {
  const int64_t frames = 100000;  // one chunk of 400000 bytes
  const auto data = MakeSamples<int16_t>(frames, 2, [](int64_t f, int ch) { return 0.2 * std::sin(f * 0.01 + ch); });
  const auto path = WriteWav(dir_ / "kept.wav", FormatOf<int16_t>(2, 44100), data);
  {
    OpenFile file(path);
    ASSERT_EQ(ProcessFileByChunks<int16_t>(
                  file.f, path.string(), {.statusText = "s", .callbacks = {.perChannel = &NoteKeptBlocks}, .overlap = 64}),
              0);
  }
  // frames × 4 = 400000 bytes, the size of the chunk image: the pool must hold at least that much
  // during the callback, so the image has been given back rather than kept.
  EXPECT_GE(gKeptDuringCallback.load(), static_cast<size_t>(frames * 4));
  // Joined from the unchanged channels, the chunk goes back as it was.
  const auto out = ReadBytes(path);
  ASSERT_EQ(out.size(), 46 + data.size());
  EXPECT_EQ(0, std::memcmp(out.data() + 46, data.data(), data.size()));
}

// Each callback call learns which chunk it serves; junction windows belong
// to none.
WavImage* RecordChunkIndex(WavImage*, int32_t, int32_t channel, void*) {
  gRecorder.Add("chunk " + std::to_string(CurrentChunkIndex()) + " channel " + std::to_string(channel));
  return nullptr;
}

TEST_F(ChunkPassTest, CallbacksKnowTheirChunk) {
  // Three chunks of 16-bit stereo and two frames left over for the last.
  const auto data = MakeSamples<int16_t>(3 * 250000 + 2, 2, [](int64_t f, int) { return 0.1 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "index.wav", FormatOf<int16_t>(2, 44100), data);
  {
    OpenFile file(path);
    ASSERT_EQ(
        ProcessFileByChunks<int16_t>(
            file.f, path.string(), {.statusText = "s", .callbacks = {.perChannel = &RecordChunkIndex}, .overlap = 512}),
        0);
  }
  const std::vector<std::string> expected = {
      "chunk 0 channel 0",  "chunk 0 channel 1",  "chunk 1 channel 0",  "chunk 1 channel 1",
      "chunk 2 channel 0",  "chunk 2 channel 1",  "chunk -1 channel 0", "chunk -1 channel 1",
      "chunk -1 channel 0", "chunk -1 channel 1"};
  EXPECT_EQ(gRecorder.calls, expected);
  // Once the pass ends, the index is back at -1.
  EXPECT_EQ(CurrentChunkIndex(), -1);
}

TEST_F(ChunkPassTest, ReadOnlyPassRunsEveryChunkAndWritesNothing) {
  // 1200000 mono frames at a nominal 500000 make two chunks of 600000 frames.
  const auto data = MakeSamples<int16_t>(1200000, 1, [](int64_t f, int) { return 0.3 * std::sin(f * 0.02); });
  const auto path = WriteWav(dir_ / "ro.wav", FormatOf<int16_t>(1, 44100), data);
  const auto before = ReadBytes(path);
  {
    OpenFile file(path);
    EXPECT_EQ(ProcessFileByChunks<int16_t>(file.f, path.string(),
                                           {.statusText = "s",
                                            .callbacks = {.perChannel = &HalveChannel},
                                            .overlap = 2048,
                                            .user = nullptr,
                                            .readOnly = true}),
              0);
    EXPECT_EQ(ProcessFileByChunks<int16_t>(file.f, path.string(),
                                           {.statusText = "s",
                                            .callbacks = {.perChannel = &RecordChannel},
                                            .overlap = 2048,
                                            .user = nullptr,
                                            .readOnly = true}),
              0);
  }
  // In read-only mode the halved results are never written, so the file keeps every byte.
  EXPECT_EQ(ReadBytes(path), before);
  // The two chunks account for every counted call, and no junction runs in read-only mode; the log
  // does not mention junctions either.
  EXPECT_EQ(gRecorder.channelCalls.load(), 2);  // two chunks, no junction
  EXPECT_EQ(GetSessionLog().find("junctions"), std::string::npos);
}

// With no callback at all the chunks and windows are read and written back:
// files of every type but byte keep every byte.
template <class T>
void CheckUnchangedWithoutCallbacks(const std::filesystem::path& dir, const char* name) {
  // The frame count is three nominal chunks of stereo T plus 3 frames, so there are two junctions
  // and a short remainder in the last chunk.
  const int64_t frames = 3 * (kNominalChunkBytes / static_cast<int32_t>(2 * sizeof(T))) + 3;
  const auto data = MakeSamples<T>(frames, 2, [](int64_t f, int c) { return 0.9 * std::sin(f * 0.003 + c); });
  const auto path = WriteWav(dir / name, FormatOf<T>(2, 44100), data);
  const auto before = ReadBytes(path);
  OpenFile file(path);
  EXPECT_EQ(ProcessFileByChunks<T>(file.f, path.string(), {.statusText = "s", .callbacks = {}, .overlap = 2048}), 0);
  // The stream is closed before the file is read back, which flushes anything the pass left
  // buffered in it.
  std::fclose(file.f);
  file.f = nullptr;
  EXPECT_EQ(ReadBytes(path), before) << name;
}

TEST_F(ChunkPassTest, NoCallbacksLeaveShortIntInt24AndFloatFilesUnchanged) {
  CheckUnchangedWithoutCallbacks<int16_t>(dir_, "s.wav");
  CheckUnchangedWithoutCallbacks<int32_t>(dir_, "i.wav");
  CheckUnchangedWithoutCallbacks<int24>(dir_, "i24.wav");
  CheckUnchangedWithoutCallbacks<float>(dir_, "f.wav");
}

// Callbacks that hand back the very images they were given: the engine keeps
// owning them, frees each once and writes them back unchanged.
WavImage* ReturnOwnInput(WavImage* image, int32_t, int32_t, void*) { return image; }
void PairReturnsOwnInputs(WavImage** newLeft, WavImage** newRight, WavImage* left, WavImage* right, int32_t, int32_t,
                          void*) {
  *newLeft = left;
  *newRight = right;
}

TEST_F(ChunkPassTest, CallbacksReturningTheirOwnInputChangeNothing) {
  // Three chunks and two junction windows of 16-bit stereo.
  const int64_t frames = 3 * (kNominalChunkBytes / 4) + 3;
  const auto data = MakeSamples<int16_t>(frames, 2, [](int64_t f, int c) { return 0.7 * std::sin(f * 0.004 + c); });
  struct Case {
    const char* name;
    StepCallbacks callbacks;
  };
  // One case returns its input from the per-channel callback and the other from the pair callback.
  // Both must leave the file byte for byte as it was and set no error.
  const Case cases[] = {{"channel", {.perChannel = &ReturnOwnInput}}, {"pair", {.pair = &PairReturnsOwnInputs}}};
  for (const Case& c : cases) {
    const auto path = WriteWav(dir_ / (std::string(c.name) + ".wav"), FormatOf<int16_t>(2, 44100), data);
    const auto before = ReadBytes(path);
    {
      OpenFile file(path);
      EXPECT_EQ(ProcessFileByChunks<int16_t>(file.f, path.string(),
                                             {.statusText = "s", .callbacks = c.callbacks, .overlap = 2048}),
                0)
          << c.name;
    }
    EXPECT_EQ(ReadBytes(path), before) << c.name;
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone) << c.name;
  }
}

// Fails on the second chunk it sees.
std::atomic<int> gFailCalls{0};
WavImage* FailOnSecondCall(WavImage* image, int32_t, int32_t, void*) {
  // The atomic is incremented and compared in a single step. On the second call the callback
  // appends an error and returns nullptr, which this test expects the pass to report as 13.
  if (++gFailCalls == 2) {
    AppendAudioErrString(kAudioErrorWrongParameter, "FailOnSecondCall()");
    return nullptr;
  }
  return HalveTyped<int16_t>(image);
}

TEST_F(ChunkPassTest, CallbackErrorStopsThePassAndKeepsEarlierChunks) {
  gFailCalls = 0;
  // 1500000 mono frames make three chunks of 500000. Sample 1000 lies in chunk 0, which is halved;
  // 700000 lies in the failed chunk and 1400000 in the skipped one, so both keep their original
  // values.
  const auto data = MakeSamples<int16_t>(1500000, 1, [](int64_t f, int) { return 0.5 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "err.wav", FormatOf<int16_t>(1, 44100), data);
  {
    OpenFile file(path);
    EXPECT_EQ(ProcessFileByChunks<int16_t>(
                  file.f, path.string(),
                  {.statusText = "s", .callbacks = {.perChannel = &FailOnSecondCall}, .overlap = 2048}),
              13);
  }
  EXPECT_EQ(gFailCalls.load(), 2);  // the third chunk does nothing, no junction runs
  const auto out = ReadBytes(path);
  EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 1000), Halved(LoadSample<int16_t>(data.data(), 1000)));
  EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 700000), LoadSample<int16_t>(data.data(), 700000));
  EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 1400000), LoadSample<int16_t>(data.data(), 1400000));
  EXPECT_EQ(GetSessionLog().find("junctions"), std::string::npos);
}

// A callback that returns fewer samples than it was given.
WavImage* ShortResult(WavImage* image, int32_t, int32_t, void*) {
  WavImage* out = HalveTyped<int16_t>(image);
  // The result's data size is halved, so the callback returns fewer bytes than the chunk it was
  // given.
  out->header.dataBytes /= 2;
  return out;
}

TEST_F(ChunkPassTest, ShortCallbackResultsNeitherOverrunNorShortenTheFile) {
  for (uint16_t channels : {1, 2}) {
    // Two nominal chunks plus 11 frames, for both one and two channels.
    const int64_t frames = 2 * (kNominalChunkBytes / (2 * channels)) + 11;
    const auto data = MakeSamples<int16_t>(frames, channels, [](int64_t f, int) { return 0.6 * std::sin(f * 0.05); });
    const auto path = WriteWav(dir_ / ("short" + std::to_string(channels) + ".wav"), FormatOf<int16_t>(channels, 44100), data);
    {
      OpenFile file(path);
      EXPECT_EQ(
          ProcessFileByChunks<int16_t>(file.f, path.string(),
                                       {.statusText = "s", .callbacks = {.perChannel = &ShortResult}, .overlap = 2048}),
          0);
    }
    const auto out = ReadBytes(path);
    ASSERT_EQ(out.size(), 46 + data.size());
    // The second half of the last chunk is beyond every result: as it was.
    const size_t last = static_cast<size_t>(frames * channels) - 1;
    EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, last), LoadSample<int16_t>(data.data(), last));
    // The start of the first chunk is in the result: halved.
    EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 5), Halved(LoadSample<int16_t>(data.data(), 5)));
  }
}

// The caller's stream has read (and buffered) part of the file before the
// pass; after it, the stream's next reads see what the pass wrote.
TEST_F(ChunkPassTest, CallersStreamSeesThePassesBytes) {
  const auto data = MakeSamples<int16_t>(200000, 1, [](int64_t f, int) { return 0.7 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "stream.wav", FormatOf<int16_t>(1, 44100), data);
  OpenFile file(path);
  // 146 bytes are the 46-byte header plus 100 bytes, that is 50 int16_t samples, so the stream's
  // next read is sample 50.
  std::vector<uint8_t> head(146);
  ASSERT_EQ(std::fread(head.data(), 1, head.size(), file.f), head.size());
  ASSERT_EQ(
      ProcessFileByChunks<int16_t>(file.f, path.string(),
                                   {.statusText = "s", .callbacks = {.perChannel = &HalveChannel}, .overlap = 2048}),
      0);
  int16_t next = 0;
  ASSERT_EQ(std::fread(&next, sizeof(next), 1, file.f), 1u);  // sample 50, read on from where it stood
  EXPECT_EQ(next, Halved(LoadSample<int16_t>(data.data(), 50)));
  // 46 + 2 × 10 is the byte offset of sample 10.
  ASSERT_EQ(std::fseek(file.f, 46 + 2 * 10, SEEK_SET), 0);
  ASSERT_EQ(std::fread(&next, sizeof(next), 1, file.f), 1u);
  EXPECT_EQ(next, Halved(LoadSample<int16_t>(data.data(), 10)));
}

TEST_F(ChunkPassTest, FileFailuresAreReportedWithTheirPlace) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // whole file
    int code;
    const char* logged;
    bool merged;  // "Will merge chunks" logged
  };
  const auto tenFrames = MakeSamples<int16_t>(10, 1, [](int64_t, int) { return 0.1; });
  // The header claims 2000000 data bytes, which is two chunks of mono, but the file holds only
  // 800000.
  std::vector<uint8_t> truncated;  // header claims two chunks of data, file holds less
  {
    const auto d = MakeSamples<int16_t>(400000, 1, [](int64_t, int) { return 0.1; });
    const WavImageHeader h = HeaderOf(FormatOf<int16_t>(1, 44100), 2000000);
    truncated.resize(46 + d.size());
    std::memcpy(truncated.data(), &h, 46);
    std::memcpy(truncated.data() + 46, d.data(), d.size());
  }
  std::vector<uint8_t> empty(46);
  {
    const WavImageHeader h = HeaderOf(FormatOf<int16_t>(1, 44100), 0);
    std::memcpy(empty.data(), &h, 46);
  }
  // The "line" strings are just the expected text in the log. A header cut short fails before the
  // merge line is logged, while the other two cases fail after it.
  const Case cases[] = {
      {"header cut short", std::vector<uint8_t>(20, 1), kAudioErrorReadFile, "line 867", false},
      {"window beyond the end", truncated, kAudioErrorReadFile, "line 897", true},
      {"no data at all", empty, kAudioErrorReadFile, "line 545", true},
  };
  for (const Case& c : cases) {
    // The fixture's SetUp runs again for each case, so the recorder's counter and the log start
    // empty every time.
    SetUp();
    const auto path = dir_ / "fail.wav";
    WriteBytes(path, c.bytes);
    OpenFile file(path);
    EXPECT_EQ(
        ProcessFileByChunks<int16_t>(file.f, path.string(),
                                     {.statusText = "s", .callbacks = {.perChannel = &RecordChannel}, .overlap = 2048}),
        c.code)
        << c.what;
    const std::string log = GetSessionLog();
    EXPECT_NE(log.find("Could not read from file " + path.string()), std::string::npos) << c.what << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << log;
    EXPECT_EQ(log.find("Will merge chunks") != std::string::npos, c.merged) << c.what;
    // None of the failures may reach a per-channel callback.
    EXPECT_EQ(gRecorder.channelCalls.load(), 0) << c.what;
  }
}

TEST_F(ChunkPassTest, WorkerThatCannotOpenTheFileReportsBothLines) {
  const auto data = MakeSamples<int16_t>(1000, 1, [](int64_t, int) { return 0.1; });
  const auto path = WriteWav(dir_ / "open.wav", FormatOf<int16_t>(1, 44100), data);
  const std::string missing = (dir_ / "missing.wav").string();
  OpenFile file(path);
  // The stream is open on a real file, but the path given to the pass does not exist, so the file
  // open using that path fails and the pass returns 2. The log and the final report each carry
  // their own wording and place.
  EXPECT_EQ(ProcessFileByChunks<int16_t>(
                file.f, missing, {.statusText = "s", .callbacks = {.perChannel = &RecordChannel}, .overlap = 2048}),
            2);
  EXPECT_NE(GetSessionLog().find("Could not open file " + missing + ".\nReason: "), std::string::npos);
  EXPECT_NE(GetSessionLog().find("line 505"), std::string::npos);
  EXPECT_NE(GetFinalReport().find("Could not open file " + missing + ". Reason informed by the system: "), std::string::npos);
  EXPECT_NE(GetFinalReport().find("line 507"), std::string::npos);
}

TEST_F(ChunkPassTest, StopBeforeThePassProcessesNothingAndIsNotSuccess) {
  const auto data = MakeSamples<int16_t>(1500000, 1, [](int64_t f, int) { return 0.5 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "stop.wav", FormatOf<int16_t>(1, 44100), data);
  const auto before = ReadBytes(path);
  // The abort is set before the pass starts. The pass reports kPassStoppedByUser with no error
  // code and runs no callback, yet the two junction lines are still logged.
  SetUserAbort(1);
  {
    OpenFile file(path);
    EXPECT_EQ(
        ProcessFileByChunks<int16_t>(file.f, path.string(),
                                     {.statusText = "s", .callbacks = {.perChannel = &RecordChannel}, .overlap = 2048}),
        kPassStoppedByUser);
  }
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  EXPECT_EQ(gRecorder.channelCalls.load(), 0);
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_NE(GetSessionLog().find("Will start processing 2 junctions"), std::string::npos);
  EXPECT_NE(GetSessionLog().find("Done processing junctions"), std::string::npos);
}

// Stops the run from inside the second chunk, as a Stop pressed while it runs.
std::atomic<int> gStopCalls{0};
WavImage* StopOnSecondCall(WavImage* image, int32_t, int32_t, void*) {
  // The stop is requested during the second chunk, but that chunk's halved result is still
  // returned. Sample 700000 therefore comes back halved, while sample 1400000 in the third chunk
  // stays as it was.
  if (++gStopCalls == 2) SetUserAbort(1);
  return HalveTyped<int16_t>(image);
}

TEST_F(ChunkPassTest, StopDuringThePassFinishesTheRunningChunkOnly) {
  gStopCalls = 0;
  const auto data = MakeSamples<int16_t>(1500000, 1, [](int64_t f, int) { return 0.5 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "stop2.wav", FormatOf<int16_t>(1, 44100), data);
  {
    OpenFile file(path);
    EXPECT_EQ(ProcessFileByChunks<int16_t>(
                  file.f, path.string(),
                  {.statusText = "s", .callbacks = {.perChannel = &StopOnSecondCall}, .overlap = 2048}),
              kPassStoppedByUser);
  }
  EXPECT_EQ(gStopCalls.load(), 2);
  const auto out = ReadBytes(path);
  EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 700000), Halved(LoadSample<int16_t>(data.data(), 700000)));
  EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 1400000), LoadSample<int16_t>(data.data(), 1400000));
}

}  // namespace
