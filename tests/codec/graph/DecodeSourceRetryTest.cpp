// The second decoding attempt of the source decoding entry: a source that the
// graph cannot open because a leading ID3v2 tag hides its type is decoded
// from a copy without the tag, which is gone afterwards; other sources get
// one attempt only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec/DecodeSource.h"
#include "codec/graph/GraphFixtures.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::ReadString;
using velmarod::test::WriteBytes;

namespace {

// Runs the source decoding entry on Ogg sources in a temporary folder and reads the session log to
// count graph builds and to order log lines, so each test checks how many decoding attempts
// ParseDS made and in which order the tag removal and the second start came. SetUp resets the log
// and the final report and fixes the settings before each test writes its own source: internal MP3
// decoding, graph use allowed, no log files, and WAV output matching the input. Count, a substring
// counter, turns the number of "Will build graph, option 1" lines into the number of attempts.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes past the whole match, so matches never overlap: "aa" in "aaaa" counts 2,
  // not 3.
  for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

// An ID3v2.3 tag of 10 header bytes and 20 bytes of padding.
std::string Id3Tag() {
  const char header[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  return std::string(header, 10) + std::string(20, '\0');
}

std::string Noise(size_t n) {
  std::string s(n, '\0');
  // Fixed seed, so each call with the same n returns the same bytes.
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The high byte of the state is taken because the low bits of this kind of sequence repeat
    // with short periods.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class Id3Retry : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSessionLog();
    ClearFinalReport();
    // Internal MP3 decoding and neverDirectShow = 0 keep the graph path on;
    // NeverDirectShowMakesNoAttemptAtAll sets the latter to 1.
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 0;
    gSettings.createLogFiles = 0;
    gSettings.inputMasks = "wav;mp3;ogg";
    // WAV output matching the input is what lets the first test expect 44100 Hz, stereo, 16-bit
    // PCM in the temporary WAV.
    WriteProfileString(kSettingsSection, "Output Format", "WAV");
    WriteProfileInt(kSettingsSection, "Output WAV Match Input", 1);
    dir_ = velmarod::test::MakeTempDir("id3retry");
    // Source and temporary WAV in different folders: the copy goes beside
    // the temporary WAV.
    std::filesystem::create_directories(dir_ / "music");
    std::filesystem::create_directories(dir_ / "work");
  }
  // Sources go under music; plain encodings, temporary WAVs and the stripped copy named
  // <source>.tmp go under work.
  std::string Source(const std::string& name) const { return (dir_ / "music" / name).string(); }
  std::string Work(const std::string& name) const { return (dir_ / "work" / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(Id3Retry, TaggedOggFailsFirstAndIsDecodedFromTheStrippedCopy) {
  const std::string plain = Work("plain.ogg");
  ASSERT_TRUE(velmarod::test::EncodeTone(plain, "vorbisenc ! oggmux", 44100, 2, 1.5, 700));
  const std::string src = Source("song.ogg");
  // The 30-byte tag now precedes the Ogg stream, so the file no longer starts with the Ogg
  // signature, but the bytes after the tag still decode.
  WriteBytes(src, Id3Tag() + ReadString(plain));
  const std::string tmp = Work("song_TMP.WAV");

  // 1 means success; on failure the log is printed to show which attempt broke.
  ASSERT_EQ(ParseDS<int16_t>(src, tmp), 1) << GetSessionLog();
  const std::string log = GetSessionLog();
  // Two graph builds: one for the tagged source, one for the copy.
  EXPECT_EQ(Count(log, "Will build graph, option 1"), 2u) << log;
  const size_t first = log.find("Starting \"" + src + "\"");
  const size_t strip = log.find("Removing extra ID3 tag");
  // The copy is the source's name with .tmp appended, placed in the temporary WAV's folder, not
  // the source's.
  const size_t second = log.find("Starting \"" + Work("song.ogg.tmp") + "\"");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(strip, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, strip);
  EXPECT_LT(strip, second);
  // The first attempt failed in the graph, the second did not.
  EXPECT_EQ(Count(log, "No installed compatible input decoder of the system found for the file song.ogg "), 2u) << log;
  EXPECT_EQ(log.find("No installed compatible input decoder of the system found for the file song.ogg.tmp"),
            std::string::npos);
  EXPECT_NE(log.find("After Parsing - Size of file song_TMP.WAV is "), std::string::npos);

  // After a successful second attempt the copy is gone and the source is left in place.
  EXPECT_FALSE(std::filesystem::exists(Work("song.ogg.tmp")));
  EXPECT_TRUE(std::filesystem::exists(src));
  const auto w = velmarod::test::ReadWav46(tmp);
  ASSERT_TRUE(w.valid);
  // Format tag 1 is PCM.
  EXPECT_EQ(w.tag, 1);
  EXPECT_EQ(w.bits, 16);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 44100u);
  // Duration from the first channel's sample count, within 50 ms of the encoded 1.5 s.
  EXPECT_NEAR(static_cast<double>(w.left.size()) / 44100.0, 1.5, 0.05);
  // Within 10 Hz of the 700 Hz tone that was encoded.
  EXPECT_NEAR(velmarod::test::EstimateFrequency(w.left, w.rate), 700.0, 10.0);
}

TEST_F(Id3Retry, AnUndecodableSourceWithoutATagGetsOneAttempt) {
  const std::string src = Source("noise.ogg");
  // No tag before the noise, so a failed attempt gives no retry.
  WriteBytes(src, Noise(8000));
  EXPECT_EQ(ParseDS<int16_t>(src, Work("noise_TMP.WAV")), 0);
  const std::string log = GetSessionLog();
  EXPECT_EQ(Count(log, "Will build graph, option 1"), 1u) << log;
  EXPECT_EQ(log.find("Removing extra ID3 tag"), std::string::npos);
  // No copy is made when there is no tag to strip.
  EXPECT_FALSE(std::filesystem::exists(Work("noise.ogg.tmp")));
}

TEST_F(Id3Retry, AnUndecodableTaggedSourceGetsTwoAttemptsAndLeavesNoCopy) {
  const std::string src = Source("noise.ogg");
  // The tag is stripped and the copy tried, but the noise fails as well, so 0 is returned.
  WriteBytes(src, Id3Tag() + Noise(8000));
  EXPECT_EQ(ParseDS<int16_t>(src, Work("noise_TMP.WAV")), 0);
  const std::string log = GetSessionLog();
  EXPECT_EQ(Count(log, "Will build graph, option 1"), 2u) << log;
  EXPECT_NE(log.find("Starting \"" + Work("noise.ogg.tmp") + "\""), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(Work("noise.ogg.tmp")));
  // After a failed second attempt neither the copy nor a partial temporary WAV remains.
  EXPECT_FALSE(std::filesystem::exists(Work("noise_TMP.WAV")));
}

TEST_F(Id3Retry, AFileAlreadyUnderTheCopysNameIsNeitherUsedNorDeleted) {
  const std::string plain = Work("plain.ogg");
  ASSERT_TRUE(velmarod::test::EncodeTone(plain, "vorbisenc ! oggmux", 44100, 2, 1.5));
  const std::string src = Source("song.ogg");
  WriteBytes(src, Id3Tag() + ReadString(plain));
  // A file already at the copy's path stops the retry: one attempt, 0 returned, and that file's
  // content unchanged.
  WriteBytes(Work("song.ogg.tmp"), "someone else's file");
  EXPECT_EQ(ParseDS<int16_t>(src, Work("song_TMP.WAV")), 0);
  EXPECT_EQ(Count(GetSessionLog(), "Will build graph, option 1"), 1u);
  EXPECT_EQ(ReadString(Work("song.ogg.tmp")), "someone else's file");
}

TEST_F(Id3Retry, NeverDirectShowMakesNoAttemptAtAll) {
  const std::string src = Source("song.ogg");
  WriteBytes(src, Id3Tag() + Noise(8000));
  // Set after the source is written and before ParseDS; with it not even the first graph is built,
  // and no copy appears.
  gSettings.neverDirectShow = 1;
  EXPECT_EQ(ParseDS<int16_t>(src, Work("song_TMP.WAV")), 0);
  EXPECT_EQ(GetSessionLog().find("Will build graph"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Work("song.ogg.tmp")));
}

}  // namespace
