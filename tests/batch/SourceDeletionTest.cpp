// "Delete After Processing" deletes a source only after its output is proven
// whole: every way an entry can fail once its output was started keeps the
// source and leaves nothing under the destination's name; a destination that
// reads back short is no success; a source name that no longer leads to the
// file that was decoded is never deleted; the report tells the success before
// the deletion.
//
// Faults of the file system are made here by standing in for rename() and
// fsync() in this test program: the program's libraries are linked into it,
// so their calls come here first.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "batch/Unattended.h"
#include "core/TextFile.h"
#include "support/ChildProgram.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// The destination's name whose rename is refused, as a folder that forbids
// it would; empty: none.
std::atomic<const char*> gRefusedRenameTarget{nullptr};
// The folder whose sync to the disk fails, as on a failing disk; 0: none.
std::atomic<ino_t> gUnsyncableFolder{0};
// The folder that cannot be opened, as one of mode 0333 to its owner (it can
// be written to, not read); 0: none.
std::atomic<ino_t> gUnopenableFolder{0};
// The file whose bytes past its first 64 KiB cannot be read, as on a failing
// disk; 0: none.
std::atomic<ino_t> gUnreadableFile{0};
constexpr off_t kReadableBytes = 65536;
// The name whose deletion is refused for want of permission, as in a folder
// the user may not change; empty: none.
std::atomic<const char*> gUndeletableName{nullptr};
// The name of the file that can no longer be opened for reading, as on a
// failing disk; null: none.
std::atomic<const char*> gUnopenableFile{nullptr};
// What befalls the restored temporary WAV while its bytes are written to the
// disk, before it takes the destination's name, as a failing disk or
// another program would do it: cut to half its size, or its samples made
// silence.
enum class SyncDamage { None, Cut, Silenced, Fails };
std::atomic<SyncDamage> gSyncDamage{SyncDamage::None};

}  // namespace

extern "C" int unlinkat(int dirFd, const char* path, int flags) noexcept {
  const char* refused = gUndeletableName.load();
  if (refused != nullptr && fs::path(path).filename() == refused) {
    errno = EACCES;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_unlinkat, dirFd, path, flags));
}

