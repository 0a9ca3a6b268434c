// The built program, unattended, with "Delete After Processing" on, over
// loud, hot, quiet and one-sided recordings as users have them: lossy files
// made by the encoders users have (lame, ffmpeg's libmp3lame and aac,
// oggenc, opusenc) from generated music, and WAV files. Loud lossy music,
// whose decoders give a few samples beyond full scale, goes; a recording
// whose destination clips more than 0.1% of its samples, keeps only a few
// values of a quiet channel, or has the hiss of a dead channel raised to the
// music's level stays, with a reason a user can act on. A float destination
// holds the samples beyond full scale on every decoding route.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 44100;

// Music as a band plays it: chords of decaying notes with overtones and drum
// hits, in stereo, 4 s, interleaved on the scale where full scale is 1.0,
// brought so that its loudest sample lies at peakDbfs (beyond full scale
// when above 0).
std::vector<double> Music(double peakDbfs, uint32_t seed = 11) {
  const size_t frames = 4 * kRate;
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  uint32_t state = seed;
  const auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0;
  };
  const double notes[] = {110, 130.8, 146.8, 164.8, 196, 220, 246.9, 261.6, 293.7, 329.6, 392, 440, 523.3, 659.3};
  for (size_t start = 0; start < frames;) {
    const size_t length = static_cast<size_t>(kRate * (0.15 + 0.2 * uniform()));
    for (int v = 0; v < 4; ++v) {
      const double f = notes[static_cast<int>(uniform() * 14)] * (uniform() < 0.3 ? 2 : 1);
      const double a = 0.1 + 0.1 * uniform();
      const double pan = uniform();
      const double phase = 2 * std::numbers::pi * uniform();
      for (size_t i = start; i < std::min(frames, start + 3 * length); ++i) {
        const double t = static_cast<double>(i - start) / kRate;
        const double envelope = a * std::exp(-2.0 * t) * std::min(1.0, t * 300.0);
        double x = 0;
        for (int h = 1; h <= 6; ++h) x += envelope / std::pow(h, 1.2) * std::sin(2 * std::numbers::pi * f * h * t + phase * h);
        left[i] += x * (0.3 + 0.7 * pan);
        right[i] += x * (1.0 - 0.7 * pan);
      }
    }
    for (size_t i = start; i < std::min(frames, start + kRate / 10); ++i) {
      const double t = static_cast<double>(i - start) / kRate;
      const double hit = 0.4 * std::exp(-40.0 * t) * (std::sin(2 * std::numbers::pi * 70.0 * t) + 0.5 * (uniform() - 0.5));
      left[i] += hit;
      right[i] += hit;
    }
    start += length;
  }
  double peak = 0;
  for (size_t i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  const double gain = std::pow(10.0, peakDbfs / 20.0) / peak;
  std::vector<double> interleaved;
  for (size_t i = 0; i < frames; ++i) {
    interleaved.push_back(gain * left[i]);
    interleaved.push_back(gain * right[i]);
  }
  return interleaved;
}

// Gaussian noise of the given RMS level, deterministic.
double Noise(uint32_t& state) {
  const auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) + 0.5) / 16777216.0;
  };
  return std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
}

// The RMS level of the samples, in dBFS.
double RmsDbfs(const std::vector<double>& samples) {
  double squares = 0;
  for (double v : samples) squares += v * v;
  return 10.0 * std::log10(squares / static_cast<double>(samples.size()));
}

std::vector<double> Scaled(std::vector<double> samples, double gain) {
  for (double& v : samples) v *= gain;
  return samples;
}

