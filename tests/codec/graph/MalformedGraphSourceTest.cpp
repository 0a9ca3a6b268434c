// Damaged sources through the decoding graph: empty, garbage and truncated
// files of every type end with a result, never a crash or a hang; a result of
// 1 is a consistent temporary WAV, a result of 0 leaves no side files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codec/DecodeSource.h"
#include "codec/graph/GraphFixtures.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::MakeTempDir;

namespace {

namespace fs = std::filesystem;

std::vector<char> Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::vector<char>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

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
    for (const std::vector<char>& content :
         {std::vector<char>{}, std::vector<char>(7, 'x'), std::vector<char>(20000, '\0')}) {
      Write(src, content);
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
    const auto bytes = Bytes(whole);
    const fs::path src = dir / (std::string("cut.") + t.ext);
    for (size_t cut : {size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
      SCOPED_TRACE(cut);
      Write(src, std::vector<char>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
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
    std::vector<char> w(44, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&w[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&w[at], &v, 2); };
    std::memcpy(&w[0], "RIFF", 4);
    put32(4, 36 + 176400);
    std::memcpy(&w[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, 44100);
    put32(28, 176400);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&w[36], "data", 4);
    put32(40, 176400);
    w.resize(keep, 0);
    const fs::path src = dir / "empty.wav";
    Write(src, w);
    const fs::path tmp = dir / "t_TMP.WAV";
    const int r = ParseDS<int16_t>(src.string(), tmp.string());
    EXPECT_EQ(r, 0);
    fs::remove(tmp);
  }
}
