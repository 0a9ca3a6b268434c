// Whole runs of the unattended batch with every restoration operation ticked,
// over sources of every type the program reads, checked for what a user cares
// about: the destination is there in the expected format and length, holds no
// NaN, no stuck full-scale run, keeps the music and loses the clicks; the
// source is untouched, nothing temporary is left, the log and the report say
// success. Also a broken file before a good one, and Stop in mid-file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "../codec/MpegTestFixtures.h"
#include "batch/RunBatch.h"
#include "core/AppFolders.h"
#include "core/TextFile.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The music: two steady tones whose frequencies follow the sample rate, so
// that at every rate the upper one lies in the band Normalize Volume measures
// and the lower one below it. Left and right differ in level.
constexpr double kLowShare = 0.01, kHighShare = 0.045;
constexpr double kLowAmp = 0.25, kHighAmp = 0.12;
constexpr double kRightScale = 0.8;
// Clicks: short sharp shapes, alternating in sign, every kClickEvery seconds.
constexpr double kClickEvery = 0.37, kClickFirst = 0.21;
const double kClickShape[] = {0.35, 0.55, 0.3, -0.15, 0.1};

double LowFreq(uint32_t rate) { return std::round(kLowShare * rate); }
double HighFreq(uint32_t rate) { return std::round(kHighShare * rate); }

std::vector<uint64_t> ClickPositions(uint64_t frames, uint32_t rate) {
  std::vector<uint64_t> at;
  for (double t = kClickFirst; (t + 0.05) * rate < frames; t += kClickEvery) at.push_back(static_cast<uint64_t>(t * rate));
  return at;
}

// Planar channels of the test signal, full scale 1.
std::vector<std::vector<double>> Music(uint64_t frames, int channels, uint32_t rate) {
  std::vector<std::vector<double>> ch(static_cast<size_t>(channels), std::vector<double>(frames));
  const double f1 = LowFreq(rate), f2 = HighFreq(rate);
  for (uint64_t i = 0; i < frames; ++i) {
    const double x = kLowAmp * std::sin(2 * kPi * f1 * i / rate) + kHighAmp * std::sin(2 * kPi * f2 * i / rate);
    for (int c = 0; c < channels; ++c) ch[c][i] = c == 0 ? x : kRightScale * x;
  }
  int sign = 1;
  for (uint64_t p : ClickPositions(frames, rate)) {
    for (size_t k = 0; k < std::size(kClickShape); ++k) {
      for (int c = 0; c < channels; ++c) ch[c][p + k] += sign * kClickShape[k];
    }
    sign = -sign;
  }
  return ch;
}

// A canonical 44-byte-header WAV of the signal.
std::vector<uint8_t> WavOf(const std::vector<std::vector<double>>& ch, uint16_t tag, uint16_t bits, uint32_t rate) {
  const uint16_t channels = static_cast<uint16_t>(ch.size());
  std::vector<double> interleaved;
  interleaved.reserve(ch[0].size() * channels);
  for (size_t i = 0; i < ch[0].size(); ++i) {
    for (uint16_t c = 0; c < channels; ++c) interleaved.push_back(ch[c][i]);
  }
  return CanonicalWav(interleaved, tag, bits, channels, rate);
}

// Any RIFF WAV file, walked chunk by chunk, its samples as planar doubles.
struct Decoded {
  bool ok = false;
  uint16_t fmtSize = 0, tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  uint64_t headerBytes = 0, dataBytes = 0, fileBytes = 0;
  uint32_t riffSize = 0;
  std::vector<std::vector<double>> ch;
  uint64_t Frames() const { return ch.empty() ? 0 : ch[0].size(); }
};

