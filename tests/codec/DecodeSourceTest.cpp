// Every listed source type becomes a temporary WAV of the requested sample
// type, with the rate, channels, length and tone of the source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codec/DecodeSource.h"
#include "codec/graph/FilterGraph.h"
#include "core/AudioError.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "dsp/SampleTypes.h"
#include "codec/graph/GraphFixtures.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::MakeTempDir;

namespace {

// One source format to decode: its extension, the encoder and muxer pipeline that makes it, an
// element whose absence skips the case, and its rate and channels.
struct TypeCase {
  const char* ext;
  const char* encoder;  // encoder and muxer
  const char* needs;    // element that must exist
  int rate;
  int channels;
};

const TypeCase kTypes[] = {
    {"mp3", "lamemp3enc target=bitrate bitrate=192 cbr=true", "lamemp3enc", 44100, 2},
    {"mp2", "avenc_mp2 bitrate=192000", "avenc_mp2", 48000, 2},
    {"mpa", "avenc_mp2 bitrate=128000", "avenc_mp2", 44100, 1},
    {"wav", "wavenc", "wavenc", 22050, 2},
    {"ogg", "vorbisenc ! oggmux", "vorbisenc", 44100, 2},
    {"opus", "opusenc ! oggmux", "opusenc", 48000, 2},
    {"flac", "flacenc", "flacenc", 32000, 1},
    {"m4a", "avenc_aac bitrate=128000 ! mp4mux", "avenc_aac", 44100, 2},
    {"aac", "avenc_aac bitrate=128000 ! aacparse ! audio/mpeg,stream-format=adts", "avenc_aac", 48000, 2},
    {"wma", "avenc_wmav2 bitrate=128000 ! asfmux", "avenc_wmav2", 44100, 2},
};

class ParseDsTypes : public ::testing::TestWithParam<TypeCase> {
 protected:
  void SetUp() override {
    InitSessionLog();
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 0;
    gSettings.inputMasks = "wav;mp3;mp2;mpa;wma";
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
  }
};

// Checks a 46-byte header: 12 bytes of RIFF header, 8 + 18 for the fmt chunk with cbSize 0, and 8
// for the data header. So the file is dataBytes + 46 and the RIFF size (file minus 8) is dataBytes
// + 38.
template <typename Sample>
void CheckDecoded(const TypeCase& c, const std::string& tmp, uint16_t tag, uint16_t bits) {
  const auto w = velmarod::test::ReadWav46(tmp);
  ASSERT_TRUE(w.valid) << c.ext;
  EXPECT_EQ(w.fmtSize, 18u);
  EXPECT_EQ(w.cbSize, 0u);
  EXPECT_EQ(w.tag, tag) << c.ext;
  EXPECT_EQ(w.bits, bits) << c.ext;
  EXPECT_EQ(w.channels, c.channels) << c.ext;
  EXPECT_EQ(w.rate, static_cast<uint32_t>(c.rate)) << c.ext;
  EXPECT_EQ(w.dataBytes + 46ull, w.fileSize) << c.ext;
  EXPECT_EQ(w.riffSize, w.dataBytes + 38) << c.ext;
  // 1.5 s of tone; encoders add priming and padding of a few frames at most.
  const double seconds = static_cast<double>(w.left.size()) / c.rate;
  // 1.5 s ± 0.12 s allows, at 44100 Hz, between 60858 and 71442 frames.
  EXPECT_NEAR(seconds, 1.5, 0.12) << c.ext;
  EXPECT_NEAR(velmarod::test::EstimateFrequency(w.left, w.rate), 1000.0, 15.0) << c.ext;
  EXPECT_NEAR(velmarod::test::Peak(w.left), 0.5, 0.08) << c.ext;
}

// Each source is decoded twice. int16_t must give format tag 1 (PCM) at 16 bits, and float must
// give tag 3 (IEEE float) at 32 bits.
TEST_P(ParseDsTypes, BecomesTemporaryWavOfTheSampleType) {
  const TypeCase& c = GetParam();
  if (!velmarod::test::HaveElement(c.needs)) GTEST_SKIP() << "this machine has no " << c.needs;
  const auto dir = MakeTempDir("src");
  const std::string src = (dir / (std::string("tone.") + c.ext)).string();
  ASSERT_TRUE(velmarod::test::EncodeTone(src, c.encoder, c.rate, c.channels, 1.5));
  {
    const std::string tmp = (dir / "a_TMP.WAV").string();
    ASSERT_EQ(ParseDS<int16_t>(src, tmp), 1) << GetSessionLog();
    CheckDecoded<int16_t>(c, tmp, 1, 16);
  }
  {
    const std::string tmp = (dir / "b_TMP.WAV").string();
    ASSERT_EQ(ParseDS<float>(src, tmp), 1) << GetSessionLog();
    CheckDecoded<float>(c, tmp, 3, 32);
  }
  // No side file outlives the call.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "a_TMP.WAV" || name == "b_TMP.WAV" || name == std::string("tone.") + c.ext) << name;
  }
}

// Each instance is named after its extension, e.g.
// "AllTypes/ParseDsTypes.BecomesTemporaryWavOfTheSampleType/flac".
INSTANTIATE_TEST_SUITE_P(AllTypes, ParseDsTypes, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.ext); });

}  // namespace
