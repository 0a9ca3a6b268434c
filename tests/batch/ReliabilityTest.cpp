// What a run must never do, whatever happens around it: two runs on one
// source, files another run holds, sources that cannot be deleted, headers
// that lie, a kill while a destination is being written, failures without a
// reason, inputs without bounds, names that look like wildcards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <signal.h>

#include <array>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "batch/EntryFiles.h"
#include "core/FileOps.h"
#include "core/OwnFileMark.h"
#include "batch/Unattended.h"
#include "support/ChildProgram.h"
#include "support/LeftoverGuard.h"
#include "support/ReadOnlyFolder.h"
#include "core/TextFile.h"
#include "dsp/WaveFile.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// What the refusal says of the other run's file: on a local disk the lock on
// the recording tells; elsewhere (a test folder on FUSE or a share) it cannot.
std::string WhoseTemporary(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool tells = fd >= 0 && velmarod::OnLocalDiskKind(fd);
  if (fd >= 0) ::close(fd);
  return tells ? " for another file of the same name" : " for this file or for another file of the same name";
}

fs::path ProgramPath() { return test::BuiltProgramPath(); }

class ReliabilityTest : public BatchTestBase {
 protected:
  void Run(const std::string& list) {
    SetMainFileList(list);
    RunBatch(ui->GetMainWindow());
  }
  std::string Report() { return GetFinalReport(); }
  // Files of the scratch folder other than the sources and the log.
  std::vector<std::string> Leftovers(const fs::path& folder, const std::vector<std::string>& expected) {
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name == "velmarod4_log.txt") continue;
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
    }
    return extra;
  }
};

// A lock held on a file by an open descriptor of this process, as another
// run of the program holds its temporary WAV.
struct HeldLock {
  explicit HeldLock(const fs::path& p) {
    fd = ::open(p.c_str(), O_RDWR | O_CREAT, 0644);
    locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool locked = false;
};

// A shared lock on a source, as a run holds on the file it works on.
struct SharedLock {
  explicit SharedLock(const fs::path& p) {
    fd = ::open(p.c_str(), O_RDONLY);
    locked = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  }
  ~SharedLock() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool locked = false;
};

// Another run holds the temporary WAV: it works on this very source, or on
// another file of the same name going to the same destination folder. Either
// way nothing is touched, and the report says which it is and what to do.
TEST_F(ReliabilityTest, ATemporaryWavHeldByAnotherRunIsLeftAloneAndTheFileRefused) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  const std::vector<uint8_t> theirs = MakeWav(1, 16, 2, 44100, 0.5);
  struct Case {
    const char* what;
    std::string otherSource;  // the file the other run works on, in dir
    std::string reason;
    // A file the other run processes is no problem of this run; a file of
    // the same name that cannot be processed now is.
    bool problem;
  };
  const Case cases[] = {
      {"the same source", "song.wav", "song.wav is being processed by another run. Nothing was done.", false},
      {"another file of the same name", "elsewhere/song.wav",
       "song.wav was not processed: another run is using the temporary file " + (dir / "out" / "song_TMP.WAV").string() +
           WhoseTemporary(dir) + " going to the same destination folder. Process it again when that "
           "run has ended, or choose another destination folder.",
       true},
  };
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  WriteBytes(dir / "elsewhere" / "song.wav", MakeWav(1, 16, 1, 22050, 1.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFinalReport();
    WriteBytes(dir / "song.wav", wav);
    WriteBytes(dir / "out" / "song_TMP.WAV", theirs);
    HeldLock other(dir / "out" / "song_TMP.WAV");
    SharedLock otherSource(dir / c.otherSource);
    ASSERT_TRUE(other.locked && otherSource.locked);
    gSettings.destinationDirectory = (dir / "out").string();
    gSettings.deleteAfterProcessing = 1;
    gSettings.oldFileSuffix = "_OLD";
    Run("song.wav");
    EXPECT_EQ(GetLastBatchOutcome().problem, c.problem);
    EXPECT_NE(Report().find(c.reason), std::string::npos) << Report();
    EXPECT_EQ(Report().find("Success"), std::string::npos) << Report();
    // Nothing touched: not the source (not even renamed to its old-suffix
    // name), not the other run's temporary WAV, no destination made.
    EXPECT_EQ(ReadBytes(dir / "song.wav"), wav);
    EXPECT_EQ(ReadBytes(dir / "out" / "song_TMP.WAV"), theirs);
    EXPECT_TRUE(Leftovers(dir, {"song.wav", "out", "elsewhere"}).empty());
    EXPECT_TRUE(Leftovers(dir / "out", {"song_TMP.WAV"}).empty());
  }
}

// Two runs over the same recordings meet at a file the other one is
// processing: this run leaves it to that run, and the later files of this
// run are handled as if nothing had gone wrong, their sources deleted as
// asked. The file of the other run is still no success of this one.
TEST_F(ReliabilityTest, AFileAnotherRunProcessesKeepsNoLaterSourceOfThisRun) {
  const std::vector<uint8_t> theirs = MakeWav(1, 16, 2, 44100, 0.5);
  const std::vector<uint8_t> song = MakeWav(1, 16, 2, 44100, 1.0);
  WriteBytes(dir / "song.wav", song);
  WriteBytes(dir / "song_TMP.WAV", theirs);
  WriteBytes(dir / "later.wav", MakeWav(1, 16, 2, 44100, 1.0));
  HeldLock other(dir / "song_TMP.WAV");
  SharedLock otherSource(dir / "song.wav");
  ASSERT_TRUE(other.locked && otherSource.locked);
  gSettings.deleteAfterProcessing = 1;
  Run("song.wav\r\nlater.wav");
  EXPECT_NE(Report().find("song.wav is being processed by another run. Nothing was done."), std::string::npos)
      << Report();
  EXPECT_NE(Report().find("File later.wav was moved to the trash"), std::string::npos) << Report();
  EXPECT_EQ(Report().find("were kept, not deleted"), std::string::npos) << Report();
  EXPECT_FALSE(GetLastBatchOutcome().problem);
  EXPECT_EQ(GetLastBatchOutcome().entries, 2);
  EXPECT_EQ(GetLastBatchOutcome().succeeded, 1);
  EXPECT_TRUE(Exists("later_NEW.wav"));
  EXPECT_FALSE(Exists("later.wav"));
  EXPECT_EQ(ReadBytes(dir / "song.wav"), song);
  EXPECT_EQ(ReadBytes(dir / "song_TMP.WAV"), theirs);
}

// The built program on a/take.wav, held still while it writes its
// destination (so that it holds its temporary WAV), and a second run into the
// same destination folder on b/take.wav, another recording of the same name,
// and on a/take.wav itself: each is told what really stands in its way.
TEST_F(ReliabilityTest, ASecondRunOnAFileOfTheSameNameIsToldWhichFileHoldsTheTemporaryFile) {
  const fs::path exe = ProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  const fs::path outFolder = dir / "out";
  fs::create_directories(outFolder);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const std::vector<uint8_t> first = MakeWav(1, 16, 2, 44100, 20.0);
  const std::vector<uint8_t> second = MakeWav(1, 16, 1, 22050, 1.5);
  WriteBytes(dir / "a" / "take.wav", first);
  WriteBytes(dir / "b" / "take.wav", second);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  WriteProfileString(kSettingsSection, "Output Format", "MP3");
  WriteProfileString(kSettingsSection, "Destination Directory", outFolder.string());
  const std::string temporary = (outFolder / "take_TMP.WAV").string();
  struct Case {
    const char* folder;
    std::string reason;
  };
  const Case cases[] = {
      {"b", "take.wav was not processed: another run is using the temporary file " + temporary +
                WhoseTemporary(outFolder) + " going to the same destination folder. Process it again when "
                "that run has ended, or choose another destination folder."},
      {"a", "take.wav is being processed by another run. Nothing was done."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::remove(outFolder / "take_NEW.mp3");
    std::string report, output;
    bool ran = false;
    const int status = test::RunUnattendedWatching(
        exe, dir / "a", "take.wav",
        [&](pid_t pid, const std::string& said) {
          if (ran || said.find("Writing destination file") == std::string::npos) return;
          ran = true;
          ::kill(pid, SIGSTOP);
          // The settings as the child stored them at its start; the folder
          // they remember is not this run's.
          InitSettingsDefaults();
          LoadGlobalSettings();
          fs::current_path(dir / c.folder);
          gSettings.warnLowDiskSpace = 0;
          gSettings.restoreAfterProcessing = 0;
          gSettings.destinationDirectory = outFolder.string();
          Run("take.wav");
          report = Report();
          fs::current_path(dir);
          ::kill(pid, SIGCONT);
        },
        output);
    ASSERT_TRUE(ran) << output;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    EXPECT_EQ(report.find("Success"), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / "a" / "take.wav"), first);
    EXPECT_EQ(ReadBytes(dir / "b" / "take.wav"), second);
    EXPECT_TRUE(Leftovers(outFolder, {"take_NEW.mp3"}).empty());
  }
}

// What another run relies on to tell the two apart: while a run works on a
// source, that file is claimed (an exclusive lock on it is refused).
TEST_F(ReliabilityTest, ARunClaimsTheSourceItWorksOn) {
  class WatchingUi : public HeadlessUi {
   public:
    WatchingUi(std::ostream& o, fs::path source, fs::path temporary)
        : HeadlessUi(o, 0), source_(std::move(source)), temporary_(std::move(temporary)) {}
    PendingMessage PeekPendingMessage() override {
      if (fs::exists(temporary_)) {
        ++looks;
        const int fd = ::open(source_.c_str(), O_RDONLY);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++claimed;
        if (fd >= 0) ::close(fd);
      }
      return HeadlessUi::PeekPendingMessage();
    }
    int looks = 0, claimed = 0;

   private:
    fs::path source_, temporary_;
  };
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 2, 44100, 1.5));
  WatchingUi watching(out, dir / "song.wav", dir / "song_TMP.WAV");
  InstallUserInterface(&watching);
  Run("song.wav");
  InstallUserInterface(ui.get());
  EXPECT_NE(Report().find("Success: song_NEW.wav"), std::string::npos) << Report();
  ASSERT_GT(watching.looks, 0);
  EXPECT_EQ(watching.claimed, watching.looks);
}