Decoded ParseWav(const std::vector<uint8_t>& b) {
  Decoded d;
  d.fileBytes = b.size();
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0) return d;
  d.riffSize = Le32(b, 4);
  size_t at = 12;
  bool haveFmt = false;
  while (at + 8 <= b.size()) {
    const uint32_t size = Le32(b, at + 4);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 8 + 16 <= b.size()) {
      d.fmtSize = static_cast<uint16_t>(size);
      d.tag = Le16(b, at + 8);
      d.channels = Le16(b, at + 10);
      d.rate = Le32(b, at + 12);
      d.bits = Le16(b, at + 22);
      if (d.tag == 0xFFFE && size >= 40) d.tag = Le16(b, at + 32);  // extensible: the sub-format's tag
      haveFmt = true;
    } else if (std::memcmp(&b[at], "data", 4) == 0) {
      if (!haveFmt || d.channels == 0 || d.bits == 0) return d;
      d.headerBytes = at + 8;
      d.dataBytes = size;
      const size_t bytes = d.bits / 8;
      const size_t align = bytes * d.channels;
      const size_t end = std::min<size_t>(b.size(), at + 8 + size);
      d.ch.assign(d.channels, {});
      for (size_t f = at + 8; f + align <= end; f += align) {
        for (uint16_t c = 0; c < d.channels; ++c) {
          const uint8_t* p = &b[f + c * bytes];
          double v = 0;
          if (d.tag == 3 && d.bits == 32) {
            float x;
            std::memcpy(&x, p, 4);
            v = x;
          } else if (d.tag == 3 && d.bits == 64) {
            std::memcpy(&v, p, 8);
          } else if (d.bits == 8) {
            v = (p[0] - 128) / 128.0;
          } else if (d.bits == 16) {
            v = static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0;
          } else if (d.bits == 24) {
            const int32_t s = static_cast<int32_t>((uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24));
            v = (s >> 8) / 8388608.0;
          } else if (d.bits == 32) {
            v = static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                     (uint32_t{p[3]} << 24)) /
                2147483648.0;
          }
          d.ch[c].push_back(v);
        }
      }
      d.ok = true;
      return d;
    }
    at += 8 + size + (size & 1);
  }
  return d;
}

// Any file GStreamer can read, decoded to 16-bit WAV and parsed.
Decoded DecodeWithGst(const fs::path& file, const fs::path& scratch) {
  const fs::path wav = scratch / (file.filename().string() + ".check.wav");
  const bool ok = RunGstPipeline("filesrc location=\"" + file.string() +
                                 "\" ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink "
                                 "location=\"" +
                                 wav.string() + "\"");
  Decoded d;
  if (ok) d = ParseWav(ReadBytes(wav));
  fs::remove(wav);
  return d;
}

// Least-squares fit of DC and the two tones over [from, to); the residual is
// what is neither.
struct ToneFit {
  double amp1 = 0, amp2 = 0;
  std::vector<double> residual;  // over [from, to)
};

ToneFit FitTones(const std::vector<double>& x, size_t from, size_t to, double rate, double f1, double f2) {
  // Normal equations of five regressors, solved by Gaussian elimination.
  double a[5][6] = {};
  auto basis = [&](size_t i, double* v) {
    const double t = static_cast<double>(i) / rate;
    v[0] = 1;
    v[1] = std::sin(2 * kPi * f1 * t);
    v[2] = std::cos(2 * kPi * f1 * t);
    v[3] = std::sin(2 * kPi * f2 * t);
    v[4] = std::cos(2 * kPi * f2 * t);
  };
  double v[5];
  for (size_t i = from; i < to; ++i) {
    basis(i, v);
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) a[r][c] += v[r] * v[c];
      a[r][5] += v[r] * x[i];
    }
  }
  for (int p = 0; p < 5; ++p) {
    for (int r = p + 1; r < 5; ++r) {
      const double m = a[r][p] / a[p][p];
      for (int c = p; c < 6; ++c) a[r][c] -= m * a[p][c];
    }
  }
  double k[5];
  for (int r = 4; r >= 0; --r) {
    double s = a[r][5];
    for (int c = r + 1; c < 5; ++c) s -= a[r][c] * k[c];
    k[r] = s / a[r][r];
  }
  ToneFit fit;
  fit.amp1 = std::hypot(k[1], k[2]);
  fit.amp2 = std::hypot(k[3], k[4]);
  fit.residual.reserve(to - from);
  for (size_t i = from; i < to; ++i) {
    basis(i, v);
    double y = 0;
    for (int r = 0; r < 5; ++r) y += k[r] * v[r];
    fit.residual.push_back(x[i] - y);
  }
  return fit;
}

