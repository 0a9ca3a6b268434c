// The end-of-run sound: played once to its end, or refused at once.
#include "codec/PlayToEnd.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

// Tells whether GStreamer has a factory of this name, starting GStreamer first if no test has yet;
// the factory's reference is dropped and only the pointer's nullness is returned.
bool HaveElement(const char* name) {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GstElementFactory* f = gst_element_factory_find(name);
  if (f != nullptr) gst_object_unref(f);
  return f != nullptr;
}

}  // namespace

TEST(PlayToEnd, AWavPlaysToItsEnd) {
  // Skipped, not failed, where the plugins that parse and play a WAV are absent.
  if (!HaveElement("playbin") || !HaveElement("wavparse")) GTEST_SKIP() << "no playbin or wavparse here";
  const auto path = MakeTempDir("play") / "ding.wav";
  std::vector<int16_t> tone(8000 / 5);  // 0.2 s at 8 kHz, mono
  // Amplitude 8000 of 32767; a step of 0.3 radians gives a period of about 21 samples, near 380
  // Hz.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.3));
  WritePcm16Wav(path, 1, 8000, tone);
  // fakesink takes the sound without a device, so the run needs no speakers but still plays to the
  // end.
  EXPECT_TRUE(PlaySoundFileToEnd(path.string(), "fakesink"));
}

TEST(PlayToEnd, WhatCannotBePlayedIsRefused) {
  if (!HaveElement("playbin")) GTEST_SKIP() << "no playbin here";
  const auto dir = MakeTempDir("play");
  // 3000 copies of one byte and no WAV header: a file that exists but that no parser can play.
  WriteBytes(dir / "noise.wav", std::string(3000, '\x5A'));
  WritePcm16Wav(dir / "ok.wav", 1, 8000, std::vector<int16_t>(800, 100));
  EXPECT_FALSE(PlaySoundFileToEnd((dir / "missing.wav").string(), "fakesink"));
  EXPECT_FALSE(PlaySoundFileToEnd((dir / "noise.wav").string(), "fakesink"));
  // A good file still fails when its output element is one no factory makes.
  EXPECT_FALSE(PlaySoundFileToEnd((dir / "ok.wav").string(), "no-such-output-element"));
}
