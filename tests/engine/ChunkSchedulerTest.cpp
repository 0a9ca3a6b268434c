/*
 * Checks the chunk scheduler in two layers: first its pure decisions through tables of cases, then
 * whole WAV files run through ProcessFileByChunks. The decisions covered are the single-thread
 * choice, the thread limit, progress figures and job counting. The file tests use per-channel
 * callbacks that halve samples, record thread ids or nice values, or raise the user-abort flag.
 * Results are read back from the session log lines and from the output bytes after the 46-byte
 * header. Each fixture test starts from reset engine state and a fresh temp directory, and leaves
 * with no user interface installed.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "core/HeadlessUi.h"
#include "core/UserInterface.h"
#include "engine/ChunkPass.h"
#include "engine/ChunkScheduler.h"
#include "engine/EngineTestCallbacks.h"
#include "engine/EngineTestFiles.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// Each variant starts from base(2, 6), a case that alone runs multithreaded, so the single changed
// field is what makes it single-threaded.
TEST(ThreadModeTest, SingleThreadDecisions) {
  struct Case {
    const char* what;
    ThreadModeInputs in;
    bool single;
  };
  // Only processors and chunk count are set, and every other field keeps its ThreadModeInputs
  // default, which the "2 processors, 6 chunks" case shows allows workers.
  auto base = [](int32_t processors, int32_t chunks) {
    ThreadModeInputs in;
    in.processors = processors;
    in.chunkCount = chunks;
    return in;
  };
  // Takes the inputs by value, so a change never leaks into the shared base value.
  auto with = [](ThreadModeInputs in, auto change) {
    change(in);
    return in;
  };
  // The figures fit a threshold of 3 * ThreadLimit(processors) chunks: 8 processors give 24, so 20
  // chunks stay single and 24 do not, while 2 processors give 6. One processor stays single even
  // at 100 chunks.
  const Case cases[] = {
      {"8 processors, 20 chunks: below 24", base(8, 20), true},
      {"8 processors, 24 chunks", base(8, 24), false},
      {"2 processors, 6 chunks", base(2, 6), false},
      {"2 processors, 5 chunks", base(2, 5), true},
      {"1 processor", base(1, 100), true},
      {"CPU Sleep", with(base(2, 6), [](ThreadModeInputs& i) { i.cpuSleep = 1; }), true},
      {"preview", with(base(2, 6), [](ThreadModeInputs& i) { i.previewMode = 1; }), true},
      {"little memory", with(base(2, 6), [](ThreadModeInputs& i) { i.enoughMemory = false; }), true},
      {"parallel disabled", with(base(2, 6), [](ThreadModeInputs& i) { i.disableParallelProcessing = 1; }), true},
      {"forced", with(base(2, 6), [](ThreadModeInputs& i) { i.forceSingleThread = 1; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(RunsSingleThreaded(c.in), c.single) << c.what;
  // The limit never drops below 2, and above that it equals the processor count.
  EXPECT_EQ(ThreadLimit(1), 2);
  EXPECT_EQ(ThreadLimit(2), 2);
  EXPECT_EQ(ThreadLimit(12), 12);
}

// For a single thread the figures run in equal steps from 2 at the first chunk to the top value at
// the last, rounded down: 2 + i * 78 / 4 gives 2, 21, 41, 60, 80, and a lone chunk lands at the
// midpoint, (2 + 80) / 2 = 41.
TEST(ThreadModeTest, ProgressFigures) {
  const int expected[] = {2, 21, 41, 60, 80};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SingleThreadProgress(i, 5, 80), expected[i]) << i;
  EXPECT_EQ(SingleThreadProgress(0, 1, 80), 41);
  EXPECT_EQ(SingleThreadProgress(0, 1, 100), 51);
  // Fixed figures for the multithreaded count; with nothing counted at all the result is 2 plus
  // half the top value, so 42 for 80 and 52 for 100.
  EXPECT_EQ(MultiThreadProgress(0, 12, 80), 5);
  EXPECT_EQ(MultiThreadProgress(2, 6, 80), 23);
  EXPECT_EQ(MultiThreadProgress(6, 2, 80), 61);
  EXPECT_EQ(MultiThreadProgress(0, 0, 80), 42);
  EXPECT_EQ(MultiThreadProgress(0, 0, 100), 52);
}

// A default ChunkJob counts as pending. It counts as active once started and not done, and as
// neither once done, so jobs 3 and 4 are the two pending ones.
TEST(ThreadModeTest, CountingJobsByState) {
  std::vector<ChunkJob> jobs(5);
  jobs[0].started = 1;
  jobs[0].done = 1;  // finished
  jobs[1].started = 1;  // running
  jobs[2].started = 1;  // running
  EXPECT_EQ(CountActiveChunks(jobs.data(), 5), 2);
  EXPECT_EQ(CountPendingChunks(jobs.data(), 5), 2);
  // A null job array counts as empty whatever count is passed.
  EXPECT_EQ(CountActiveChunks(nullptr, 5), 0);
  EXPECT_EQ(CountPendingChunks(nullptr, 5), 0);
  // ChunkJob stays copyable even though done is atomic, and the copy keeps both flags.
  ChunkJob copy = jobs[0];
  EXPECT_EQ(copy.done.load(), 1);
  EXPECT_EQ(copy.started, 1);
}

class ChunkSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineState();
    dir_ = MakeTempDir("sched");
  }
  void TearDown() override {
    // Tests may install a stack-local HeadlessUi, so the pointer is cleared before that object
    // goes away.
    InstallUserInterface(nullptr);
    ResetEngineState();
  }
  // Enough chunks of a stereo file of type T for the multithreaded mode on
  // this machine.
  template <class T>
  int64_t MultiThreadFrames() const {
    // Three times the thread limit is the chunk count at which the first test's figures switch to
    // workers; on 8 processors that is 24 chunks.
    const int32_t chunks = 3 * ThreadLimit(GetProcessorCount());
    // Frames per chunk are the nominal chunk bytes over the bytes of one stereo frame. The extra 7
    // frames leave a short tail past the last full chunk.
    return static_cast<int64_t>(chunks) * (kNominalChunkBytes / static_cast<int32_t>(2 * sizeof(T))) + 7;
  }
  std::filesystem::path dir_;
};

// The same file restored single-threaded and with workers gives the same
// samples, for every sample type.
template <class T>
void CheckSameBothWays(const std::filesystem::path& dir, int64_t frames, const char* name) {
  // Two identical copies are written so each mode processes its own file in place and the results
  // can be compared byte for byte.
  const auto data = MakeSamples<T>(frames, 2, [](int64_t f, int c) { return 0.9 * std::sin(f * 0.0021 + 1.3 * c); });
  const auto one = WriteWav(dir / (std::string(name) + "-1.wav"), FormatOf<T>(2, 44100), data);
  const auto many = WriteWav(dir / (std::string(name) + "-n.wav"), FormatOf<T>(2, 44100), data);

  // The "parallel disabled" case above shows this flag forces the single-threaded path.
  gSettings.disableParallelProcessing = 1;
  ClearSessionLog();
  {
    OpenFile f(one);
    ASSERT_EQ(ProcessFileByChunks<T>(f.f, one.string(),
                                     {.statusText = "s", .callbacks = {.perChannel = &HalveChannel}, .overlap = 2048}),
              0);
  }
  EXPECT_NE(GetSessionLog().find("(single thread)"), std::string::npos);

  gSettings.disableParallelProcessing = 0;
  ClearSessionLog();
  {
    OpenFile f(many);
    ASSERT_EQ(ProcessFileByChunks<T>(f.f, many.string(),
                                     {.statusText = "s", .callbacks = {.perChannel = &HalveChannel}, .overlap = 2048}),
              0);
  }
  const std::string log = GetSessionLog();
  // The geometry is computed from the sample bytes and the stereo frame size. The log must name
  // that many threads and chunks, and hold one "Will create thread" line per chunk.
  const int32_t chunks = ComputeChunkGeometry(static_cast<uint32_t>(data.size()), 2 * sizeof(T)).chunkCount;
  EXPECT_NE(log.find("Will start processing chunks " + std::to_string(chunks) + " threads"), std::string::npos) << name;
  EXPECT_NE(log.find("Will process " + std::to_string(chunks) + " chunks (multithreaded)"), std::string::npos) << name;
  EXPECT_EQ(CountOccurrences(log, "Will create thread "), chunks) << name;

  const auto a = ReadBytes(one);
  const auto b = ReadBytes(many);
  // The output is a 46-byte header followed by the samples, and both files must be identical.
  ASSERT_EQ(a.size(), 46 + data.size());
  EXPECT_TRUE(a == b) << name;
  // And both really were processed: a sample in the left-over frames.
  const size_t last = data.size() / sizeof(T) - 1;
  // The last sample is the right channel of the final frame, inside the 7-frame tail, so a correct
  // value shows the tail was halved too.
  EXPECT_TRUE(LoadSample<T>(a.data() + 46, last) == Halved(LoadSample<T>(data.data(), last))) << name;
  std::filesystem::remove(one);
  std::filesystem::remove(many);
}

// Each sample type is sized by its own width, so every type reaches the multithreaded mode.
TEST_F(ChunkSchedulerTest, SingleThreadedAndWorkersGiveTheSameSamplesForEveryType) {
  CheckSameBothWays<uint8_t>(dir_, MultiThreadFrames<uint8_t>(), "byte");
  CheckSameBothWays<int16_t>(dir_, MultiThreadFrames<int16_t>(), "short");
  CheckSameBothWays<int32_t>(dir_, MultiThreadFrames<int32_t>(), "int");
  CheckSameBothWays<float>(dir_, MultiThreadFrames<float>(), "float");
  CheckSameBothWays<double>(dir_, MultiThreadFrames<double>(), "double");
  CheckSameBothWays<int24>(dir_, MultiThreadFrames<int24>(), "int24");
}

// Notes the thread that runs each chunk and junction window.
struct ThreadNotes {
  // The set is written from several worker threads at once, so every insert holds the mutex.
  std::mutex mutex;
  std::set<pid_t> threads;
};
ThreadNotes gThreadNotes;
// SYS_gettid gives each thread its own kernel id, unlike the process id. After recording it, the
// callback still halves the channel so the pass does real work.
WavImage* NoteThread(WavImage* image, int32_t, int32_t, void*) {
  {
    std::lock_guard<std::mutex> lock(gThreadNotes.mutex);
    gThreadNotes.threads.insert(static_cast<pid_t>(syscall(SYS_gettid)));
  }
  return HalveChannel(image, 0, 0, nullptr);
}

// The passes of a file hand their chunks and junction windows to worker
// threads that are made once and kept: however many chunks, windows and
// passes there are, no more threads ever work on them than run at once.
TEST_F(ChunkSchedulerTest, PassesShareTheKeptWorkerThreads) {
  const auto data = MakeSamples<int16_t>(MultiThreadFrames<int16_t>(), 2, [](int64_t f, int c) { return 0.5 * std::sin(f * 0.003 + c); });
  const auto path = WriteWav(dir_ / "kept.wav", FormatOf<int16_t>(2, 44100), data);
  // A frame size of 4 bytes is one stereo int16 frame.
  const int32_t chunks = ComputeChunkGeometry(static_cast<uint32_t>(data.size()), 4).chunkCount;
  // The calling thread's id is taken out later so that only other threads are counted as workers.
  const pid_t caller = static_cast<pid_t>(syscall(SYS_gettid));
  gThreadNotes.threads.clear();
  // Three passes run over the same file in place, so each sample is halved once per pass.
  for (int pass = 0; pass < 3; ++pass) {
    ClearSessionLog();
    OpenFile f(path);
    ASSERT_EQ(ProcessFileByChunks<int16_t>(
                  f.f, path.string(), {.statusText = "s", .callbacks = {.perChannel = &NoteThread}, .overlap = 2048}),
              0);
    const std::string log = GetSessionLog();
    // Each pass logs one "Will create thread" line per chunk, yet the distinct worker ids are
    // bounded below by the thread limit, not by chunks times passes.
    ASSERT_EQ(CountOccurrences(log, "Will create thread "), chunks) << pass;
    // One junction window lies between each pair of neighbouring chunks, hence chunks - 1.
    ASSERT_NE(log.find("Will start processing " + std::to_string(chunks - 1) + " junctions"), std::string::npos);
  }
  std::set<pid_t> workers = gThreadNotes.threads;
  workers.erase(caller);
  EXPECT_GE(workers.size(), 2u);
  EXPECT_LE(workers.size(), static_cast<size_t>(ThreadLimit(GetProcessorCount())));
  // And the passes did their work: every sample halved three times, where
  // no junction window reaches.
  const auto out = ReadBytes(path);
  // Sample 5 is the left channel of frame 2, early in the first chunk.
  EXPECT_EQ(LoadSample<int16_t>(out.data() + 46, 5), Halved(Halved(Halved(LoadSample<int16_t>(data.data(), 5)))));
}

// Worker threads run below the caller's priority.
std::atomic<int> gSeenNice{-100};
WavImage* NoteNice(WavImage*, int32_t, int32_t, void*) {
  // getpriority can return -1 as a real nice value, so errno is cleared before the call.
  errno = 0;
  // With PRIO_PROCESS and a kernel thread id, Linux reports that one thread's nice value.
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  // Only the first reported value is kept.
  if (gSeenNice.load() == -100) gSeenNice = nice;
  return nullptr;
}

TEST_F(ChunkSchedulerTest, WorkersRunAtLoweredPriority) {
  const auto data = MakeSamples<uint8_t>(MultiThreadFrames<uint8_t>(), 2, [](int64_t, int) { return 0.0; });
  const auto path = WriteWav(dir_ / "nice.wav", FormatOf<uint8_t>(2, 44100), data);
  const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  // The worker priority is checked both with and without the lowering setting.
  for (int lower : {0, 1}) {
    gSettings.lowerPriorityWhenProcessing = lower;
    gSeenNice = -100;
    OpenFile f(path);
    ASSERT_EQ(ProcessFileByChunks<uint8_t>(f.f, path.string(),
                                           {.statusText = "s",
                                            .callbacks = {.perChannel = &NoteNice},
                                            .overlap = 2048,
                                            .user = nullptr,
                                            .readOnly = true}),
              0);
    // Workers never run above the thread that started them, and below it
    // whenever there is room left to lower them.
    if (callerNice < 19) {
      // Nice values count upward as priority drops, so "lower priority" means a larger number than
      // the caller's.
      EXPECT_GT(gSeenNice.load(), callerNice) << lower;
    } else {
      EXPECT_EQ(gSeenNice.load(), callerNice) << lower;
    }
    if (lower) {
      // With lowering on, workers sit at 19, the lowest priority.
      EXPECT_EQ(gSeenNice.load(), 19);
    }
  }
  // The caller's own priority must come back unchanged after both runs.
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), callerNice);
}

// Raises the user-abort flag from the third chunk, as the progress window's
// Stop would, and keeps every chunk busy for a moment so that workers are
// still running when the scheduler sees the Stop.
std::atomic<int> gBusyCalls{0};
WavImage* StopOnThirdChunk(WavImage* image, int32_t, int32_t channel, void*) {
  // Only channel 0 counts, so there is one count per chunk. The pre-increment returns the new
  // value, so exactly one call sees 3.
  if (channel == 0 && ++gBusyCalls == 3) SetUserAbort(1);
  // The 30 ms pause keeps earlier chunks still running when the abort is raised.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return HalveTyped<uint8_t>(image);
}

TEST_F(ChunkSchedulerTest, StopDuringWorkersWaitsForThemAndIsReportedAsAStop) {
  std::ostringstream shown;
  // Text the UI shows goes into this stream, where the "Closing threads" message is looked for.
  HeadlessUi ui(shown);
  InstallUserInterface(&ui);
  EnableStartStopButton(true);
  gSettings.logToRegistry = 1;
  gBusyCalls = 0;
  const auto data = MakeSamples<uint8_t>(MultiThreadFrames<uint8_t>(), 2, [](int64_t f, int) { return 0.5 * std::sin(f * 0.01); });
  const auto path = WriteWav(dir_ / "stop.wav", FormatOf<uint8_t>(2, 44100), data);
  // A frame size of 2 bytes is one stereo uint8 frame.
  const int32_t chunks = ComputeChunkGeometry(static_cast<uint32_t>(data.size()), 2).chunkCount;
  {
    OpenFile f(path);
    EXPECT_EQ(
        ProcessFileByChunks<uint8_t>(
            f.f, path.string(), {.statusText = "s", .callbacks = {.perChannel = &StopOnThirdChunk}, .overlap = 2048}),
        kPassStoppedByUser);
  }
  // A stop is told apart from a failure: the pass returns kPassStoppedByUser and no audio error
  // code is set.
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  const std::string log = GetSessionLog();
  const int created = CountOccurrences(log, "Will create thread ");
  EXPECT_LT(created, chunks);
  // Each created job made its channel-0 call, so no started chunk was dropped.
  EXPECT_EQ(gBusyCalls.load(), created);  // every started chunk ran to its end
  // One "Active threads:" line appears per created thread, ending at 0, which shows the scheduler
  // waited for all of them.
  EXPECT_EQ(CountOccurrences(log, "Active threads: "), created);
  EXPECT_NE(log.find("Active threads: 0 \n"), std::string::npos);
  EXPECT_NE(log.find("Done with processing all chunks"), std::string::npos);
  EXPECT_NE(shown.str().find("Closing threads, please wait..."), std::string::npos) << shown.str();
  // The start/stop button is enabled again after the stop.
  EXPECT_TRUE(IsStartStopButtonEnabled());
  // The chunks that never started are as they were.
  const auto out = ReadBytes(path);
  // The last byte belongs to the last chunk, which was never created after the stop.
  const size_t lastSample = data.size() - 1;
  EXPECT_EQ(out[46 + lastSample], data[lastSample]);
}

}  // namespace