TEST_F(ReliabilityTest, ATemporaryWavLeftByAKilledRunIsReplaced) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "song.wav", wav);
  for (const mode_t mode : {mode_t{0644}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    {
      // Made and let go as a run that was killed leaves it.
      TemporaryWavLock killed;
      ASSERT_EQ(killed.Acquire((dir / "song_TMP.WAV").string()), TemporaryWavLock::Result::Held);
    }
    WriteBytes(dir / "song_TMP.WAV", std::vector<uint8_t>(5000, 0x55));
    ::chmod((dir / "song_TMP.WAV").c_str(), mode);
    Run("song.wav");
    EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
    EXPECT_NE(Report().find("Success: song_NEW.wav"), std::string::npos) << Report();
    const std::vector<uint8_t> d = ReadBytes(dir / "song_NEW.wav");
    ASSERT_GT(d.size(), 46u);
    EXPECT_EQ(Le32(d, 42), static_cast<uint32_t>(44100 * 1.5) * 4);
    EXPECT_TRUE(Leftovers(dir, {"song.wav", "song_NEW.wav"}).empty());
  }
}

TEST(TemporaryWavLockTest, OwnershipFollowsTheFileAndNeverTouchesAnotherRunsFile) {
  const fs::path d = MakeTempDir("wavlock");
  const std::string path = (d / "a_TMP.WAV").string();
  TemporaryWavLock mine;
  ASSERT_EQ(mine.Acquire(path), TemporaryWavLock::Result::Held);
  EXPECT_TRUE(mine.Created());
  TemporaryWavLock second;
  EXPECT_EQ(second.Acquire(path), TemporaryWavLock::Result::InUse);
  // Another run takes the name over after this one's file was deleted under
  // it: the name is no longer this run's to delete or rename.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(second.Acquire(path), TemporaryWavLock::Result::Held);
  EXPECT_FALSE(mine.Holds());
  EXPECT_TRUE(mine.LostToAnotherRun());
  EXPECT_NE(mine.RemoveHeld(), 0);
  EXPECT_EQ(mine.RenameHeldTo((d / "dest.wav").string()), "");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(d / "dest.wav"));
  // A file that replaced the held one without a lock is followed.
  second.Release();
  TemporaryWavLock third;
  ASSERT_EQ(third.Acquire(path), TemporaryWavLock::Result::Held);
  EXPECT_FALSE(third.Created());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  WriteBytes(path, {1, 2, 3});
  EXPECT_FALSE(third.LostToAnotherRun());
  EXPECT_TRUE(third.Holds());
  EXPECT_EQ(third.RenameHeldTo((d / "dest.wav").string()), (d / "dest.wav").string());
  EXPECT_EQ(ReadBytes(d / "dest.wav"), (std::vector<uint8_t>{1, 2, 3}));
}

