// The preview of a processed excerpt, without a screen: what would be played
// is the copy the headless player keeps; the messages are what the headless
// interface prints.
#include "batch/Preview.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "../codec/MpegTestFixtures.h"
#include "BatchTestSupport.h"
#include "codec/DecoderProcess.h"
#include "core/AppFolders.h"
#include "core/OwnedResources.h"
#include "dsp/WavImage.h"
#include "engine/ChunkScheduler.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBytesPerSecond = kRate * 4;  // 16-bit stereo

const char kNotCreated[] = "Could not create audio preview.";
const char kStepFailed[] = "Cannot create preview.";
const char kCancelled[] = "Preview cancelled";

// The headless interface with a hook that runs at every pump of the
// preparation, and a record of the progress status lines the steps showed.
class ObservedUi : public HeadlessUi {
 public:
  explicit ObservedUi(std::ostream& out) : HeadlessUi(out, 0) {}
  std::function<void(const std::string& noticeText)> onPump;
  std::vector<std::string> statusLines;

  PendingMessage PeekPendingMessage() override {
    const std::string status = GetProgressSnapshot().line2;
    if (!status.empty() && (statusLines.empty() || statusLines.back() != status)) statusLines.push_back(status);
    if (onPump && !NoticeTexts().empty()) onPump(NoticeTexts().back());
    return HeadlessUi::PeekPendingMessage();
  }
};

class PreviewTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    observed = new ObservedUi(out);
    ui.reset(observed);
    InstallUserInterface(ui.get());
    tmp = dir / "tmp";
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    SetPreviewModeFlag(0);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    SetPreviewModeFlag(0);
    BatchTestBase::TearDown();
  }

  // A 60 s stereo 16-bit tone with a click every 9,973 frames.
  std::string WavSource(const std::string& name = "take.wav", double seconds = 60.0) {
    WriteBytes(dir / name, MakeWav(1, 16, 2, kRate, seconds));
    return name;
  }
  std::string Mp3Source(const std::string& name = "take.mp3") {
    WriteBytes(dir / name, MakeMp3Frames(kRate, 60.0));
    return name;
  }

  PreviewOutcome Preview(const std::string& source, int32_t start, int32_t length, PreviewSwitches switches = {}) {
    PreviewRequest r;
    r.source = source;
    r.start = start;
    r.length = length;
    r.switches = switches;
    return PlayPreview(r);
  }

  void ExpectCleanEnd() {
    EXPECT_EQ(GetPreviewModeFlag(), 0);
    EXPECT_EQ(GetUserAbort(), 0);
    EXPECT_EQ(GetAudioErrorCode(), kAudioErrorNone);
    EXPECT_TRUE(fs::is_empty(tmp)) << "a temporary file or folder was left behind";
    EXPECT_TRUE(observed->OpenNotices().empty()) << "the Please wait box is still open";
    EXPECT_FALSE(observed->IsLoopingSoundPlaying());
  }

  ObservedUi* observed = nullptr;
  fs::path tmp;
};

// The left channel of a 16-bit stereo WAV image (46-byte header).
std::vector<double> LeftOf(const std::vector<uint8_t>& wav) {
  std::vector<double> left;
  for (size_t at = kWavHeaderBytes; at + 4 <= wav.size(); at += 4) {
    left.push_back(static_cast<int16_t>(wav[at] | (wav[at + 1] << 8)) / 32768.0);
  }
  return left;
}

// How sharp the clicks are: at every place where the plain excerpt has a
// spike (its second difference above 0.1, the tones' own stays under 0.01),
// the largest second difference nearby in x. Returns the sum over the spikes
// and their count.
std::pair<double, int> Sharpness(const std::vector<double>& plain, const std::vector<double>& x) {
  double sum = 0;
  int count = 0;
  auto d2 = [](const std::vector<double>& v, size_t i) { return std::fabs(v[i] - 0.5 * (v[i - 1] + v[i + 1])); };
  for (size_t i = 8; i + 8 < plain.size() && i + 8 < x.size(); ++i) {
    if (d2(plain, i) < 0.1) continue;
    double peak = 0;
    for (size_t k = i - 6; k <= i + 6; ++k) peak = std::max(peak, d2(x, k));
    sum += peak;
    ++count;
    i += 100;  // one spike counts once
  }
  return {sum, count};
}

}  // namespace

