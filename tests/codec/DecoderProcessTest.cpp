// The decoding graph in a process of its own: a source it decodes comes out
// as it does in the run's own process; a decoder that crashes, aborts or is
// killed, or that a crafted file sends round without end, costs that source
// alone (refused with the reason, its temporary removed, the next source
// decoded); the user's Stop ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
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
#include "support/FileBytes.h"
#include "support/HostileContainers.h"
#include "support/TestEnvironment.h"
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
  for (const int sig : {SIGSEGV, SIGABRT, SIGKILL}) {
    SCOPED_TRACE(sig);
    ResetDecodeReport();
    SetDecoderSignalForTest(sig);
    const std::string dest = Dest("killed_TMP.WAV");
    EXPECT_FALSE(ConvertWithDirectShow(source, dest));
    EXPECT_EQ(FirstDecodeReportLine(), "Source file \"take.xyz\" could not be decoded: the decoder stopped (signal " +
                                           std::to_string(sig) +
                                           "). It was not restored, and the source file was kept.");
    EXPECT_FALSE(fs::exists(dest));
    SetDecoderSignalForTest(0);
    EXPECT_TRUE(ConvertWithDirectShow(source, Dest("again.wav"))) << GetSessionLog();
    fs::remove(Dest("again.wav"));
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

// The user's Stop while a decoder is held by a crafted file (twenty thousand
// seek heads, each naming the next, hold the demuxer for minutes) ends it
// and the decode at once.
TEST_F(DecoderProcessTest, StopEndsADecoderThatIsHeld) {
  const std::string crafted = (dir / "chain.mka").string();
  test::WriteBytes(crafted, test::hostile::MkaSeekHeadChain(20000, false));
  const std::string dest = Dest("chain_TMP.WAV");
  std::atomic<bool> returned{false};
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    // Once the decoder has started its streaming threads.
    for (int waited = 0; waited < 3000 && !returned; ++waited) {
      const pid_t pid = gStartedPid.load();
      std::error_code error;
      if (pid != 0 && std::distance(fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error),
                                    fs::directory_iterator()) >= 3) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stoppedAt = std::chrono::steady_clock::now();
    SetUserAbort(1);
  });
  EXPECT_FALSE(ConvertWithDirectShow(crafted, dest));
  const auto returnedAt = std::chrono::steady_clock::now();
  returned = true;
  stopper.join();
  EXPECT_LT(returnedAt - stoppedAt, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(dest));
  // The decoder is gone, not left behind.
  EXPECT_NE(::kill(gStartedPid.load(), 0), 0);
}

// A decoder that crashed on a source is that source's final refusal: no
// other route hands the same bytes to a decoder again, neither a copy
// without its leading ID3 tag nor, for MPEG audio, the built-in decoder
// after the graph. The crash is paid once, and the report says what
// happened.
TEST_F(DecoderProcessTest, ACrashIsTheSourcesFinalRefusal) {
  WriteTone(source, 40.0);
  const std::string mp3 = Dest("plain.mp3");
  ASSERT_TRUE(test::EncodeTone(mp3, "lamemp3enc target=bitrate bitrate=128 cbr=true", 44100, 2, 3.0));
  // An ID3v2.3 tag of 10 header bytes and 20 bytes of padding.
  const char id3[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  const std::string tag = std::string(id3, 10) + std::string(20, '\0');
  // Sources in a folder of their own: a copy of one goes beside the
  // temporary WAV.
  fs::create_directories(dir / "music");
  const struct {
    const char* name;
    std::string bytes;
    const char* mp3Decoding;
  } rows[] = {
      {"tagged.xyz", tag + test::ReadString(source), "internal"},
      {"take.mp3", test::ReadString(mp3), "windows"},
  };
  gSettings.neverDirectShow = 0;
  gSettings.inputMasks = "wav;mp3;xyz";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    gSettings.mp3Decoding = r.mp3Decoding;
    const std::string src = (dir / "music" / r.name).string();
    test::WriteBytes(src, r.bytes);
    InitSessionLog();
    ClearFinalReport();
    gStartedCount = 0;
    SetDecoderSignalForTest(SIGSEGV);
    const std::string tmp = Dest("crash_TMP.WAV");
    EXPECT_EQ(ParseDS<int16_t>(src, tmp), 0);
    EXPECT_EQ(gStartedCount.load(), 1);
    EXPECT_NE(GetFinalReport().find(std::string("Source file \"") + r.name +
                                    "\" could not be decoded: the decoder stopped (signal 11). It was not restored, "
                                    "and the source file was kept."),
              std::string::npos)
        << GetFinalReport();
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_FALSE(fs::exists(Dest(std::string(r.name) + ".tmp")));
    EXPECT_EQ(test::ReadString(src), r.bytes);
    fs::remove(src);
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

// Decoders that go wrong without dying on a signal, and one that has its
// plugins to find first. One that starts threads without end is ended by
// its own count of them; one that stands still (stopped: it neither tells
// nor writes, and its graph's own time-outs stand still with it) by the run
// once it has given no sign of work for longer than its graph may take; one
// that closes its pipe and lives on, once it has had a moment to end; one
// that sends a record larger than any decoder sends, or bytes that are no
// record, at once. Each is its source's refusal with what went wrong, within
// its bound, its temporary gone, the decoder ended; the next source
// decodes. A decoder that finds no list of GStreamer's plugins makes it,
// through a scanner that takes longer than the run waits for a silent
// decoder: that time counts against no source, which is restored.
TEST_F(DecoderProcessTest, AMisbehavingDecoderIsEndedWithinItsBound) {
  WriteTone(source, 40.0);
  const int loadMs = GetGraphLoadTimeoutMs();
  const int stallMs = GetGraphStallTimeoutMs();
  const std::string scanner = SlowScanner(12);
  const struct {
    const char* what;
    DecoderFaultForTest fault;
    const char* how;  // the reason of the refusal; null: the source is restored
    int boundSeconds;
    bool slowScanner;
  } rows[] = {
      {"endless threads", DecoderFaultForTest::kEndlessThreads, "it started more than 64 threads", 60, false},
      {"standing still", DecoderFaultForTest::kStandStill, "it did not answer for 10 seconds", 60, false},
      {"pipe closed, alive", DecoderFaultForTest::kClosePipeAndStay,
       "it closed its pipe before it told the end of its decode, and did not end", 45, false},
      {"oversized record", DecoderFaultForTest::kOversizedRecord,
       "it sent a session log of 4294967295 bytes, more than the 67108864 bytes one may hold", 30, false},
      {"junk", DecoderFaultForTest::kJunk, "it sent bytes that are no record of a decoder (0x67 where a record begins)",
       30, false},
      {"no list of plugins, a slow scanner", DecoderFaultForTest::kNone, nullptr, 180, true},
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
    if (r.how == nullptr) {
      EXPECT_TRUE(decoded) << FirstDecodeReportLine() << "\n" << GetSessionLog();
      EXPECT_TRUE(samples.known);
      EXPECT_EQ(samples.frames, 40u * 44100);
      EXPECT_EQ(FirstDecodeReportLine(), "");
      fs::remove(dest);
    } else {
      EXPECT_FALSE(decoded);
      EXPECT_EQ(FirstDecodeReportLine(), std::string("Source file \"take.xyz\" could not be decoded: the decoder "
                                                     "stopped (") +
                                             r.how + "). It was not restored, and the source file was kept.");
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_NE(::kill(gStartedPid.load(), 0), 0);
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