// An installed program found on the PATH as a shell would find it; empty
// when it is not there.
fs::path Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t from = 0; from <= folders.size();) {
    const size_t to = std::min(folders.find(':', from), folders.size());
    const fs::path candidate = fs::path(folders.substr(from, to - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return {};
}

// Runs an encoder in folder; false when it is missing or fails.
bool Encode(const fs::path& folder, const std::string& tool, const std::vector<std::string>& args) {
  const fs::path program = Tool(tool);
  if (program.empty()) return false;
  int status = 0;
  std::string output;
  return RunProgramWithin(program, folder, args, std::chrono::seconds(60), status, output) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// ffmpeg encoding in.wav into out with the given codec and its options.
std::vector<std::string> Ffmpeg(const std::string& in, const std::string& out, std::vector<std::string> codec) {
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-i", in, "-c:a"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(out);
  return args;
}

// A lossy file made from a WAV file by one encoder.
struct Encoder {
  const char* name;
  const char* tool;
  const char* file;  // what it makes of in.wav
  std::vector<std::string> args;
};

std::vector<Encoder> Encoders(bool floatInput) {
  std::vector<Encoder> all = {
      {"ffmpeg libmp3lame VBR", "ffmpeg", "ff.mp3", Ffmpeg("in.wav", "ff.mp3", {"libmp3lame", "-q:a", "2"})},
      {"oggenc", "oggenc", "enc.ogg", {"-Q", "-q", "5", "-o", "enc.ogg", "in.wav"}},
      {"opusenc", "opusenc", "enc.opus", {"--quiet", "in.wav", "enc.opus"}},
      {"ffmpeg aac", "ffmpeg", "ff.m4a", Ffmpeg("in.wav", "ff.m4a", {"aac", "-b:a", "192k"})},
  };
  // lame takes integer samples only.
  if (!floatInput) all.insert(all.begin(), {"lame CBR", "lame", "lame.mp3", {"--quiet", "-b", "192", "in.wav", "lame.mp3"}});
  return all;
}

// The run's settings: the ticked operations, "Delete After Processing", WAV
// output (16-bit or float in the source's rate and channels, or as given)
// and the values given. Every value a case may change is written each time:
// the program keeps its settings from one run to the next.
void WriteSettings(const fs::path& path, const std::vector<std::string>& ticked,
                   const std::vector<std::pair<std::string, std::string>>& values, bool floatOutput,
                   const std::string& mp3Decoding = "internal", const std::string& output = "WAV",
                   const std::vector<std::pair<std::string, std::string>>& texts = {}) {
  std::vector<std::pair<std::string, std::string>> numbers = {
      {"Output WAV Match Input", "1"}, {"Output WAV Is Float", floatOutput ? "1" : "0"},
      {"Output WAV Bit Depth", floatOutput ? "32" : "16"}, {"Normalize Vol dB", "-24"},
      {"Balance Channels", "1"}, {"Supress Clipping", "1"}};
  for (const auto& value : values) {
    auto same = std::find_if(numbers.begin(), numbers.end(), [&](const auto& n) { return n.first == value.first; });
    if (same != numbers.end()) {
      same->second = value.second;
    } else {
      numbers.push_back(value);
    }
  }
  std::vector<std::pair<std::string, std::string>> words = {
      {"Output Format", output}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}, {"Mp3 decoding", mp3Decoding}};
  words.insert(words.end(), texts.begin(), texts.end());
  WriteRunSettings(path, ticked, numbers, words);
}

// The float samples of a WAV file the program wrote.
std::vector<float> FloatSamples(const fs::path& wav) {
  const WavData d = DataOf(ReadBytes(wav));
  EXPECT_EQ(d.tag, 3);
  EXPECT_EQ(d.bits, 32);
  std::vector<float> v(d.bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), d.bytes.data(), v.size() * 4);
  return v;
}

// "N samples of NAME go beyond full scale (the loudest at +X dBFS)" in the
// report: N and X; false when it is not there.
bool BeyondFullScaleSaid(const std::string& output, const std::string& name, uint64_t& count, double& loudestDb) {
  const std::regex said("([0-9]+) samples? of " + std::regex_replace(name, std::regex("\\."), "\\.") +
                        " goe?s? beyond full scale \\((?:the loudest )?at \\+([0-9.]+) dBFS\\)");
  std::smatch m;
  if (!std::regex_search(output, m, said)) return false;
  count = std::stoull(m[1].str());
  loudestDb = std::stod(m[2].str());
  return true;
}

const std::vector<std::string> kDefaultOperations = {"Minimize Big Clicks", "Minimize Pops"};

class LoudSourceDeletionTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  }

  // A folder holding in.wav (the recording in the given layout) and what the
  // encoder made of it; empty when the encoder is not installed.
  static fs::path Encoded(const std::vector<double>& music, uint16_t tag, uint16_t bits, const Encoder& e) {
    const fs::path folder = MakeTempDir("loud");
    WriteBytes(folder / "in.wav", CanonicalWav(music, tag, bits, 2, kRate));
    if (!Encode(folder, e.tool, e.args) || !fs::exists(folder / e.file)) return {};
    fs::remove(folder / "in.wav");
    return folder;
  }

  static void ExpectGone(const ProgramRun& run, const fs::path& folder, const std::string& file) {
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(folder / file)) << run.output;
    EXPECT_NE(run.output.find("File " + file + " was moved to the trash"), std::string::npos) << run.output;
  }

  static void ExpectKept(const ProgramRun& run, const fs::path& folder, const std::string& file,
                         const std::vector<uint8_t>& bytes, const std::string& said) {
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(ReadBytes(folder / file), bytes);
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("The new file was kept, and so was the source file " + file + "."), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("moved to the trash"), std::string::npos) << run.output;
  }
};

