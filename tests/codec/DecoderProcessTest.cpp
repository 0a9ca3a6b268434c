// The decoding graph in a process of its own: a source it decodes comes out
// as it does in the run's own process; a decoder that crashes, aborts or is
// killed, or that a crafted file sends round without end, costs that source
// alone (refused with the reason, its temporary removed, the next source
// decoded); the user's Stop ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/ConvertWithGraph.h"
#include "codec/DecodeReport.h"
#include "codec/DecodeSource.h"
#include "codec/DecoderProcess.h"
#include "codec/graph/GraphFixtures.h"
#include "codec/graph/FilterGraph.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "support/FileBytes.h"
#include "support/HostileContainers.h"
#include "support/TestEnvironment.h"
#include "support/ChildProgram.h"
#include "support/WavWriter.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

std::atomic<pid_t> gStartedPid{0};
std::atomic<int> gStartedCount{0};
void NoteStarted(pid_t pid) {
  gStartedPid = pid;
  ++gStartedCount;
}

class DecoderProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureGraphRuntime());
    InitSessionLog();
    SetUserAbort(0);
    gSettings.createLogFiles = 0;
    gSettings.logToRegistry = 0;
    gSettings.deleteAfterProcessing = 1;
    dir = test::MakeTempDir("decoder-process");
    // A name that no reader of this program takes: the graph decodes it.
    source = (dir / "take.xyz").string();
    WriteTone(source, 6.0);
    SetDecoderProcessPath(VELMAROD_DECODER);
    gStartedPid = 0;
    gStartedCount = 0;
    SetDecoderStartedForTest(&NoteStarted);
    savedLoadMs = GetGraphLoadTimeoutMs();
    savedStallMs = GetGraphStallTimeoutMs();
  }
  void TearDown() override {
    // The next test starts its own decoders.
    EndIdleDecoders();
    SetGraphTimeouts(savedLoadMs, savedStallMs);
    SetDecoderSignalForTest(0);
    SetDecoderFaultForTest(DecoderFaultForTest::kNone);
    SetDecoderStartedForTest(nullptr);
    SetDecoderProcessPath("");
    SetUserAbort(0);
  }
  static void WriteTone(const std::string& path, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<int16_t> pcm(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
      pcm[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100));
      pcm[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 660.0 * static_cast<double>(i) / 44100));
    }
    test::WriteBytes(path, test::WavFileBytes(1, 2, 44100, 16, test::Pcm16Bytes(pcm)));
  }
  std::string Dest(const std::string& name) const { return (dir / name).string(); }
  // GStreamer's scanner of plugins, late by seconds.
  std::string SlowScanner(int seconds) const {
    const std::string scanner = (dir / "slow-scanner").string();
    EXPECT_TRUE(fs::exists(VELMAROD_GST_PLUGIN_SCANNER)) << VELMAROD_GST_PLUGIN_SCANNER;
    test::WriteBytes(scanner, "#!/bin/sh\nsleep " + std::to_string(seconds) + "\nexec '" + VELMAROD_GST_PLUGIN_SCANNER +
                                  "' \"$@\"\n");
    fs::permissions(scanner, fs::perms::owner_all);
    return scanner;
  }
  fs::path dir;
  std::string source;
  int savedLoadMs = 0;
  int savedStallMs = 0;
};

TEST_F(DecoderProcessTest, ASourceComesOutAsTheRunsOwnProcessMakesIt) {
  CountedSamples here;
  SetDecoderProcessPath("");
  ASSERT_TRUE(ConvertWithDirectShow(source, Dest("here.wav"), &here)) << GetSessionLog();
  EXPECT_EQ(gStartedPid.load(), 0);
  CountedSamples there;
  SetDecoderProcessPath(VELMAROD_DECODER);
  ASSERT_TRUE(ConvertWithDirectShow(source, Dest("there.wav"), &there)) << GetSessionLog();
  EXPECT_NE(gStartedPid.load(), 0);
  EXPECT_EQ(test::ReadBytes(Dest("there.wav")), test::ReadBytes(Dest("here.wav")));
  EXPECT_TRUE(there.known);
  EXPECT_EQ(there.frames, here.frames);
  EXPECT_EQ(there.frames, 6u * 44100);
  EXPECT_EQ(there.rate, 44100u);
  EXPECT_EQ(there.sound, here.sound);
  EXPECT_EQ(there.levels.samples, here.levels.samples);
  EXPECT_DOUBLE_EQ(there.levels.RmsDbfs(), here.levels.RmsDbfs());
  EXPECT_DOUBLE_EQ(there.levels.peak, here.levels.peak);
  EXPECT_EQ(there.levels.profile.BlockCount(), here.levels.profile.BlockCount());
  EXPECT_GT(there.levels.profile.BlockCount(), 0u);
  // The decoder's build history reaches the run's log.
  EXPECT_NE(GetSessionLog().find("Begin Graph Build History"), std::string::npos);
}