// A rename onto the refused name, or away from the name that may not be
// deleted (a folder the user may not change refuses both), fails as the
// system would refuse it.
bool RenameRefused(const char* from, const char* to) {
  const char* refused = gRefusedRenameTarget.load();
  const char* undeletable = gUndeletableName.load();
  if ((refused != nullptr && fs::path(to).filename() == refused) ||
      (undeletable != nullptr && fs::path(from).filename() == undeletable)) {
    errno = EACCES;
    return true;
  }
  return false;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (RenameRefused(from, to)) return -1;
  return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept {
  if (RenameRefused(from, to)) return -1;
  return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

// How far the reads of each file (by device and inode) have reached.
struct ReadEnds {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, off_t> ends;
};
ReadEnds& Reads() {
  static auto* reads = new ReadEnds();  // never destroyed: reads go on until the process ends
  return *reads;
}

void NoteRead(int fd, off_t end) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  ReadEnds& reads = Reads();
  const std::lock_guard<std::mutex> hold(reads.lock);
  off_t& reached = reads.ends[{st.st_dev, st.st_ino}];
  reached = std::max(reached, end);
}

off_t ReadEnd(const struct stat& file) {
  ReadEnds& reads = Reads();
  const std::lock_guard<std::mutex> hold(reads.lock);
  const auto found = reads.ends.find({file.st_dev, file.st_ino});
  return found == reads.ends.end() ? 0 : found->second;
}

// The temporary WAV (song_TMP.WAV in the folder the test works in) open on
// fd is damaged as gSyncDamage says.
void DamageTemporaryWav(int fd) {
  constexpr const char* kTemporary = "song_TMP.WAV";
  const SyncDamage damage = gSyncDamage.load();
  struct stat st {}, named {};
  if (damage == SyncDamage::None || damage == SyncDamage::Fails || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::stat(kTemporary, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
    return;
  }
  const int writer = ::open(kTemporary, O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  char head[512] = {};
  ASSERT_GT(::syscall(SYS_pread64, writer, head, sizeof head, 0), 0);
  const std::string header(head, sizeof head);
  const size_t data = header.find("data");
  ASSERT_NE(data, std::string::npos);
  uint32_t dataSize = 0;
  std::memcpy(&dataSize, head + data + 4, sizeof dataSize);
  // The damage comes after what reads the file beside this has read its
  // samples; the limit only keeps a reader that never gets there from
  // holding the run.
  const off_t samplesEnd = std::min<off_t>(static_cast<off_t>(data + 8 + dataSize), st.st_size);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadEnd(st) < samplesEnd && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (damage == SyncDamage::Cut) {
    ::close(writer);
    ASSERT_EQ(::truncate(kTemporary, st.st_size / 2), 0);
    return;
  }
  // Every sample after the header, which ends with the data chunk's.
  const std::vector<uint8_t> silence(static_cast<size_t>(st.st_size) - (data + 8), 0);
  EXPECT_EQ(::pwrite(writer, silence.data(), silence.size(), static_cast<off_t>(data + 8)),
            static_cast<ssize_t>(silence.size()));
  ::close(writer);
}

extern "C" int fsync(int fd) {
  struct stat st {};
  const ino_t folder = gUnsyncableFolder.load();
  if (folder != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_ino == folder) {
    errno = EIO;
    return -1;
  }
  if (gSyncDamage.load() == SyncDamage::Fails) {
    // The disk could not take the temporary WAV's bytes (a USB disk pulled,
    // a write error): the same file under the destination's name would be
    // no proof of anything.
    struct stat named {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::stat("song_TMP.WAV", &named) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      errno = EIO;
      return -1;
    }
  }
  DamageTemporaryWav(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int open(const char* path, int flags, ...) {
  int mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, int);
    va_end(rest);
  }
  struct stat st {};
  const ino_t folder = gUnopenableFolder.load();
  if (folder != 0 && (flags & O_DIRECTORY) != 0 && ::stat(path, &st) == 0 && st.st_ino == folder) {
    errno = EACCES;
    return -1;
  }
  const char* file = gUnopenableFile.load();
  if (file != nullptr && (flags & O_ACCMODE) == O_RDONLY && fs::path(path).filename() == file) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  struct stat st {};
  const ino_t unreadable = gUnreadableFile.load();
  if (unreadable != 0 && ::fstat(fd, &st) == 0 && st.st_ino == unreadable &&
      offset + static_cast<off_t>(count) > kReadableBytes) {
    errno = EIO;
    return -1;
  }
  const auto got = static_cast<ssize_t>(::syscall(SYS_pread64, fd, buffer, count, offset));
  if (got > 0) NoteRead(fd, offset + got);
  return got;
}

namespace {

// From its start the file system takes no further byte from this process,
// as a disk that has just filled up; the limit goes with the object.
class FullDisk {
 public:
  FullDisk() {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  void Fill() {
    rlimit none = before_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }

 private:
  rlimit before_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

class SourceDeletionTest : public BatchTestBase {
 protected:
  void SetUp() override {
    BatchTestBase::SetUp();
    gSettings.deleteAfterProcessing = 1;
    source = MakeWav(1, 16, 2, 44100, 3.0);
  }
  void TearDown() override {
    gRefusedRenameTarget = nullptr;
    gUnsyncableFolder = 0;
    gUnopenableFolder = 0;
    gUnreadableFile = 0;
    gUndeletableName = nullptr;
    gUnopenableFile = nullptr;
    gSyncDamage = SyncDamage::None;
    BatchTestBase::TearDown();
  }
  // Empties the folder but for the files named, and writes the source again.
  void Reset(const std::vector<std::string>& keep = {}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) fs::remove_all(e.path());
    }
    WriteBytes(dir / "song.wav", source);
    ClearFinalReport();
    ClearSessionLog();
    SetUserAbort(0);
  }
  void SetOutput(const std::string& format, int32_t alwaysCopy, const std::string& extension = "XYZ",
                 const std::string& command = "") {
    WriteProfileString(kSettingsSection, "Output Format", format);
    WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", extension);
    WriteProfileString(kSettingsSection, "Output External Command", command);
    gSettings.alwaysCopyTemporaryFiles = alwaysCopy;
  }
  void RunWith(UserInterfaceService& service) {
    InstallUserInterface(&service);
    SetMainFileList("song.wav");
    RunBatch(ui->GetMainWindow());
    InstallUserInterface(ui.get());
  }
  // Files of the folder whose names hold `part`.
  std::vector<std::string> NamesHolding(const std::string& part) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.find(part) != std::string::npos) names.push_back(name);
    }
    return names;
  }

  std::vector<uint8_t> source;
};

enum class Fault {
  None,
  RefuseRename,
  FailFolderSync,
  UnopenableFolder,
  FullDiskAtStatus,
  StopAtStatus,
  UnreadableAtStatus,  // the destination's data cannot be read from the stage on
  // The temporary WAV cannot be opened from the stage on, so that the length
  // of the audio written to it cannot be measured.
  TemporaryUnopenableAtStatus,
};

struct FailCase {
  const char* name;
  const char* format;
  int32_t alwaysCopy;
  const char* extension;  // of "EXT" output
  const char* command;    // of "EXT" output
  Fault fault;
  const char* status;  // the stage at which a full disk or a Stop comes
  const char* destination;
  const char* said = "";  // in the report
};

// A whole MP3 of the source's length for the commands that hand over an MP3.
constexpr const char* kWholeMp3 = "whole.mp3";

TEST_F(SourceDeletionTest, EveryWayAnEntryFailsAfterItsOutputStartedKeepsTheSourceAndNoFinalFile) {
  const std::vector<uint8_t> wholeMp3 = MakeMp3Frames(44100, 3.0);
  // Frames of 128 kbit/s at 44.1 kHz take 417 or 418 bytes.
  const std::string mp3LackingFiveFrames =
      "head -c " + std::to_string(wholeMp3.size() - 5 * 418) + " whole.mp3 > \"%dst\"";
  const FailCase cases[] = {
      {"WAV renamed, rename refused", "WAV", 0, "", "", Fault::RefuseRename, "", "song_NEW.wav"},
      {"WAV copied, rename refused", "WAV", 1, "", "", Fault::RefuseRename, "", "song_NEW.wav"},
      {"MP3, rename refused", "MP3", 0, "", "", Fault::RefuseRename, "", "song_NEW.mp3"},
      {"EXT, rename refused", "EXT", 0, "wav", "cat \"%src\" > \"%dst\"", Fault::RefuseRename, "", "song_NEW.wav"},
      {"WAV copied, copy fails on a full disk", "WAV", 1, "", "", Fault::FullDiskAtStatus,
       "Writing destination file", "song_NEW.wav"},
      {"EXT, command fails after writing its output", "EXT", 0, "wav", "cat \"%src\" > \"%dst\"; exit 3",
       Fault::None, "", "song_NEW.wav"},
      {"EXT, command writes a cut WAV and ends well", "EXT", 0, "wav", "head -c 100000 \"%src\" > \"%dst\"",
       Fault::None, "", "song_NEW.wav"},
      {"EXT, cut file read back through the decoding graph", "EXT", 0, "xyz", "head -c 100000 \"%src\" > \"%dst\"",
       Fault::None, "", "song_NEW.xyz"},
      {"EXT, command hands over a cut MP3 and ends well", "EXT", 0, "mp3", "head -c 12000 whole.mp3 > \"%dst\"",
       Fault::None, "", "song_NEW.mp3"},
      // Short by more than one MPEG frame, yet by fewer than ten.
      {"EXT, command hands over an MP3 without its last five frames", "EXT", 0, "mp3", mp3LackingFiveFrames.c_str(),
       Fault::None, "", "song_NEW.mp3"},
      {"WAV renamed, its data cannot be read back", "WAV", 0, "", "", Fault::UnreadableAtStatus,
       "Reading back destination file", "song_NEW.wav"},
      {"WAV copied, its data cannot be read back", "WAV", 1, "", "", Fault::UnreadableAtStatus,
       "Reading back destination file", "song_NEW.wav"},
      {"WAV copied, the length written cannot be measured", "WAV", 1, "", "", Fault::TemporaryUnopenableAtStatus,
       "Writing destination file", "song_NEW.wav",
       "Destination file song_NEW.wav could not be checked: the length of the audio written could not be "
       "measured. It was removed, and the source file song.wav was kept."},
      {"MP3, the length written cannot be measured", "MP3", 0, "", "", Fault::TemporaryUnopenableAtStatus,
       "Writing destination file", "song_NEW.mp3",
       "Destination file song_NEW.mp3 could not be checked: the length of the audio written could not be "
       "measured. It was removed, and the source file song.wav was kept."},
      {"Stop while the source is decoded", "WAV", 0, "", "", Fault::StopAtStatus, "Parsing input file",
       "song_NEW.wav"},
      {"Stop while the audio is restored", "WAV", 0, "", "", Fault::StopAtStatus, "Applying Minimize Big Clicks",
       "song_NEW.wav"},
      {"Stop while a WAV copy is written", "WAV", 1, "", "", Fault::StopAtStatus, "Writing destination file",
       "song_NEW.wav"},
      {"Stop while the MP3 is written", "MP3", 0, "", "", Fault::StopAtStatus, "Writing destination file",
       "song_NEW.mp3"},
      {"Stop before the external command runs", "EXT", 0, "wav", "cat \"%src\" > \"%dst\"", Fault::StopAtStatus,
       "Writing destination file", "song_NEW.wav"},
      {"Stop while the renamed WAV is read back", "WAV", 0, "", "", Fault::StopAtStatus,
       "Reading back destination file", "song_NEW.wav"},
      {"Stop while the MP3 is read back", "MP3", 0, "", "", Fault::StopAtStatus, "Reading back destination file",
       "song_NEW.mp3"},
      {"Stop while the command's committed output is read back", "EXT", 0, "wav", "cat \"%src\" > \"%dst\"",
       Fault::StopAtStatus, "Reading back destination file", "song_NEW.wav"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteBytes(dir / kWholeMp3, wholeMp3);
    SetOutput(c.format, c.alwaysCopy, c.extension, c.command);
    // A fault put in from the window's message pump meets the entry at a
    // known point only when it is restored and written on the window's
    // thread, one file at a time.
    gSettings.disableParallelProcessing = c.status != nullptr;
    FullDisk disk;
    const bool atStatus = c.fault == Fault::FullDiskAtStatus || c.fault == Fault::StopAtStatus ||
                          c.fault == Fault::UnreadableAtStatus || c.fault == Fault::TemporaryUnopenableAtStatus;
    ActAtStatusUi stage(out, atStatus ? c.status : "", [&] {
      if (c.fault == Fault::FullDiskAtStatus) disk.Fill();
      if (c.fault == Fault::StopAtStatus) SetUserAbort(1);
      if (c.fault == Fault::UnreadableAtStatus) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.destination).c_str(), &st), 0);
        gUnreadableFile = st.st_ino;
      }
      if (c.fault == Fault::TemporaryUnopenableAtStatus) gUnopenableFile = "song_TMP.WAV";
    });
    if (c.fault == Fault::RefuseRename) gRefusedRenameTarget = c.destination;
    RunWith(stage);
    gRefusedRenameTarget = nullptr;
    gUnreadableFile = 0;
    gUnopenableFile = nullptr;

    if (!std::string(c.status).empty()) {
      EXPECT_TRUE(stage.acted) << "the run never reached " << c.status;
    }
    const std::string report = GetFinalReport();
    EXPECT_EQ(ReadBytes(dir / "song.wav"), source) << report;
    EXPECT_FALSE(fs::exists(dir / c.destination)) << "a file stays under the final name\n" << report;
    EXPECT_TRUE(NamesHolding(".part-").empty()) << NamesHolding(".part-")[0];
    EXPECT_TRUE(NamesHolding("-check-").empty());
    EXPECT_EQ(report.find("was deleted"), std::string::npos) << report;
    EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
    EXPECT_EQ(report.find("Success"), std::string::npos) << report;
    EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find(c.said), std::string::npos) << report;
  }
}