// How far the clicks stand out of the music: the largest residual within a
// few milliseconds of each click, over the high tone's amplitude, as the
// median over the clicks (a single missed click must not hide behind the rest,
// so the largest is returned too).
struct ClickMeasure {
  double median = 0, largest = 0, background = 0;
};

ClickMeasure MeasureClicks(const std::vector<double>& x, double rate, uint64_t sourceFrames, uint32_t sourceRate,
                           double windowSeconds) {
  const size_t from = static_cast<size_t>(0.1 * rate), to = x.size() - static_cast<size_t>(0.1 * rate);
  const ToneFit fit = FitTones(x, from, to, rate, LowFreq(sourceRate), HighFreq(sourceRate));
  const size_t halfWidth = static_cast<size_t>(windowSeconds * rate) + 8;
  std::vector<double> peaks;
  std::vector<bool> nearClick(fit.residual.size(), false);
  for (uint64_t p : ClickPositions(sourceFrames, sourceRate)) {
    const int64_t centre = static_cast<int64_t>(std::llround(p * rate / sourceRate));
    double peak = 0;
    for (int64_t i = centre - static_cast<int64_t>(halfWidth); i <= centre + static_cast<int64_t>(halfWidth); ++i) {
      if (i < static_cast<int64_t>(from) || i >= static_cast<int64_t>(to)) continue;
      peak = std::max(peak, std::fabs(fit.residual[static_cast<size_t>(i) - from]));
      nearClick[static_cast<size_t>(i) - from] = true;
    }
    if (centre > static_cast<int64_t>(from + halfWidth) && centre + static_cast<int64_t>(halfWidth) < static_cast<int64_t>(to)) {
      peaks.push_back(peak);
    }
  }
  ClickMeasure m;
  if (peaks.empty() || fit.amp2 == 0) return m;
  std::sort(peaks.begin(), peaks.end());
  m.median = peaks[peaks.size() / 2] / fit.amp2;
  m.largest = peaks.back() / fit.amp2;
  // The residual away from the clicks: what the restoration did to the music.
  double sq = 0;
  size_t n = 0;
  for (size_t i = 0; i < fit.residual.size(); ++i) {
    if (!nearClick[i]) {
      sq += fit.residual[i] * fit.residual[i];
      ++n;
    }
  }
  m.background = n ? std::sqrt(sq / n) / fit.amp2 : 0;
  return m;
}

// Longest run of consecutive samples at full scale.
size_t LongestFullScaleRun(const std::vector<double>& x) {
  size_t run = 0, longest = 0;
  for (double v : x) {
    run = std::fabs(v) >= 0.9995 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// Where a frequency lies on the frequency-normalisation curve of 2048-point
// blocks: 0 on the low shelf, 1 on the flat middle, in between on the slope
// (in the logarithm of the bin); `high` measures the upper slope likewise.
double CurveShare(double freq, uint32_t rate, double fromHz, double toHz) {
  auto bin = [&](double f) { return std::trunc(2048.0 * f / rate + 0.5); };
  const double i = 2048.0 * freq / rate, a = bin(fromHz), b = bin(toHz);
  if (i <= a) return 0;
  if (i >= b) return 1;
  return (std::log(i) - std::log(a)) / (std::log(b) - std::log(a));
}
// The most the curve can move the lower tone against the upper one: the
// shelves are limited to 16 dB.
double MaxTiltDb(uint32_t rate) {
  const double lowGainShare = 1.0 - CurveShare(LowFreq(rate), rate, 120, 680);
  const double highGainShare = CurveShare(HighFreq(rate), rate, 4000, 8000);
  return 16.0 * (lowGainShare + highGainShare);
}

std::set<std::string> NamesIn(const fs::path& folder, const std::string& prefix = "") {
  std::set<std::string> names;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return names;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(prefix, 0) == 0) names.insert(n);
  }
  return names;
}

enum class Source { Wav, Mp3, Flac, Ogg, M4a, Wma };
enum class Output { Wav, Mp3, WavConverted };