// Float samples, some of them no number: the run measures what the decoder
// writes while it writes it, and the decoder counts those it wrote as
// silence, which the file no longer tells apart. Both come out as the run's
// own process measures them.
TEST_F(DecoderProcessTest, FloatSamplesAreMeasuredAsTheRunsOwnProcessMeasuresThem) {
  const size_t frames = 5 * 44100;
  std::vector<float> pcm(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    pcm[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100));
    pcm[2 * i + 1] = static_cast<float>(1.25 * std::sin(2 * M_PI * 90.0 * static_cast<double>(i) / 44100));
  }
  for (size_t i : {size_t{7}, size_t{70001}, size_t{2 * frames - 1}}) pcm[i] = std::nanf("");
  pcm[400000] = INFINITY;
  std::vector<uint8_t> bytes(pcm.size() * sizeof(float));
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  test::WriteBytes(source, test::WavFileBytes(3, 2, 44100, 32, bytes));

  CountedSamples here;
  SetDecoderProcessPath("");
  ASSERT_TRUE(ConvertWithDirectShow(source, Dest("here.wav"), &here)) << GetSessionLog();
  CountedSamples there;
  SetDecoderProcessPath(VELMAROD_DECODER);
  ASSERT_TRUE(ConvertWithDirectShow(source, Dest("there.wav"), &there)) << GetSessionLog();
  EXPECT_EQ(test::ReadBytes(Dest("there.wav")), test::ReadBytes(Dest("here.wav")));
  EXPECT_EQ(here.nonFinite, 4u);
  EXPECT_EQ(there.nonFinite, 4u);
  EXPECT_EQ(there.levels.nonFinite, here.levels.nonFinite);
  EXPECT_EQ(there.levels.samples, 2 * frames);
  EXPECT_EQ(there.levels.samples, here.levels.samples);
  EXPECT_EQ(there.levels.beyondFullScale, here.levels.beyondFullScale);
  EXPECT_GT(there.levels.beyondFullScale, 0u);
  EXPECT_DOUBLE_EQ(there.levels.peak, here.levels.peak);
  // Summed in parts of other sizes: equal to the last few digits.
  EXPECT_NEAR(there.levels.RmsDbfs(), here.levels.RmsDbfs(), 1e-9);
  EXPECT_NEAR(there.levels.ChannelRmsDbfs(1), here.levels.ChannelRmsDbfs(1), 1e-9);
  EXPECT_EQ(there.levels.profile.BlockCount(), here.levels.profile.BlockCount());
}

// The decoder dies while it writes the temporary WAV: that source is refused
// with the signal that ended it, its temporary goes, and the same source
// decodes again at once (the run goes on).
TEST_F(DecoderProcessTest, ADecoderThatDiesMidDecodeCostsOnlyItsSource) {
  WriteTone(source, 40.0);
  // A chained Ogg file, each of its streams decoded from a copy of its own:
  // the report names the file the user listed, once.
  const std::string first = Dest("first.ogg");
  ASSERT_TRUE(test::EncodeTone(first, "vorbisenc ! oggmux", 44100, 2, 20.0, 440));
  const std::string second = Dest("second.ogg");
  ASSERT_TRUE(test::EncodeTone(second, "vorbisenc ! oggmux", 44100, 2, 20.0, 660));
  const std::string chained = Dest("chained.ogg");
  test::WriteBytes(chained, test::ReadString(first) + test::ReadString(second));
  const struct {
    int signal;
    std::string source;
  } rows[] = {{SIGSEGV, source}, {SIGABRT, source}, {SIGKILL, source}, {SIGKILL, chained}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.source + " " + std::to_string(r.signal));
    ResetDecodeReport();
    ClearFinalReport();
    SetDecoderSignalForTest(r.signal);
    const std::string dest = Dest("killed_TMP.WAV");
    EXPECT_FALSE(ConvertWithDirectShow(r.source, dest));
    const std::string line = "Source file \"" + fs::path(r.source).filename().string() +
                             "\" could not be decoded: the decoder stopped (signal " + std::to_string(r.signal) +
                             "). It was not restored, and the source file was kept.";
    EXPECT_EQ(FirstDecodeReportLine(), line);
    EXPECT_EQ(GetFinalReport(), line + "\n");
    EXPECT_FALSE(fs::exists(dest));
    SetDecoderSignalForTest(0);
    EXPECT_TRUE(ConvertWithDirectShow(r.source, Dest("again.wav"))) << GetSessionLog();
    fs::remove(Dest("again.wav"));
  }
  // No copy of a stream is left.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find("_TMP-"), std::string::npos) << entry.path();
  }
}

