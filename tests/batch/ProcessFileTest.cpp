// The per-file pipeline over a temporary WAV: the fixed step order (with and
// without /smbfn), what an abort or a missing file leaves, and the output
// stage's WAV copies, external command and unknown formats.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "BatchTestSupport.h"
#include "batch/DestinationOutput.h"
#include "batch/FileSteps.h"
#include "batch/ProcessFile.h"
#include "batch/SampleTypeChoice.h"
#include "core/OwnedResources.h"
#include "core/WorkBlockPool.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The 46-byte header every temporary WAV carries, then the samples.
std::vector<uint8_t> TemporaryWav(double seconds) {
  std::vector<uint8_t> canonical = MakeWav(1, 16, 2, 44100, seconds);
  std::vector<uint8_t> w(canonical.begin(), canonical.begin() + 36);
  const uint32_t dataBytes = Le32(canonical, 40);
  const uint32_t riff = dataBytes + 38;
  std::memcpy(&w[4], &riff, 4);
  const uint32_t fmt = 18;
  std::memcpy(&w[16], &fmt, 4);
  w.push_back(0);
  w.push_back(0);
  w.insert(w.end(), canonical.begin() + 36, canonical.end());
  return w;
}

class ProcessFileTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    tmpBytes = TemporaryWav(1.5);
    WriteBytes(dir / "t_TMP.WAV", tmpBytes);
    for (int32_t* sw : {&gSettings.checkDCLevel, &gSettings.filterFrequencies, &gSettings.minimizeNoise,
                        &gSettings.minimizeBigClicks, &gSettings.minimizePops, &gSettings.normalizeFrequency,
                        &gSettings.normalizeVolume, &gSettings.stereoModifiers}) {
      *sw = 0;
    }
  }
  int Run(const std::string& dst = "t_NEW.wav") {
    return ProcessFile<int16_t>((dir / "t_TMP.WAV").string(), (dir / "t.wav").string(), (dir / dst).string());
  }
  // Positions of the step entries in the session log, in log order.
  std::vector<std::string> StepEntries() {
    const std::string log = GetSessionLog();
    std::vector<std::pair<size_t, std::string>> found;
    for (const char* e : {"Will remove DC level", "Will filter frequencies", "Will minimize hiss",
                          "Will minimize big clicks", "Will minimize small pops", "Will apply stereo modifiers",
                          "Will normalize frequencies", "Will normalize volume"}) {
      for (size_t p = log.find(e); p != std::string::npos; p = log.find(e, p + 1)) found.emplace_back(p, e);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(f.second);
    return names;
  }
  std::vector<uint8_t> tmpBytes;
};

// The passes of a file take their work blocks from those that the passes
// before them used: the steps of the pipeline ask the system for fewer
// blocks than the same step does alone, whose passes each map their own.
TEST_F(ProcessFileTest, ThePassesOfAFileReuseTheBlocksOfThePassesBefore) {
  gSettings.disableParallelProcessing = 1;  // the same blocks in the same order every time
  const std::vector<uint8_t> bytes = TemporaryWav(12.0);  // two chunks
  WriteBytes(dir / "t_TMP.WAV", bytes);
  WriteBytes(dir / "alone_TMP.WAV", bytes);
  uint64_t alone = 0;
  {
    OwnedFile f((dir / "alone_TMP.WAV").string(), "r+b");
    ASSERT_TRUE(f);
    const uint64_t before = WorkBlockMappings();
    ASSERT_EQ(RunFileStep<int16_t>(FileStep::kNormalizeVolume, f.get(), (dir / "alone_TMP.WAV").string()), 0);
    alone = WorkBlockMappings() - before;
  }
  gSettings.normalizeVolume = 1;
  const uint64_t before = WorkBlockMappings();
  ASSERT_EQ(Run(), 1);
  const uint64_t inPipeline = WorkBlockMappings() - before;
  ASSERT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  EXPECT_GT(alone, 0u);
  EXPECT_LT(inPipeline, alone);
  // Both did the same work.
  EXPECT_TRUE(ReadBytes(dir / "t_TMP.WAV") == ReadBytes(dir / "alone_TMP.WAV"));
  EXPECT_EQ(KeptWorkBlockBytes(), 0u);  // handed back when the file was done
}