struct Case {
  const char* name;
  Source source;
  uint16_t tag, bits, channels;  // of the WAV source, or of the WAV the encoder is fed
  uint32_t rate;
  double seconds;
  int bigClicksMethod;  // "Big Clicks Extra Precision" 0..2
  int popsPrecision;    // "Small Pops Precision" 0..3
  Output output;
};

const char* Extension(Source s) {
  switch (s) {
    case Source::Wav: return "wav";
    case Source::Mp3: return "mp3";
    case Source::Flac: return "flac";
    case Source::Ogg: return "ogg";
    case Source::M4a: return "m4a";
    case Source::Wma: return "wma";
  }
  return "";
}

// The GStreamer encoder of a type, and the element it needs.
const char* Encoder(Source s, const char** needs) {
  switch (s) {
    case Source::Mp3: *needs = "lamemp3enc"; return "lamemp3enc target=bitrate bitrate=192 cbr=true";
    case Source::Flac: *needs = "flacenc"; return "flacenc";
    case Source::Ogg: *needs = "vorbisenc"; return "vorbisenc quality=0.6 ! oggmux";
    case Source::M4a: *needs = "avenc_aac"; return "avenc_aac bitrate=192000 ! mp4mux";
    case Source::Wma: *needs = "avenc_wmav2"; return "avenc_wmav2 bitrate=192000 ! asfmux";
    case Source::Wav: break;
  }
  *needs = "";
  return "";
}

// The output settings a case asks for.
const uint32_t kConvertedRate = 48000;
const uint16_t kConvertedChannels = 1, kConvertedBits = 24;

const Case kCases[] = {
    {"u8_mono_22k", Source::Wav, 1, 8, 1, 22050, 4.0, 0, 0, Output::Wav},
    {"s16_stereo_44k", Source::Wav, 1, 16, 2, 44100, 14.0, 1, 1, Output::Wav},
    {"s24_stereo_48k", Source::Wav, 1, 24, 2, 48000, 4.0, 2, 2, Output::Wav},
    {"s32_mono_96k", Source::Wav, 1, 32, 1, 96000, 3.0, 1, 3, Output::Wav},
    {"f32_stereo_96k", Source::Wav, 3, 32, 2, 96000, 3.0, 0, 1, Output::Wav},
    {"f64_stereo_44k", Source::Wav, 3, 64, 2, 44100, 4.0, 2, 0, Output::Wav},
    {"f32_mono_48k", Source::Wav, 3, 32, 1, 48000, 3.0, 1, 2, Output::Wav},
    {"s16_stereo_22k_to_mp3", Source::Wav, 1, 16, 2, 22050, 4.0, 2, 3, Output::Mp3},
    {"s16_stereo_44k_converted", Source::Wav, 1, 16, 2, 44100, 4.0, 0, 2, Output::WavConverted},
    {"mp3", Source::Mp3, 1, 16, 2, 44100, 4.0, 1, 0, Output::Wav},
    {"flac", Source::Flac, 1, 16, 2, 48000, 4.0, 2, 1, Output::Wav},
    {"ogg", Source::Ogg, 1, 16, 2, 44100, 4.0, 0, 3, Output::Wav},
    {"m4a", Source::M4a, 1, 16, 2, 44100, 4.0, 1, 2, Output::Wav},
    {"wma", Source::Wma, 1, 16, 2, 44100, 4.0, 2, 0, Output::Mp3},
};

class EndToEnd : public BatchTestBase, public ::testing::WithParamInterface<Case> {
 protected:
  void TickEverything(int bigClicksMethod, int popsPrecision) {
    gSettings.minimizeBigClicks = 1;
    gSettings.minimizePops = 1;
    gSettings.filterFrequencies = 1;
    gSettings.minimizeNoise = 1;
    gSettings.normalizeFrequency = 1;
    gSettings.normalizeVolume = 1;
    gSettings.stereoModifiers = 1;
    gSettings.bigClicksExtraPrecision = bigClicksMethod;
    gSettings.smallPopsPrecision = popsPrecision;
  }
  std::string LogText() {
    std::string text;
    ReadTextFile((dir / "velmarod4_log.txt").string(), text);
    return text;
  }
};

