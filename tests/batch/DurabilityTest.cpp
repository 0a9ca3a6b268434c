// Before "Delete After Processing" removes a source, the destination that
// replaces it must survive a power cut: its bytes and its name. The name
// lives in the destination's folder, so that folder must be written to the
// disk after the rename and before the source goes. This test watches every
// fsync of the process (the test program's own fsync stands in for the C
// library's) and notes, for each folder synced, whether the destination had
// its name and the source was still there at that moment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"

namespace {

struct FolderSync {
  dev_t dev;
  ino_t ino;
  bool destinationNamed;
  bool sourcePresent;
};

std::mutex gWatchLock;
std::string gWatchedSource, gWatchedDestination;
std::vector<FolderSync> gFolderSyncs;

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::lock_guard<std::mutex> hold(gWatchLock);
    gFolderSyncs.push_back({st.st_dev, st.st_ino, PathExists(gWatchedDestination), PathExists(gWatchedSource)});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

class DurabilityTest : public BatchTestBase {};

// Every way a destination takes its name: the temporary WAV renamed onto it,
// a copied WAV, an MP3 and the external command's output.
TEST_F(DurabilityTest, TheDestinationFolderIsSyncedAfterTheRenameAndBeforeTheSourceIsDeleted) {
  struct Case {
    const char* format;
    int alwaysCopy;
    const char* destination;
  };
  for (const Case& c : {Case{"WAV", 0, "take_NEW.wav"}, Case{"WAV", 1, "take_NEW.wav"},
                        Case{"MP3", 0, "take_NEW.mp3"}, Case{"EXT", 0, "take_NEW.xyz"}}) {
    SCOPED_TRACE(std::string(c.format) + " copy " + std::to_string(c.alwaysCopy));
    const fs::path out = dir / (std::string("out-") + c.format + std::to_string(c.alwaysCopy));
    fs::create_directories(out);
    WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.0));
    gSettings.deleteAfterProcessing = 1;
    gSettings.alwaysCopyTemporaryFiles = c.alwaysCopy;
    gSettings.destinationDirectory = out.string() + "/";
    WriteProfileString(kSettingsSection, "Output Format", c.format);
    WriteProfileString(kSettingsSection, "Output External Command", "cp \"%src\" \"%dst\"");
    {
      std::lock_guard<std::mutex> hold(gWatchLock);
      gWatchedSource = (dir / "take.wav").string();
      gWatchedDestination = (out / c.destination).string();
      gFolderSyncs.clear();
    }
    ClearFinalReport();
    SetMainFileList("take.wav");
    RunBatch(ui->GetMainWindow());
    ASSERT_FALSE(GetLastBatchOutcome().problem) << GetFinalReport();
    ASSERT_TRUE(fs::exists(out / c.destination));
    ASSERT_FALSE(fs::exists(dir / "take.wav")) << GetFinalReport();

    struct stat folder {};
    ASSERT_EQ(::stat(out.c_str(), &folder), 0);
    bool synced = false;
    std::lock_guard<std::mutex> hold(gWatchLock);
    for (const FolderSync& s : gFolderSyncs) {
      synced = synced || (s.dev == folder.st_dev && s.ino == folder.st_ino && s.destinationNamed && s.sourcePresent);
    }
    EXPECT_TRUE(synced) << gFolderSyncs.size() << " folder syncs, none of the destination folder between the "
                        << "rename and the deletion of the source";
  }
}

}  // namespace