// Files that crash the system's demuxer given to the graph as they are (the
// readers of this program refuse them before that): the run survives them,
// each is refused, and nothing of them is left.
TEST_F(DecoderProcessTest, ContainersThatCrashTheDemuxerAreRefusedAndTheRunGoesOn) {
  // The demuxer's descent takes seconds to reach the end of its stack in a
  // sanitizer build on a busy machine; the graph's wait for the file to load
  // must not end first, or the file is refused as one that does not load.
  SetGraphTimeouts(90000, savedStallMs);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"mkv_seek_loop.mka", test::hostile::MkaSeekHeadNamingItself()},
      {"udta_nest.m4a", test::hostile::M4aOfNestedBoxes(60000)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ResetDecodeReport();
    const std::string crafted = (dir / r.name).string();
    test::WriteBytes(crafted, r.bytes);
    const std::string dest = Dest("crafted_TMP.WAV");
    EXPECT_FALSE(ConvertWithDirectShow(crafted, dest));
    EXPECT_EQ(FirstDecodeReportLine().rfind(std::string("Source file \"") + r.name +
                                                "\" could not be decoded: the decoder stopped (",
                                            0),
              0u)
        << FirstDecodeReportLine() << "\n" << GetSessionLog();
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(ConvertWithDirectShow(source, Dest("after.wav"))) << GetSessionLog();
    fs::remove(Dest("after.wav"));
  }
}

// The user's Stop ends the decoder and the decode at once, and leaves
// nothing of its temporary WAV: while a crafted file holds the decoder
// (twenty thousand seek heads, each naming the next, hold the demuxer for
// minutes), and while it writes its temporary WAV.
TEST_F(DecoderProcessTest, StopEndsTheDecoderAndItsTemporary) {
  const std::string crafted = (dir / "chain.mka").string();
  test::WriteBytes(crafted, test::hostile::MkaSeekHeadChain(20000, false));
  WriteTone(source, 40.0);
  const struct {
    const char* what;
    std::string source;
    DecoderFaultForTest fault;
    bool writing;  // stopped once its temporary WAV holds some audio, else once its graph runs
  } rows[] = {
      {"held by a crafted file", crafted, DecoderFaultForTest::kNone, false},
      {"writing", source, DecoderFaultForTest::kWriteWithoutProgress, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    SetUserAbort(0);
    SetDecoderFaultForTest(r.fault);
    const std::string dest = Dest("stopped_TMP.WAV");
    std::atomic<bool> returned{false};
    std::atomic<bool> sawWriting{false};
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
      for (int waited = 0; waited < 6000 && !returned; ++waited) {
        if (r.writing) {
          std::error_code error;
          if (fs::file_size(dest, error) > 65536 && !error) {
            sawWriting = true;
            break;
          }
        } else {
          const pid_t pid = gStartedPid.load();
          std::error_code error;
          if (pid != 0 && std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error),
                                        fs::directory_iterator()) >= 3) {
            break;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stoppedAt = std::chrono::steady_clock::now();
      SetUserAbort(1);
    });
    EXPECT_FALSE(ConvertWithDirectShow(r.source, dest));
    const auto returnedAt = std::chrono::steady_clock::now();
    returned = true;
    stopper.join();
    SetDecoderFaultForTest(DecoderFaultForTest::kNone);
    SetUserAbort(0);
    if (r.writing) {
      EXPECT_TRUE(sawWriting.load());
    }
    EXPECT_LT(returnedAt - stoppedAt, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(dest));
    // The decoder is gone, not left behind.
    EXPECT_NE(::kill(gStartedPid.load(), 0), 0);
  }
}