TEST_P(EndToEnd, EveryOperationKeepsTheMusicAndLosesTheClicks) {
  const Case& c = GetParam();
  const char* needs = "";
  const char* encoder = Encoder(c.source, &needs);
  if (*needs && !HasGstElement(needs)) GTEST_SKIP() << "this machine has no " << needs;

  const fs::path scratch = MakeTempDir("e2e-scratch");
  const uint64_t frames = static_cast<uint64_t>(c.rate * c.seconds);
  const auto music = Music(frames, c.channels, c.rate);
  const std::vector<uint8_t> wav = WavOf(music, c.tag, c.bits, c.rate);
  const std::string sourceName = std::string("take.") + Extension(c.source);
  if (c.source == Source::Wav) {
    WriteBytes(dir / sourceName, wav);
  } else {
    WriteBytes(scratch / "feed.wav", wav);
    ASSERT_TRUE(RunGstPipeline("filesrc location=\"" + (scratch / "feed.wav").string() +
                               "\" ! wavparse ! audioconvert ! " + encoder + " ! filesink location=\"" +
                               (dir / sourceName).string() + "\""))
        << encoder;
  }
  const std::vector<uint8_t> sourceBytes = ReadBytes(dir / sourceName);
  // The source as a decoder hears it: the reference for lengths and clicks.
  const Decoded heard = c.source == Source::Wav ? ParseWav(sourceBytes) : DecodeWithGst(dir / sourceName, scratch);
  ASSERT_TRUE(heard.ok);

  TickEverything(c.bigClicksMethod, c.popsPrecision);
  if (c.output == Output::Mp3) WriteProfileString(kSettingsSection, "Output Format", "MP3");
  if (c.output == Output::WavConverted) {
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
    WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", kConvertedRate);
    WriteProfileInt(kSettingsSection, "Output WAV Channels", kConvertedChannels);
    WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", kConvertedBits);
    WriteProfileInt(kSettingsSection, "Output WAV Is Float", 0);
  }
  const std::string pidPrefix = "vd" + std::to_string(::getpid()) + "_";
  const std::set<std::string> systemTempBefore = NamesIn(fs::temp_directory_path(), pidPrefix);
  const std::set<std::string> appTempBefore = NamesIn(GetTmpFolder());

  SetMainFileList(sourceName);
  RunBatch(ui->GetMainWindow());

  const BatchRunOutcome outcome = GetLastBatchOutcome();
  const std::string report = GetFinalReport();
  const std::string log = LogText();
  EXPECT_TRUE(outcome.started);
  EXPECT_FALSE(outcome.problem) << report;
  EXPECT_EQ(outcome.succeeded, 1) << report;

  const std::string destName = std::string("take_NEW.") + (c.output == Output::Mp3 ? "mp3" : "wav");
  EXPECT_NE(report.find("Success: " + destName + " is the new file"), std::string::npos) << report;
  EXPECT_NE(log.find("Success: " + destName + " is the new file"), std::string::npos);
  for (const char* step : {"Will minimize big clicks", "Will minimize small pops", "Will filter frequencies",
                           "Will minimize hiss", "Will normalize frequencies", "Will normalize volume",
                           "Will apply stereo modifiers"}) {
    EXPECT_NE(log.find(step), std::string::npos) << step;
  }
  // No error of any kind in the session log of the run.
  // (A source that is no WAV file is first tried as one, which logs that the
  // WAV reader could not open it.)
  const std::string probe = "Error opening file " + sourceName + " with the RIFF reader";
  for (size_t p = log.find("rror"); p != std::string::npos; p = log.find("rror", p + 1)) {
    const size_t lineStart = log.rfind('\n', p) + 1;
    const std::string line = log.substr(lineStart, log.find('\n', p) - lineStart);
    if (c.source != Source::Wav && line.find(probe) != std::string::npos) continue;
    ADD_FAILURE() << "log line: " << line;
  }

  // The source is byte for byte what it was; nothing temporary is left.
  EXPECT_EQ(ReadBytes(dir / sourceName), sourceBytes) << "the source changed";
  EXPECT_EQ(NamesIn(dir), (std::set<std::string>{sourceName, destName, "velmarod4_log.txt"}));
  EXPECT_EQ(NamesIn(fs::temp_directory_path(), pidPrefix), systemTempBefore);
  EXPECT_EQ(NamesIn(GetTmpFolder()), appTempBefore);

  // The destination: format by the output settings.
  ASSERT_TRUE(Exists(destName)) << report;
  Decoded out;
  uint32_t expectRate = heard.rate;
  uint16_t expectChannels = heard.channels;
  if (c.output == Output::Mp3) {
    const std::vector<uint8_t> mp3 = ReadBytes(dir / destName);
    ASSERT_GT(mp3.size(), 4u);
    const FrameWalk walk = WalkMpegFrames(mp3, 0);
    EXPECT_GT(walk.frames, 10) << "no MPEG frames at the start";
    EXPECT_EQ(walk.rate, static_cast<int>(GetOutputMp3SampleRate()));
    expectRate = static_cast<uint32_t>(GetOutputMp3SampleRate());
    out = DecodeWithGst(dir / destName, scratch);
    ASSERT_TRUE(out.ok) << "the MP3 destination does not decode";
  } else {
    const std::vector<uint8_t> bytes = ReadBytes(dir / destName);
    out = ParseWav(bytes);
    ASSERT_TRUE(out.ok) << "the WAV destination does not parse";
    EXPECT_EQ(out.riffSize + 8ull, out.fileBytes);
    // After the data, nothing but the tags its source holds (an MP4 file
    // the time it was made), when it holds any: one LIST/INFO chunk to the end.
    const size_t dataEnd = static_cast<size_t>(out.headerBytes + out.dataBytes + (out.dataBytes & 1));
    if (dataEnd < out.fileBytes) {
      ASSERT_GE(out.fileBytes, dataEnd + 12);
      EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(dataEnd), bytes.begin() + static_cast<long>(dataEnd) + 4),
                "LIST");
      EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(dataEnd) + 8,
                            bytes.begin() + static_cast<long>(dataEnd) + 12),
                "INFO");
      EXPECT_EQ(dataEnd + 8 + Le32(bytes, dataEnd + 4), out.fileBytes);
    } else {
      EXPECT_EQ(out.headerBytes + out.dataBytes, out.fileBytes);
    }
    if (c.output == Output::WavConverted) {
      expectRate = kConvertedRate;
      expectChannels = kConvertedChannels;
      EXPECT_EQ(out.tag, 1);
      EXPECT_EQ(out.bits, kConvertedBits);
    } else if (c.source == Source::Wav) {
      EXPECT_EQ(out.tag, c.tag);
      EXPECT_EQ(out.bits, c.bits);
    }
  }
  EXPECT_EQ(out.rate, expectRate);
  ASSERT_EQ(out.channels, expectChannels);

  // Length: exact for a WAV destination of a WAV source; lossy coders add
  // their priming and padding.
  const double expectFrames = static_cast<double>(heard.Frames()) * expectRate / heard.rate;
  const bool exact = c.source == Source::Wav && c.output != Output::Mp3;
  if (exact && expectRate == heard.rate) {
    EXPECT_EQ(out.Frames(), heard.Frames());
  } else {
    EXPECT_NEAR(static_cast<double>(out.Frames()), expectFrames, (exact ? 0.002 : 0.12) * expectRate);
  }
  EXPECT_NEAR(static_cast<double>(out.Frames()) / expectRate, c.seconds, 0.15);

  for (uint16_t ch = 0; ch < out.channels; ++ch) {
    const std::vector<double>& x = out.ch[ch];
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) << "channel " << ch;
    EXPECT_LE(LongestFullScaleRun(x), 4u) << "channel " << ch;

    // The tones: Normalize Volume brings what it hears (the band the upper
    // tone lies in) to -24 dB RMS, so the upper tone's amplitude is at most
    // that RMS times sqrt(2) and not much less; Normalize Frequency moves the
    // lower tone against the upper one by no more than its curve allows.
    // (Minimize Tape Hiss takes a steady tone for hiss and lowers both tones
    // alike; Normalize Volume, which comes later, brings the level back.)
    const double target = std::pow(10.0, -24.0 / 20.0) * std::sqrt(2.0);
    const ToneFit in = FitTones(heard.ch[std::min<uint16_t>(ch, heard.channels - 1)], heard.rate / 10,
                                heard.Frames() - heard.rate / 10, heard.rate, LowFreq(c.rate), HighFreq(c.rate));
    const ToneFit got = FitTones(x, expectRate / 10, x.size() - expectRate / 10, expectRate, LowFreq(c.rate),
                                 HighFreq(c.rate));
    const double highDb = 20 * std::log10(got.amp2 / target);
    EXPECT_GT(highDb, -4.0) << "channel " << ch << ": upper tone " << got.amp2;
    EXPECT_LT(highDb, 1.5) << "channel " << ch << ": upper tone " << got.amp2;
    const double tiltDb = 20 * std::log10((got.amp1 / got.amp2) / (in.amp1 / in.amp2));
    // A lossy coder lets a steady tone waver, which the hiss step then treats
    // unlike the other tone: the balance is only checked on exact sources.
    // The tones follow the rate; at the higher rates the upper one lands in
    // the bands that "Boost High Frequencies" raises by 46/30 at normal
    // (from about 2.45 kHz) and very high precision (from about 2 kHz), a
    // wanted change of balance, so those cases are left out.
    const double boostedFrom = c.popsPrecision == 1 ? 2450.0 : c.popsPrecision == 3 ? 2000.0 : 1e9;
    const bool boostMovesBalance = HighFreq(c.rate) >= 0.9 * boostedFrom;
    const bool exactSource = c.source == Source::Wav || c.source == Source::Flac;
    if (exactSource && !boostMovesBalance) {
      EXPECT_LT(std::fabs(tiltDb), MaxTiltDb(c.rate) + 1.5) << "channel " << ch;
    }
    if (exactSource) {
      EXPECT_GT(got.amp1, 0.1 * target) << "channel " << ch << ": lower tone lost";
    } else {
      // A lossy coder opens its stream with a whisper of coding noise. Above
      // 1600 Hz that whisper passes the hiss step's silence rule and pins the
      // hiss profile of the upper tone's bins far below the tone, so the
      // upper tone is spared, while the lower one, steady to the last sample,
      // is taken for hiss and cut in full: by 20 x log10(20) dB, about 26 dB,
      // at the default trigger and factor. The lower tone may fall against
      // the upper one by that cut and the curve's tilt, and no further.
      const double fullHissCutDb = 20 * std::log10(20.0);
      EXPECT_GT(tiltDb, -(fullHissCutDb + MaxTiltDb(c.rate) + 1.5))
          << "channel " << ch << ": lower tone lost (" << got.amp1 << " against " << got.amp2 << ")";
    }

    // The clicks: how far they stand out of the music, before and after.
    // Lossy coders smear them, so only exact sources are measured.
    const double window = 0.004;
    if ((c.source == Source::Wav || c.source == Source::Flac) && c.output == Output::Wav) {
      const ClickMeasure before = MeasureClicks(heard.ch[std::min<uint16_t>(ch, heard.channels - 1)], heard.rate,
                                                frames, c.rate, window);
      const ClickMeasure after = MeasureClicks(x, expectRate, frames, c.rate, window);
      EXPECT_GT(before.median, 2.0) << "the fixture's clicks are too weak to tell";
      EXPECT_LT(after.median, 0.6 * before.median)
          << "channel " << ch << ": clicks before " << before.median << " after " << after.median
          << " (largest " << after.largest << ", background " << after.background << ")";
      EXPECT_LT(after.largest, before.median) << "channel " << ch;
    }
  }
}

