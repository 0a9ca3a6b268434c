/*
 * Checks the copy routines that carry a WAV or tagged file to a new name. The fixture writes each
 * source to a scratch file in its own temporary folder, opens it, and hands it to CopyWavFixHeader
 * or CopyFileStream. The tests read back the bytes, the audio error code and the final report.
 * They also check what a failed or stopped copy leaves behind. The Stop flag, the error code and
 * the installed user interface are process-wide, so each test sets any of them it changes back
 * before it ends.
 */
#include "core/FileCopies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/AudioError.h"
#include "core/OwnedResources.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/UserInterface.h"
#include "support/InertUi.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"

using namespace velmarod;
using velmarod::test::ReadBytes;
using velmarod::test::WriteBytes;

namespace {

// Reads four bytes at offset `at` as an unsigned 32-bit value in host byte order; `at + 4` must
// not pass the end of `b`.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// A temporary WAV with the 46-byte header (stereo 16-bit, 44100 Hz) and
// dataBytes bytes of samples 0, 1, 2, ...
std::vector<uint8_t> TempWav(uint32_t dataBytes) {
  // Each sample byte is `i * 13` cut to 8 bits, so a shifted or misplaced block shows up in the
  // comparisons.
  std::vector<uint8_t> data;
  data.reserve(dataBytes);
  for (uint32_t i = 0; i < dataBytes; ++i) data.push_back(static_cast<uint8_t>(i * 13));
  // The tests compare this source from offset 46 against the output from offset 44, so the
  // rewritten header is two bytes shorter than this one.
  return velmarod::test::WavFileBytes(1, 2, 44100, 16, data, 18);
}

class FileCopiesTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fixture object and so a folder of its own.
  std::filesystem::path dir = velmarod::test::MakeTempDir("copies");
  // The error code outlives a test; clearing it keeps a code set earlier from satisfying or
  // spoiling a later GetAudioErrorCode check.
  void SetUp() override { SetAudioErrorCode(kAudioErrorNone); }

  // Returns the routine's result, 1 on success and 0 on failure, and overwrites the shared tmp.wav
  // on every call. OwnedFile closes the source on every way out, an exception included.
  int Copy(bool fix, const std::vector<uint8_t>& source, const std::filesystem::path& dst) {
    const auto src = dir / "tmp.wav";
    WriteBytes(src, source);
    const OwnedFile f(src.string(), "r+b");
    EXPECT_TRUE(f);
    return fix ? CopyWavFixHeader(f.get(), src.string(), dst.string())
               : CopyFileStream(f.get(), src.string(), dst.string());
  }
};

// The descriptors this process has open.
int OpenDescriptors() {
  int n = 0;
  // Counts the entries of /proc/self/fd, which is Linux only. Any descriptor the listing itself
  // opens is counted alike in every reading, so only differences between readings matter.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A message handler that fails: a copy that pumps messages is abandoned
// part way by the exception.
class ThrowingUi : public velmarod::test::InertUi {
 public:
  // Always reports a pending message, so the first time a copy pumps messages it reaches
  // DispatchPendingMessage and the throw.
  PendingMessage PeekPendingMessage() override { return PendingMessage::Other; }
  void DispatchPendingMessage() override { throw std::runtime_error("handler failed"); }
};

}  // namespace

TEST_F(FileCopiesTest, FixHeaderWritesTheCanonicalHeader) {
  for (uint32_t n : {1000u, 8192u, 20000u}) {
    const auto in = TempWav(n);
    // A name of its own for each copy: a copy never replaces a file that
    // its run did not note as replaceable.
    const auto written = dir / ("out" + std::to_string(n) + ".wav");
    ASSERT_EQ(Copy(true, in, written), 1);
    const auto out = ReadBytes(written);
    ASSERT_EQ(out.size(), 44u + n);
    EXPECT_EQ(std::memcmp(out.data(), "RIFF", 4), 0);
    // RIFF size is the file length less 8, that is (44 + n) - 8. For n = 1000 that is 1036.
    EXPECT_EQ(Le32(out, 4), n + 38 - 2);
    EXPECT_EQ(std::memcmp(&out[8], "WAVEfmt ", 8), 0);
    // The fmt chunk is cut to the 16-byte form.
    EXPECT_EQ(Le32(out, 16), 16u);
    // The 16 format bytes after the fmt size are carried over unchanged.
    EXPECT_TRUE(std::equal(in.begin() + 20, in.begin() + 36, out.begin() + 20));
    EXPECT_EQ(std::memcmp(&out[36], "data", 4), 0);
    EXPECT_EQ(Le32(out, 40), n);
    EXPECT_TRUE(std::equal(in.begin() + 46, in.end(), out.begin() + 44));
  }
  // With no samples, only the 44-byte header is written.
  ASSERT_EQ(Copy(true, TempWav(0), dir / "h.wav"), 1);
  EXPECT_EQ(ReadBytes(dir / "h.wav").size(), 44u);
}