// Stop pressed while the destination is being read back, not before (the
// read-back answers the windows every few megabytes): the read-back that was
// cut short is no finding about the file. The entry was stopped, which is
// what the report says; the file is removed as unchecked and the source
// kept, and nothing calls the destination faulty.
TEST_F(SourceDeletionTest, AStopInTheMiddleOfTheReadBackIsAStopNotAFaultyDestination) {
  // Long enough for the read-back to answer the windows while it reads.
  source = MakeWav(1, 16, 2, 44100, 30.0);
  Reset();
  SetOutput("WAV", 0);
  gSettings.disableParallelProcessing = 1;
  // The second look at the windows during the read-back is inside it.
  class StopInsideReadBack : public HeadlessUi {
   public:
    using HeadlessUi::HeadlessUi;
    PendingMessage PeekPendingMessage() override {
      if (GetProgressSnapshot().line2 == "Reading back destination file" && ++looks == 2) SetUserAbort(1);
      return HeadlessUi::PeekPendingMessage();
    }
    int looks = 0;
  } stage(out, 0);
  RunWith(stage);
  ASSERT_GE(stage.looks, 2) << "the read-back never answered the windows";
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("song.wav was not processed: the run was stopped"), std::string::npos) << report;
  EXPECT_EQ(report.find("Destination file song_NEW.wav"), std::string::npos) << report;
  EXPECT_EQ(report.find("Success"), std::string::npos) << report;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
  EXPECT_FALSE(fs::exists(dir / "song_NEW.wav")) << report;
}