// Minimize Small Pops alone on two steady tones without a single pop: the
// tones keep their level at every precision and rate, also where the lower
// tone lies right on the edge between two bands (480 Hz at 48 kHz, high
// precision). "Boost High Frequencies" is off here: it raises the upper bands
// on purpose.
TEST_F(EndToEnd, SmallPopsKeepASteadyTonesLevel) {
  const struct {
    uint32_t rate;
    int precision;
  } cases[] = {{44100, 2}, {48000, 2}, {48000, 3}, {96000, 1}, {96000, 2}, {96000, 3}};
  for (const auto& k : cases) {
    const uint64_t frames = static_cast<uint64_t>(k.rate * 2.0);
    std::vector<std::vector<double>> tones(1, std::vector<double>(frames));
    for (uint64_t i = 0; i < frames; ++i) {
      tones[0][i] = kLowAmp * std::sin(2 * kPi * LowFreq(k.rate) * i / k.rate) +
                    kHighAmp * std::sin(2 * kPi * HighFreq(k.rate) * i / k.rate);
    }
    const std::string name = "tones" + std::to_string(k.rate) + "_" + std::to_string(k.precision) + ".wav";
    WriteBytes(dir / name, WavOf(tones, 3, 32, k.rate));
    gSettings.minimizePops = 1;
    gSettings.smallPopsPrecision = k.precision;
    gSettings.boostHighFrequencies = 0;
    SetMainFileList(name);
    RunBatch(ui->GetMainWindow());
    const Decoded out = ParseWav(ReadBytes(dir / (name.substr(0, name.size() - 4) + "_NEW.wav")));
    ASSERT_TRUE(out.ok) << name;
    const ToneFit fit = FitTones(out.ch[0], k.rate / 10, out.ch[0].size() - k.rate / 10, k.rate, LowFreq(k.rate),
                                 HighFreq(k.rate));
    EXPECT_NEAR(20 * std::log10(fit.amp1 / kLowAmp), 0.0, 1.0) << name;
    EXPECT_NEAR(20 * std::log10(fit.amp2 / kHighAmp), 0.0, 1.0) << name;
  }
}

