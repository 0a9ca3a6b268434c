// A restored WAV file read back while it goes to the disk and takes the
// destination's name finds what reading the destination back afterwards
// finds, the comparison with its source included; and it counts for
// nothing once the file under that name is not the very file read as it
// was read: cut, grown, written over, replaced, or reached through a link.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/DestinationReadBack.h"
#include "core/RunFlags.h"
#include "dsp/SoundProfile.h"
#include "support/SameLevels.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class WavReadBackAheadTest : public BatchTestBase {
 protected:
  // The restored file, last written long ago: whatever writes to it later
  // gives it another time.
  void WriteRestored(const std::vector<uint8_t>& bytes) {
    WriteBytes(temporary, bytes);
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temporary.c_str(), times, 0), 0);
  }
  // The profile of a source to compare with: the file itself, read back.
  SoundProfile SourceProfile() const {
    return ReadBackDestination(temporary.string(), WavReadBackSplit{1, 0}).levels.profile;
  }

  void SetUp() override {
    BatchTestBase::SetUp();
    temporary = dir / "song_TMP.WAV";
    destination = dir / "song_NEW.wav";
  }

  fs::path temporary, destination;
};

void ExpectSameComparison(const SoundComparison& a, const SoundComparison& b) {
  EXPECT_EQ(a.judged, b.judged);
  EXPECT_TRUE(SameBits(a.lagSeconds, b.lagSeconds));
  EXPECT_TRUE(SameBits(a.levelDb, b.levelDb));
  EXPECT_EQ(a.frames, b.frames);
  EXPECT_TRUE(SameBits(a.heldShare, b.heldShare)) << a.heldShare << " against " << b.heldShare;
  EXPECT_TRUE(SameBits(a.removedShare, b.removedShare));
  EXPECT_TRUE(SameBits(a.unfollowedShare, b.unfollowedShare));
  for (size_t band = 0; band < kSoundBands; ++band) {
    EXPECT_TRUE(SameBits(a.bands[band].follows, b.bands[band].follows)) << "band " << band;
  }
}