// The threads running a file's chunks each cut their work blocks from one
// mapping of their own, whatever the steps, the passes and the chunks: the
// number of mappings does not grow with the work. Two processors, so that
// six chunks run on the worker threads.
TEST_F(ProcessFileTest, EachThreadTakesTheBlocksOfAllTheFilesPassesFromOneMapping) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &two);
      ++n;
    }
  }
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "one processor: the chunks run on one thread";
  ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
  struct RestoreAffinity {
    cpu_set_t set;
    ~RestoreAffinity() { sched_setaffinity(0, sizeof(set), &set); }
  } restore{saved};

  gSettings.disableParallelProcessing = 0;
  gSettings.cpuSleep = 0;
  gSettings.minimizeBigClicks = 1;
  gSettings.minimizePops = 1;
  gSettings.normalizeVolume = 1;
  WriteBytes(dir / "t_TMP.WAV", TemporaryWav(36.0));  // six chunks
  const uint64_t before = WorkBlockMappings();
  ASSERT_EQ(Run(), 1);
  ASSERT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  const uint64_t mappings = WorkBlockMappings() - before;
  // The calling thread and the two workers.
  EXPECT_GE(mappings, 2u);
  EXPECT_LE(mappings, 3u);
  EXPECT_NE(GetSessionLog().find("(multithreaded)"), std::string::npos);
  EXPECT_EQ(WorkAreaCount(), 0u);  // handed back when the file was done
}

TEST_F(ProcessFileTest, AllSwitchesOffLeavesTheFileAndLogsOpenAndFinalSize) {
  EXPECT_EQ(Run(), 1);
  const std::string log = GetSessionLog();
  EXPECT_NE(log.find("Will open file \"" + (dir / "t_TMP.WAV").string() + "\" for reading"), std::string::npos);
  EXPECT_NE(log.find("After All Filters - Size of file t_TMP.WAV is " + std::to_string(tmpBytes.size()) + " bytes"),
            std::string::npos);
  EXPECT_TRUE(StepEntries().empty());
  EXPECT_EQ(ReadBytes(dir / "t_TMP.WAV"), tmpBytes);
  EXPECT_FALSE(Exists("t_NEW.wav"));  // plain WAV output: the batch run renames
}

TEST_F(ProcessFileTest, StepsRunInTheFixedOrderAndSmbfnMovesStereoBeforeTheNormalisations) {
  for (int32_t* sw : {&gSettings.checkDCLevel, &gSettings.minimizeNoise, &gSettings.minimizeBigClicks,
                      &gSettings.minimizePops, &gSettings.normalizeFrequency, &gSettings.normalizeVolume,
                      &gSettings.stereoModifiers, &gSettings.filterFrequencies}) {
    *sw = 1;
  }
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone) << GetSessionLog();
  EXPECT_EQ(StepEntries(),
            (std::vector<std::string>{"Will remove DC level", "Will filter frequencies", "Will minimize hiss",
                                      "Will minimize big clicks", "Will minimize small pops",
                                      "Will normalize frequencies", "Will normalize volume",
                                      "Will apply stereo modifiers"}));
  EXPECT_NE(GetSessionLog().find("After Stereo Modifiers - "), std::string::npos);
  EXPECT_NE(ReadBytes(dir / "t_TMP.WAV"), tmpBytes);

  ClearSessionLog();
  int browse = 0;
  ParseCommandLine(std::vector<std::string>{"velmarod", "/smbfn"}, browse);
  ASSERT_EQ(GetStereoModifiersFirst(), 1);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(StepEntries(),
            (std::vector<std::string>{"Will remove DC level", "Will filter frequencies", "Will minimize hiss",
                                      "Will minimize big clicks", "Will minimize small pops",
                                      "Will apply stereo modifiers", "Will normalize frequencies",
                                      "Will normalize volume"}));
}