// A destination folder that cannot be written to the disk once the new file
// has its name (one that can be written but not opened, or a failing disk)
// costs no file: the new file stays, even where it replaced an older one,
// the report says that it may not be on the disk yet with the system's own
// reason, and the source is kept when it was to be deleted.
TEST_F(SourceDeletionTest, ADestinationFolderThatCannotBeWrittenToTheDiskKeepsTheNewFile) {
  struct Case {
    const char* name;
    const char* format;
    int32_t alwaysCopy;
    const char* extension;
    const char* command;
    int32_t deleteAfter;
    Fault fault;
    const char* destination;
    const char* reason;
  };
  const char* const copy = "cat \"%src\" > \"%dst\"";
  const Case cases[] = {
      {"WAV renamed over an older one, folder not openable", "WAV", 0, "", "", 0, Fault::UnopenableFolder,
       "song_NEW.wav", "Permission denied"},
      {"WAV renamed, folder not openable, deleting", "WAV", 0, "", "", 1, Fault::UnopenableFolder, "song_NEW.wav",
       "Permission denied"},
      {"WAV copied, folder sync fails, deleting", "WAV", 1, "", "", 1, Fault::FailFolderSync, "song_NEW.wav",
       "Input/output error"},
      {"MP3 over an older one, folder sync fails", "MP3", 0, "", "", 0, Fault::FailFolderSync, "song_NEW.mp3",
       "Input/output error"},
      {"MP3, folder not openable, deleting", "MP3", 0, "", "", 1, Fault::UnopenableFolder, "song_NEW.mp3",
       "Permission denied"},
      {"EXT, folder sync fails, deleting", "EXT", 0, "wav", copy, 1, Fault::FailFolderSync, "song_NEW.wav",
       "Input/output error"},
      {"EXT over an older one, folder not openable", "EXT", 0, "wav", copy, 0, Fault::UnopenableFolder,
       "song_NEW.wav", "Permission denied"},
  };
  const std::vector<uint8_t> older = {'o', 'l', 'd', 'e', 'r'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const fs::path out = dir / "out";
    fs::create_directories(out);
    gSettings.destinationDirectory = out.string();
    gSettings.deleteAfterProcessing = c.deleteAfter;
    // A run that deletes its sources never replaces a destination.
    if (c.deleteAfter == 0) WriteBytes(out / c.destination, older);
    SetOutput(c.format, c.alwaysCopy, c.extension, c.command);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    (c.fault == Fault::FailFolderSync ? gUnsyncableFolder : gUnopenableFolder) = st.st_ino;
    RunWith(*ui);
    gUnsyncableFolder = 0;
    gUnopenableFolder = 0;

    const std::string report = GetFinalReport();
    EXPECT_EQ(ReadBytes(dir / "song.wav"), source) << report;
    ASSERT_TRUE(fs::exists(out / c.destination)) << report;
    EXPECT_GT(fs::file_size(out / c.destination), 10000u) << report;
    const std::string destination = (out / c.destination).string();
    EXPECT_NE(report.find("Success: " + destination + " is the new file"), std::string::npos) << report;
    EXPECT_NE(report.find("The folder of " + destination + " could not be written to the disk (" + c.reason +
                          "): the file is there, but it may not be on the disk yet."),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("locked"), std::string::npos) << report;
    EXPECT_EQ(report.find("was deleted"), std::string::npos) << report;
    EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
    if (c.deleteAfter != 0) {
      EXPECT_NE(report.find(std::string("File song.wav was not deleted: the folder of its new file could not be "
                                        "written to the disk (") +
                            c.reason + "), so the new file may not be on the disk yet."),
                std::string::npos)
          << report;
      EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
    } else {
      EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    }
  }
}

