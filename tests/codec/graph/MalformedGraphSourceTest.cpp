// Damaged sources through the decoding graph: empty, garbage and truncated
// files of every type end with a result, never a crash or a hang; a result of
// 1 is a consistent temporary WAV, a result of 0 leaves no side files.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec/DecodeSource.h"
#include "codec/graph/GraphFixtures.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using velmarod::test::MakeTempDir;
using velmarod::test::ReadString;
using velmarod::test::WavHeader;
using velmarod::test::WriteBytes;

namespace {

namespace fs = std::filesystem;

struct Encoded {
  const char* ext;
  const char* encoder;
  const char* needs;
};

const Encoded kTypes[] = {
    {"ogg", "vorbisenc ! oggmux", "vorbisenc"},
    {"flac", "flacenc", "flacenc"},
    {"m4a", "avenc_aac bitrate=128000 ! mp4mux", "avenc_aac"},
    {"wma", "avenc_wmav2 bitrate=128000 ! asfmux", "avenc_wmav2"},
    {"mp3", "lamemp3enc target=bitrate bitrate=128 cbr=true", "lamemp3enc"},
};

class MalformedGraphSource : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSessionLog();
    gSettings.mp3Decoding = "windows";
    gSettings.neverDirectShow = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
  }
  fs::path dir = MakeTempDir("malformed-graph");

  // Decodes src; on success the temporary WAV must be whole.
  void Decode(const fs::path& src) {
    const fs::path tmp = dir / "t_TMP.WAV";
    const int r = ParseDS<int16_t>(src.string(), tmp.string());
    if (r != 0) {
      const auto w = velmarod::test::ReadWav46(tmp.string());
      EXPECT_TRUE(w.valid);
      EXPECT_EQ(w.riffSize, w.dataBytes + 38);
      EXPECT_EQ(w.fileSize, 46u + w.dataBytes);
    }
    fs::remove(tmp);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path(), src) << "left behind";
  }
};

}  // namespace

TEST_F(MalformedGraphSource, EmptyAndGarbageFilesFail) {
  for (const Encoded& t : kTypes) {
    SCOPED_TRACE(t.ext);
    const fs::path src = dir / (std::string("bad.") + t.ext);
    for (const std::string& content : {std::string{}, std::string(7, 'x'), std::string(20000, '\0')}) {
      WriteBytes(src, content);
      const fs::path tmp = dir / "t_TMP.WAV";
      EXPECT_EQ(ParseDS<int16_t>(src.string(), tmp.string()), 0);
      fs::remove(tmp);
    }
    fs::remove(src);
  }
}

TEST_F(MalformedGraphSource, TruncatedFilesDecodeOrFail) {
  for (const Encoded& t : kTypes) {
    SCOPED_TRACE(t.ext);
    if (!velmarod::test::HaveElement(t.needs)) continue;
    const fs::path whole = MakeTempDir("malformed-whole") / (std::string("w.") + t.ext);
    ASSERT_TRUE(velmarod::test::EncodeTone(whole.string(), t.encoder, 44100, 2, 1.0));
    const std::string bytes = ReadString(whole);
    const fs::path src = dir / (std::string("cut.") + t.ext);
    for (size_t cut : {size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
      SCOPED_TRACE(cut);
      WriteBytes(src, bytes.substr(0, cut));
      Decode(src);
    }
    fs::remove(src);
  }
}

// A WAV whose header promises samples that are not there (nor a whole
// frame of them) decodes to nothing: a failure, not an empty temporary WAV.
TEST_F(MalformedGraphSource, WavWithoutItsSamplesFails) {
  for (size_t keep : {size_t{44}, size_t{45}, size_t{46}, size_t{47}}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> w = WavHeader(1, 2, 44100, 16, 176400);  // one second promised
    w.resize(keep, 0);
    const fs::path src = dir / "empty.wav";
    WriteBytes(src, w);
    const fs::path tmp = dir / "t_TMP.WAV";
    const int r = ParseDS<int16_t>(src.string(), tmp.string());
    EXPECT_EQ(r, 0);
    fs::remove(tmp);
  }
}