// A step that fails (here every pass refuses a frame size of 0) leaves its
// own error entry, the normalisations also in the final report, and no later
// step runs.
TEST_F(ProcessFileTest, FailedStepLeavesItsErrorEntryAndEndsTheSequence) {
  struct Case {
    int32_t GlobalSettings::*sw;
    bool stereoFirst;
    const char* entry;
    bool inFinalReport;
  };
  const Case cases[] = {
      {&GlobalSettings::filterFrequencies, false, "Error happened when filtering t_TMP.WAV", false},
      {&GlobalSettings::minimizeNoise, false, "Error happened when dehissing t_TMP.WAV", false},
      {&GlobalSettings::minimizeBigClicks, false, "Error happened when removing big clicks from t_TMP.WAV", false},
      {&GlobalSettings::minimizePops, false, "Error happened when depopping t_TMP.WAV", false},
      {&GlobalSettings::normalizeFrequency, false, "There was an error when normalizing frequencies in file t_TMP.WAV",
       true},
      {&GlobalSettings::normalizeVolume, false, "There was an error when normalizing volume in file t_TMP.WAV", true},
      {&GlobalSettings::stereoModifiers, false, "Error when applying stereo modifiers to t_TMP.WAV", false},
      {&GlobalSettings::stereoModifiers, true, "Error happened when applying stereo modifiers to t_TMP.WAV", false},
  };
  std::vector<uint8_t> broken = tmpBytes;
  broken[32] = 0;  // nBlockAlign
  broken[33] = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    WriteBytes(dir / "t_TMP.WAV", broken);
    gSettings.*c.sw = 1;
    int browse = 0;
    ParseCommandLine(
        c.stereoFirst ? std::vector<std::string>{"velmarod", "/smbfn"} : std::vector<std::string>{"velmarod"}, browse);
    // Stereo Modifiers placed first runs before the normalisations, placed
    // last after them: either way it is the step that fails.
    if (c.sw == &GlobalSettings::stereoModifiers) {
      gSettings.normalizeVolume = c.stereoFirst ? 1 : 0;
    } else {
      gSettings.stereoModifiers = 1;  // later in the order: must not run
    }
    ClearSessionLog();
    ClearFinalReport();
    SetAudioErrorCode(kAudioErrorNone);
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(GetAudioErrorCode(), kAudioErrorNone);
    const std::string log = GetSessionLog();
    EXPECT_NE(log.find(c.entry), std::string::npos) << log;
    EXPECT_EQ(GetFinalReport().find(c.entry) != std::string::npos, c.inFinalReport) << GetFinalReport();
    EXPECT_EQ(StepEntries().size(), 1u) << log;
    for (int32_t* sw :
         {&gSettings.filterFrequencies, &gSettings.minimizeNoise, &gSettings.minimizeBigClicks, &gSettings.minimizePops,
          &gSettings.normalizeFrequency, &gSettings.normalizeVolume, &gSettings.stereoModifiers}) {
      *sw = 0;
    }
  }
}

TEST_F(ProcessFileTest, AbortBeforeTheCallRunsNoStepAndWritesNoDestination) {
  gSettings.minimizeBigClicks = 1;
  gSettings.alwaysCopyTemporaryFiles = 1;
  SetUserAbort(1);
  EXPECT_EQ(Run(), 1);
  const std::string log = GetSessionLog();
  EXPECT_NE(log.find("Will open file"), std::string::npos);
  EXPECT_NE(log.find("After All Filters - "), std::string::npos);
  EXPECT_TRUE(StepEntries().empty());
  EXPECT_FALSE(Exists("t_NEW.wav"));
  EXPECT_EQ(ReadBytes(dir / "t_TMP.WAV"), tmpBytes);
}

TEST_F(ProcessFileTest, MissingTemporaryFileGivesUpAtStopWithoutWaitingTheFullTime) {
  fs::remove(dir / "t_TMP.WAV");
  gSettings.minimizeBigClicks = 1;
  SetUserAbort(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(GetSessionLog().find("Cannot open file t_TMP.WAV. Reason informed by the system: "), std::string::npos);
  EXPECT_TRUE(StepEntries().empty());
}

TEST_F(ProcessFileTest, OpenRetryWaitsBetweenTriesUntilTheFileAppears) {
  const fs::path late = dir / "late.WAV";
  std::thread maker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteBytes(late, {1, 2, 3});
  });
  const OwnedFile f = OpenWithRetry(late.string(), 10000);
  maker.join();
  EXPECT_TRUE(f);
  EXPECT_FALSE(OpenWithRetry((dir / "never").string(), 200));
}