// Lossy files of music mastered loud (a soft limiter up to full scale):
// their decoders give a few samples beyond full scale on the loudest peaks,
// which 16-bit samples clip. They are far fewer than 0.1% of the samples,
// and the sources go.
TEST_F(LoudSourceDeletionTest, LoudLossyMusicGoesWhereFewOfItsSamplesGoBeyondFullScale) {
  std::vector<double> music = Music(0.0);
  for (double& v : music) v = std::tanh(2.0 * v) / std::tanh(2.0) * 0.999;
  for (const Encoder& e : Encoders(false)) {
    SCOPED_TRACE(e.name);
    const fs::path folder = Encoded(music, 1, 16, e);
    if (folder.empty()) {
      ADD_FAILURE() << e.tool << " is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    WriteSettings(folder / "loud.rgk", kDefaultOperations, {}, false);

    const ProgramRun run = RunUnattended(folder, "loud.rgk", e.file);

    // The fixture holds what the case is about: samples beyond full scale.
    uint64_t beyond = 0;
    double loudest = 0;
    ASSERT_TRUE(BeyondFullScaleSaid(run.output, e.file, beyond, loudest)) << run.output;
    EXPECT_GT(beyond, 0u);
    EXPECT_LT(static_cast<double>(beyond), 0.001 * static_cast<double>(music.size())) << run.output;
    ExpectGone(run, folder, e.file);
  }
}

// Float WAV files with samples beyond full scale worked out here, on either
// side of 0.1% of the samples: written with 16 bits, the fewer go, the more
// stay and are counted; a float destination holds them all.
TEST_F(LoudSourceDeletionTest, AFloatSourceBeyondFullScaleGoesUnderTheShareAndStaysOverIt) {
  const std::vector<double> music = Music(-1.0);
  struct Case {
    const char* name;
    size_t every;  // one left sample in every this many frames lifted beyond full scale
    bool floatOutput;
    bool kept;
  };
  const Case cases[] = {
      {"0.05% beyond full scale, written with 16 bits", 1000, false, false},
      {"0.25% beyond full scale, written with 16 bits", 200, false, true},
      {"0.25% beyond full scale, written as float", 200, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> hot = music;
    uint64_t beyond = 0;
    for (size_t frame = 100; frame < music.size() / 2; frame += c.every) {
      hot[2 * frame] = frame % 2 == 0 ? 1.25 : -1.25;
      ++beyond;
    }
    const fs::path folder = MakeTempDir("float");
    const std::vector<uint8_t> bytes = CanonicalWav(hot, 3, 32, 2, kRate);
    WriteBytes(folder / "hot.wav", bytes);
    WriteSettings(folder / "hot.rgk", {}, {{"Output WAV Match Input", c.floatOutput ? "1" : "0"}}, c.floatOutput);

    const ProgramRun run = RunUnattended(folder, "hot.rgk", "hot.wav");

    const std::string counted = std::to_string(beyond) + " samples of hot.wav go beyond full scale (the loudest at +1.9 dBFS)";
    EXPECT_NE(run.output.find(counted), std::string::npos) << run.output;
    if (c.kept) {
      ExpectKept(run, folder, "hot.wav", bytes,
                 "Destination file hot_NEW.wav holds clipped the " + std::to_string(beyond) +
                     " samples of its source file that go beyond full scale (the loudest at +1.9 dBFS): ");
    } else {
      ExpectGone(run, folder, "hot.wav");
    }
    if (c.floatOutput) {
      const std::vector<float> held = FloatSamples(folder / "hot_NEW.wav");
      EXPECT_EQ(std::count_if(held.begin(), held.end(), [](float v) { return std::fabs(v) > 1.0f; }),
                static_cast<std::ptrdiff_t>(beyond));
    }
  }
}

// Music brought 6 dB beyond full scale, coded by each encoder (each kept it
// beyond), read by each decoding route: written as float without an
// operation that limits it, the destination holds its samples beyond full
// scale as the decoder gave them, up to the loudest, and the source goes;
// written with 16 bits, far more than 0.1% of its samples are clipped, and
// it stays.
TEST_F(LoudSourceDeletionTest, AFloatDestinationHoldsTheSamplesBeyondFullScaleOnEveryDecodingRoute) {
  const std::vector<double> hot = Music(6.0);
  struct Route {
    const char* name;
    Encoder encoder;
    const char* mp3Decoding;
  };
  std::vector<Route> routes;
  for (const Encoder& e : Encoders(true)) routes.push_back({e.name, e, "internal"});
  // The same MP3 through the decoding graph.
  routes.push_back({"ffmpeg libmp3lame VBR through the decoding graph", Encoders(true)[0], "directshow"});
  // The float WAV itself, through the WAV conversion.
  routes.push_back({"float WAV", {"float WAV", "cp", "hot.wav", {"in.wav", "hot.wav"}}, "internal"});
  for (const Route& r : routes) {
    SCOPED_TRACE(r.name);
    const fs::path folder = Encoded(hot, 3, 32, r.encoder);
    if (folder.empty()) {
      ADD_FAILURE() << r.encoder.tool << " is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    const std::string file = r.encoder.file;
    const std::vector<uint8_t> bytes = ReadBytes(folder / file);
    const std::string stem = fs::path(file).stem().string();

    // A WAV source is written in its own layout when the output matches it.
    const bool wav = fs::path(file).extension() == ".wav";
    const std::vector<std::pair<std::string, std::string>> sixteen = {
        {"Output WAV Match Input", wav ? "0" : "1"}, {"Output WAV Sample Rate", "44100"}, {"Output WAV Channels", "2"}};
    WriteSettings(folder / "sixteen.rgk", {}, sixteen, false, r.mp3Decoding);
    const ProgramRun clipped = RunUnattended(folder, "sixteen.rgk", file);
    ExpectKept(clipped, folder, file, bytes, "Destination file " + stem + "_NEW.wav holds clipped the ");
    fs::remove(folder / (stem + "_NEW.wav"));

    // Float samples at the rate the decoder gives (a conversion of the rate
    // would bring the samples into range by itself).
    const std::string rate = fs::path(file).extension() == ".opus" ? "48000" : "44100";
    WriteSettings(folder / "float.rgk", {},
                  {{"Output WAV Match Input", "0"}, {"Output WAV Sample Rate", rate}, {"Output WAV Channels", "2"}},
                  true, r.mp3Decoding);
    const ProgramRun held = RunUnattended(folder, "float.rgk", file);
    uint64_t beyond = 0;
    double loudestDb = 0;
    ASSERT_TRUE(BeyondFullScaleSaid(held.output, file, beyond, loudestDb)) << held.output;
    EXPECT_GT(static_cast<double>(beyond), 0.001 * static_cast<double>(hot.size())) << held.output;
    ExpectGone(held, folder, file);
    const std::vector<float> samples = FloatSamples(folder / (stem + "_NEW.wav"));
    const auto over = std::count_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 1.0f; });
    float peak = 0;
    for (float v : samples) peak = std::max(peak, std::fabs(v));
    EXPECT_EQ(static_cast<uint64_t>(over), beyond);
    EXPECT_NEAR(20.0 * std::log10(peak), loudestDb, 0.05);
  }
}

// A transfer that clipped on the way in: its own flat tops, which its
// destination holds too, are no loss, and it goes.
TEST_F(LoudSourceDeletionTest, AnAlreadyClippedTransferGoes) {
  std::vector<double> music = Music(8.0, 5);
  size_t flat = 0;
  for (double& v : music) {
    if (std::fabs(v) >= 1.0) ++flat;
    v = std::max(-1.0, std::min(1.0, v));
  }
  ASSERT_GT(static_cast<double>(flat), 0.002 * static_cast<double>(music.size()));
  const fs::path folder = MakeTempDir("clipped");
  WriteBytes(folder / "take.wav", CanonicalWav(music, 1, 16, 2, kRate));
  WriteSettings(folder / "take.rgk", {}, {}, false);

  const ProgramRun run = RunUnattended(folder, "take.rgk", "take.wav");

  ExpectGone(run, folder, "take.wav");
}

// A tape with one dead channel: hiss far below the music of the other.
// Normalize Volume with "Balance Channels" (as it comes) brings the hiss to
// the level of the music; the source stays, and the report says which
// setting to untick. Without "Balance Channels" the source goes.
TEST_F(LoudSourceDeletionTest, AHissingDeadChannelRaisedToTheMusicKeepsItsSource) {
  const std::vector<double> music = Music(-4.0);
  const double musicDb = RmsDbfs(music);
  for (const double hissDbfs : {-65.0, -80.0}) {
    std::vector<double> tape = music;
    uint32_t state = 3;
    const double hiss = std::pow(10.0, hissDbfs / 20.0);
    for (size_t i = 1; i < tape.size(); i += 2) tape[i] = hiss * Noise(state);
    // The music as loud in one channel as in both before.
    for (size_t i = 0; i < tape.size(); i += 2) tape[i] = music[i] * std::pow(10.0, (-16.0 - musicDb) / 20.0);
    for (const int balance : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "hiss at " << hissDbfs << " dBFS, \"Balance Channels\" " << balance);
      const fs::path folder = MakeTempDir("tape");
      const std::vector<uint8_t> bytes = CanonicalWav(tape, 1, 16, 2, kRate);
      WriteBytes(folder / "tape.wav", bytes);
      WriteSettings(folder / "tape.rgk", {"Normalize Volume"}, {{"Balance Channels", std::to_string(balance)}}, false);

      const ProgramRun run = RunUnattended(folder, "tape.rgk", "tape.wav");

      if (balance == 1) {
        ExpectKept(run, folder, "tape.wav", bytes, "Destination file tape_NEW.wav has its right channel raised ");
        EXPECT_NE(run.output.find("Untick \"Balance Channels\" in the settings of Normalize Volume"),
                  std::string::npos)
            << run.output;
      } else {
        ExpectGone(run, folder, "tape.wav");
      }
    }
  }
}

