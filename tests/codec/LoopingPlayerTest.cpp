// The looping player: it goes back to the start at every end of the sound
// until stopped, and a sound it cannot play is a prompt, logged failure.
#include "codec/LoopingPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/MpegTestFixtures.h"
#include "core/SessionLog.h"
#include "dsp/WavImage.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class LoopingPlayerTest : public ::testing::Test {
 protected:
  fs::path dir = MakeTempDir("loop");
  void SetUp() override { ClearSessionLog(); }

  // A short stereo tone: 0.15 s, so several ends of stream pass in a second.
  fs::path ShortTone() {
    const fs::path p = dir / "tone.wav";
    const std::vector<int16_t> pcm = Sine16(6615, 2, 44100, 440.0, 0.3);
    WaveFormatEx f{};
    f.wFormatTag = 1;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 44100 * 4;
    f.wBitsPerSample = 16;
    WavImageHeader h;
    InitWavHeader(h, f, static_cast<uint32_t>(pcm.size() * 2));
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return p;
  }

  static bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

// Tests of what plays give the start a minute: a busy machine may take longer
// than a user would wait, and the limit itself has a test of its own.
constexpr int kPatientMs = 60000;

}  // namespace

TEST_F(LoopingPlayerTest, GoesBackToTheStartUntilStopped) {
  LoopingPlayer player("fakesink", kPatientMs);
  const fs::path tone = ShortTone();
  std::string error = "untouched";
  ASSERT_TRUE(player.Start(tone.string(), error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_EQ(player.Path(), tone.string());
  // In real time: three restarts of a 0.15 s sound take about half a second.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return player.Restarts() >= 3; }, 10000)) << player.LastError();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_TRUE(player.IsPlaying());
  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
  const int restarts = player.Restarts();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(player.Restarts(), restarts);  // nothing plays any more
  EXPECT_TRUE(player.LastError().empty());
}

TEST_F(LoopingPlayerTest, ANewStartReplacesTheSoundPlaying) {
  LoopingPlayer player("fakesink", kPatientMs);
  const fs::path tone = ShortTone();
  const fs::path other = dir / "other.wav";
  fs::copy_file(tone, other);
  std::string error;
  ASSERT_TRUE(player.Start(tone.string(), error)) << error;
  ASSERT_TRUE(player.Start(other.string(), error)) << error;
  EXPECT_EQ(player.Path(), other.string());
  EXPECT_TRUE(WaitFor([&] { return player.Restarts() >= 1; }, 10000));
  player.Stop();
}

TEST_F(LoopingPlayerTest, WhatCannotBePlayedFailsAtOnceWithAReason) {
  const fs::path garbage = dir / "garbage.wav";
  WriteBytes(garbage, std::vector<uint8_t>(4000, 0x5A));
  struct Case {
    const char* output;
    fs::path file;
  };
  for (const Case& c : {Case{"fakesink", dir / "missing.wav"}, Case{"fakesink", garbage},
                        Case{"no-such-output-sink", ShortTone()}}) {
    ClearSessionLog();
    LoopingPlayer player(c.output);
    std::string error;
    EXPECT_FALSE(player.Start(c.file.string(), error)) << c.file;
    EXPECT_FALSE(error.empty()) << c.file;
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.LastError(), error);
    const std::string log = GetSessionLog();
    EXPECT_NE(log.find("Cannot play " + c.file.string() + " in a loop: " + error), std::string::npos) << log;
    player.Stop();  // harmless after a failure
  }
}

TEST_F(LoopingPlayerTest, TheMachineOutputPlaysOrSaysWhyNot) {
  // With a sound device the tone plays; without one (a build machine) the
  // automatic output would swallow the sound, and that is a failure that is
  // logged, not a silent success and not a wait.
  LoopingPlayer player;
  const fs::path tone = ShortTone();
  std::string error;
  const bool started = player.Start(tone.string(), error);
  std::cerr << "machine sound output: " << (started ? "plays" : error) << "\n";
  if (started) {
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(error.empty());
  } else {
    EXPECT_FALSE(error.empty());
    EXPECT_NE(GetSessionLog().find("Cannot play " + tone.string() + " in a loop: "), std::string::npos);
  }
  player.Stop();
  EXPECT_FALSE(player.IsPlaying());
}

// The start keeps its own limit however long GStreamer blocks: here the file
// is a pipe nobody writes to, so opening it never ends until the test opens
// the other side. Start must give up at its limit, not before, and long
// before the pipe is opened; nothing here depends on how busy the machine is.
TEST_F(LoopingPlayerTest, StartGivesUpAtItsLimitWhenTheOpeningNeverEnds) {
  const fs::path pipe = dir / "silent.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  constexpr int kLimitMs = 400;
  LoopingPlayer player("fakesink", kLimitMs);
  std::string error;
  const auto t0 = std::chrono::steady_clock::now();
  auto started = std::async(std::launch::async, [&] {
    const bool ok = player.Start(pipe.string(), error);
    return std::make_pair(ok, std::chrono::steady_clock::now() - t0);
  });
  // Generous: only a start that ignores its limit waits this long.
  const bool answered = started.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Lets the opening (and a start that waits for it) come to an end: the
  // writer's side opens once the reader waits on the pipe.
  for (int tries = 0; tries < 200; ++tries) {
    const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      close(writer);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(answered) << "the start waited for the opening";
  const auto [ok, took] = started.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "the sound output did not answer");
  EXPECT_GE(took, std::chrono::milliseconds(kLimitMs));
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_NE(GetSessionLog().find("Cannot play " + pipe.string() + " in a loop: " + error), std::string::npos);
  // The player is usable again at once. Its own start gets a generous limit:
  // a busy machine may take longer than the default to open a sink, and the
  // point here is that the failed start left nothing behind.
  const fs::path tone = ShortTone();
  LoopingPlayer again("fakesink", 60000);
  ASSERT_TRUE(again.Start(tone.string(), error)) << error;
  again.Stop();
}
