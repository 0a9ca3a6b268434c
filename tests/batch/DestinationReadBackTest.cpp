// The read-back of a destination counts its decoded audio without writing
// it anywhere near the destination: a disk with room for the destination
// alone must do. What it counts is the length that decoding it into a file
// gives.
#include "batch/DestinationReadBack.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "codec/MpegDecoder.h"
#include "dsp/WaveFormat.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class DestinationReadBackTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    // The system's temporary folder of this test alone, to see what is left there.
    const char* before = std::getenv("TMPDIR");
    hadTmpdir_ = before != nullptr;
    if (hadTmpdir_) oldTmpdir_ = before;
    temporary = MakeTempDir("readback-tmp");
    ::setenv("TMPDIR", temporary.c_str(), 1);
    destinations = dir / "out";
    fs::create_directory(destinations);
  }
  void TearDown() override {
    if (hadTmpdir_) {
      ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    BatchTestBase::TearDown();
  }
  static std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path temporary;
  fs::path destinations;

 private:
  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
};

// Frames that the built-in decoder writes into a WAV file for path: the
// length the count must give.
uint64_t FramesDecodedIntoAFile(const fs::path& path, const fs::path& wav, uint32_t& rate) {
  WaveFormatEx format{};
  format.wFormatTag = kWaveFormatPcm;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 44100 * 4;
  if (DecodeMpegAudioInternal(path.string(), format, wav.string()) == 0) return 0;
  const std::vector<uint8_t> bytes = ReadBytes(wav);
  if (bytes.size() < 46) return 0;
  rate = Le32(bytes, 24);
  return Le32(bytes, 42) / Le16(bytes, 32);
}

// Each route of the read-back: what it counts, and that nothing at all is
// made beside the destination (where a second, decoded copy would need as
// much room again as the audio) nor left in the temporary folder.
TEST_F(DestinationReadBackTest, TheAudioIsCountedWithoutAnyFileBesideTheDestination) {
  const uint32_t frames = 3 * 44100;
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  const std::vector<uint8_t> mp3 = MakeMp3Frames(44100, 3.0);
  WriteBytes(dir / "reference.mp3", mp3);
  uint32_t mp3Rate = 0;
  const uint64_t mp3Frames = FramesDecodedIntoAFile(dir / "reference.mp3", dir / "reference.wav", mp3Rate);
  ASSERT_GE(mp3Frames, frames);
  ASSERT_EQ(mp3Rate, 44100u);
  struct Case {
    const char* name;
    const char* file;
    std::vector<uint8_t> bytes;
    uint64_t frames;
    uint64_t tolerance;
  };
  const Case cases[] = {
      {"a WAV file", "song_NEW.wav", wav, frames, 1},
      {"an MP3 through the built-in decoder", "song_NEW.mp3", mp3, mp3Frames, 1152},
      {"a WAV under another name, through the decoding graph", "song_NEW.xyz", wav, frames, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path destination = destinations / c.file;
    WriteBytes(destination, c.bytes);
    FolderWatch watch(destinations);
    ASSERT_TRUE(watch.ok());
    const ReadBackResult back = ReadBackDestination(destination.string());
    EXPECT_TRUE(back.decoded) << back.failure;
    EXPECT_EQ(back.found.frames, c.frames);
    EXPECT_EQ(back.found.rate, 44100u);
    EXPECT_EQ(back.toleranceFrames, c.tolerance);
    const std::vector<std::string> made = watch.Made();
    EXPECT_TRUE(made.empty()) << made.front();
    EXPECT_EQ(NamesIn(destinations), std::vector<std::string>{c.file});
    EXPECT_TRUE(NamesIn(temporary).empty()) << NamesIn(temporary).front();
    fs::remove(destination);
  }
}

// A read-back that cannot be done says why: the decoding graph's count
// needs a small file in the temporary folder, a destination that cannot be
// read is told by the system's reason, and one no decoder reads is named as
// such; none is told as another.
TEST_F(DestinationReadBackTest, AReadBackThatCannotBeDoneSaysWhy) {
  const fs::path destination = destinations / "song_NEW.xyz";
  WriteBytes(destination, MakeWav(1, 16, 2, 44100, 1.0));
  ReadBackResult back;
  {
    // From here the file system takes no further byte from this process,
    // as a full disk would.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    back = ReadBackDestination(destination.string());
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
  }
  EXPECT_FALSE(back.decoded);
  EXPECT_EQ(back.failure, "no file could be made in the temporary folder to count its decoded audio: " +
                              std::string(std::strerror(EFBIG)));
  EXPECT_TRUE(NamesIn(temporary).empty());

  back = ReadBackDestination((destinations / "gone.mp3").string());
  EXPECT_FALSE(back.decoded);
  EXPECT_EQ(back.failure, "it could not be read: " + std::string(std::strerror(ENOENT)));

  WriteBytes(destination, std::vector<uint8_t>(5000, 0x5a));
  back = ReadBackDestination(destination.string());
  EXPECT_FALSE(back.decoded);
  EXPECT_EQ(back.failure, "no decoder of this program could read audio from it");
  EXPECT_TRUE(NamesIn(temporary).empty());
  EXPECT_EQ(NamesIn(destinations), std::vector<std::string>{"song_NEW.xyz"});
}

}  // namespace
