// Two channels folded into one (a mono WAV or MP3 output, "Center channel
// only") where one of them is in reversed polarity: the music in the middle
// cancels, and what is left is the reverb of each channel, 15 dB down,
// whose level follows the music over time and bands. The source is kept
// with the reason. Recordings whose channels share the music (a stereo
// record, a mono record stored as stereo, a wide mix of instruments panned
// apart) fold within a few dB and still go.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "core/SettingsIo.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;
constexpr size_t kFrames = 4 * kRate;

// A melody: a note every 200 ms, each with six harmonics and decaying, so
// that its level moves from one moment to the next; different for each seed.
std::vector<double> Melody(uint32_t seed) {
  const double notes[] = {220, 330, 262, 392, 294, 440, 349, 247, 370, 196, 415, 277, 311, 233, 185};
  std::vector<double> v(kFrames, 0.0);
  for (size_t n = 0; n < kFrames / (kRate / 5); ++n) {
    const double f0 = notes[(n * 7 + seed * 3) % 15] * (1.0 + 0.01 * seed);
    for (int h = 1; h <= 6; ++h) {
      for (size_t i = n * kRate / 5; i < kFrames; ++i) {
        const double t = static_cast<double>(i - n * kRate / 5) / kRate;
        v[i] += 0.12 / h * std::exp(-6.0 * t) * std::sin(2 * M_PI * f0 * h * t + seed);
      }
    }
  }
  return v;
}

// The reverb of a channel: echoes of the music 20 to 90 ms later, each
// channel its own, brought to `db` below the music.
std::vector<double> Reverb(const std::vector<double>& music, uint32_t seed, double db) {
  std::vector<double> r(music.size(), 0.0);
  uint32_t state = seed;
  for (int echo = 0; echo < 12; ++echo) {
    state = state * 1664525u + 1013904223u;
    const size_t delay = kRate / 50 + (state >> 8) % (kRate * 7 / 100);
    const double gain = (state & 1u) != 0 ? 1.0 : -1.0;
    for (size_t i = delay; i < music.size(); ++i) r[i] += gain * music[i - delay];
  }
  double m = 0.0, e = 0.0;
  for (size_t i = 0; i < music.size(); ++i) {
    m += music[i] * music[i];
    e += r[i] * r[i];
  }
  const double scale = std::sqrt(m / e) * std::pow(10.0, db / 20.0);
  for (double& x : r) x *= scale;
  return r;
}

std::vector<double> Interleave(const std::vector<double>& left, const std::vector<double>& right) {
  std::vector<double> v;
  for (size_t i = 0; i < left.size(); ++i) {
    v.push_back(left[i]);
    v.push_back(right[i]);
  }
  return v;
}

std::vector<double> Sum(std::vector<double> a, const std::vector<double>& b, double gain = 1.0) {
  for (size_t i = 0; i < a.size(); ++i) a[i] += gain * b[i];
  return a;
}

// Centre-heavy: the music in the middle, its reverb as the width; the right
// channel reversed when wired so.
std::vector<double> CentreHeavy(bool rightReversed) {
  const std::vector<double> music = Melody(1);
  const std::vector<double> left = Sum(music, Reverb(music, 11, -15.0));
  const std::vector<double> right = Sum(music, Reverb(music, 12, -15.0), 1.0);
  if (!rightReversed) return Interleave(left, right);
  std::vector<double> reversed = right;
  for (double& x : reversed) x = -x;
  return Interleave(left, reversed);
}

std::vector<double> StereoRecord() {
  const std::vector<double> a = Melody(2), b = Melody(3);
  // Two instruments panned left and right of the middle, and the reverb.
  const std::vector<double> left = Sum(Sum(a, b, 0.5), Reverb(a, 21, -12.0));
  const std::vector<double> right = Sum(Sum(b, a, 0.5), Reverb(b, 22, -12.0));
  return Interleave(left, right);
}

std::vector<double> MonoAsStereo() {
  const std::vector<double> music = Melody(4);
  return Interleave(music, music);
}