TEST_F(WavReadBackAheadTest, ItFindsWhatTheDestinationReadBackAfterwardsFinds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> wav;
    WavReadBackSplit split;
  };
  const Case cases[] = {
      {"16-bit stereo in parts", MakeWav(1, 16, 2, 44100, 6.0), WavReadBackSplit{4, 0}},
      {"16-bit stereo in one read", MakeWav(1, 16, 2, 44100, 6.0), WavReadBackSplit{1, 0}},
      {"float mono in parts", MakeWav(3, 32, 1, 48000, 4.0), WavReadBackSplit{3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRestored(c.wav);
    const SoundProfile source = SourceProfile();
    WavReadBackAhead ahead(temporary.string(), c.split, &source, 3);
    fs::rename(temporary, destination);
    ReadBackResult early;
    ASSERT_TRUE(ahead.Take(destination.string(), early));
    const ReadBackResult after = ReadBackDestination(destination.string(), c.split);
    ASSERT_TRUE(early.decoded);
    EXPECT_EQ(early.found.frames, after.found.frames);
    EXPECT_EQ(early.found.rate, after.found.rate);
    EXPECT_EQ(early.toleranceFrames, after.toleranceFrames);
    EXPECT_EQ(early.samplesKnown, after.samplesKnown);
    EXPECT_EQ(early.samplesAsWritten, after.samplesAsWritten);
    EXPECT_EQ(early.bitsPerSample, after.bitsPerSample);
    EXPECT_EQ(early.floatSamples, after.floatSamples);
    EXPECT_EQ(early.sound, after.sound);
    EXPECT_EQ(early.readParts, after.readParts);
    ExpectSameFigures(early.levels, after.levels);
    ASSERT_EQ(early.levels.profile.Blocks().size(), after.levels.profile.Blocks().size());
    EXPECT_GT(early.levels.profile.Blocks().size(), 0u);
    ASSERT_TRUE(early.comparison.has_value());
    EXPECT_TRUE(early.comparison->judged);
    ExpectSameComparison(*early.comparison, CompareSound(source, after.levels.profile, 1));
    fs::remove(destination);
  }
}

// Without a source to compare with, nothing is compared beside the commit.
TEST_F(WavReadBackAheadTest, WithoutASourceProfileNothingIsCompared) {
  WriteRestored(MakeWav(1, 16, 2, 44100, 2.0));
  WavReadBackAhead ahead(temporary.string(), WavReadBackSplit{2, 0}, nullptr, 2);
  fs::rename(temporary, destination);
  ReadBackResult early;
  ASSERT_TRUE(ahead.Take(destination.string(), early));
  EXPECT_TRUE(early.decoded);
  EXPECT_FALSE(early.comparison.has_value());
}

// Whatever happens to the file once it was read leaves the destination to
// be read back again; so does a file the read could not take whole.
TEST_F(WavReadBackAheadTest, AFileThatIsNoLongerTheOneReadCountsForNothing) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  struct Case {
    const char* name;
    std::function<void()> change;  // after the read, before the destination is looked at
    const char* asked = "song_NEW.wav";
  };
  const Case cases[] = {
      {"cut by one frame", [&] { fs::resize_file(destination, wav.size() - 4); }},
      {"grown by one frame", [&] { fs::resize_file(destination, wav.size() + 4); }},
      {"a sample written over in place",
       [&] {
         const int fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         const uint8_t loud[2] = {0xFF, 0x7F};
         ASSERT_EQ(::pwrite(fd, loud, sizeof loud, 1000), 2);
         ::close(fd);
       }},
      {"replaced by a copy with the same bytes and times",
       [&] {
         const fs::path copy = dir / "copy.wav";
         fs::copy_file(destination, copy);
         struct stat st {};
         ASSERT_EQ(::stat(destination.c_str(), &st), 0);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
         fs::rename(copy, destination);
       }},
      {"reached through a link", [&] { fs::create_symlink(destination.filename(), dir / "link.wav"); },
       "link.wav"},
      {"no longer under the name", [&] { fs::rename(destination, dir / "elsewhere.wav"); }},
      {"the run stopped", [] { SetUserAbort(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    WriteRestored(wav);
    const SoundProfile source = SourceProfile();
    WavReadBackAhead ahead(temporary.string(), WavReadBackSplit{2, 0}, &source, 2);
    fs::rename(temporary, destination);
    ahead.Wait();
    c.change();
    ReadBackResult early;
    EXPECT_FALSE(ahead.Take((dir / c.asked).string(), early));
    SetUserAbort(0);
  }
}

// A file cut before it is read (its header announces more than it holds) is
// read as far as it goes, as the destination read back afterwards is: both
// lack what was written.
TEST_F(WavReadBackAheadTest, AFileCutBeforeItsReadLacksWhatWasWritten) {
  std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  const size_t whole = wav.size();
  wav.resize(whole - 4000);
  WriteRestored(wav);
  WavReadBackAhead ahead(temporary.string(), WavReadBackSplit{2, 0}, nullptr, 2);
  fs::rename(temporary, destination);
  ReadBackResult early;
  ASSERT_TRUE(ahead.Take(destination.string(), early));
  const ReadBackResult after = ReadBackDestination(destination.string());
  EXPECT_EQ(early.found.frames, after.found.frames);
  EXPECT_EQ(early.found.frames, (whole - 44 - 4000) / 4);
  const AudioLength written{(whole - 44) / 4, 44100};
  EXPECT_FALSE(HoldsWrittenAudio(written, early));
}

// No WAV file this program reads: nothing is read ahead.
TEST_F(WavReadBackAheadTest, NoReadableWavIsNotReadAhead) {
  WriteBytes(temporary, std::vector<uint8_t>(3000, 'x'));
  WavReadBackAhead ahead(temporary.string(), WavReadBackSplit{2, 0}, nullptr, 2);
  fs::rename(temporary, destination);
  ReadBackResult early;
  EXPECT_FALSE(ahead.Take(destination.string(), early));
}

}  // namespace
