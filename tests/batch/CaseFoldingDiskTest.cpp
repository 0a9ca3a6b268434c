// A disk that ignores letter case and numbers a file anew for every spelling
// of its name (exFAT through FUSE, as USB sticks and memory cards are
// mounted): take.wav and TAKE.flac both restore to one destination file,
// take_NEW.wav and TAKE_NEW.wav. The second must not replace what the first
// made, whose source may already be in the trash, and is told as a
// destination already made from another file of this run, not as a file
// that was there before. The disk is a real exFAT image mounted through
// FUSE in a mount namespace of the test's own; the test is skipped where
// the machine mounts none.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "UnattendedProgram.h"
#include "support/ChildProgram.h"
#include "support/FileBytes.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// An empty exFAT image of `bytes` bytes; false when mkfs.exfat is missing.
bool MakeExfatImage(const fs::path& image, size_t bytes) {
  fs::remove(image);
  { std::ofstream out(image, std::ios::binary); }
  fs::resize_file(image, bytes);
  return RunSystemTool({"mkfs.exfat", image.string()});
}

// In a child process only, as root: mounts the image on folder through FUSE
// and a loop device, in a mount namespace of its own. The caller unmounts
// it before it ends, so that the FUSE process ends and the loop device goes.
bool MountExfatImage(const fs::path& image, const fs::path& folder) {
  if (::geteuid() != 0 || !EnterPrivateMountNamespace()) return false;
  return RunSystemTool({"mount", "-t", "exfat-fuse", "-o", "loop", image.string(), folder.string()});
}

struct CaseClashCase {
  const char* what;
  bool deleteSources;
};

class CaseFoldingDiskTest : public BatchTestBase, public ::testing::WithParamInterface<CaseClashCase> {};

TEST_P(CaseFoldingDiskTest, ASecondSourceWhoseDestinationDiffersOnlyInLetterCaseIsToldAsMadeThisRun) {
  const CaseClashCase& c = GetParam();
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built: " << BuiltProgramPath();
  if (::geteuid() != 0) GTEST_SKIP() << "a FUSE disk on a loop device can be mounted by root only";
  const fs::path image = MakeTempDir("exfat-image") / "disk.img";
  if (!MakeExfatImage(image, 32 << 20)) GTEST_SKIP() << "no exFAT disk image can be made here (mkfs.exfat)";
  const fs::path settings = dir / "settings.rgk";
  WriteRunSettings(settings, {"Minimize Big Clicks"}, {{"Create Log Files", "0"}},
                   {{"Output Format", "WAV"}, {"Old File Suffix", ""}, {"New File Suffix", "_NEW"}},
                   c.deleteSources);
  // Lengths that tell which source a destination was made from.
  const std::vector<uint8_t> first = MakeWav(1, 16, 2, 44100, 1.0);
  const std::vector<uint8_t> second = MakeWav(1, 16, 2, 44100, 2.0);
  const fs::path disk = MakeTempDir("exfat-disk");
  const fs::path results = MakeTempDir("exfat-results");
  WriteBytes(results / "second.wav", second);
  if (!RunSystemTool({"flac", "--silent", "-o", (results / "TAKE.flac").string(), (results / "second.wav").string()})) {
    GTEST_SKIP() << "no FLAC file can be made here (flac)";
  }
  enum : int { kRan = 0, kNoMount = 77 };
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!MountExfatImage(image, disk)) ::_exit(kNoMount);
    WriteBytes(disk / "take.wav", first);
    fs::copy_file(results / "TAKE.flac", disk / "TAKE.flac");
    int status = -1;
    std::string output;
    const bool ended = RunProgramWithin(BuiltProgramPath(), disk, {"/tbm", "/cfg=" + settings.string(), "take.wav",
                                                                   "TAKE.flac"},
                                        kUnattendedProgramLimit, status, output);
    std::string names;
    for (const auto& e : fs::directory_iterator(disk)) names += e.path().filename().string() + "\n";
    WriteBytes(results / "output.txt", output);
    WriteBytes(results / "names.txt", names);
    WriteBytes(results / "status.txt",
               std::to_string(ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    WriteBytes(results / "destination-bytes.txt", std::to_string(fs::exists(disk / "take_NEW.wav")
                                                                     ? fs::file_size(disk / "take_NEW.wav")
                                                                     : 0));
    RunSystemTool({"umount", disk.string()});
    ::_exit(kRan);
  }
  int waited = 0;
  ASSERT_EQ(::waitpid(child, &waited, 0), child);
  ASSERT_TRUE(WIFEXITED(waited));
  if (WEXITSTATUS(waited) == kNoMount) GTEST_SKIP() << "no exFAT disk can be mounted here through FUSE";
  const std::string output = ReadString(results / "output.txt");
  const std::string names = ReadString(results / "names.txt");
  EXPECT_EQ(ReadString(results / "status.txt"), "1") << output;
  EXPECT_NE(output.find("Success: take_NEW.wav is the new file"), std::string::npos) << output;
  EXPECT_NE(output.find("TAKE.flac: the destination file TAKE_NEW.wav was already made from another file of this "
                        "run. Nothing was done."),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("already there"), std::string::npos) << output;
  EXPECT_EQ(output.find("Success: TAKE_NEW.wav"), std::string::npos) << output;
  // The destination is the one the first source made (a 1 s recording, not
  // the 2 s of the second), and the second source is where it was.
  const uintmax_t destinationBytes = std::stoull(ReadString(results / "destination-bytes.txt"));
  EXPECT_GT(destinationBytes, 0u) << names;
  EXPECT_LT(destinationBytes, second.size() - second.size() / 4) << names;
  EXPECT_NE(names.find("TAKE.flac\n"), std::string::npos) << names;
  EXPECT_EQ(names.find("take.wav\n") != std::string::npos, !c.deleteSources) << names;
}

INSTANTIATE_TEST_SUITE_P(Disk, CaseFoldingDiskTest,
                         ::testing::Values(CaseClashCase{"sources kept", false}, CaseClashCase{"sources deleted", true}),
                         [](const ::testing::TestParamInfo<CaseClashCase>& info) {
                           return info.param.deleteSources ? std::string("SourcesDeleted") : std::string("SourcesKept");
                         });

}  // namespace