// What a run makes of a file under the temporary name that is no temporary
// file of this program: it is named as such (NotOurs), never taken over, and
// left as it is. Another user's recording that this user may not even read
// is no exception: it is not the program's, whatever keeps it from looking.
// (Root reads every file: the claim is then made by a child process that
// has given up root.)
TEST(TemporaryWavLockTest, AFileUnderTheTemporaryNameThatIsNotTheProgramsIsNamedAsSuch) {
  struct Case {
    const char* what;
    bool link;
    bool unreadable;
  };
  const Case cases[] = {
      {"a recording of this user's", false, false},
      {"a link to a recording", true, false},
      {"another user's recording this user may not read", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder anyone may look into, for the claim made without root.
    char pattern[] = "/tmp/velmarod-notours-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path d = pattern;
    RemoveWhenTheTestEnds(d);
    ::chmod(d.c_str(), 0755);
    const fs::path temporary = d / "a_TMP.WAV";
    const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 0.2);
    if (c.link) {
      WriteBytes(d / "elsewhere.wav", recording);
      fs::create_symlink("elsewhere.wav", temporary);
    } else {
      WriteBytes(temporary, recording);
    }
    if (c.unreadable) ::chmod(temporary.c_str(), 0600);
    const bool asRoot = ::geteuid() == 0;
    if (c.unreadable && !asRoot) ::chmod(temporary.c_str(), 0);
    TemporaryWavLock::Result result = TemporaryWavLock::Result::Held;
    int err = 0;
    if (c.unreadable && asRoot) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        TemporaryWavLock lock;
        const TemporaryWavLock::Result r = lock.Acquire(temporary.string());
        ::_exit(static_cast<int>(r) * 10 + (r == TemporaryWavLock::Result::Failed && errno == EACCES ? 1 : 0));
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 100) << "no user to give root up for";
      result = static_cast<TemporaryWavLock::Result>(WEXITSTATUS(status) / 10);
      err = WEXITSTATUS(status) % 10 == 1 ? EACCES : 0;
    } else {
      TemporaryWavLock lock;
      result = lock.Acquire(temporary.string());
      err = errno;
    }
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(TemporaryWavLock::Result::NotOurs))
        << (err == EACCES ? "refused as \"Permission denied\"" : "");
    ::chmod(temporary.c_str(), 0644);
    EXPECT_EQ(fs::is_symlink(temporary), c.link);
    EXPECT_EQ(ReadBytes(temporary), recording);
    fs::remove_all(d);
  }
}

// Two unattended runs of the built program started on one source at the same
// moment, with "Delete After Processing" on: in every trial the recording
// survives, as the source or as a complete destination.
TEST_F(ReliabilityTest, TwoRunsStartedOnOneSourceNeverLoseTheRecording) {
  const fs::path exe = ProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  const double seconds = 4.0;
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, seconds);
  const uint32_t dataBytes = static_cast<uint32_t>(44100 * seconds) * 4;
  const int trials = 8;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    const fs::path folder = dir / ("trial" + std::to_string(trial));
    fs::create_directories(folder);
    WriteBytes(folder / "song.wav", wav);
    // Both children wait on one pipe and start when it is closed.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
      pids[k] = ::fork();
      ASSERT_GE(pids[k], 0);
      if (pids[k] == 0) {
        ::close(gate[1]);
        char c;
        while (::read(gate[0], &c, 1) > 0) {
        }
        // The second run starts a little later in some trials, so that it
        // also meets the first at its later stages.
        if (k == 1 && trial % 2 == 1) ::usleep(static_cast<useconds_t>(40000 * trial));
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::dup2(devnull, 1);
        if (::chdir(folder.c_str()) != 0) ::_exit(3);
        ::execl(exe.c_str(), "velmarod", "/tbm", "song.wav", static_cast<char*>(nullptr));
        ::_exit(4);
      }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int statuses[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(::waitpid(pids[k], &statuses[k], 0), pids[k]);
      ASSERT_TRUE(WIFEXITED(statuses[k]));
    }
    const bool sourceKept = fs::exists(folder / "song.wav") && ReadBytes(folder / "song.wav") == wav;
    bool destinationComplete = false;
    if (fs::exists(folder / "song_NEW.wav")) {
      const std::vector<uint8_t> d = ReadBytes(folder / "song_NEW.wav");
      destinationComplete = d.size() == 46u + dataBytes && Le32(d, 42) == dataBytes;
    }
    EXPECT_TRUE(sourceKept || destinationComplete)
        << "statuses " << WEXITSTATUS(statuses[0]) << " " << WEXITSTATUS(statuses[1]);
    // At least one of the two did the work.
    EXPECT_TRUE(WEXITSTATUS(statuses[0]) == 0 || WEXITSTATUS(statuses[1]) == 0);
    EXPECT_FALSE(fs::exists(folder / "song_TMP.WAV"));
  }
}

// Makes a folder whose files cannot be deleted, holding the given files: a
// folder without write permission, or for root a file system remounted
// read-only.
class UndeletableFolder {
 public:
  UndeletableFolder(const fs::path& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files)
      : path_(path) {
    fs::create_directories(path_);
    if (::geteuid() == 0) {
      if (::mount("velmarod-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") != 0) return;
      mounted_ = true;
    }
    for (const auto& [name, bytes] : files) WriteBytes(path_ / name, bytes);
    if (mounted_) {
      usable_ = ::mount("velmarod-test", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                        nullptr) == 0;
    } else {
      usable_ = ::chmod(path_.c_str(), 0555) == 0;
    }
  }
  ~UndeletableFolder() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    } else {
      ::chmod(path_.c_str(), 0755);
    }
  }
  bool usable() const { return usable_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  bool usable_ = false;
};

TEST_F(ReliabilityTest, ASourceThatCannotBeDeletedIsReportedAndTheUnattendedRunFails) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 1, 22050, 1.5);
  UndeletableFolder in(dir / "in", {{"song.wav", wav}});
  if (!in.usable()) GTEST_SKIP() << "cannot make an undeletable source here";
  fs::create_directories(dir / "out");
  WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  WriteProfileString(kSettingsSection, "Destination Directory", (dir / "out").string() + "/");
  fs::current_path(dir / "in");
  std::ostringstream err;
  const char* argv[] = {"velmarod", "/tbm", "song.wav"};
  const int status = RunFromCommandLine(3, const_cast<char**>(argv), err);
  fs::current_path(dir);
  EXPECT_EQ(status, 1) << err.str();
  EXPECT_NE(err.str().find("Success: " + (dir / "out").string() + "/song_NEW.wav"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("File song.wav could not be deleted."), std::string::npos) << err.str();
  EXPECT_EQ(GetLastBatchOutcome().sourcesNotDeleted, 1);
  EXPECT_TRUE(fs::exists(dir / "out" / "song_NEW.wav"));
}

// A WAV whose header fields disagree is refused with its reason; it never
// comes out shorter (or longer) and passes for a success.
TEST_F(ReliabilityTest, AWavHeaderWhoseFieldsDisagreeIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    uint16_t align, bits, channels;
    const char* reason;
  };
  const Case cases[] = {
      {"align.wav", 8, 16, 2, "block align 8, while 2 channels of 16 bits take 4 bytes"},
      {"small.wav", 2, 16, 2, "block align 2, while 2 channels of 16 bits take 4 bytes"},
      {"bits33.wav", 8, 33, 2, "33 bits per sample"},
      {"nochan.wav", 4, 16, 0, "0 channels"},
  };
  gSettings.deleteAfterProcessing = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 2.0);
    wav[22] = static_cast<uint8_t>(c.channels);
    wav[32] = static_cast<uint8_t>(c.align);
    wav[34] = static_cast<uint8_t>(c.bits);
    WriteBytes(dir / c.name, wav);
    ClearSessionLog();
    Run(c.name);
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_EQ(Report().find("Success"), std::string::npos) << Report();
    EXPECT_NE(Report().find(std::string("File ") + c.name + " was not read: the fields of its WAV header disagree (" +
                            c.reason + ")."),
              std::string::npos)
        << Report();
    EXPECT_EQ(ReadBytes(dir / c.name), wav);
    EXPECT_TRUE(Leftovers(dir, {c.name}).empty());
    fs::remove(dir / c.name);
  }
}

