// A destination disk that fills while a file is processed is named as the
// reason, with the folder to free room in, whatever stage met it: the decoding
// into the temporary WAV (by the program's own WAV reading, the built-in MPEG
// decoder, the lossless decoders), the MP3 writer, the copy of the temporary
// WAV onto the destination, or a later file of the batch. A good recording is
// never called damaged for it, and the report names every file the full disk
// stopped. The disk is a small ext4 disk mounted through a loop device in a
// mount namespace of the test's own: on ext4 a write meets the full disk
// while the disk still reports some blocks free, which a tmpfs never does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "codec/MpegTestFixtures.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDamagedReason = "no decoder could read audio from it";

// What is left free on the disk when a row's run begins.
struct Room {
  uint64_t bytes;           // fixed room
  double temporaryWavs;     // plus this many temporary WAVs of the row's first stopped file
};

struct FullDiskStage {
  const char* stage;
  std::vector<std::pair<std::string, double>> sources;  // name (its kind by extension) and seconds
  const char* outputFormat;
  bool alwaysCopy;
  Room room;
  const char* stopped;      // the file the full disk stopped
  const char* unwritten;    // what its line names: "temporary" or the destination's name
  // The room its line says that file needs, worked out by hand: a WAV's
  // frames times 4 bytes (16-bit stereo) and its 46-byte header, an MP3's
  // seconds times its 128 kbit/s.
  const char* needs;
  const char* notReached;   // a later file the report names as not processed, or ""
  bool noInodeLeft = false; // the disk has room for no more files, whatever its blocks
};

// A WAV temporary file of the test's recordings: 16-bit stereo at 44,100 Hz.
uint64_t TemporaryWavBytes(double seconds) { return 46 + static_cast<uint64_t>(seconds * 44100) * 4; }

std::vector<uint8_t> SourceBytes(const std::string& name, double seconds, const fs::path& scratch) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, seconds);
  if (name.ends_with(".mp3")) return MakeMp3Frames(44100, seconds);
  if (name.ends_with(".ogg")) {
    WriteBytes(scratch / "ogg-in.wav", wav);
    fs::remove(scratch / "ogg-out.ogg");
    if (!RunSystemTool({"oggenc", "-Q", "-o", (scratch / "ogg-out.ogg").string(), (scratch / "ogg-in.wav").string()}))
      return {};
    return ReadBytes(scratch / "ogg-out.ogg");
  }
  if (name.ends_with(".flac")) {
    WriteBytes(scratch / "flac-in.wav", wav);
    fs::remove(scratch / "flac-out.flac");
    if (!RunSystemTool({"flac", "-s", "-o", (scratch / "flac-out.flac").string(), (scratch / "flac-in.wav").string()}))
      return {};
    return ReadBytes(scratch / "flac-out.flac");
  }
  return wav;
}