// The outputs that read back whole: the success comes first, then the
// deletion, in the report as in the log.
TEST_F(SourceDeletionTest, AWholeOutputIsReadBackAndTheSourceDeletedAfterTheSuccessLine) {
  struct Case {
    const char* name;
    const char* format;
    int32_t alwaysCopy;
    const char* extension;
    const char* command;
    const char* destination;
    int32_t mp3Rate;
  };
  const Case cases[] = {
      {"WAV renamed", "WAV", 0, "", "", "song_NEW.wav", 44100},
      {"WAV copied", "WAV", 1, "", "", "song_NEW.wav", 44100},
      {"MP3", "MP3", 0, "", "", "song_NEW.mp3", 44100},
      // Half the frames at half the rate: the same length of audio.
      {"MP3 at another rate", "MP3", 0, "", "", "song_NEW.mp3", 22050},
      {"EXT writing a WAV", "EXT", 0, "wav", "cat \"%src\" > \"%dst\"", "song_NEW.wav", 44100},
      {"EXT read back through the decoding graph", "EXT", 0, "xyz", "cat \"%src\" > \"%dst\"", "song_NEW.xyz",
       44100},
      {"EXT handing over a whole MP3", "EXT", 0, "mp3", "cat whole.mp3 > \"%dst\"", "song_NEW.mp3", 44100},
  };
  const std::vector<uint8_t> wholeMp3 = MakeMp3Frames(44100, 3.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    WriteBytes(dir / kWholeMp3, wholeMp3);
    SetOutput(c.format, c.alwaysCopy, c.extension, c.command);
    WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", c.mp3Rate);
    RunWith(*ui);
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_FALSE(fs::exists(dir / "song.wav")) << report;
    EXPECT_TRUE(fs::exists(dir / c.destination)) << report;
    const std::string success = std::string("Success: ") + c.destination + " is the new file";
    const size_t successAt = report.find(success);
    const size_t deletedAt = report.find("File song.wav was moved to the trash");
    ASSERT_NE(successAt, std::string::npos) << report;
    ASSERT_NE(deletedAt, std::string::npos) << report;
    EXPECT_LT(successAt, deletedAt) << report;
    std::string log;
    ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
    const size_t readBackAt = log.find(std::string("Destination file ") + c.destination + " was read back");
    ASSERT_NE(readBackAt, std::string::npos) << log;
    EXPECT_LT(readBackAt, log.find("Success: ")) << log;
    EXPECT_LT(log.find("Success: "), log.find("File song.wav was moved to the trash")) << log;
  }
}

// An MP3 destination is read back behind its writer when the run may use
// several threads, and after it on the run's thread when "Disable Parallel
// Processing" is on: the same file either way, the same figures in the log
// (its length, its levels, the comparison with its source), the same
// verdict.
TEST_F(SourceDeletionTest, AnMp3ReadBackBehindItsWriterIsTheOneThreadReadBack) {
  source = MakeWav(1, 16, 2, 44100, 8.0);
  const fs::path marks = dir.parent_path() / (dir.filename().string() + "-stages.txt");
  ::setenv("VELMAROD_STAGE_TIMES", marks.c_str(), 1);
  struct Run {
    std::vector<uint8_t> destination;
    std::vector<std::string> readBack;
    std::string marks;
  };
  Run runs[2];
  for (int disable = 0; disable < 2; ++disable) {
    SCOPED_TRACE(disable != 0 ? "one thread" : "behind the writer");
    Reset();
    // The marks go on being added to the file opened at the first of them.
    const size_t marksBefore = fs::exists(marks) ? static_cast<size_t>(fs::file_size(marks)) : 0;
    SetOutput("MP3", 0);
    gSettings.disableParallelProcessing = disable;
    RunWith(*ui);
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find("Success: song_NEW.mp3 is the new file"), std::string::npos) << report;
    EXPECT_NE(report.find("File song.wav was moved to the trash"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(dir / "song.wav"));
    runs[disable].destination = ReadBytes(dir / "song_NEW.mp3");
    std::string log;
    ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
    for (size_t at = log.find("Destination file song_NEW.mp3"); at != std::string::npos;
         at = log.find("Destination file song_NEW.mp3", at + 1)) {
      runs[disable].readBack.push_back(log.substr(at, log.find('\n', at) - at));
    }
    ASSERT_TRUE(ReadTextFile(marks.string(), runs[disable].marks));
    runs[disable].marks.erase(0, marksBefore);
  }
  gSettings.disableParallelProcessing = 0;
  ::unsetenv("VELMAROD_STAGE_TIMES");
  fs::remove(marks);
  EXPECT_NE(runs[0].marks.find("read back behind the writer"), std::string::npos) << runs[0].marks;
  EXPECT_EQ(runs[1].marks.find("read back behind the writer"), std::string::npos) << runs[1].marks;
  EXPECT_NE(runs[1].marks.find("read back\t"), std::string::npos) << runs[1].marks;
  EXPECT_EQ(runs[0].destination, runs[1].destination);
  ASSERT_GE(runs[0].readBack.size(), 3u);
  EXPECT_EQ(runs[0].readBack, runs[1].readBack);
}