TEST_F(FileCopiesTest, StreamCopyIsByteForByteUnderTheLowerCaseName) {
  const auto in = TempWav(30000);
  ASSERT_EQ(Copy(false, in, dir / "Song.WAV"), 1);
  // The extension is lower-cased, so the upper-case name is never created.
  EXPECT_FALSE(std::filesystem::exists(dir / "Song.WAV"));
  EXPECT_EQ(ReadBytes(dir / "Song.wav"), in);
}

TEST_F(FileCopiesTest, EmptyOrHeaderlessSourceFails) {
  EXPECT_EQ(Copy(false, {}, dir / "e.wav"), 0);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorZeroLength);
  EXPECT_FALSE(std::filesystem::exists(dir / "e.wav"));
  // The code stays set after a failure, so it is cleared before the next check.
  SetAudioErrorCode(kAudioErrorNone);
  // Twenty bytes cannot hold the header, so the failure is reported as a read error.
  EXPECT_EQ(Copy(true, std::vector<uint8_t>(20, 1), dir / "s.wav"), 0);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorReadFile);
  EXPECT_FALSE(std::filesystem::exists(dir / "s.wav"));
}

TEST_F(FileCopiesTest, MissingFolderReportsCode8AndTouchesNothingElse) {
  ClearFinalReport();
  EXPECT_EQ(Copy(true, TempWav(100), dir / "none" / "x.wav"), 0);
  EXPECT_EQ(GetAudioErrorCode(), kAudioErrorCreateFile);
  // rfind from position 0 tests that the report starts with this text; what follows "system: "
  // depends on the OS message.
  EXPECT_EQ(GetFinalReport().rfind("Could not create file " + (dir / "none" / "x.wav").string() +
                                       ". Reason informed by the system: ",
                                   0),
            0u);
}

// On a case-sensitive file system the destination is written as x.wav; a
// user's file X.WAV must survive a failed copy.
TEST_F(FileCopiesTest, FailedCopyDeletesOnlyTheFileItWrote) {
  WriteBytes(dir / "X.WAV", {1, 2, 3});
  EXPECT_EQ(Copy(true, std::vector<uint8_t>(10, 0), dir / "X.WAV"), 0);
  EXPECT_EQ(ReadBytes(dir / "X.WAV"), (std::vector<uint8_t>{1, 2, 3}));
  // The destination was X.wav, and the failure removes only that name.
  EXPECT_FALSE(std::filesystem::exists(dir / "X.wav"));
}

TEST_F(FileCopiesTest, StripsTheLeadingTagAndKeepsTheLength) {
  // ID3v2 header: bytes 6 to 9 hold the tag size, here 20, so 10 + 20 = 30 bytes are dropped.
  std::vector<uint8_t> src = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  while (src.size() < 100) src.push_back(static_cast<uint8_t>(src.size()));
  const auto in = dir / "song.mp3";
  WriteBytes(in, src);
  const auto work = velmarod::test::MakeTempDir("work");
  std::string copy;
  ASSERT_EQ(StripLeadingId3Tag(in.string(), (work / "song_TMP.wav").string(), copy), 1);
  // The copy goes in the folder of the second argument, under the source's file name plus ".tmp".
  EXPECT_EQ(copy, (work / "song.mp3.tmp").string());
  std::vector<uint8_t> expected(src.begin() + 30, src.end());
  // The copy is padded with zeros back to the source's 100 bytes.
  expected.resize(100, 0);
  EXPECT_EQ(ReadBytes(copy), expected);
}

TEST_F(FileCopiesTest, StripRefusesUntaggedShortOrZeroSizedSources) {
  const auto work = velmarod::test::MakeTempDir("work2");
  // In order: no tag, a tag of size 0, and a tag of 90 + 10 bytes in a 14-byte file.
  const std::vector<std::vector<uint8_t>> sources = {
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0},
      {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 9, 9, 9},        // size 0
      {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 90, 1, 2, 3, 4},   // tag longer than the file
  };
  for (const auto& s : sources) {
    WriteBytes(dir / "a.mp3", s);
    std::string copy;
    EXPECT_EQ(StripLeadingId3Tag((dir / "a.mp3").string(), (work / "t.wav").string(), copy), 0);
    EXPECT_FALSE(std::filesystem::exists(copy));
  }
  std::string copy;
  EXPECT_EQ(StripLeadingId3Tag((dir / "missing.mp3").string(), (work / "t.wav").string(), copy), 0);
}