// One decoder serves source after source, started and prepared once: each
// is decoded as the first was, its session log reaches the run once (not
// again with the next source's), and the run's language reaches it when it
// changes between two sources. A decoder whose decode failed, or that sent
// anything after the end of its decode, serves no more: the next source
// starts a new one, so that a crash costs its own source alone.
TEST_F(DecoderProcessTest, OneDecoderServesSourceAfterSource) {
  WriteTone(source, 6.0);
  gSettings.inputMasks = "wav;mp3";
  SetUnattendedStart(false);
  const std::string english =
      "No installed compatible decoder of the system found for the input file \"%s\". Please see the "
      "Troubleshooting section in Velmarod help file for a possible solution.";
  SetTranslationTables({english}, {"first words for %s"});
  InitSessionLog();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    CountedSamples samples;
    ASSERT_TRUE(ConvertWithDirectShow(source, Dest("served.wav"), &samples)) << GetSessionLog();
    EXPECT_EQ(samples.frames, 6u * 44100);
    fs::remove(Dest("served.wav"));
  }
  EXPECT_EQ(gStartedCount.load(), 1);
  const std::string log = GetSessionLog();
  size_t histories = 0;
  for (size_t at = log.find("Begin Graph Build History"); at != std::string::npos;
       at = log.find("Begin Graph Build History", at + 1))
    ++histories;
  EXPECT_EQ(histories, 3u) << log;
  // The same decoder, in the language the run speaks now.
  SetTranslationTables({english}, {"other words for %s"});
  const std::string notes = Dest("notes.abc");
  test::WriteBytes(notes, std::string(20000, 'n'));
  ResetDecodeReport();
  EXPECT_FALSE(ConvertWithDirectShow(notes, Dest("notes_TMP.WAV")));
  EXPECT_EQ(FirstDecodeReportLine(), "other words for notes.abc");
  EXPECT_EQ(gStartedCount.load(), 1);
  SetTranslationTables({}, {});
  // Bytes after the end of a good decode: the source is restored, and that
  // decoder is gone.
  SetDecoderFaultForTest(DecoderFaultForTest::kJunkAfterEnd);
  CountedSamples junked;
  EXPECT_TRUE(ConvertWithDirectShow(source, Dest("junked.wav"), &junked)) << GetSessionLog();
  SetDecoderFaultForTest(DecoderFaultForTest::kNone);
  EXPECT_EQ(junked.frames, 6u * 44100);
  // A new decoder: the one whose decode failed served no more.
  EXPECT_EQ(gStartedCount.load(), 2);
  EXPECT_NE(::kill(gStartedPid.load(), 0), 0);
  // A crash, then the next source in a decoder of its own.
  SetDecoderSignalForTest(SIGSEGV);
  EXPECT_FALSE(ConvertWithDirectShow(source, Dest("crash_TMP.WAV")));
  SetDecoderSignalForTest(0);
  const int afterCrash = gStartedCount.load();
  EXPECT_GE(afterCrash, 2);
  CountedSamples samples;
  EXPECT_TRUE(ConvertWithDirectShow(source, Dest("after.wav"), &samples)) << GetSessionLog();
  EXPECT_EQ(samples.frames, 6u * 44100);
  EXPECT_EQ(gStartedCount.load(), afterCrash + 1);
}