// A WAV destination renamed from the restored file is read back while it
// goes to the disk when the run may use several threads, and after it took
// its name when "Disable Parallel Processing" is on: the same file either
// way, the same lines in the log (its length, its levels, the comparison
// with its source), the same verdict.
TEST_F(SourceDeletionTest, AWavReadBackBesideItsCommitIsTheOneThreadReadBack) {
  source = MakeWav(1, 16, 2, 44100, 8.0);
  const fs::path marks = dir.parent_path() / (dir.filename().string() + "-stages.txt");
  ::setenv("VELMAROD_STAGE_TIMES", marks.c_str(), 1);
  struct Run {
    std::vector<uint8_t> destination;
    std::vector<std::string> readBack;
    std::string marks;
  };
  Run runs[2];
  for (int disable = 0; disable < 2; ++disable) {
    SCOPED_TRACE(disable != 0 ? "one thread" : "beside the commit");
    Reset();
    const size_t marksBefore = fs::exists(marks) ? static_cast<size_t>(fs::file_size(marks)) : 0;
    SetOutput("WAV", 0);
    gSettings.disableParallelProcessing = disable;
    RunWith(*ui);
    const std::string report = GetFinalReport();
    EXPECT_FALSE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find("Success: song_NEW.wav is the new file"), std::string::npos) << report;
    EXPECT_NE(report.find("File song.wav was moved to the trash"), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(dir / "song.wav"));
    runs[disable].destination = ReadBytes(dir / "song_NEW.wav");
    std::string log;
    ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
    // From the read-back to the success line, every line but its time.
    const size_t from = log.find("Destination file song_NEW.wav was read back");
    const size_t success = log.find("Success: ", from);
    ASSERT_NE(from, std::string::npos) << log;
    ASSERT_NE(success, std::string::npos) << log;
    const size_t to = log.rfind('\n', success) + 1;
    for (size_t at = from; at < to;) {
      const size_t end = log.find('\n', at);
      const std::string line = log.substr(at, end - at);
      runs[disable].readBack.push_back(line.size() > 9 && line[2] == ':' ? line.substr(9) : line);
      at = end + 1;
    }
    ASSERT_TRUE(ReadTextFile(marks.string(), runs[disable].marks));
    runs[disable].marks.erase(0, marksBefore);
  }
  gSettings.disableParallelProcessing = 0;
  ::unsetenv("VELMAROD_STAGE_TIMES");
  fs::remove(marks);
  EXPECT_NE(runs[0].marks.find("read back beside the commit"), std::string::npos) << runs[0].marks;
  EXPECT_EQ(runs[1].marks.find("read back beside the commit"), std::string::npos) << runs[1].marks;
  EXPECT_NE(runs[1].marks.find("read back\t"), std::string::npos) << runs[1].marks;
  EXPECT_EQ(runs[0].destination, runs[1].destination);
  ASSERT_GE(runs[0].readBack.size(), 3u);
  EXPECT_NE(runs[0].readBack[2].find("against its source file"), std::string::npos) << runs[0].readBack[2];
  EXPECT_EQ(runs[0].readBack, runs[1].readBack);
}

// A restored WAV cut, or made silence, while its bytes go to the disk (after
// it was read beside that) is read back again as it now is: no success, and
// the source stays. A disk that reports it could not take the bytes is no
// success either, however well the file reads back from memory.
TEST_F(SourceDeletionTest, AWavDamagedWhileItGoesToTheDiskKeepsTheSource) {
  struct Case {
    const char* name;
    SyncDamage damage;
    const char* said;  // in the report
    bool destinationStays;
  };
  const Case cases[] = {
      {"cut to half", SyncDamage::Cut, "Destination file song_NEW.wav is not whole", false},
      {"made silence", SyncDamage::Silenced, "song_NEW.wav", true},
      {"not taken by the disk", SyncDamage::Fails,
       "File song_NEW.wav could not be written to the disk, and its source file song.wav was kept", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SetOutput("WAV", 0);
    gSettings.disableParallelProcessing = 0;
    gSyncDamage = c.damage;
    RunWith(*ui);
    gSyncDamage = SyncDamage::None;
    const std::string report = GetFinalReport();
    EXPECT_EQ(ReadBytes(dir / "song.wav"), source) << report;
    EXPECT_EQ(report.find("Success"), std::string::npos) << report;
    EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
    EXPECT_TRUE(GetLastBatchOutcome().problem) << report;
    EXPECT_NE(report.find(c.said), std::string::npos) << report;
    EXPECT_EQ(fs::exists(dir / "song_NEW.wav"), c.destinationStays) << report;
  }
}

// A source in a folder the user may not change can neither go to the trash
// nor be deleted: the report says so in the system's words (permission
// denied), not as a lock, and the run is no success. The place in the
// program where it failed is for the session log, not for the user.
TEST_F(SourceDeletionTest, ASourceThatMayNotBeDeletedIsReportedWithTheSystemsReason) {
  Reset();
  SetOutput("WAV", 0);
  gUndeletableName = "song.wav";
  RunWith(*ui);
  gUndeletableName = nullptr;
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("Success: song_NEW.wav is the new file"), std::string::npos) << report;
  const size_t said = report.find("File song.wav could not be moved to the trash, and was kept. Reason informed by "
                                  "the system: ");
  ASSERT_NE(said, std::string::npos) << report;
  EXPECT_NE(report.find(std::strerror(EACCES), said), std::string::npos) << report;
  EXPECT_EQ(report.find(" - Module Audio, line ", said), std::string::npos) << report;
  EXPECT_EQ(report.find("locked"), std::string::npos) << report;
  std::string log;
  ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
  const size_t logged = log.find("File song.wav could not be moved to the trash, and was kept. Reason informed by "
                                 "the system: ");
  ASSERT_NE(logged, std::string::npos) << log;
  EXPECT_NE(log.find(" - Module Audio, line 365", logged), std::string::npos) << log;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
  EXPECT_EQ(GetLastBatchOutcome().sourcesNotDeleted, 1);
}