TEST(WavHeaderDisagreementTest, AgreeingHeadersOfEveryReadableLayoutPass) {
  struct Case {
    uint16_t tag, channels, bits;
  };
  const Case agreeing[] = {{1, 1, 8},  {1, 2, 16}, {1, 6, 24},     {1, 2, 32},    {3, 2, 32},
                           {3, 1, 64}, {0xFFFE, 2, 16}, {0xFFFE, 2, 24}, {0xFFFE, 8, 32}, {0xFFFE, 2, 64}};
  for (const Case& c : agreeing) {
    WaveFormatEx f{};
    f.wFormatTag = c.tag;
    f.nChannels = c.channels;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = static_cast<uint16_t>(c.channels * c.bits / 8);
    f.nAvgBytesPerSec = 48000u * f.nBlockAlign;
    f.cbSize = c.tag == 0xFFFE ? 22 : 0;
    EXPECT_EQ(WavHeaderDisagreement(f), "") << c.tag << " " << c.channels << " " << c.bits;
    f.nBlockAlign = static_cast<uint16_t>(f.nBlockAlign + 1);
    EXPECT_NE(WavHeaderDisagreement(f), "") << c.tag << " " << c.channels << " " << c.bits;
  }
  WaveFormatEx f{};
  f.wFormatTag = 3;
  f.nChannels = 2;
  f.nSamplesPerSec = 0;
  f.wBitsPerSample = 32;
  f.nBlockAlign = 8;
  EXPECT_EQ(WavHeaderDisagreement(f), "sample rate 0");
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  EXPECT_EQ(WavHeaderDisagreement(f), "16 bits per sample");
}

// Looks at the folder each time messages are pumped while the destination is
// being written, as a kill at that moment would find it.
class WatchingUi : public HeadlessUi {
 public:
  WatchingUi(std::ostream& o, fs::path folder, std::string finalName)
      : HeadlessUi(o, 0), folder_(std::move(folder)), finalName_(std::move(finalName)) {}
  PendingMessage PeekPendingMessage() override {
    if (GetProgressSnapshot().line2.find("Writing destination file") != std::string::npos) {
      bool partial = false;
      for (const auto& e : fs::directory_iterator(folder_)) {
        partial = partial || e.path().filename().string().find(".part-") != std::string::npos;
      }
      // While the partial file is being written, the final name is free.
      if (partial) {
        ++partialSeen;
        if (fs::exists(folder_ / finalName_)) ++finalSeen;
      }
    }
    return HeadlessUi::PeekPendingMessage();
  }
  int finalSeen = 0, partialSeen = 0;

 private:
  fs::path folder_;
  std::string finalName_;
};

TEST_F(ReliabilityTest, DestinationsTakeTheirNameOnlyWhenComplete) {
  struct Case {
    const char* format;
    int wavFormat, alwaysCopy;
    const char* destination;
  };
  const Case cases[] = {{"WAV", 1, 1, "song_NEW.wav"}, {"WAV", 0, 0, "song_NEW.wav"}, {"MP3", 1, 0, "song_NEW.mp3"}};
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 6.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.wavFormat));
    WriteBytes(dir / "song.wav", wav);
    WriteProfileString(kSettingsSection, "Output Format", c.format);
    WriteProfileInt(kSettingsSection, "Output WAV Format", c.wavFormat);
    gSettings.alwaysCopyTemporaryFiles = c.alwaysCopy;
    // The window's message pump looks at the folder while the output is
    // written only when it is written on the window's thread.
    gSettings.disableParallelProcessing = 1;
    WatchingUi watching(out, dir, c.destination);
    InstallUserInterface(&watching);
    SetMainFileList("song.wav");
    RunBatch(watching.GetMainWindow());
    InstallUserInterface(ui.get());
    EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
    EXPECT_GT(watching.partialSeen, 2);
    EXPECT_EQ(watching.finalSeen, 0);
    ASSERT_TRUE(fs::exists(dir / c.destination));
    EXPECT_GT(fs::file_size(dir / c.destination), 10000u);
    EXPECT_TRUE(Leftovers(dir, {"song.wav", c.destination}).empty());
    fs::remove(dir / c.destination);
  }
}

// A failing copy leaves neither a partial file nor anything under the
// destination's name, and an old destination stays as it was.
TEST_F(ReliabilityTest, AFailedOutputLeavesNoFileBehindAndKeepsTheOldDestination) {
  WriteBytes(dir / "song.wav", MakeWav(1, 16, 2, 44100, 1.5));
  WriteBytes(dir / "song_NEW.xyz", {'o', 'l', 'd'});
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  WriteProfileString(kSettingsSection, "Output External Command", "cp \"%src\" \"%dst\"; exit 3");
  Run("song.wav");
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_NE(Report().find("The external command ended with status 3"), std::string::npos) << Report();
  EXPECT_EQ(ReadBytes(dir / "song_NEW.xyz"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(Leftovers(dir, {"song.wav", "song_NEW.xyz"}).empty());
}

// An external command that ends well but leaves an empty file made nothing:
// no file stays under the destination's name, the report says so and the
// source is kept.
TEST_F(ReliabilityTest, AnEmptyFileFromTheExternalCommandIsNoDestination) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "take.wav", wav);
  gSettings.deleteAfterProcessing = 1;
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "ogg");
  WriteProfileString(kSettingsSection, "Output External Command", "touch %dst");
  Run("take.wav");
  EXPECT_TRUE(GetLastBatchOutcome().problem);
  EXPECT_EQ(GetLastBatchOutcome().succeeded, 0);
  EXPECT_NE(Report().find("take_NEW.ogg"), std::string::npos) << Report();
  EXPECT_EQ(Report().find("Success"), std::string::npos) << Report();
  EXPECT_FALSE(fs::exists(dir / "take_NEW.ogg"));
  EXPECT_EQ(ReadBytes(dir / "take.wav"), wav);
  EXPECT_TRUE(Leftovers(dir, {"take.wav"}).empty());
}

// The external command gets full paths: a name that begins with "-" is a
// file for it, never an option.
TEST_F(ReliabilityTest, TheExternalCommandGetsFullPaths) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "-n.wav", wav);
  WriteProfileString(kSettingsSection, "Output Format", "EXT");
  WriteProfileString(kSettingsSection, "Output External Command",
                     "printf '%s\\n%s\\n' \"%src\" \"%dst\" > seen.txt; cat \"%src\" > \"%dst\"");
  Run("-n.wav");
  EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
  std::ifstream seen(dir / "seen.txt");
  std::string src, dst;
  std::getline(seen, src);
  std::getline(seen, dst);
  EXPECT_EQ(src, (dir / "-n_TMP.WAV").string());
  EXPECT_EQ(dst.rfind(dir.string() + "/", 0), 0u) << dst;
  // The command writes a partial file; the destination takes its name after.
  EXPECT_NE(dst, (dir / "-n_NEW.xyz").string());
  EXPECT_GT(fs::file_size(dir / "-n_NEW.xyz"), 46u + 44100u * 4u);
}