// A pipe under a temporary WAV's name (no thread here ever writes to it):
// the file's processing ends at once, the pipe named in the session log,
// neither reading from it nor trying the open again while the retries'
// time runs (ten minutes here: the test's own time limit ends a wait).
TEST_F(ProcessFileTest, APipeUnderTheTemporaryWavsNameEndsTheFileAtOnce) {
  const struct {
    const char* what;
    const char* name;
    std::function<bool(const std::string& tmp)> refused;
  } rows[] = {
      {"processing", "t_TMP.WAV", [&](const std::string&) { return Run() == 0; }},
      {"sample type check", "u_TMP.WAV",
       [&](const std::string& tmp) { return _OkOk2(tmp, (dir / "u.wav").string(), (dir / "u_NEW.wav").string()) == 0; }},
      {"open with retries", "v_TMP.WAV",
       [&](const std::string& tmp) {
         const OwnedFile f = OpenWithRetry(tmp, 600000);
         return !f && errno == ENODATA;
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string tmp = (dir / r.name).string();
    fs::remove(tmp);
    ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);
    ClearSessionLog();
    EXPECT_TRUE(r.refused(tmp));
    EXPECT_NE(GetSessionLog().find(tmp + " was passed over: it is not a regular file"), std::string::npos)
        << GetSessionLog();
    EXPECT_FALSE(fs::exists(dir / "t_NEW.wav"));
  }
}

TEST_F(ProcessFileTest, LegacyWavOutputHasTheFortyFourByteHeader) {
  WriteProfileInt(kSettingsSection, "Output WAV Format", 0);
  EXPECT_EQ(Run("t_NEW.WAV"), 1);
  ASSERT_TRUE(Exists("t_NEW.wav"));  // created with its extension in lower case
  EXPECT_FALSE(Exists("t_NEW.WAV"));
  const std::vector<uint8_t> d = ReadBytes(dir / "t_NEW.wav");
  ASSERT_EQ(d.size(), tmpBytes.size() - 2);
  EXPECT_EQ(Le32(d, 16), 16u);
  EXPECT_EQ(Le32(d, 40), Le32(tmpBytes, 42));
  EXPECT_EQ(Le32(d, 4), Le32(tmpBytes, 42) + 36);
  EXPECT_EQ(std::memcmp(d.data() + 20, tmpBytes.data() + 20, 16), 0);
  EXPECT_TRUE(std::equal(d.begin() + 44, d.end(), tmpBytes.begin() + 46));
  EXPECT_NE(GetSessionLog().find("After WAV Output - Size of file t_NEW.wav is"), std::string::npos);
}

TEST_F(ProcessFileTest, ForcedCopyAndOtherWavFormatsCopyTheTemporaryFileByteForByte) {
  for (int variant = 0; variant < 2; ++variant) {
    fs::remove(dir / "t_NEW.wav");
    ClearSessionLog();
    gSettings.alwaysCopyTemporaryFiles = variant == 0 ? 1 : 0;
    WriteProfileInt(kSettingsSection, "Output WAV Format", variant == 0 ? 1 : 2);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(ReadBytes(dir / "t_NEW.wav"), tmpBytes) << variant;
    EXPECT_NE(GetSessionLog().find("Before WAV Output (copy temporary file) - "), std::string::npos);
  }
}

TEST_F(ProcessFileTest, UnknownOutputFormatWritesNothing) {
  WriteProfileString(kSettingsSection, "Output Format", "FLAC");
  EXPECT_EQ(Run("t_NEW.flac"), 1);
  EXPECT_FALSE(Exists("t_NEW.flac"));
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
}

TEST_F(ProcessFileTest, ExternalCommandOutputAndItsFailures) {
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  EXPECT_EQ(Run("t_NEW.xyz"), 1);  // the default command copies
  EXPECT_EQ(ReadBytes(dir / "t_NEW.xyz"), tmpBytes);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
  EXPECT_NE(GetSessionLog().find("After XYZ Output - Size of file t_TMP.WAV is"), std::string::npos);

  const char* failing[] = {"exit 1", "true", "no-such-program-velmarod \"%src\" \"%dst\""};
  for (const char* cmd : failing) {
    SetAudioErrorCode(kAudioErrorNone);
    ClearFinalReport();
    WriteProfileString(kSettingsSection, "Output External Command", cmd);
    EXPECT_EQ(Run("t_NEW.xyz"), 1);
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorCreateFile) << cmd;
    EXPECT_NE(GetFinalReport().find("Could not create file"), std::string::npos) << cmd;
    // A failed command replaces nothing: the destination the first call made
    // stays as it was (the run tells the failure by the error code), and no
    // partial output is left.
    EXPECT_EQ(ReadBytes(dir / "t_NEW.xyz"), tmpBytes) << cmd;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << cmd;
    }
  }
}

}  // namespace