// Without "Delete After Processing" nothing is read back: a cut output of
// the external command is not looked at, and the source stays anyway.
TEST_F(SourceDeletionTest, WithoutTheDeleteSettingNothingIsReadBack) {
  gSettings.deleteAfterProcessing = 0;
  Reset();
  SetOutput("EXT", 0, "wav", "head -c 100000 \"%src\" > \"%dst\"");
  RunWith(*ui);
  std::string log;
  ASSERT_TRUE(ReadTextFile((dir / "velmarod4_log.txt").string(), log));
  EXPECT_EQ(log.find("read back"), std::string::npos);
  EXPECT_NE(GetFinalReport().find("Success: song_NEW.wav is the new file"), std::string::npos) << GetFinalReport();
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
}

// What a short read-back found is said in the report, with the length
// written.
TEST_F(SourceDeletionTest, TheReportSaysWhatTheReadBackFound) {
  Reset();
  // 1.0 s of the 3.0 s written: 44100 frames of 4 bytes after the 46-byte header.
  SetOutput("EXT", 0, "wav", "head -c 176446 \"%src\" > \"%dst\"");
  RunWith(*ui);
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("Destination file song_NEW.wav is not whole: it holds 1.0 s of audio, while 3.0 s were "
                        "written. It was removed, and the source file song.wav was kept."),
            std::string::npos)
      << report;
  Reset();
  SetOutput("EXT", 0, "wav", "printf 'no audio' > \"%dst\"");
  RunWith(*ui);
  EXPECT_NE(GetFinalReport().find("Destination file song_NEW.wav could not be read back (no decoder of this program "
                                  "could read audio from it). It was removed, and the source file song.wav was kept."),
            std::string::npos)
      << GetFinalReport();
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source);
}

// The name of the source must still lead to the very file that was decoded,
// unchanged, when the source is to be deleted.
TEST_F(SourceDeletionTest, ASourceReplacedOrChangedDuringTheRunIsKept) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* reason;
  };
  const std::vector<uint8_t> other = MakeWav(1, 16, 1, 22050, 2.0);
  const Case cases[] = {
      {"another recording saved under the name",
       [&](const fs::path& p) {
         WriteBytes(p.string() + ".new", other);
         fs::rename(p.string() + ".new", p);
       },
       "its name now stands for another file than the one that was processed"},
      {"still being copied in",
       [&](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << std::string(4000, 'x');
       },
       nullptr},
      {"rewritten in place at the same size",
       [&](const fs::path& p) {
         const auto before = fs::last_write_time(p);
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(1000);
         f << "changed";
         f.close();
         fs::last_write_time(p, before + std::chrono::seconds(2));
       },
       "it was modified while it was processed"},
      // Only the fraction of its second tells this time from the one read.
      {"rewritten in place at the same size within the same second",
       [&](const fs::path& p) {
         struct stat before {};
         ASSERT_EQ(::stat(p.c_str(), &before), 0);
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(1000);
         f << "changed";
         f.close();
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         times[1].tv_nsec = before.st_mtim.tv_nsec == 0 ? 1 : before.st_mtim.tv_nsec - 1;
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         struct stat after {};
         ASSERT_EQ(::stat(p.c_str(), &after), 0);
         ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
         ASSERT_NE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "the file system keeps whole seconds only";
       },
       "it was modified while it was processed"},
      {"moved away", [&](const fs::path& p) { fs::rename(p, p.string() + ".moved"); }, "it is no longer there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SetOutput("WAV", 1);
    // Changed from the window's message pump while the output is written,
    // which it meets only on the window's thread, one file at a time.
    gSettings.disableParallelProcessing = 1;
    ActAtStatusUi stage(out, "Writing destination file", [&] { c.change(dir / "song.wav"); });
    RunWith(stage);
    ASSERT_TRUE(stage.acted);
    const std::string report = GetFinalReport();
    EXPECT_NE(report.find("Success: song_NEW.wav is the new file"), std::string::npos) << report;
    // A file still being copied in is told by its sizes.
    const std::string reason =
        c.reason != nullptr ? std::string(c.reason)
                            : "it changed while it was processed (" + std::to_string(source.size()) +
                                  " bytes when it was read, " + std::to_string(source.size() + 4000) + " bytes now)";
    EXPECT_NE(report.find("File song.wav was not deleted: " + reason), std::string::npos) << report;
    EXPECT_EQ(report.find("was deleted"), std::string::npos) << report;
    EXPECT_EQ(report.find("moved to the trash"), std::string::npos) << report;
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_TRUE(fs::exists(dir / "song.wav") || fs::exists(dir / "song.wav.moved"));
  }
}