// "*" and "?" are ordinary characters of Linux names: a finished destination
// with them in its name is a success, and with the external command it is
// kept, not deleted.
TEST_F(ReliabilityTest, NamesWithStarAndQuestionMarkAreTakenAsTheyAre) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  for (const char* format : {"WAV", "EXT"}) {
    SCOPED_TRACE(format);
    WriteBytes(dir / "take*1?.wav", wav);
    WriteProfileString(kSettingsSection, "Output Format", format);
    WriteProfileString(kSettingsSection, "Output External Command", "cp \"%src\" \"%dst\"");
    const std::string destination = std::string("take*1?_NEW.") + (std::string(format) == "WAV" ? "wav" : "xyz");
    Run("take*1?.wav");
    EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
    EXPECT_NE(Report().find("Success: " + destination + " is the new file"), std::string::npos) << Report();
    EXPECT_GT(fs::file_size(dir / destination), 46u);
    EXPECT_TRUE(Leftovers(dir, {"take*1?.wav", destination}).empty());
    fs::remove(dir / destination);
  }
}

// Every file that fails gets a report line that names it and says why.
TEST_F(ReliabilityTest, EveryFailedFileHasAReportLineNamingItWithAReason) {
  struct Case {
    const char* label;
    std::string entry;
    std::vector<uint8_t> bytes;
    std::function<void()> settings;
    const char* reason;  // a part of the line that says why
  };
  const std::string longName = std::string(249, 'a') + ".wav";  // its temporary name is too long
  const Case cases[] = {
      {"three channels", "three.wav", MakeWav(1, 16, 3, 44100, 1.5), [] {}, "it has 3 channels"},
      // Rates no recording has are refused as they are read, whatever they
      // would cost the conversion and the steps.
      {"rate 100", "r100.wav", MakeWav(1, 16, 2, 100, 3.0), [] {},
       "File r100.wav was not read: its header gives a sample rate of 100 Hz, and only recordings of 4000 to 768000 Hz "
       "can be processed."},
      {"rate 1", "r1.wav", MakeWav(1, 16, 1, 1, 5.0), [] {}, "its header gives a sample rate of 1 Hz"},
      {"rate 268 MHz", "huge.wav", CanonicalWav(ToneWithClicks(8750, 2, 44100), 1, 16, 2, 268435456), [] {},
       "its header gives a sample rate of 268435456 Hz"},
      {"output channels 0", "oc0.wav", MakeWav(1, 16, 2, 44100, 1.5),
       [] {
         WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
         WriteProfileInt(kSettingsSection, "Output WAV Channels", 0);
       },
       "the output settings ask for 0 channels"},
      {"output rate 0", "or0.wav", MakeWav(1, 16, 2, 44100, 1.5),
       [] {
         WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
         WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 0);
       },
       "the output settings ask for a sample rate of 0 Hz"},
      {"output rate 268 MHz", "or268.wav", MakeWav(1, 16, 2, 44100, 1.5),
       [] {
         WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
         WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 268435456);
       },
       "the output settings ask for a sample rate of 268435456 Hz"},
      {"name too long", longName, MakeWav(1, 16, 2, 44100, 1.5), [] {}, "File name too long"},
      {"bad /ext2=", "ext2.wav", MakeWav(1, 16, 2, 44100, 1.5),
       [] {
         int browse = 0;
         ParseCommandLine(std::vector<std::string>{"velmarod", "/ext2=no/such/folder"}, browse);
       },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeleteSettingsKey();
    InitSettingsDefaults();
    LoadGlobalSettings();
    gSettings.warnLowDiskSpace = 0;
    ResetCommandLineValues();
    SetUnattendedMode(1);
    c.settings();
    WriteBytes(dir / c.entry, c.bytes);
    Run(c.entry);
    // Output settings that no file can be written with stop the run before
    // it starts: it has no problem mark, and processed nothing.
    const BatchRunOutcome outcome = GetLastBatchOutcome();
    EXPECT_TRUE(outcome.problem || (!outcome.started && outcome.entries == 0));
    const std::string report = Report();
    EXPECT_NE(report.find(c.entry), std::string::npos) << report;
    EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    EXPECT_EQ(ReadBytes(dir / c.entry), c.bytes);
    EXPECT_TRUE(Leftovers(dir, {c.entry}).empty());
    fs::remove(dir / c.entry);
  }
  ResetCommandLineValues();
}

// Sources that no decoder can read are reported as what they are: the reason
// names the source and what to do, never the temporary file, whose folder is
// writable.
TEST_F(ReliabilityTest, BadSourcesAreReportedByTheirOwnFaultNotAsATemporaryFileProblem) {
  const std::vector<uint8_t> good = MakeWav(1, 16, 2, 44100, 1.5);
  auto withTag = [&](uint16_t tag) {
    std::vector<uint8_t> b = good;
    b[20] = static_cast<uint8_t>(tag);
    b[21] = static_cast<uint8_t>(tag >> 8);
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
  auto withDataBytes = [&](size_t n) {
    std::vector<uint8_t> b = cut(44 + n);
    b[40] = static_cast<uint8_t>(n);
    b[41] = b[42] = b[43] = 0;
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<uint8_t>(riff >> (8 * k));
    return b;
  };
  std::vector<uint8_t> noData = cut(36);
  const uint32_t riff = static_cast<uint32_t>(noData.size() - 8);
  for (int k = 0; k < 4; ++k) noData[4 + k] = static_cast<uint8_t>(riff >> (8 * k));
  std::vector<uint8_t> hugeRate = good;
  for (int k = 0; k < 4; ++k) hugeRate[24 + k] = 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"cut36.wav", cut(36)},           {"cut40.wav", cut(40)},         {"cut47.wav", cut(47)},
      {"data1.wav", withDataBytes(1)},  {"data3.wav", withDataBytes(3)}, {"tag50.wav", withTag(0x50)},
      {"nodata.wav", noData},           {"rateffff.wav", hugeRate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearSessionLog();
    WriteBytes(dir / c.name, c.bytes);
    Run(c.name);
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    const std::string report = Report();
    EXPECT_NE(report.find(c.name), std::string::npos) << report;
    EXPECT_EQ(report.find("_TMP"), std::string::npos) << report;
    EXPECT_EQ(report.find("Could not create"), std::string::npos) << report;
    EXPECT_EQ(GetSessionLog().find("Could not create temporary file"), std::string::npos);
    EXPECT_EQ(ReadBytes(dir / c.name), c.bytes);
    EXPECT_TRUE(Leftovers(dir, {c.name}).empty());
    fs::remove(dir / c.name);
  }
}