// ---- the two sources of the acceptance check ----

TEST_F(PreviewTest, WavSourceGivesTheTenSecondsFromThirtyWithTheClicksReduced) {
  const std::string source = WavSource();
  const std::vector<uint8_t> original = ReadBytes(dir / source);

  ASSERT_EQ(Preview(source, 30, 10), PreviewOutcome::Played) << out.str();
  ExpectCleanEnd();
  const std::vector<uint8_t> plain = observed->LastLoopingSound();
  ASSERT_EQ(plain.size(), kWavHeaderBytes + 10 * kBytesPerSecond);
  EXPECT_EQ(Le32(plain, 42), 10 * kBytesPerSecond);
  EXPECT_EQ(Le16(plain, 22), 2);
  EXPECT_EQ(Le32(plain, 24), kRate);
  // Nothing ticked: exactly the source's samples from 30 s to 40 s.
  EXPECT_TRUE(std::equal(plain.begin() + kWavHeaderBytes, plain.end(), original.begin() + 44 + 30 * kBytesPerSecond));

  PreviewSwitches bigClicks;
  bigClicks.bigClicks = 1;
  ASSERT_EQ(Preview(source, 30, 10, bigClicks), PreviewOutcome::Played) << out.str();
  ExpectCleanEnd();
  const std::vector<uint8_t> restored = observed->LastLoopingSound();
  ASSERT_EQ(restored.size(), plain.size());
  const auto before = Sharpness(LeftOf(plain), LeftOf(plain));
  const auto after = Sharpness(LeftOf(plain), LeftOf(restored));
  EXPECT_GE(before.second, 40);  // 10 s hold 44 clicks
  // Single-sample spikes on a steady tone: about half of them are taken out
  // whole, the rest lowered.
  EXPECT_LT(after.first, 0.6 * before.first) << "clicks before " << before.first << ", after " << after.first;
  EXPECT_EQ(observed->LoopingSoundStarts(), 2);
  EXPECT_EQ(gSettings.previewStart, 30);
  EXPECT_EQ(gSettings.previewDuration, 10);
}

TEST_F(PreviewTest, Mp3SourceGivesTheTenSecondsFromThirtyWithTheClicksReduced) {
  const std::string source = Mp3Source();
  ASSERT_EQ(Preview(source, 30, 10), PreviewOutcome::Played) << out.str();
  ExpectCleanEnd();
  const std::vector<uint8_t> plain = observed->LastLoopingSound();
  ASSERT_EQ(plain.size(), kWavHeaderBytes + 10 * kBytesPerSecond);  // decoded as 16-bit stereo for WAV output

  PreviewSwitches bigClicks;
  bigClicks.bigClicks = 1;
  ASSERT_EQ(Preview(source, 30, 10, bigClicks), PreviewOutcome::Played) << out.str();
  ExpectCleanEnd();
  const std::vector<uint8_t> restored = observed->LastLoopingSound();
  ASSERT_EQ(restored.size(), plain.size());
  const auto before = Sharpness(LeftOf(plain), LeftOf(plain));
  const auto after = Sharpness(LeftOf(plain), LeftOf(restored));
  EXPECT_GE(before.second, 40);
  EXPECT_LT(after.first, 0.5 * before.first) << "clicks before " << before.first << ", after " << after.first;
}

// An MP3 with pictures in the tags in front of it (their bytes a chain of
// false frame syncs) previews as the same MP3 without them: the excerpt
// begins with the music, not with frames of noise decoded out of a tag.
TEST_F(PreviewTest, TheTagsInFrontOfAnMp3AreNoPartOfItsExcerpt) {
  const std::vector<uint8_t> mp3 = MakeMp3Frames(kRate, 5.0);
  WriteBytes(dir / "plain.mp3", mp3);
  std::vector<uint8_t> tagged = Id3v2TagWithPicture(size_t{3} << 20);
  Append(tagged, ApeTagWithPicture(100000));
  Append(tagged, mp3);
  WriteBytes(dir / "tagged.mp3", tagged);
  ASSERT_EQ(Preview("plain.mp3", 0, 2), PreviewOutcome::Played) << out.str();
  ExpectCleanEnd();
  const std::vector<uint8_t> plain = observed->LastLoopingSound();
  ASSERT_EQ(plain.size(), kWavHeaderBytes + 2 * kBytesPerSecond);
  ASSERT_EQ(Preview("tagged.mp3", 0, 2), PreviewOutcome::Played) << out.str();
  ExpectCleanEnd();
  EXPECT_TRUE(observed->LastLoopingSound() == plain);
}