// A broken file first, a good one after it: the good one is still restored;
// the broken one is reported and leaves nothing behind.
TEST_F(EndToEnd, ABrokenFileDoesNotStopTheNextOne) {
  std::vector<uint8_t> broken = WavOf(Music(44100, 2, 44100), 1, 16, 44100);
  broken.resize(40);  // the header ends before the data chunk
  const std::vector<uint8_t> good = WavOf(Music(3 * 44100, 2, 44100), 1, 16, 44100);
  WriteBytes(dir / "broken.wav", broken);
  WriteBytes(dir / "good.wav", good);
  gSettings.minimizeBigClicks = 1;
  gSettings.minimizePops = 1;
  gSettings.normalizeVolume = 1;
  SetMainFileList("broken.wav\r\ngood.wav");
  RunBatch(ui->GetMainWindow());
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  EXPECT_EQ(outcome.entries, 2);
  EXPECT_TRUE(outcome.problem);
  EXPECT_EQ(ReadBytes(dir / "broken.wav"), broken);
  EXPECT_EQ(ReadBytes(dir / "good.wav"), good);
  EXPECT_FALSE(Exists("broken_NEW.wav"));
  EXPECT_FALSE(Exists("broken_TMP.WAV"));
  EXPECT_FALSE(Exists("good_TMP.WAV"));
  std::string log;
  ReadTextFile((dir / "velmarod4_log.txt").string(), log);
  EXPECT_NE(log.find("Will process file \"broken.wav\""), std::string::npos);
  EXPECT_NE(log.find("broken_TMP.WAV"), std::string::npos);
  EXPECT_EQ(GetFinalReport().find("Success: broken"), std::string::npos);
  // After a problem the run gives no later entry a success line, but the
  // good file is restored in full.
  const Decoded out = ParseWav(ReadBytes(dir / "good_NEW.wav"));
  ASSERT_TRUE(out.ok) << GetFinalReport();
  EXPECT_EQ(out.Frames(), 3u * 44100u);
  EXPECT_EQ(out.channels, 2);
  const ClickMeasure before = MeasureClicks(ParseWav(good).ch[0], 44100, 3 * 44100, 44100, 0.004);
  const ClickMeasure after = MeasureClicks(out.ch[0], 44100, 3 * 44100, 44100, 0.004);
  EXPECT_LT(after.median, 0.6 * before.median);
}

INSTANTIATE_TEST_SUITE_P(Sources, EndToEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