// A decoder that crashed on a source is that source's final refusal: no
// other route hands the same bytes to a decoder again (a copy without its
// leading ID3 tag). The crash is paid once, and the report says what
// happened.
TEST_F(DecoderProcessTest, ACrashIsTheSourcesFinalRefusal) {
  WriteTone(source, 40.0);
  // An ID3v2.3 tag of 10 header bytes and 20 bytes of padding.
  const char id3[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  const std::string bytes = std::string(id3, 10) + std::string(20, '\0') + test::ReadString(source);
  // Sources in a folder of their own: a copy of one goes beside the
  // temporary WAV.
  fs::create_directories(dir / "music");
  gSettings.neverDirectShow = 0;
  gSettings.inputMasks = "wav;mp3;xyz";
  gSettings.mp3Decoding = "internal";
  const std::string src = (dir / "music" / "tagged.xyz").string();
  test::WriteBytes(src, bytes);
  InitSessionLog();
  SetDecoderSignalForTest(SIGSEGV);
  const std::string tmp = Dest("crash_TMP.WAV");
  EXPECT_EQ(ParseDS<int16_t>(src, tmp), 0);
  const std::string crash =
      "Source file \"tagged.xyz\" could not be decoded: the decoder stopped (signal 11). It was not restored, and the "
      "source file was kept.\n";
  const std::string report = GetFinalReport();
  EXPECT_GE(report.size(), crash.size());
  EXPECT_EQ(report.substr(report.size() - std::min(report.size(), crash.size())), crash) << report;
  // The crash was paid once.
  const std::string log = GetSessionLog();
  EXPECT_EQ(log.find("stopped (signal 11)"), log.rfind("stopped (signal 11)")) << log;
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(fs::exists(Dest("tagged.xyz.tmp")));
  EXPECT_EQ(test::ReadString(src), bytes);
}

// An MPEG source whose system decoder crashed, or wrote other than it said,
// still has the program's own MPEG decoder, which runs in the run's process
// and which that failure does not touch: it makes the file, and the report
// says which decoder made it and what the system's decoder did. Where the
// program's own decoder cannot read the file either, the system decoder's
// failure is the refusal, said once.
TEST_F(DecoderProcessTest, AnMpegSourceWhoseSystemDecoderFailedTakesTheBuiltInDecoder) {
  const std::string mp3 = Dest("plain.mp3");
  ASSERT_TRUE(test::EncodeTone(mp3, "lamemp3enc target=bitrate bitrate=128 cbr=true", 44100, 2, 6.0));
  WriteTone(source, 6.0);
  gSettings.neverDirectShow = 0;
  gSettings.inputMasks = "wav;mp3;xyz";
  gSettings.mp3Decoding = "windows";
  const struct {
    const char* what;
    std::string bytes;
    int signal;
    DecoderFaultForTest fault;
    bool made;
    std::string report;
  } rows[] = {
      {"crash", test::ReadString(mp3), SIGSEGV, DecoderFaultForTest::kNone, true,
       "Source file \"take.mp3\" was decoded by the program's own MPEG decoder: the system's decoder stopped (signal "
       "11).\n"},
      {"a short write", test::ReadString(mp3), 0, DecoderFaultForTest::kShortWrite, true,
       "Source file \"take.mp3\" was decoded by the program's own MPEG decoder: the system's decoder said it decoded"},
      {"no MPEG audio for the built-in decoder", test::ReadString(source), SIGSEGV, DecoderFaultForTest::kNone, false,
       "Source file \"take.mp3\" could not be decoded: the decoder stopped (signal 11). It was not restored, and the "
       "source file was kept.\n"},
  };
  fs::create_directories(dir / "music");
  const std::string src = (dir / "music" / "take.mp3").string();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    test::WriteBytes(src, r.bytes);
    ClearFinalReport();
    gStartedCount = 0;
    SetDecoderSignalForTest(r.signal);
    SetDecoderFaultForTest(r.fault);
    const std::string tmp = Dest("take_TMP.WAV");
    EXPECT_EQ(ParseDS<int16_t>(src, tmp), r.made ? 1 : 0) << GetSessionLog();
    SetDecoderSignalForTest(0);
    SetDecoderFaultForTest(DecoderFaultForTest::kNone);
    // The system's decoder was given the file once.
    EXPECT_LE(gStartedCount.load(), 1);
    const std::string report = GetFinalReport();
    EXPECT_EQ(report.rfind(r.report, 0), 0u) << report;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    EXPECT_EQ(fs::exists(tmp), r.made);
    if (r.made) {
      EXPECT_TRUE(LastDecodedSource().coded);
      EXPECT_GE(LastDecodedSource().frames, 6u * 44100);
    }
    fs::remove(tmp);
    EXPECT_EQ(test::ReadString(src), r.bytes);
  }
}