// The velmarod-decoder processes this process started that are still there.
int DecodersOfThisProcess() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // pid (comm) state ppid ...: the name of the command may hold blanks.
    const std::string stat = ReadString((entry.path() / "stat").string());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(velmarod-decode") == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == ::getpid()) ++count;
  }
  return count;
}

// A source of a kind no reader of the program takes, which the decoder
// process decodes: the decoder that served the preview ends with the
// preview's decode instead of staying beside the program until a run.
TEST_F(PreviewTest, TheDecoderOfAPreviewEndsWithIt) {
  const std::string source = WavSource("take.xyz", 5.0);
  SetDecoderProcessPath(VELMAROD_DECODER);
  const PreviewOutcome outcome = Preview(source, 1, 2);
  const int left = DecodersOfThisProcess();
  SetDecoderProcessPath("");
  ASSERT_EQ(outcome, PreviewOutcome::Played) << out.str();
  ExpectCleanEnd();
  EXPECT_EQ(observed->LastLoopingSound().size(), kWavHeaderBytes + 2 * kBytesPerSecond);
  EXPECT_EQ(left, 0);
}

// ---- failures: one message each, nothing played, nothing left ----

TEST_F(PreviewTest, AnExcerptThatCannotBeCutGivesTheFirstMessage) {
  const std::string source = WavSource("short.wav", 20.0);
  WriteBytes(dir / "noise.mp3", std::vector<uint8_t>(3000, 0x11));
  struct Case {
    const char* what;
    std::string source;
    int32_t start, length;
  };
  for (const Case& c : {Case{"length 0", source, 5, 0}, Case{"start past the end", source, 25, 5},
                        Case{"end past the end", source, 15, 10}, Case{"no such file", "missing.wav", 0, 5},
                        Case{"not audio", "noise.mp3", 0, 5}}) {
    out.str("");
    PreviewSwitches all{1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(Preview(c.source, c.start, c.length, all), PreviewOutcome::NotCreated) << c.what << "\n" << out.str();
    const std::string shown = out.str();
    EXPECT_EQ(CountOf(shown, kNotCreated), 1u) << c.what << "\n" << shown;
    EXPECT_EQ(CountOf(shown, "[Warning] Could not create audio preview.\n\n"), 1u) << c.what;
    EXPECT_EQ(CountOf(shown, kStepFailed), 0u) << c.what;
    EXPECT_EQ(CountOf(shown, kCancelled), 0u) << c.what;
    EXPECT_EQ(observed->LoopingSoundStarts(), 0) << c.what;
    EXPECT_EQ(gSettings.previewStart, c.start);
    EXPECT_EQ(gSettings.previewDuration, c.length);
    ExpectCleanEnd();
  }
}

TEST_F(PreviewTest, AStepThatFailsGivesTheSecondMessageAndSkipsTheRest) {
  const std::string source = WavSource("ten.wav", 10.0);
  // A driver meets an error during the big-clicks step (the second of three):
  // the small-pops step after it never runs.
  observed->onPump = [](const std::string& notice) {
    if (notice.find("step 2/4") != std::string::npos && GetAudioErrorCode() == kAudioErrorNone) {
      AppendAudioErrString(kAudioErrorWriteFile, "excerpt", "simulated write failure");
    }
  };
  PreviewSwitches s;
  s.filters = 1;
  s.bigClicks = 1;
  s.smallPops = 1;
  SetAudioErrorCode(kAudioErrorCloseFile);  // left over from a run: reset by the preview
  EXPECT_EQ(Preview(source, 2, 5, s), PreviewOutcome::StepFailed) << out.str();
  const std::string shown = out.str();
  EXPECT_EQ(CountOf(shown, kStepFailed), 1u) << shown;
  EXPECT_NE(shown.find("[Velmarod] Cannot create preview.\n\n- Is source file too short?\n- Is preview length too "
                       "short?\n- Does preview end after the end of the file?\n\nNot all files are compatible with "
                       "preview\nPlease try to process the file directly."),
            std::string::npos)
      << shown;
  EXPECT_EQ(CountOf(shown, kNotCreated), 0u);
  EXPECT_EQ(observed->LoopingSoundStarts(), 0);
  const std::vector<std::string>& lines = observed->statusLines;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Applying Filter Frequencies"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Minimizing Small Pops"), lines.end());
  EXPECT_EQ(observed->NoticeTexts().back(), "Preparing preview, step 2/4");
  ExpectCleanEnd();
}