// The three faults as a script meets them, through the built program: each
// run ends with the source present and status 1.
class SourceDeletionProgramTest : public SourceDeletionTest {
 protected:
  int Run(const std::string& file, std::string& output) {
    CloseSettingsStore();
    const int status = RunUnattendedWatching(BuiltProgramPath(), dir, file, [](pid_t, const std::string&) {}, output);
    EXPECT_TRUE(WIFEXITED(status)) << output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void SetUp() override {
    SourceDeletionTest::SetUp();
    WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  }
};

TEST_F(SourceDeletionProgramTest, ASourceReplacedWhileTheRunWorksIsKept) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built";
  Reset();
  const std::vector<uint8_t> other = MakeWav(1, 16, 1, 22050, 2.0);
  WriteBytes(dir / "other.wav", other);
  // Another recording is saved under the source's name while the output is
  // written; the command itself ends well.
  SetOutput("EXT", 0, "wav", "cat \"%src\" > \"%dst\" && cp other.wav song.wav.new && mv song.wav.new song.wav");
  std::string output;
  EXPECT_EQ(Run("song.wav", output), 1) << output;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), other) << output;
  EXPECT_NE(output.find("File song.wav was not deleted: its name now stands for another file"), std::string::npos)
      << output;
}

// An older take under the old-suffix name of the listed file: neither file
// is processed, renamed or deleted, and the run fails.
TEST_F(SourceDeletionProgramTest, AnOlderTakeUnderTheOldSuffixNameLeavesBothFilesAlone) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built";
  Reset();
  const std::vector<uint8_t> older = MakeWav(1, 16, 2, 44100, 5.0);
  WriteBytes(dir / "song_OLD.wav", older);
  WriteProfileString(kSettingsSection, "Old File Suffix", "_OLD");
  SetOutput("WAV", 0);
  std::string output;
  EXPECT_EQ(Run("song.wav", output), 1) << output;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source) << output;
  EXPECT_EQ(ReadBytes(dir / "song_OLD.wav"), older) << output;
  EXPECT_TRUE(NamesHolding("_NEW").empty()) << output;
  EXPECT_TRUE(NamesHolding("_TMP").empty()) << output;
  EXPECT_NE(output.find("song.wav was not processed: another file, song_OLD.wav, already has the name"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("Success"), std::string::npos) << output;
}

TEST_F(SourceDeletionProgramTest, ACutOutputOfACommandThatEndsWellKeepsTheSource) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built";
  Reset();
  SetOutput("EXT", 0, "wav", "head -c 100000 \"%src\" > \"%dst\"; echo 'No space left on device' >&2; exit 0");
  std::string output;
  EXPECT_EQ(Run("song.wav", output), 1) << output;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), source) << output;
  EXPECT_FALSE(fs::exists(dir / "song_NEW.wav"));
  EXPECT_NE(output.find("Destination file song_NEW.wav is not whole"), std::string::npos) << output;
  EXPECT_EQ(output.find("Success"), std::string::npos) << output;
}

TEST_F(SourceDeletionProgramTest, AWavHoldingMoreThanItsHeaderAnnouncesIsKept) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built";
  // A header of 3 s in a file of 10 s, as a recorder that stopped badly leaves it.
  std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 10.0);
  const uint32_t announced = 3 * 44100 * 4;
  std::memcpy(&wav[40], &announced, 4);
  const uint32_t riff = announced + 36;
  std::memcpy(&wav[4], &riff, 4);
  source = wav;
  Reset();
  SetOutput("WAV", 0);
  std::string output;
  EXPECT_EQ(Run("song.wav", output), 1) << output;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), wav) << output;
  EXPECT_NE(output.find("song.wav holds more audio than its header announces: the header announces 3.0 s, the file "
                        "holds 10.0 s."),
            std::string::npos)
      << output;
}

// A whole recording whose odd-sized data is followed directly by a LIST
// chunk, without the pad byte (24-bit mono of an odd frame count, as several
// writers leave it), is processed and deleted as any whole file.
TEST_F(SourceDeletionProgramTest, AWhole24BitMonoWavWithoutAPadByteIsProcessedAndDeleted) {
  if (!fs::exists(BuiltProgramPath())) GTEST_SKIP() << "program not built";
  std::vector<uint8_t> wav = CanonicalWav(ToneWithClicks(88201, 1, 44100), 1, 24, 1, 44100);
  const std::string list("LIST\x12\x00\x00\x00INFOISFT\x06\x00\x00\x00rec 1\x00", 26);
  wav.insert(wav.end(), list.begin(), list.end());
  const uint32_t riff = static_cast<uint32_t>(wav.size() - 8);
  std::memcpy(&wav[4], &riff, 4);
  source = wav;
  Reset();
  SetOutput("WAV", 0);
  std::string output;
  EXPECT_EQ(Run("song.wav", output), 0) << output;
  EXPECT_FALSE(fs::exists(dir / "song.wav")) << output;
  EXPECT_TRUE(fs::exists(dir / "song_NEW.wav")) << output;
  EXPECT_EQ(output.find("holds more audio"), std::string::npos) << output;
}

}  // namespace