// A recording far below the smallest step of the output's samples: a 24-bit
// take at -102 dBFS written with 16 bits, a 16-bit take at -56 dBFS written
// with 8 bits. Each keeps only a few values, and the source stays; written
// with as many bits as it has, it goes. A lossy file holds no more than the
// 16 bits its decoder vouches for, however fine the float samples it is
// decoded to: one of near silence, a few steps of 16 bits already, loses
// nothing to 16-bit samples, in a WAV file or an MP3, and goes, as one
// below half a step of them that becomes silence does; brought far below
// its own level by Normalize Volume, it stays.
TEST_F(LoudSourceDeletionTest, ARecordingBelowTheSmallestStepOfTheOutputKeepsItsSource) {
  struct Case {
    const char* name;
    double rmsDbfs;
    uint16_t sourceBits;  // of the WAV source, or of the float WAV the encoder is handed
    uint16_t outputBits;  // 0: an MP3
    const char* said;     // of a source kept; null: it goes
    const char* encoder = nullptr;  // of a lossy source (Encoders), made of the WAV
    const char* volumeDb = nullptr;  // "Normalize Vol dB", with Normalize Volume ticked
  };
  const char* coarse = "Destination file quiet_NEW.wav holds only ";
  const Case cases[] = {
      {"24-bit at -102 dBFS to 16 bits", -102, 24, 16, coarse},
      {"24-bit at -102 dBFS to 24 bits", -102, 24, 24, nullptr},
      {"16-bit at -56 dBFS to 8 bits", -56, 16, 8, coarse},
      {"16-bit at -56 dBFS to 16 bits", -56, 16, 16, nullptr},
      {"Ogg Vorbis at -92 dBFS to 16 bits", -92, 32, 16, nullptr, "oggenc"},
      {"Ogg Vorbis at -92 dBFS to MP3", -92, 32, 0, nullptr, "oggenc"},
      {"MP3 at -92 dBFS to 16 bits", -92, 32, 16, nullptr, "ffmpeg libmp3lame VBR"},
      {"MP3 at -92 dBFS to MP3", -92, 32, 0, nullptr, "ffmpeg libmp3lame VBR"},
      // Below half a step of 16 bits: silence at its own precision, as the
      // silence its destination holds.
      {"Ogg Vorbis at -118 dBFS to 16 bits", -118, 32, 16, nullptr, "oggenc"},
      {"Ogg Vorbis at -30 dBFS brought to -100 dB, to 16 bits", -30, 32, 16,
       "Destination file quiet_NEW.wav no longer holds the sound of its source file: it stands only ", "oggenc",
       "-100"},
      {"Ogg Vorbis at -30 dBFS brought to -100 dB, to MP3", -30, 32, 0,
       "Destination file quiet_NEW.mp3 no longer holds the sound of its source file: it stands only ", "oggenc",
       "-100"},
  };
  const std::vector<double> music = Music(-1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> quiet = Scaled(music, std::pow(10.0, (c.rmsDbfs - RmsDbfs(music)) / 20.0));
    const fs::path folder = MakeTempDir("quiet");
    std::string file = "quiet.wav";
    if (c.encoder == nullptr) {
      WriteBytes(folder / file, CanonicalWav(quiet, 1, c.sourceBits, 2, kRate));
    } else {
      const std::vector<Encoder> encoders = Encoders(true);
      const auto e = std::find_if(encoders.begin(), encoders.end(),
                                  [&](const Encoder& x) { return std::string(x.name) == c.encoder; });
      ASSERT_NE(e, encoders.end());
      const fs::path encoded = Encoded(quiet, 3, c.sourceBits, *e);
      if (encoded.empty()) {
        ADD_FAILURE() << e->tool << ": the encoder is not installed (scripts/install-deps.sh installs it)";
        continue;
      }
      file = "quiet" + fs::path(e->file).extension().string();
      fs::rename(encoded / e->file, folder / file);
      fs::remove_all(encoded);
    }
    const std::vector<uint8_t> bytes = ReadBytes(folder / file);
    std::vector<std::pair<std::string, std::string>> values = {
        {"Output WAV Match Input", "0"}, {"Output WAV Sample Rate", "44100"}, {"Output WAV Channels", "2"},
        {"Output MP3 Bit Rate", "128"},  {"Output MP3 Sample Rate", "44100"}, {"Output MP3 Channels", "2"}};
    if (c.outputBits != 0) values.emplace_back("Output WAV Bit Depth", std::to_string(c.outputBits));
    std::vector<std::string> ticked = kDefaultOperations;
    if (c.volumeDb != nullptr) {
      ticked.push_back("Normalize Volume");
      values.emplace_back("Normalize Vol dB", c.volumeDb);
    }
    WriteSettings(folder / "quiet.rgk", ticked, values, false, "internal", c.outputBits == 0 ? "MP3" : "WAV");

    const ProgramRun run = RunUnattended(folder, "quiet.rgk", file);

    EXPECT_TRUE(fs::exists(folder / (c.outputBits == 0 ? "quiet_NEW.mp3" : "quiet_NEW.wav"))) << run.output;
    if (c.said == nullptr) {
      ExpectGone(run, folder, file);
      continue;
    }
    ExpectKept(run, folder, file, bytes, c.said);
    if (c.said == coarse) {
      const std::regex said("holds only [1-7] different sample values in its (left|right) channel, while its source "
                            "file holds many more: its " + std::to_string(c.outputBits) +
                            "-bit samples are too coarse for a recording at -[0-9.]+ dBFS");
      EXPECT_TRUE(std::regex_search(run.output, said)) << run.output;
      EXPECT_NE(run.output.find("Raise its level with Normalize Volume, or choose a greater bit depth for the output"),
                std::string::npos)
          << run.output;
    } else {
      // Weighed against its own 16 bits, not as if its float samples were
      // the recording's.
      const std::regex said("it stands only [0-9]+ dB above the rounding noise of its samples, its source file "
                            "[0-9]+ dB above its own");
      EXPECT_TRUE(std::regex_search(run.output, said)) << run.output;
    }
  }
}