TEST_F(PreviewTest, AnErrorBeforeTheFirstStepFailsThePreviewToo) {
  const std::string source = WavSource("ten.wav", 10.0);
  observed->onPump = [](const std::string& notice) {
    if (notice == "Preparing preview, step 1/2" && GetAudioErrorCode() == kAudioErrorNone) {
      AppendAudioErrString(kAudioErrorOutOfMemory, 10, "test");
    }
  };
  PreviewSwitches s;
  s.normalizeVolume = 1;
  EXPECT_EQ(Preview(source, 0, 5, s), PreviewOutcome::StepFailed);
  EXPECT_EQ(CountOf(out.str(), kStepFailed), 1u);
  EXPECT_EQ(observed->LoopingSoundStarts(), 0);
  ExpectCleanEnd();
}

TEST_F(PreviewTest, AStopGivesTheThirdMessage) {
  const std::string source = WavSource("ten.wav", 10.0);
  observed->onPump = [](const std::string& notice) {
    if (notice.find("step 2/3") != std::string::npos) SetUserAbort(1);
  };
  PreviewSwitches s;
  s.hiss = 1;
  s.stereoModifiers = 1;
  EXPECT_EQ(Preview(source, 1, 5, s), PreviewOutcome::Cancelled) << out.str();
  const std::string shown = out.str();
  EXPECT_NE(shown.find("[Velmarod] Preview cancelled"), std::string::npos) << shown;
  EXPECT_EQ(CountOf(shown, kStepFailed), 0u);
  EXPECT_EQ(CountOf(shown, kNotCreated), 0u);
  EXPECT_EQ(observed->LoopingSoundStarts(), 0);
  ExpectCleanEnd();
}

TEST_F(PreviewTest, AStopWhileDecodingIsAStopNotABadFile) {
  const std::string source = WavSource("ten.wav", 10.0);
  observed->onPump = [](const std::string& notice) {
    if (notice == "Parsing input file") SetUserAbort(1);
  };
  const PreviewOutcome r = Preview(source, 1, 5);
  EXPECT_EQ(r, PreviewOutcome::Cancelled) << out.str();
  EXPECT_EQ(CountOf(out.str(), kNotCreated), 0u) << out.str();
  EXPECT_EQ(CountOf(out.str(), kCancelled), 1u) << out.str();
  EXPECT_EQ(observed->LoopingSoundStarts(), 0);
  ExpectCleanEnd();
}

TEST_F(PreviewTest, NoSecondPreviewBeginsInsideTheFirst) {
  const std::string source = WavSource("ten.wav", 10.0);
  // A Play delivered by the pumps of a preview being prepared.
  std::vector<PreviewOutcome> inner;
  observed->onPump = [&](const std::string&) {
    if (inner.empty()) inner.push_back(Preview(source, 0, 2));
  };
  PreviewSwitches s;
  s.bigClicks = 1;
  EXPECT_EQ(Preview(source, 1, 5, s), PreviewOutcome::Played) << out.str();
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0], PreviewOutcome::Busy);
  EXPECT_EQ(observed->LoopingSoundStarts(), 1);
  EXPECT_EQ(gSettings.previewStart, 1);  // the refused one stored nothing
  ExpectCleanEnd();
}