// Fills the disk at folder as root until `room` bytes are left free.
void LeaveRoom(const fs::path& folder, uint64_t room) {
  struct statvfs disk {};
  if (::statvfs(folder.c_str(), &disk) != 0) return;
  const uint64_t free = static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
  if (free <= room) return;
  const int fd = ::open((folder / "fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::vector<char> block(64 * 1024, 0);
  for (uint64_t left = free - room; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) break;
    left -= n;
  }
  ::fsync(fd);
  ::close(fd);
}

class FullDiskStagesTest : public BatchTestBase, public ::testing::WithParamInterface<FullDiskStage> {};

TEST_P(FullDiskStagesTest, AFullDiskIsNamedWithTheFolderToFreeAtEveryStage) {
  const FullDiskStage& c = GetParam();
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  if (::geteuid() != 0) GTEST_SKIP() << "a loop disk can be mounted by root only: the tests run as user " << ::geteuid();
  const fs::path image = MakeTempDir("full-disk-image") / "disk.img";
  if (!MakeExt4Image(image, 16 << 20, c.noInodeLeft ? 64 : 0)) {
    GTEST_SKIP() << "no ext4 disk image can be made here (mkfs.ext4)";
  }
  const fs::path disk = dir / "disk";
  const fs::path music = dir / "music";
  fs::create_directories(disk);
  fs::create_directories(music);
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> written;
  uint64_t stoppedTemporary = 0;
  for (const auto& [name, seconds] : c.sources) {
    const std::vector<uint8_t> bytes = SourceBytes(name, seconds, dir);
    if (bytes.empty()) GTEST_SKIP() << "no " << name << " can be made here";
    WriteBytes(music / name, bytes);
    written.push_back(bytes);
    names.push_back(name);
    if (name == c.stopped) stoppedTemporary = TemporaryWavBytes(seconds);
  }
  WriteRunSettings(dir / "settings.rgk", {}, {{"Create Log Files", "0"}, {"Always Copy Temporary Files", c.alwaysCopy ? "1" : "0"}},
                   {{"Output Format", c.outputFormat},
                    {"Old File Suffix", ""},
                    {"New File Suffix", "_NEW"},
                    {"Destination Directory", disk.string()}},
                   false);
  const uint64_t room = c.room.bytes + static_cast<uint64_t>(c.room.temporaryWavs * static_cast<double>(stoppedTemporary));
  const fs::path results = MakeTempDir("full-disk-results");
  const int ran = RunWithExt4Image(image, disk, [&] {
    LeaveRoom(disk, room);
    for (int i = 0; c.noInodeLeft && i < 100000; ++i) {
      const int fd = ::open((disk / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) break;
      ::close(fd);
    }
    const ProgramRun run = RunUnattended(music, (dir / "settings.rgk").string(), names);
    WriteBytes(results / "output.txt", run.output);
    WriteBytes(results / "status.txt", std::to_string(run.ended ? run.exitCode : -1));
    return 0;
  });
  ASSERT_NE(ran, -1) << "the child process did not end by itself";
  if (ran == kNoLoopDisk) GTEST_SKIP() << "no loop disk can be mounted here";
  const std::string output = ReadString(results / "output.txt");
  EXPECT_EQ(ReadString(results / "status.txt"), "1") << output;
  const std::string stem = fs::path(c.stopped).stem().string();
  const std::string unwritten = std::string(c.unwritten) == "temporary"
                                    ? "the temporary file " + (disk / (stem + "_TMP.WAV")).string()
                                    : "the destination file " + (disk / c.unwritten).string();
  const std::string said = std::string(c.stopped) + " could not be processed: " + unwritten +
                           " could not be written (Disk full or disk quota exceeded). It needs about " + c.needs +
                           " there. Free some space in " +
                           disk.string() + "/, or choose another destination folder on a disk with room for it, "
                                           "and process the file again.";
  EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
  // Said once, by that line: no line of its own above it.
  EXPECT_EQ(output.find("\nDisk full or disk quota exceeded\n"), std::string::npos) << output;
  EXPECT_EQ(output.find(kDamagedReason), std::string::npos) << output;
  EXPECT_EQ(output.find("Module Audio"), std::string::npos) << output;
  if (*c.notReached != '\0') {
    EXPECT_NE(output.find(std::string(c.notReached) + " was not processed: the destination disk is full"),
              std::string::npos)
        << output;
  }
  // Nothing was deleted: every source is as it was.
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadBytes(music / names[i]), written[i]) << names[i];
}

class FullDiskBatchTest : public BatchTestBase {};

// Files restored side by side on a disk that has room for one of them and a
// half: whichever files the full disk stopped, in flight or not yet begun,
// the report names every listed file with what became of it, and none as
// restored that is not there.
TEST_F(FullDiskBatchTest, ADiskThatFillsDuringABatchNamesEveryFileItStopped) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  if (::geteuid() != 0) GTEST_SKIP() << "a loop disk can be mounted by root only: the tests run as user " << ::geteuid();
  const fs::path image = MakeTempDir("full-disk-image") / "disk.img";
  if (!MakeExt4Image(image, 16 << 20)) GTEST_SKIP() << "no ext4 disk image can be made here (mkfs.ext4)";
  const fs::path disk = dir / "disk";
  const fs::path music = dir / "music";
  fs::create_directories(disk);
  fs::create_directories(music);
  const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"};
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 6.0);
  for (const std::string& name : names) WriteBytes(music / name, recording);
  WriteRunSettings(dir / "settings.rgk", {}, {{"Create Log Files", "0"}},
                   {{"Output Format", "WAV"},
                    {"Old File Suffix", ""},
                    {"New File Suffix", "_NEW"},
                    {"Destination Directory", disk.string()}},
                   false);
  const fs::path results = MakeTempDir("full-disk-results");
  const int ran = RunWithExt4Image(image, disk, [&] {
    LeaveRoom(disk, TemporaryWavBytes(6.0) * 3 / 2);
    const ProgramRun run = RunUnattended(music, (dir / "settings.rgk").string(), names);
    WriteBytes(results / "output.txt", run.output);
    WriteBytes(results / "status.txt", std::to_string(run.ended ? run.exitCode : -1));
    std::string made;
    for (const auto& e : fs::directory_iterator(disk)) made += e.path().filename().string() + "\n";
    WriteBytes(results / "made.txt", made);
    return 0;
  });
  ASSERT_NE(ran, -1) << "the child process did not end by itself";
  if (ran == kNoLoopDisk) GTEST_SKIP() << "no loop disk can be mounted here";
  const std::string output = ReadString(results / "output.txt");
  const std::string made = ReadString(results / "made.txt");
  EXPECT_EQ(ReadString(results / "status.txt"), "1") << output;
  int stopped = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string stem = fs::path(name).stem().string();
    const bool restored = output.find("/" + stem + "_NEW.wav is the new file") != std::string::npos;
    const bool failed = output.find(name + " could not be processed: the temporary file") != std::string::npos;
    const bool notReached = output.find(name + " was not processed: the destination disk is full") != std::string::npos;
    EXPECT_EQ(int{restored} + int{failed} + int{notReached}, 1) << output;
    EXPECT_EQ(made.find(stem + "_NEW.wav") != std::string::npos, restored) << made << output;
    stopped += failed || notReached ? 1 : 0;
    EXPECT_EQ(ReadBytes(music / name), recording);
  }
  EXPECT_GE(stopped, 3) << output;
  EXPECT_EQ(output.find(kDamagedReason), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Stage, FullDiskStagesTest,
    ::testing::Values(
        // 6 s: 46 + 264,600 x 4 = 1,058,446 bytes.
        FullDiskStage{"decoding a WAV file, 100 KB free", {{"t1.wav", 6.0}}, "WAV", false, {100 << 10, 0}, "t1.wav",
                      "temporary", "1.1 MB", ""},
        // 8 s: 46 + 352,800 x 4 = 1,411,246 bytes (the encoder's delay adds
        // a few thousand frames, short of 1.45 MB).
        FullDiskStage{"decoding an MP3 file, 1000 KB free", {{"t1.mp3", 8.0}}, "WAV", false, {1000 << 10, 0},
                      "t1.mp3", "temporary", "1.4 MB", ""},
        FullDiskStage{"decoding a FLAC file, 100 KB free", {{"t1.flac", 6.0}}, "WAV", false, {100 << 10, 0},
                      "t1.flac", "temporary", "1.1 MB", ""},
        // The decoder process writes the decoder's float samples: 46 + 264,600
        // x 8 = 2,116,846 bytes.
        FullDiskStage{"decoding an Ogg file in the decoder process, 100 KB free", {{"t1.ogg", 6.0}}, "WAV", false,
                      {100 << 10, 0}, "t1.ogg", "temporary", "2.1 MB", ""},
        // 20 s x 128,000 / 8 = 320,000 bytes.
        FullDiskStage{"writing the MP3", {{"t1.wav", 20.0}}, "MP3", false, {64 << 10, 1.0}, "t1.wav", "t1_NEW.mp3",
                      "320 KB", ""},
        FullDiskStage{"copying the temporary WAV onto the destination", {{"t1.wav", 6.0}}, "WAV", true,
                      {300 << 10, 1.0}, "t1.wav", "t1_NEW.wav", "1.1 MB", ""},
        FullDiskStage{"the second file of a batch", {{"a.wav", 1.0}, {"b.wav", 6.0}, {"c.wav", 1.0}}, "WAV", false,
                      {600 << 10, 0}, "b.wav", "temporary", "1.1 MB", "c.wav"},
        // 1 s: 46 + 44,100 x 4 = 176,446 bytes.
        FullDiskStage{"making the temporary WAV on a disk without a free inode", {{"t1.wav", 1.0}}, "WAV", false,
                      {4 << 20, 0}, "t1.wav", "temporary", "176 KB", "", true}),
    [](const ::testing::TestParamInfo<FullDiskStage>& info) {
      std::string name;
      for (const char ch : std::string(info.param.stage)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

}  // namespace