// A run that the destination checks stop names each listed file with the
// reason, so that a report read afterwards (or printed by an unattended run)
// says why nothing was done.
TEST_F(ReliabilityTest, ARunRefusedAtTheStartNamesEachFileWithTheReason) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "one.wav", wav);
  WriteBytes(dir / "two.wav", wav);
  WriteBytes(dir / "not-a-folder", {'x'});
  gSettings.destinationDirectory = (dir / "not-a-folder").string();
  Run("one.wav\r\ntwo.wav");
  EXPECT_FALSE(GetLastBatchOutcome().started);
  const std::string report = Report();
  // The unattended words: the folder, and what to do from the command line.
  const std::string why = "was not processed: the destination directory " + (dir / "not-a-folder").string() +
                          " (\"Destination Directory\") is not a folder";
  EXPECT_NE(report.find("one.wav " + why), std::string::npos) << report;
  EXPECT_NE(report.find("two.wav " + why), std::string::npos) << report;
  EXPECT_EQ(ReadBytes(dir / "one.wav"), wav);
}

// A list file that is a device, a pipe or far too large (an audio file named
// by mistake) is refused at once with the reason; nothing is processed.
TEST_F(ReliabilityTest, AListFileThatIsNoTextFileIsRefusedWithTheReason) {
  WriteBytes(dir / "a.wav", MakeWav(1, 16, 2, 44100, 1.5));
  WriteBytes(dir / "huge.lst", std::vector<uint8_t>{});
  fs::resize_file(dir / "huge.lst", static_cast<uintmax_t>(kMaxTextFileBytes) + 1);
  struct Case {
    std::string list;
    const char* reason;
  };
  for (const Case& c : {Case{"/dev/zero", "not a regular file"}, Case{(dir / "huge.lst").string(), "larger than 16 MiB"}}) {
    SCOPED_TRACE(c.list);
    std::ostringstream err;
    const std::string fl = "/fl=" + c.list;
    const char* argv[] = {"velmarod", "/tbm", fl.c_str()};
    EXPECT_EQ(RunFromCommandLine(3, const_cast<char**>(argv), err), 1);
    EXPECT_NE(err.str().find("Could not read the list file " + c.list + " given with /fl=. Reason: " + c.reason),
              std::string::npos)
        << err.str();
    EXPECT_FALSE(Exists("a_NEW.wav"));
  }
}

// The destination folder removed or moved while a file is restored: the
// report names the folder and what to do (not a renaming problem), the
// temporary WAV is not left in the moved folder, the source is kept and the
// run counts a problem.
TEST_F(ReliabilityTest, ADestinationFolderRemovedOrMovedDuringTheRunIsReportedAndLeavesNoTemporaryFile) {
  // Does to the destination folder what the user does, at a given moment:
  // once the restoration has opened the temporary WAV (the file then goes on
  // being written in the moved folder), or while a step is under way.
  class FolderMovingUi : public HeadlessUi {
   public:
    FolderMovingUi(std::ostream& o, fs::path folder, fs::path movedTo, bool duringStep)
        : HeadlessUi(o, 0), folder_(std::move(folder)), movedTo_(std::move(movedTo)), duringStep_(duringStep) {}
    PendingMessage PeekPendingMessage() override {
      const bool now = duringStep_
                           ? GetProgressSnapshot().line2.find("Applying Minimize Big Clicks") != std::string::npos
                           : GetSessionLog().find("Will open file \"") != std::string::npos;
      if (!done && now) {
        done = true;
        std::error_code ec;
        if (movedTo_.empty()) {
          fs::remove_all(folder_, ec);
        } else {
          fs::rename(folder_, movedTo_, ec);
        }
      }
      return HeadlessUi::PeekPendingMessage();
    }
    bool done = false;

   private:
    fs::path folder_, movedTo_;
    bool duringStep_;
  };
  struct Case {
    const char* what;
    const char* outputFormat;
    bool moved, duringStep;
  };
  const Case cases[] = {{"WAV output, folder moved", "WAV", true, false},
                        {"WAV output, folder removed", "WAV", false, false},
                        {"MP3 output, folder moved", "MP3", true, false},
                        {"WAV output, folder moved during a step", "WAV", true, true}};
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFinalReport();
    fs::remove_all(dir / "moved");
    fs::create_directories(dir / "out");
    WriteBytes(dir / "song.wav", wav);
    WriteBytes(dir / "later.wav", wav);
    WriteProfileString(kSettingsSection, "Output Format", c.outputFormat);
    gSettings.destinationDirectory = (dir / "out").string();
    gSettings.deleteAfterProcessing = 1;
    // Without any step the temporary WAV is not opened by its name again
    // after the restoration opened it: it is the rename that fails.
    for (int32_t GlobalSettings::*step :
         {&GlobalSettings::checkDCLevel, &GlobalSettings::filterFrequencies, &GlobalSettings::minimizeNoise,
          &GlobalSettings::minimizePops, &GlobalSettings::stereoModifiers, &GlobalSettings::normalizeFrequency,
          &GlobalSettings::normalizeVolume}) {
      gSettings.*step = 0;
    }
    gSettings.minimizeBigClicks = c.duringStep ? 1 : 0;
    // The folder goes at a moment the session log shows, which it shows as
    // it comes only while the files are processed one at a time.
    gSettings.disableParallelProcessing = 1;
    ClearSessionLog();
    FolderMovingUi moving(out, dir / "out", c.moved ? dir / "moved" : fs::path(), c.duringStep);
    InstallUserInterface(&moving);
    Run("song.wav\r\nlater.wav");
    InstallUserInterface(ui.get());
    ASSERT_TRUE(moving.done) << "the moment never came";
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_EQ(GetLastBatchOutcome().succeeded, 0);
    EXPECT_NE(Report().find("song.wav was not processed: the destination folder " + (dir / "out").string() +
                            " no longer exists (it was removed or moved during the run). The source file was kept."),
              std::string::npos)
        << Report();
    EXPECT_EQ(Report().find("Always copy temporary files"), std::string::npos) << Report();
    // The next file of the run meets the missing folder before it starts.
    EXPECT_NE(Report().find("later.wav was not processed: the destination folder " + (dir / "out").string() +
                            " no longer exists"),
              std::string::npos)
        << Report();
    EXPECT_EQ(ReadBytes(dir / "song.wav"), wav);
    EXPECT_EQ(ReadBytes(dir / "later.wav"), wav);
    if (c.moved) {
      EXPECT_TRUE(Leftovers(dir / "moved", {}).empty());
    }
  }
}