// ---- order, step line and hiss profile ----

// Every step ticked, with and without a collecting pass for the hiss profile,
// and with and without "/smbfn": each pass shows its status line in the order
// of a run, Stereo Modifiers last, since "/smbfn" is not for the preview.
TEST_F(PreviewTest, EveryStepRunsInTheRunOrderWithStereoModifiersLast) {
  const std::string source = WavSource("ten.wav", 10.0);
  // The status line of every pass, in the order the passes run.
  const std::vector<std::string> passes = {
      "Checking DC level",          "Applying Filter Frequencies", "Collecting hiss info",
      "Minimizing hiss",            "Applying Minimize Big Clicks", "Minimizing Small Pops",
      "Computing freq distribution", "Normalizing Frequencies",     "Scanning Ear Frequencies",
      "Normalizing Volume",         "Applying Stereo Modifiers"};
  for (int stereoFirst : {0, 1}) {
    for (int restrictPrediction : {0, 1}) {
      SCOPED_TRACE(std::string(stereoFirst ? "/smbfn" : "no switch") + ", restrict prediction " +
                   std::to_string(restrictPrediction));
      ResetCommandLineValues();
      if (stereoFirst != 0) {
        int browse = 0;
        ParseCommandLine(std::vector<std::string>{"velmarod", "/smbfn"}, browse);
        ASSERT_EQ(GetStereoModifiersFirst(), 1);
      }
      gSettings.deNoiseRestrictPrediction = restrictPrediction;
      gSettings.checkDCLevel = 1;
      observed->statusLines.clear();
      SetProgressStatus("");
      const size_t noticesBefore = observed->NoticeTexts().size();
      PreviewSwitches all{1, 1, 1, 1, 1, 1, 1};
      ASSERT_EQ(Preview(source, 2, 4, all), PreviewOutcome::Played) << out.str();
      ExpectCleanEnd();
      // The step line: 1/8 after the cut, then one more after each step.
      std::vector<std::string> notices(observed->NoticeTexts().begin() + static_cast<long>(noticesBefore),
                                       observed->NoticeTexts().end());
      std::vector<std::string> expected = {"Parsing input file"};
      for (int i = 1; i <= 8; ++i) expected.push_back("Preparing preview, step " + std::to_string(i) + "/8");
      EXPECT_EQ(notices, expected);
      std::vector<std::string> order;
      for (const std::string& l : observed->statusLines) {
        if (std::find(passes.begin(), passes.end(), l) != passes.end() &&
            std::find(order.begin(), order.end(), l) == order.end()) {
          order.push_back(l);
        }
      }
      std::vector<std::string> want = passes;
      if (restrictPrediction != 0) std::erase(want, "Collecting hiss info");
      EXPECT_EQ(order, want);
      EXPECT_EQ(observed->statusLines.back(), "Applying Stereo Modifiers");
    }
  }
}

TEST_F(PreviewTest, NoStepTickedShowsStepOneOfOne) {
  const std::string source = WavSource("ten.wav", 10.0);
  ASSERT_EQ(Preview(source, 0, 3), PreviewOutcome::Played);
  EXPECT_EQ(observed->NoticeTexts().back(), "Preparing preview, step 1/1");
  EXPECT_NE(out.str().find("[Please wait] Parsing input file"), std::string::npos) << out.str();
  ExpectCleanEnd();
}

// ---- Play: clamps and the sample-type choice ----

TEST_F(PreviewTest, PlayKeepsStartAndLengthInRange) {
  const std::string source = WavSource("ten.wav", 10.0);
  const std::vector<uint8_t> original = ReadBytes(dir / source);
  // A negative start plays from the beginning, never the header.
  ASSERT_EQ(Preview(source, -5, 2), PreviewOutcome::Played) << out.str();
  EXPECT_EQ(gSettings.previewStart, 0);
  const std::vector<uint8_t> played = observed->LastLoopingSound();
  ASSERT_EQ(played.size(), kWavHeaderBytes + 2 * kBytesPerSecond);
  EXPECT_TRUE(std::equal(played.begin() + kWavHeaderBytes, played.end(), original.begin() + 44));
  // A start that would wrap round in 32-bit milliseconds is 999 s: past the end.
  out.str("");
  EXPECT_EQ(Preview(source, 2147483, 2), PreviewOutcome::NotCreated);
  EXPECT_EQ(gSettings.previewStart, 999);
  EXPECT_EQ(CountOf(out.str(), kNotCreated), 1u);
  EXPECT_EQ(Preview(source, 1, 5000), PreviewOutcome::NotCreated);
  EXPECT_EQ(gSettings.previewDuration, 999);
  ExpectCleanEnd();
}

