// A source whose header states what no decoder should be given is refused
// before anything is decoded, with a reason the user can act on: a total of
// samples whose temporary WAV lies beyond the length limit (FLAC, WavPack,
// TTA, W64, CAF), a sample rate no recording has (AIFF), a movie box of a
// hundred thousand tracks (MP4). Made by the encoders users have, then
// their headers changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec/DecodeSource.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ExternalEncoders.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Where the bytes of text start in b (the test fails when they are not there).
size_t Find(const Bytes& b, const Bytes& text) {
  const auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
  EXPECT_NE(at, b.end());
  return at == b.end() ? 0 : static_cast<size_t>(at - b.begin());
}
size_t Find(const Bytes& b, const std::string& text) { return Find(b, Bytes(text.begin(), text.end())); }

void PutBe(Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}
void PutLe(Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// 3.7 hours at 44.1 kHz.
constexpr uint64_t kHours37 = 587412000;

struct Row {
  const char* name;
  const char* output;
  const char* tool;
  std::vector<std::string> args;  // "{in}" and "{out}" stand for the files
  std::function<void(Bytes&)> change;  // of the encoded file's header
  std::string said;  // in the final report
};

const Row kRows[] = {
    {"FlacOf37Hours", "a.flac", "flac", {"-s", "{in}", "-o", "{out}"},
     [](Bytes& b) {
       // STREAMINFO's 36 bits of samples, after 20 of rate, 3 of channels
       // and 5 of bits.
       const size_t at = Find(b, "fLaC") + 8 + 13;
       b[at] = static_cast<uint8_t>((b[at] & 0xF0) | (kHours37 >> 32));
       PutBe(b, at + 1, kHours37 & 0xFFFFFFFF, 4);
     },
     "Source file \"a.flac\" is too long. Maximum length is 180 minutes"},
    {"WavPackOf37Hours", "a.wv", "wavpack", {"-q", "{in}", "-o", "{out}"},
     [](Bytes& b) { PutLe(b, Find(b, "wvpk") + 12, kHours37, 4); },
     "Source file \"a.wv\" is too long. Maximum length is 180 minutes"},
    {"TtaOf37Hours", "a.tta", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "tta", "{out}"},
     [](Bytes& b) { PutLe(b, Find(b, "TTA1") + 14, kHours37, 4); },
     "Source file \"a.tta\" is too long. Maximum length is 180 minutes"},
    {"W64Of37Hours", "a.w64", "ffmpeg", {"-v", "error", "-i", "{in}", "-f", "w64", "{out}"},
     [](Bytes& b) {
       // The data chunk's GUID, then its size (which counts its 24-byte header).
       const Bytes data = {'d', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11};
       PutLe(b, Find(b, data) + 16, kHours37 * 4 + 24, 8);
     },
     "Source file \"a.w64\" is too long. Maximum length is 180 minutes"},
    {"CafOf37Hours", "a.caf", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "pcm_s16be", "{out}"},
     [](Bytes& b) { PutBe(b, Find(b, "data") + 4, kHours37 * 4 + 4, 8); },
     "Source file \"a.caf\" is too long. Maximum length is 180 minutes"},
    {"AiffOfAnInfiniteRate", "a.aiff", "ffmpeg", {"-v", "error", "-i", "{in}", "{out}"},
     [](Bytes& b) {
       const size_t rate = Find(b, "COMM") + 8 + 8;
       PutBe(b, rate, 0x7FFF, 2);
       PutBe(b, rate + 2, uint64_t{1} << 63, 8);
     },
     "Source file \"a.aiff\" was not read: its header gives an infinite sample rate."},
    {"M4aOf100000Tracks", "a.m4a", "ffmpeg", {"-v", "error", "-i", "{in}", "-c:a", "aac", "{out}"},
     [](Bytes& b) {
       // ffmpeg writes its movie box last: 100 000 empty track boxes go at
       // its end, and no offset of the samples moves.
       const size_t moov = Find(b, "moov") - 4;
       ASSERT_EQ(moov + (uint64_t{b[moov]} << 24 | b[moov + 1] << 16 | b[moov + 2] << 8 | b[moov + 3]), b.size());
       const size_t tracks = 100000;
       PutBe(b, moov, b.size() - moov + 8 * tracks, 4);
       for (size_t i = 0; i < tracks; ++i) b.insert(b.end(), {0, 0, 0, 8, 't', 'r', 'a', 'k'});
     },
     "Source file \"a.m4a\" was not read: its movie box holds more than 1024 tracks, more than any recording has."},
};

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

class StatedSource : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (FindTool(GetParam().tool).empty()) GTEST_FAIL() << "this machine has no " << GetParam().tool;
    InitSessionLog();
    ClearFinalReport();
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 0;
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    dir = MakeTempDir("stated-source");
    WriteStereoTone(dir / "in.wav", {.seconds = 2.0, .amplitude = 0.3});
    std::string output;
    ASSERT_TRUE(EncodeInFolder(GetParam().tool, GetParam().args, dir, GetParam().output, &output)) << output;
  }
  fs::path dir;
};

TEST_P(StatedSource, IsRefusedBeforeAnythingIsDecoded) {
  const Row& r = GetParam();
  const fs::path source = dir / r.output;
  const fs::path tmp = dir / "a_TMP.WAV";
  // As encoded, it decodes.
  ASSERT_EQ(ParseDS<int16_t>(source.string(), tmp.string()), 1) << GetFinalReport();
  fs::remove(tmp);
  ClearFinalReport();
  Bytes bytes = ReadBytes(source);
  r.change(bytes);
  WriteBytes(source, bytes);
  EXPECT_EQ(ParseDS<int16_t>(source.string(), tmp.string()), 0);
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find(r.said), std::string::npos) << report;
  // No decoder was given it: none said anything, and no temporary WAV was begun.
  EXPECT_EQ(report.find("decoder"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(tmp));
}

INSTANTIATE_TEST_SUITE_P(Encoders, StatedSource, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