// A destination folder nobody can write into: whether the run is refused at
// the start or tried anyway, the file is named with the reason.
TEST_F(ReliabilityTest, AReadOnlyDestinationFolderNamesTheFileWithTheReason) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.5);
  WriteBytes(dir / "song.wav", wav);
  test::ReadOnlyFolder ro(dir / "ro");
  if (!ro.usable()) GTEST_SKIP() << "cannot make a read-only folder here";
  gSettings.destinationDirectory = (dir / "ro").string() + "/";
  Run("song.wav");
  const std::string report = Report();
  EXPECT_TRUE(report.find("song.wav was not processed: ") != std::string::npos ||
              report.find("song.wav could not be processed: ") != std::string::npos)
      << report;
  EXPECT_TRUE(report.find("Read-only file system") != std::string::npos ||
              report.find("Permission denied") != std::string::npos ||
              report.find("seems to be read only or full") != std::string::npos)
      << report;
  EXPECT_EQ(ReadBytes(dir / "song.wav"), wav);
}

// The built program killed while it writes the destination: whatever the
// moment, no file under the destination's name is shorter than a finished
// one (the partial file of the killed run may stay beside it).
TEST_F(ReliabilityTest, AKillWhileTheDestinationIsWrittenLeavesNoCutFileUnderItsName) {
  const fs::path exe = ProgramPath();
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built: " << exe;
  WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
  WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 0);
  WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 0);
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 40.0);
  struct Case {
    const char* format;
    int alwaysCopy;
    const char* destination;
  };
  // MP3 encoding is slow enough to be caught in the middle; the copies are
  // checked in process (DestinationsTakeTheirNameOnlyWhenComplete).
  for (const Case& c : {Case{"MP3", 0, "song_NEW.mp3"}}) {
    SCOPED_TRACE(c.format);
    WriteProfileString(kSettingsSection, "Output Format", c.format);
    WriteProfileInt(kSettingsSection, "Always Copy Temporary Files", c.alwaysCopy);
    uintmax_t fullSize = 0;
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(trial);
      const fs::path folder = dir / (std::string(c.format) + std::to_string(trial));
      fs::create_directories(folder);
      WriteBytes(folder / "song.wav", wav);
      const bool kill = trial > 0;  // the first run finishes and gives the full size
      std::string output;
      bool killed = false;
      const int status = test::RunUnattendedWatching(
          exe, folder, "song.wav",
          [&](pid_t pid, const std::string& said) {
            if (kill && !killed && said.find("Writing destination file") != std::string::npos) {
              ::usleep(static_cast<useconds_t>(15000 * (trial - 1)));
              ::kill(pid, SIGKILL);
              killed = true;
            }
          },
          output);
      ASSERT_NE(status, -1);
      if (!kill) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        fullSize = fs::file_size(folder / c.destination);
        ASSERT_GT(fullSize, 10000u);
        continue;
      }
      ASSERT_TRUE(killed) << output;
      if (fs::exists(folder / c.destination)) {
        EXPECT_EQ(fs::file_size(folder / c.destination), fullSize);
      }
      EXPECT_EQ(ReadBytes(folder / "song.wav"), wav);
    }
  }
}

// Partial files that killed runs left beside a destination go when the next
// run makes that destination; one that a live run holds (locks) stays.
TEST_F(ReliabilityTest, StalePartialFilesOfTheDestinationGoWhenItIsMade) {
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  for (const char* format : {"WAV", "MP3"}) {
    SCOPED_TRACE(format);
    const std::string ext = std::string(format) == "WAV" ? ".wav" : ".mp3";
    const std::string destination = "take_NEW" + ext;
    WriteBytes(dir / "take.wav", wav);
    WriteProfileString(kSettingsSection, "Output Format", format);
    const std::string stale[] = {"take_NEW.part-Ab12Cd" + ext, "take_NEW.part-zz99ZZ" + ext};
    for (const std::string& n : stale) {
      // Made as the program makes them, and left when their run was killed.
      WriteBytes(dir / n, "cut short by a kill");
      const int fd = ::open((dir / n).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(MarkAsOwnFile(fd));
      ::close(fd);
    }
    // A recording that merely has such a name is the user's.
    const std::string users = "take_NEW.part-Us3r00" + ext;
    WriteBytes(dir / users, "a recording");
    const std::string held = "take_NEW.part-Live01" + ext;
    {
      HeldLock live(dir / held);
      ASSERT_TRUE(live.locked);
      Run("take.wav");
      EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
    }
    ASSERT_TRUE(fs::exists(dir / destination)) << Report();
    for (const std::string& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::exists(dir / held));
    EXPECT_EQ(ReadString(dir / users), "a recording");
    EXPECT_TRUE(Leftovers(dir, {"take.wav", destination, held, users}).empty());
    fs::remove(dir / users);
    fs::remove(dir / held);
    fs::remove(dir / destination);
  }
}

}  // namespace

namespace {
// A WAV file whose data chunk holds MPEG audio frames (format tag 0x55,
// MPEGLAYER3WAVEFORMAT fmt chunk of 30 bytes), as some recorders write.
std::vector<uint8_t> Mp3InsideWav(uint32_t rate, double seconds) {
  const std::vector<uint8_t> frames = MakeMp3Frames(rate, seconds);
  std::vector<uint8_t> b;
  auto put16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  auto tag = [&](const char* t) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(t[k]));
  };
  tag("RIFF");
  put32(0);
  tag("WAVE");
  tag("fmt ");
  put32(30);
  put16(0x55);           // MPEG layer 3
  put16(2);              // channels
  put32(rate);           // samples per second
  put32(128000 / 8);     // average bytes per second
  put16(1);              // block align
  put16(0);              // bits per sample
  put16(12);             // extra bytes
  put16(1);              // MPEGLAYER3_ID_MPEG
  put32(2);              // MPEGLAYER3_FLAG_PADDING_OFF
  put16(static_cast<uint16_t>(144 * 128000 / rate));  // block size
  put16(1);              // frames per block
  put16(1393);           // codec delay
  tag("fact");
  put32(4);
  put32(static_cast<uint32_t>(rate * seconds));
  tag("data");
  put32(static_cast<uint32_t>(frames.size()));
  for (uint8_t x : frames) b.push_back(x);
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<uint8_t>(riff >> (8 * k));
  return b;
}
}  // namespace