TEST_F(PreviewTest, SampleTypeFollowsTheOutputSettings) {
  WriteBytes(dir / "pcm24.wav", MakeWav(1, 24, 2, kRate, 1.0));
  WriteBytes(dir / "float32.wav", MakeWav(3, 32, 2, kRate, 1.0));
  WriteBytes(dir / "float64.wav", MakeWav(3, 64, 2, kRate, 1.0));
  WriteBytes(dir / "pcm8.wav", MakeWav(1, 8, 1, kRate, 1.0));
  WriteBytes(dir / "take.mp3", MakeMp3Frames(kRate, 1.0));
  struct Case {
    const char* format;
    int match, bits, isFloat;
    const char* source;
    SampleType want;
  };
  const Case cases[] = {
      {"MP3", 1, 24, 1, "pcm24.wav", SampleType::Short},
      {"EXT", 0, 64, 1, "float64.wav", SampleType::Short},
      {"wav", 1, 24, 0, "pcm24.wav", SampleType::Short},  // compared case and all
      {"WAV", 1, 16, 0, "pcm24.wav", SampleType::Int24},
      {"WAV", 1, 16, 0, "float32.wav", SampleType::Float},
      {"WAV", 1, 16, 0, "float64.wav", SampleType::Double},
      {"WAV", 1, 16, 0, "pcm8.wav", SampleType::Byte},
      // No WAV source: the full settings rule, unlike a run's.
      {"WAV", 1, 24, 0, "take.mp3", SampleType::Int24},
      {"WAV", 1, 64, 1, "take.mp3", SampleType::Double},
      {"WAV", 1, 32, 1, "missing.wav", SampleType::Float},
      {"WAV", 0, 32, 0, "float64.wav", SampleType::Int},
      {"WAV", 0, 8, 0, "float64.wav", SampleType::Byte},
      {"WAV", 0, 20, 0, "float64.wav", SampleType::Short},
  };
  for (const Case& c : cases) {
    WriteProfileString(kSettingsSection, "Output Format", c.format);
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", c.match);
    WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", c.bits);
    WriteProfileInt(kSettingsSection, "Output WAV Is Float", c.isFloat);
    EXPECT_EQ(ChoosePreviewSampleType(c.source), c.want) << c.format << " " << c.match << " " << c.source;
  }
  // An error code left from a run: the source is not read.
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
  WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", 32);
  WriteProfileInt(kSettingsSection, "Output WAV Is Float", 0);
  SetAudioErrorCode(kAudioErrorZeroLength);
  EXPECT_EQ(ChoosePreviewSampleType("pcm24.wav"), SampleType::Int);
  SetAudioErrorCode(kAudioErrorNone);
  EXPECT_EQ(ChoosePreviewSampleType("pcm24.wav"), SampleType::Int24);
}

TEST_F(PreviewTest, APreviewInAnotherSampleTypeStillPlaysTheExcerpt) {
  const std::string source = WavSource("ten.wav", 10.0);
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", 32);
  WriteProfileInt(kSettingsSection, "Output WAV Is Float", 1);
  PreviewSwitches s;
  s.bigClicks = 1;
  ASSERT_EQ(Preview(source, 2, 3, s), PreviewOutcome::Played) << out.str();
  const std::vector<uint8_t> played = observed->LastLoopingSound();
  ASSERT_GE(played.size(), kWavHeaderBytes);
  EXPECT_EQ(Le16(played, 20), 3);  // float
  EXPECT_EQ(Le16(played, 34), 32);
  EXPECT_EQ(Le32(played, 42), 3u * kRate * 2 * 4);
  ExpectCleanEnd();
}