// The environment of the decoders a test starts, as it was before.
class DecoderEnvironment {
 public:
  void Set(const char* name, const std::string& value) {
    const char* was = std::getenv(name);
    saved_.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~DecoderEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Decoders that go wrong without dying on a signal, and two that are slow
// without being wrong. One that starts threads without end is ended by its
// own count of them; one that stands still (stopped: it neither tells nor
// writes, and its graph's own time-outs stand still with it) by the run once
// it has given no sign of work for longer than its graph may take; one that
// closes its pipe and lives on, once it has had a moment to end; one that
// sends a record larger than any decoder sends, or bytes that are no record,
// at once; one that says it decoded more or less than it wrote once it has
// told it. Each is its source's refusal with what went wrong, within its
// bound, its temporary gone, the decoder ended; the next source decodes. A
// decoder that writes without a word for longer than the run waits for a
// silent one is working, and its source is restored; so is the source of a
// decoder that finds no list of GStreamer's plugins and makes it, through a
// scanner that takes longer than that: that time counts against no source.
TEST_F(DecoderProcessTest, AMisbehavingDecoderIsEndedWithinItsBound) {
  WriteTone(source, 40.0);
  const int loadMs = GetGraphLoadTimeoutMs();
  const int stallMs = GetGraphStallTimeoutMs();
  const std::string scanner = SlowScanner(12);
  const auto stopped = [](const std::string& how) {
    return "Source file \"take.xyz\" could not be decoded: the decoder stopped (" + how +
           "). It was not restored, and the source file was kept.";
  };
  const auto wrote = [](const std::string& said, const std::string& written) {
    return "Source file \"take.xyz\" could not be decoded: its decoder said it decoded " + said + ", but wrote " +
           written + ". It was not restored, and the source file was kept.";
  };
  const struct {
    const char* what;
    DecoderFaultForTest fault;
    std::string line;  // the refusal; empty: the source is restored
    int boundSeconds;
    bool slowScanner;
  } rows[] = {
      {"endless threads", DecoderFaultForTest::kEndlessThreads, stopped("it started more than 64 threads"), 60, false},
      {"standing still", DecoderFaultForTest::kStandStill, stopped("it did not answer for 10 seconds"), 60, false},
      {"pipe closed, alive", DecoderFaultForTest::kClosePipeAndStay,
       stopped("it closed its pipe before it told the end of its decode, and did not end"), 45, false},
      {"oversized record", DecoderFaultForTest::kOversizedRecord,
       stopped("it sent a session log of 4294967295 bytes, more than the 67108864 bytes one may hold"), 30, false},
      {"junk", DecoderFaultForTest::kJunk,
       stopped("it sent bytes that are no record of a decoder (0x67 where a record begins)"), 30, false},
      {"a short write, the full length told", DecoderFaultForTest::kShortWrite,
       wrote("40.0 s (1764000 frames at 44100 Hz)", "10.0 s (441000 frames at 44100 Hz)"), 30, false},
      {"a long write, half the length told", DecoderFaultForTest::kLongWrite,
       wrote("40.0 s (1764000 frames at 44100 Hz)", "80.0 s (3528000 frames at 44100 Hz)"), 30, false},
      {"samples past what its header states", DecoderFaultForTest::kBytesPastHeader,
       wrote("40.0 s (1764000 frames at 44100 Hz)", "80.0 s (3528000 frames at 44100 Hz)"), 30, false},
      {"writing without a word", DecoderFaultForTest::kWriteWithoutProgress, "", 120, false},
      {"no list of plugins, a slow scanner", DecoderFaultForTest::kNone, "", 180, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ResetDecodeReport();
    InitSessionLog();
    std::optional<DecoderEnvironment> environment;
    if (r.slowScanner) {
      // A decoder started from now on finds no list of plugins.
      EndIdleDecoders();
      environment.emplace();
      environment->Set("GST_REGISTRY_1_0", (dir / "new-registry.bin").string());
      environment->Set("GST_PLUGIN_SCANNER_1_0", scanner);
    }
    SetGraphTimeouts(1000, 1000);
    SetDecoderFaultForTest(r.fault);
    const std::string dest = Dest("faulty_TMP.WAV");
    const auto start = std::chrono::steady_clock::now();
    CountedSamples samples;
    const bool decoded = ConvertWithDirectShow(source, dest, &samples);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(r.boundSeconds));
    SetDecoderFaultForTest(DecoderFaultForTest::kNone);
    SetGraphTimeouts(loadMs, stallMs);
    if (r.line.empty()) {
      EXPECT_TRUE(decoded) << FirstDecodeReportLine() << "\n" << GetSessionLog();
      EXPECT_TRUE(samples.known);
      EXPECT_EQ(samples.frames, 40u * 44100);
      EXPECT_EQ(FirstDecodeReportLine(), "");
      fs::remove(dest);
    } else {
      EXPECT_FALSE(decoded);
      EXPECT_FALSE(samples.known);
      EXPECT_TRUE(samples.decoderStopped);
      EXPECT_EQ(FirstDecodeReportLine(), r.line);
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_NE(::kill(gStartedPid.load(), 0), 0);
    }
    // Longer than the run waits for a decoder that gives no sign of work.
    if (r.fault == DecoderFaultForTest::kWriteWithoutProgress) {
      EXPECT_GT(took, std::chrono::seconds(11));
    }
    if (r.slowScanner) {
      // The scanner was waited for, and the user was told what for.
      EXPECT_GT(took, std::chrono::seconds(11));
      EXPECT_TRUE(fs::exists(dir / "new-registry.bin"));
      EXPECT_NE(GetSessionLog().find("Preparing the decoders"), std::string::npos) << GetSessionLog();
      environment.reset();
      EndIdleDecoders();
    }
    EXPECT_TRUE(ConvertWithDirectShow(source, Dest("again.wav"))) << GetSessionLog();
    fs::remove(Dest("again.wav"));
  }
}

// Whether a process whose command line holds text is running.
bool ProcessRunsWith(const std::string& text) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = test::ReadString((entry.path() / "cmdline").string());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The list of GStreamer's plugins is made within a bound, and the user's
// Stop ends the wait for it: a decoder whose GStreamer takes longer than
// the bound to start is the source's refusal with that reason, and every
// later source's at once (each would wait as long again); a Stop meanwhile
// ends the decoder and the scanner it started, and refuses nothing.
TEST_F(DecoderProcessTest, ThePreparationOfTheDecodersIsBoundedAndHearsStop) {
  const std::string scanner = SlowScanner(30);
  const struct {
    const char* what;
    bool stop;
  } rows[] = {{"bound passed", false}, {"stopped", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ResetDecodeReport();
    InitSessionLog();
    EndIdleDecoders();
    DecoderEnvironment environment;
    environment.Set("GST_REGISTRY_1_0", (dir / (std::string(r.what) + ".bin")).string());
    environment.Set("GST_PLUGIN_SCANNER_1_0", scanner);
    SetDecoderPreparationLimitForTest(r.stop ? 600000 : 3000);
    std::thread stopper;
    if (r.stop) {
      stopper = std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        SetUserAbort(1);
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ConvertWithDirectShow(source, Dest("slow_TMP.WAV")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(r.stop ? 15 : 20));
    if (stopper.joinable()) stopper.join();
    EXPECT_FALSE(fs::exists(Dest("slow_TMP.WAV")));
    EXPECT_FALSE(ProcessRunsWith(scanner));
    EXPECT_NE(::kill(gStartedPid.load(), 0), 0);
    if (r.stop) {
      EXPECT_EQ(FirstDecodeReportLine(), "");
      SetUserAbort(0);
    } else {
      const std::string refusal =
          "Source file \"take.xyz\" could not be decoded: the decoder stopped (GStreamer took longer than 3 seconds "
          "to make the list of its plugins). It was not restored, and the source file was kept.";
      EXPECT_EQ(FirstDecodeReportLine(), refusal);
      // The next source is not made to wait as long again.
      ResetDecodeReport();
      const int started = gStartedCount.load();
      EXPECT_FALSE(ConvertWithDirectShow(source, Dest("next_TMP.WAV")));
      EXPECT_EQ(gStartedCount.load(), started);
      EXPECT_EQ(FirstDecodeReportLine(), refusal);
    }
  }
  SetDecoderPreparationLimitForTest(30u * 60u * 1000u);
  EndIdleDecoders();
}

// An installed program without its decoder, or with one that cannot be
// executed, decodes in its own process: it restores the files, and says
// once in the report that a file that crashes a decoder would end the whole
// run. A program of another name (a test's) starts no decoder, and says
// nothing.
TEST_F(DecoderProcessTest, AProgramWithoutItsDecoderSaysSoOnce) {
  const fs::path installed = dir / "install" / "libexec" / "velmarod";
  fs::create_directories(installed);
  const fs::path program = installed / "velmarod";
  std::error_code linked;
  fs::create_hard_link(VELMAROD_PROGRAM_ITSELF, program, linked);
  if (linked) fs::copy_file(VELMAROD_PROGRAM_ITSELF, program);
  const fs::path decoder = installed / "velmarod-decoder";
  const fs::path run = dir / "run";
  fs::create_directories(run);
  ASSERT_TRUE(test::EncodeTone((run / "one.ogg").string(), "vorbisenc ! oggmux", 44100, 2, 3.0, 440));
  ASSERT_TRUE(test::EncodeTone((run / "two.ogg").string(), "vorbisenc ! oggmux", 44100, 2, 3.0, 660));
  const struct {
    const char* what;
    bool there;
    std::string missing;
  } rows[] = {
      {"missing", false, decoder.string() + " is missing"},
      {"not executable", true, decoder.string() + " cannot be executed (Permission denied)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.there) {
      fs::copy_file(VELMAROD_DECODER, decoder, fs::copy_options::overwrite_existing);
      fs::permissions(decoder, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(DecoderMissingFrom(program.string()), r.missing);
    fs::remove(run / "one_NEW.wav");
    fs::remove(run / "two_NEW.wav");
    int status = 0;
    std::string output;
    ASSERT_TRUE(test::RunProgramWithin(program, run, {"/tbm", "one.ogg", "two.ogg"}, std::chrono::seconds(150),
                                       status, output));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_TRUE(fs::exists(run / "one_NEW.wav"));
    EXPECT_TRUE(fs::exists(run / "two_NEW.wav"));
    const std::string line =
        "The decoder " + r.missing +
        ": the files GStreamer decodes are decoded in the program's own process, where a file that crashes a decoder "
        "ends the whole run instead of being refused alone. Install the program again.\n";
    const size_t at = output.find(line);
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_EQ(output.rfind(line), at) << output;
  }
  // A decoder that can be started, and a program that starts none.
  fs::permissions(decoder, fs::perms::owner_all);
  EXPECT_EQ(DecoderMissingFrom(program.string()), "");
  fs::remove(decoder);
  EXPECT_EQ(DecoderMissingFrom((installed / "test_codec").string()), "");
}

// The decoder leaves a pipe under its temporary WAV's name and tells the end
// of its decode as usual: the run measures, reads and joins only a regular
// file, so it passes the pipe over at once (naming it in the session log),
// for a source of one stream and for the first stream of a chained Ogg file.
TEST_F(DecoderProcessTest, APipeTheDecoderLeftForItsTemporaryIsNotWaitedOn) {
  const std::string first = Dest("first.ogg");
  ASSERT_TRUE(test::EncodeTone(first, "vorbisenc ! oggmux", 44100, 2, 2.0, 440));
  const std::string second = Dest("second.ogg");
  ASSERT_TRUE(test::EncodeTone(second, "vorbisenc ! oggmux", 44100, 2, 2.0, 660));
  const std::string chained = Dest("chained.ogg");
  test::WriteBytes(chained, test::ReadString(first) + test::ReadString(second));
  const struct {
    const char* what;
    std::string source;
    const char* temporary;
  } rows[] = {
      {"one stream", source, "one_TMP.WAV"},
      {"chained Ogg", chained, "chained_TMP.WAV"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    InitSessionLog();
    SetDecoderFaultForTest(DecoderFaultForTest::kPipeForTemporary);
    const std::string dest = Dest(r.temporary);
    CountedSamples samples;
    ConvertWithDirectShow(r.source, dest, &samples);
    SetDecoderFaultForTest(DecoderFaultForTest::kNone);
    EXPECT_FALSE(samples.known);
    EXPECT_NE(GetSessionLog().find(dest + " was passed over: it is not a regular file"), std::string::npos)
        << GetSessionLog();
    fs::remove(dest);
  }
}

}  // namespace