// A WAV file that holds an MP3 stream is decoded as the MP3 it is, by every
// decoding road the settings choose, also when only the built-in decoder may
// be used.
TEST_F(ReliabilityTest, AnMp3InsideAWavFileIsDecoded) {
  const double seconds = 2.0;
  const std::vector<uint8_t> bytes = Mp3InsideWav(44100, seconds);
  // The tone's level, from the samples that were encoded.
  const std::vector<double> tone = ToneWithClicks(static_cast<uint32_t>(44100 * seconds), 2, 44100);
  double expectedMeanAbs = 0;
  for (size_t i = 0; i < tone.size(); i += 2) expectedMeanAbs += std::abs(tone[i]) * 32767.0;
  expectedMeanAbs /= static_cast<double>(tone.size() / 2);
  struct Case {
    const char* what;
    int neverGraph;
    const char* mp3Decoding;
  };
  const Case cases[] = {{"default roads", 0, ""}, {"built-in decoder first", 0, "internal"},
                        {"built-in decoder only", 1, ""}};
  // A file of the user's beside the temporary WAV, under a name a copy of
  // the stream could have taken: it is never written over.
  const std::vector<uint8_t> bystander = {'m', 'i', 'n', 'e'};
  WriteBytes(dir / "take_TMP4.mp3", bystander);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearFinalReport();
    WriteBytes(dir / "take.wav", bytes);
    gSettings.neverDirectShow = c.neverGraph;
    gSettings.mp3Decoding = c.mp3Decoding;
    Run("take.wav");
    EXPECT_FALSE(GetLastBatchOutcome().problem) << Report();
    ASSERT_NE(Report().find("Success: take_NEW.wav"), std::string::npos) << Report();
    const std::vector<uint8_t> d = ReadBytes(dir / "take_NEW.wav");
    ASSERT_GT(d.size(), 46u);
    EXPECT_EQ(Le16(d, 20), 1);
    EXPECT_EQ(Le16(d, 22), 2);
    EXPECT_EQ(Le32(d, 24), 44100u);
    EXPECT_EQ(Le16(d, 34), 16);
    // The whole stream: the encoded length and at most the encoder's delay
    // and padding (a few frames of 1152 samples) more.
    const uint32_t frames = Le32(d, 42) / 4;
    EXPECT_GE(frames, static_cast<uint32_t>(44100 * seconds));
    EXPECT_LE(frames, static_cast<uint32_t>(44100 * seconds) + 4 * 1152);
    double meanAbs = 0;
    for (uint32_t f = 0; f < frames; ++f) meanAbs += std::abs(static_cast<int16_t>(Le16(d, 46 + 4 * f)));
    meanAbs /= frames;
    EXPECT_NEAR(meanAbs, expectedMeanAbs, 0.1 * expectedMeanAbs);
    EXPECT_EQ(ReadBytes(dir / "take.wav"), bytes);
    EXPECT_TRUE(Leftovers(dir, {"take.wav", "take_NEW.wav", "take_TMP4.mp3"}).empty());
    EXPECT_EQ(ReadBytes(dir / "take_TMP4.mp3"), bystander);
    fs::remove(dir / "take_NEW.wav");
  }
}

// A WAV file whose header says it holds MPEG audio that is not there is
// refused with a reason that says so and what to do.
TEST_F(ReliabilityTest, AWavFileWithoutTheMpegAudioItsHeaderAnnouncesIsRefusedWithTheReason) {
  std::vector<uint8_t> silenced = Mp3InsideWav(44100, 1.5);
  std::fill(silenced.begin() + 70, silenced.end(), 0);  // after the 70-byte header: no frame left
  std::vector<uint8_t> pcmTagged = MakeWav(1, 16, 2, 44100, 1.5);
  pcmTagged[20] = 0x50;  // MPEG layer 1 or 2, over PCM samples
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{"silenced.wav", silenced}, Case{"pcm50.wav", pcmTagged}}) {
    SCOPED_TRACE(c.name);
    ClearFinalReport();
    WriteBytes(dir / c.name, c.bytes);
    Run(c.name);
    EXPECT_TRUE(GetLastBatchOutcome().problem);
    EXPECT_NE(Report().find(std::string("File ") + c.name +
                            " holds MPEG audio inside a WAV file, and that audio could not be decoded. Convert it to "
                            "a standard WAV or MP3 file and try again."),
              std::string::npos)
        << Report();
    EXPECT_EQ(ReadBytes(dir / c.name), c.bytes);
    EXPECT_TRUE(Leftovers(dir, {c.name}).empty());
    fs::remove(dir / c.name);
  }
}

namespace {

// Runs the built program in folder with args (quoted for the shell), without
// a screen; returns its exit status and puts what it printed into output.
int RunProgramIn(const fs::path& folder, const std::vector<std::string>& args, std::string& output) {
  std::string cmd = "cd '" + folder.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" + ProgramPath().string() + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) output.append(buffer.data(), n);
  const int st = ::pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// Two runs share the settings store. While the first (WAV output) is between
// its files, a second one starts with a settings file of its own that asks
// for MP3 output. The first run's files all keep the output it started with;
// the second gets its own, and the store keeps what it imported for the next run.
TEST_F(ReliabilityTest, ARunKeepsTheOutputSettingsItStartedWithWhileAnotherRunChangesThem) {
  if (!fs::exists(ProgramPath())) GTEST_SKIP() << "program not built: " << ProgramPath();
  class SecondRunUi : public HeadlessUi {
   public:
    SecondRunUi(std::ostream& o, fs::path folder) : HeadlessUi(o, 0), folder_(std::move(folder)) {}
    PendingMessage PeekPendingMessage() override {
      // The first file is done and the second has begun: its names are made.
      if (!ran && GetSessionLog().find("Will process file \"b.wav\"") != std::string::npos) {
        ran = true;
        status = RunProgramIn(folder_, {"/tbm", "/cfg=mp3.rgk", "other.wav"}, output);
      }
      return HeadlessUi::PeekPendingMessage();
    }
    bool ran = false;
    int status = -1;
    std::string output;

   private:
    fs::path folder_;
  };
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  WriteProfileString(kSettingsSection, "Output Format", "WAV");
  // Each WAV destination is written as a copy of the temporary WAV, by the
  // same writer that would make an MP3.
  gSettings.alwaysCopyTemporaryFiles = 1;
  const fs::path otherFolder = MakeTempDir("second-run");
  WriteBytes(otherFolder / "other.wav", MakeWav(1, 16, 2, 44100, 1.5));
  ASSERT_TRUE(WriteTextFile((otherFolder / "mp3.rgk").string(), "1\tOutput Format\tMP3\n", TextFileWriter::Mode::Truncate));
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteBytes(dir / name, MakeWav(1, 16, 2, 44100, 1.5));
  SecondRunUi second(out, otherFolder);
  InstallUserInterface(&second);

  SetMainFileList("a.wav\r\nb.wav\r\nc.wav");
  RunBatch(second.GetMainWindow());
  InstallUserInterface(ui.get());

  ASSERT_TRUE(second.ran);
  EXPECT_EQ(second.status, 0) << second.output;
  const std::vector<uint8_t> mp3 = ReadBytes(otherFolder / "other_NEW.mp3");
  ASSERT_GE(mp3.size(), 3u) << second.output;
  EXPECT_TRUE((mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3') || (mp3[0] == 0xFF && (mp3[1] & 0xE0) == 0xE0));
  EXPECT_EQ(GetLastBatchOutcome().succeeded, 3) << Report();
  for (const char* stem : {"a", "b", "c"}) {
    SCOPED_TRACE(stem);
    const std::vector<uint8_t> made = ReadBytes(dir / (std::string(stem) + "_NEW.wav"));
    ASSERT_GE(made.size(), 44u);
    EXPECT_EQ(std::string(made.begin(), made.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(made.begin() + 8, made.begin() + 12), "WAVE");
    EXPECT_FALSE(Exists(std::string(stem) + "_NEW.mp3"));
  }
  EXPECT_EQ(GetProfileString(kSettingsSection, "Output Format", "?"), "MP3");
}