// A 24-bit take brought down to -100 dB by Normalize Volume: what its
// destination holds is a few steps of 16-bit samples, in an MP3 (its
// encoder is handed 16-bit samples) as in a 16-bit WAV, and the music
// stands a few dB above their rounding noise, where the source stood far
// above its own. The source stays, with the reason. So it does where an
// external command encodes the 16-bit WAV it is handed, at -80 dB. At the
// level users set, all go.
TEST_F(LoudSourceDeletionTest, AQuietRestorationIsWeighedOnTheSamplesItsDestinationHolds) {
  struct Case {
    const char* name;
    const char* volumeDb;
    const char* output;
    const char* destination;
    const char* said;         // null: it goes
    const char* command = "";  // of the external command: the encoder it runs, and its arguments
  };
  const Case cases[] = {
      {"-100 dB to MP3", "-100", "MP3", "take_NEW.mp3",
       "Destination file take_NEW.mp3 no longer holds the sound of its source file: it stands only "},
      {"-100 dB to a 16-bit WAV", "-100", "WAV", "take_NEW.wav", "Destination file take_NEW.wav "},
      {"-80 dB through lame as the external command", "-80", "EXT", "take_NEW.mp3",
       "Destination file take_NEW.mp3 no longer holds the sound of its source file: it stands only ",
       "lame --quiet \"%src\" \"%dst\""},
      {"-80 dB through oggenc as the external command", "-80", "EXT", "take_NEW.ogg",
       "Destination file take_NEW.ogg no longer holds the sound of its source file: it stands only ",
       "oggenc -Q -o \"%dst\" \"%src\""},
      {"-24 dB to MP3", "-24", "MP3", "take_NEW.mp3", nullptr},
      {"-24 dB to a 16-bit WAV", "-24", "WAV", "take_NEW.wav", nullptr},
      {"-24 dB through lame as the external command", "-24", "EXT", "take_NEW.mp3", nullptr,
       "lame --quiet \"%src\" \"%dst\""},
  };
  const std::vector<double> music = Music(-1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = MakeTempDir("quietmp3");
    const std::vector<uint8_t> bytes = CanonicalWav(music, 1, 24, 2, kRate);
    WriteBytes(folder / "take.wav", bytes);
    const std::string command = c.command;
    if (!command.empty() && Tool(command.substr(0, command.find(' '))).empty()) {
      ADD_FAILURE() << command << ": the encoder is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    WriteSettings(folder / "take.rgk", {"Normalize Volume"},
                  {{"Normalize Vol dB", c.volumeDb}, {"Output WAV Match Input", "0"}, {"Output WAV Bit Depth", "16"},
                   {"Output WAV Sample Rate", "44100"}, {"Output WAV Channels", "2"}, {"Output MP3 Bit Rate", "128"},
                   {"Output MP3 Sample Rate", "44100"}, {"Output MP3 Channels", "2"}},
                  false, "internal", c.output,
                  command.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                  : std::vector<std::pair<std::string, std::string>>{
                                        {"Output External Command", command},
                                        {"Output Ext Cmd Extension",
                                         fs::path(c.destination).extension().string().substr(1)}});

    const ProgramRun run = RunUnattended(folder, "take.rgk", "take.wav");

    EXPECT_TRUE(fs::exists(folder / c.destination)) << run.output;
    if (c.said == nullptr) {
      ExpectGone(run, folder, "take.wav");
      continue;
    }
    ExpectKept(run, folder, "take.wav", bytes, c.said);
    if (std::string(c.output) != "WAV") {
      const std::regex said("it stands only [0-9]+ dB above the rounding noise of its samples, its source file "
                            "[0-9]+ dB above its own");
      EXPECT_TRUE(std::regex_search(run.output, said)) << run.output;
    }
  }
}

}  // namespace