TEST_F(PreviewTest, TheExcerptTypeIsReadFromItsHeader) {
  struct Case {
    uint16_t tag, bits;
    SampleType want;
  };
  for (const Case c : {Case{1, 8, SampleType::Byte}, Case{1, 16, SampleType::Short}, Case{1, 24, SampleType::Int24},
                       Case{1, 32, SampleType::Int}, Case{3, 32, SampleType::Float}, Case{3, 64, SampleType::Double}}) {
    WaveFormatEx f{};
    f.wFormatTag = c.tag;
    f.nChannels = 2;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = static_cast<uint16_t>(2 * c.bits / 8);
    f.nAvgBytesPerSec = kRate * f.nBlockAlign;
    WavImageHeader h;
    InitWavHeader(h, f, 0);
    const OwnedFile file(std::tmpfile());
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite(&h, sizeof h, 1, file.get()), 1u);  // still buffered: the read must see it
    EXPECT_EQ(ReadWavImageSampleType(file.get(), SampleType::Short), c.want) << c.tag << "/" << c.bits;
    EXPECT_EQ(ftello(file.get()), static_cast<off_t>(sizeof h));
  }
  const OwnedFile empty(std::tmpfile());
  EXPECT_EQ(ReadWavImageSampleType(empty.get(), SampleType::Float), SampleType::Float);
}

// ---- the dialog's rules ----

TEST(PreviewRules, FileListSelectionAndNumbers) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitPreviewFileList(""), V{});
  EXPECT_EQ(SplitPreviewFileList("a.wav"), V{"a.wav"});
  EXPECT_EQ(SplitPreviewFileList("a.wav\r\nb c.mp3\r\n"), (V{"a.wav", "b c.mp3"}));
  EXPECT_EQ(SplitPreviewFileList("a\r\n\r\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitPreviewFileList("a\rb\r"), (V{"a", "b"}));
  EXPECT_EQ(SplitPreviewFileList("\r\n"), V{""});

  const V items = {"one.wav", "two.wav", "three.wav"};
  EXPECT_EQ(GetSelectedListFile(items, -1), "one.wav");
  EXPECT_EQ(GetSelectedListFile(items, 1), "two.wav");
  EXPECT_EQ(GetSelectedListFile(items, 7), "one.wav");
  EXPECT_EQ(GetSelectedListFile(V{}, -1), "");

  struct Read {
    const char* text;
    int32_t value;
  };
  for (const Read r : {Read{"30", 30}, Read{"1200", 1200}, Read{"-5", -5}, Read{"+7", 7}, Read{" 12 ", 12},
                       Read{"abc", 0}, Read{"12abc", 0}, Read{"", 0}, Read{"-", 0}, Read{"2147483647", 2147483647},
                       Read{"-2147483648", INT32_MIN}, Read{"2147483648", 0}, Read{"99999999999999999999", 0}}) {
    EXPECT_EQ(ReadDialogInt(r.text), r.value) << r.text;
  }
  EXPECT_EQ(ClampPreviewSeconds(1200), 999);
  EXPECT_EQ(ClampPreviewSeconds(-5), 0);
  EXPECT_EQ(ClampPreviewSeconds(0), 0);
  EXPECT_EQ(ClampPreviewSeconds(999), 999);
  EXPECT_EQ(ClampPreviewSeconds(int64_t{1} << 40), 999);
  EXPECT_EQ(StepPreviewSeconds(999, true), 999);
  EXPECT_EQ(StepPreviewSeconds(0, false), 0);
  EXPECT_EQ(StepPreviewSeconds(30, true), 31);
  EXPECT_EQ(StepPreviewSeconds(30, false), 29);
  EXPECT_EQ(StepPreviewSeconds(1200, false), 999);
  EXPECT_EQ(StepPreviewSeconds(-5, true), 0);
  EXPECT_EQ(PreviewStepText(0, 3), "Preparing preview, step 1/3");
  EXPECT_EQ(PreviewNotCreatedText(),
            "Could not create audio preview.\n\nPlease check if the start time + length does not go past the end of "
            "the source and if the drive is not read only. \n\nPlease note also that not all files are compatible "
            "with preview.");
}