// A user's file that happens to carry the copy's name is neither
// overwritten nor deleted.
TEST_F(FileCopiesTest, StripLeavesAUsersFileOfTheSameNameAlone) {
  const auto work = velmarod::test::MakeTempDir("work3");
  WriteBytes(work / "b.mp3.tmp", {7, 7, 7});
  WriteBytes(dir / "b.mp3", {'R', 'I', 'F', 'F', 0, 0});
  std::string copy;
  EXPECT_EQ(StripLeadingId3Tag((dir / "b.mp3").string(), (work / "t.wav").string(), copy), 0);
  EXPECT_EQ(ReadBytes(work / "b.mp3.tmp"), (std::vector<uint8_t>{7, 7, 7}));

  // A valid 15-byte tag in a 19-byte file: only the taken copy name makes this fail.
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  WriteBytes(dir / "b.mp3", tagged);
  EXPECT_EQ(StripLeadingId3Tag((dir / "b.mp3").string(), (work / "t.wav").string(), copy), 0);
  EXPECT_EQ(ReadBytes(work / "b.mp3.tmp"), (std::vector<uint8_t>{7, 7, 7}));
}

// Every way out of a copy, a failure or an exception from a message handler
// included, closes the files the copy opened.
// After Stop a copy ends without finishing: it fails, and the partial file
// is gone, so that the first Stop never waits for gigabytes to be copied.
TEST_F(FileCopiesTest, StopEndsEveryCopyAndLeavesNoFile) {
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  tagged.resize(5000, 0x5A);
  WriteBytes(dir / "song.mp3", tagged);
  const auto work = velmarod::test::MakeTempDir("stopped");
  // Stop is raised before any copy starts, so each of the three copies sees it.
  SetUserAbort(1);
  EXPECT_EQ(Copy(false, TempWav(4000), work / "plain.wav"), 0);
  EXPECT_EQ(Copy(true, TempWav(4000), work / "legacy.wav"), 0);
  std::string copy;
  EXPECT_EQ(StripLeadingId3Tag((dir / "song.mp3").string(), (work / "song_TMP.wav").string(), copy), 0);
  SetUserAbort(0);
  // None of the three left a partial or finished file.
  EXPECT_TRUE(std::filesystem::is_empty(work));
  // Without Stop the same copies are made.
  EXPECT_EQ(Copy(false, TempWav(4000), work / "plain.wav"), 1);
  // This succeeds because the stopped run left no song.mp3.tmp behind.
  EXPECT_EQ(StripLeadingId3Tag((dir / "song.mp3").string(), (work / "song_TMP.wav").string(), copy), 1);
}

TEST_F(FileCopiesTest, NoWayOutOfACopyLeavesAFileOpen) {
  const auto work = velmarod::test::MakeTempDir("work4");
  std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  while (tagged.size() < 100) tagged.push_back(static_cast<uint8_t>(tagged.size()));
  WriteBytes(dir / "t.mp3", tagged);
  WriteBytes(dir / "u.mp3", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0});
  // Counted after the source files are written, so only the copies' own descriptors can change it.
  const int before = OpenDescriptors();

  std::string copy;
  EXPECT_EQ(StripLeadingId3Tag((dir / "t.mp3").string(), (work / "a.wav").string(), copy), 1);
  // Fails because the first call's t.mp3.tmp is still there.
  EXPECT_EQ(StripLeadingId3Tag((dir / "t.mp3").string(), (work / "a.wav").string(), copy), 0);  // copy exists
  EXPECT_EQ(StripLeadingId3Tag((dir / "u.mp3").string(), (work / "a.wav").string(), copy), 0);
  EXPECT_EQ(Copy(false, TempWav(100), dir / "c.wav"), 1);
  EXPECT_EQ(Copy(true, std::vector<uint8_t>(20, 1), dir / "d.wav"), 0);
  EXPECT_EQ(Copy(false, TempWav(100), dir / "none" / "e.wav"), 0);
  EXPECT_EQ(OpenDescriptors(), before);

  // Removing it lets the next strip get far enough to pump messages and meet the throw.
  std::filesystem::remove(work / "t.mp3.tmp");
  ThrowingUi ui;
  InstallUserInterface(&ui);
  EXPECT_THROW(StripLeadingId3Tag((dir / "t.mp3").string(), (work / "a.wav").string(), copy), std::runtime_error);
  EXPECT_THROW(Copy(false, TempWav(100), dir / "f.wav"), std::runtime_error);
  // Uninstalled before the count, so later tests do not inherit the throwing handler.
  InstallUserInterface(nullptr);
  EXPECT_EQ(OpenDescriptors(), before);
}