// Instruments panned hard apart, nothing shared, each with its reverb in the
// other channel reversed, as a stereo widener leaves it.
std::vector<double> WideMix() {
  const std::vector<double> a = Melody(5), b = Melody(6);
  const std::vector<double> left = Sum(a, Reverb(b, 31, -10.0), -1.0);
  const std::vector<double> right = Sum(b, Reverb(a, 32, -10.0), -1.0);
  return Interleave(left, right);
}

struct FoldCase {
  const char* name;
  std::vector<double> (*source)();
  const char* output;  // "WAV" or "MP3", made mono; "CENTRE": a WAV with "Center channel only"
  bool kept;
};

const FoldCase kCases[] = {
    {"reversed centre-heavy record to mono WAV", [] { return CentreHeavy(true); }, "WAV", true},
    {"reversed centre-heavy record to mono MP3", [] { return CentreHeavy(true); }, "MP3", true},
    {"reversed centre-heavy record, centre only", [] { return CentreHeavy(true); }, "CENTRE", true},
    {"centre-heavy record to mono WAV", [] { return CentreHeavy(false); }, "WAV", false},
    {"stereo record to mono WAV", StereoRecord, "WAV", false},
    {"stereo record to mono MP3", StereoRecord, "MP3", false},
    {"mono record stored as stereo to mono WAV", MonoAsStereo, "WAV", false},
    {"wide mix to mono WAV", WideMix, "WAV", false},
    {"wide mix to mono MP3", WideMix, "MP3", false},
};

class FoldCancels : public BatchTestBase, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(FoldCancels, KeepsTheSourceOnlyWhenTheChannelsCancel) {
  const FoldCase& c = GetParam();
  const std::vector<uint8_t> source = CanonicalWav(c.source(), 1, 16, 2, kRate);
  WriteBytes(dir / "take.wav", source);
  const bool mp3 = std::string(c.output) == "MP3";
  const bool centre = std::string(c.output) == "CENTRE";
  WriteProfileString(kSettingsSection, "Output Format", mp3 ? "MP3" : "WAV");
  WriteProfileString(kSettingsSection, "Old File Suffix", "");
  WriteProfileString(kSettingsSection, "New File Suffix", "_NEW");
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  WriteProfileInt(kSettingsSection, "Output WAV Channels", centre ? 2 : 1);
  WriteProfileInt(kSettingsSection, "Output MP3 Channels", 1);
  LoadGlobalSettings();
  gSettings.deleteAfterProcessing = 1;
  gSettings.minimizeBigClicks = gSettings.minimizePops = gSettings.filterFrequencies = 0;
  gSettings.minimizeNoise = gSettings.normalizeFrequency = gSettings.normalizeVolume = 0;
  gSettings.stereoModifiers = centre ? 1 : 0;
  gSettings.stereoModifiersCenterOnly = centre ? 1 : 0;
  SetMainFileList("take.wav");

  RunBatch(ui->GetMainWindow());

  const std::string report = GetFinalReport();
  ASSERT_TRUE(Exists(mp3 ? "take_NEW.mp3" : "take_NEW.wav")) << report;
  if (c.kept) {
    EXPECT_EQ(ReadBytes(dir / "take.wav"), source) << report;
    // "Center channel only" keeps what the channels share, which the sound
    // comparison finds gone already.
    if (!centre) {
      EXPECT_NE(report.find("holds the two channels of its source file folded into one, and they cancel each other "
                            "out: their fold lies "),
                std::string::npos)
          << report;
    }
    EXPECT_NE(report.find(centre ? "\"Center channel only\" of Stereo Modifiers keeps what the two channels"
                                 : "Made mono, two channels of which one is in reversed polarity cancel each other "
                                   "out"),
              std::string::npos)
        << report;
  } else {
    EXPECT_FALSE(Exists("take.wav")) << report;
    EXPECT_EQ(report.find("cancel each other out"), std::string::npos) << report;
  }
}

std::string CaseName(const ::testing::TestParamInfo<FoldCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Recordings, FoldCancels, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
