// Partial files: a destination is written under a partial name that is
// locked while it is written, and what killed runs left is removed by the
// next run that makes the same destination.
#include "core/PartialFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/OwnFileMark.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::ReadString;
using velmarod::test::WriteBytes;
namespace fs = std::filesystem;

namespace {

// A partial file is locked from its creation until it is committed or
// discarded, so that another run can tell it is being written.
TEST(PartialFileLock, APartialFileIsLockedWhileItIsWritten) {
  const fs::path dir = test::MakeTempDir("partial-lock");
  const std::string destination = (dir / "take_NEW.wav").string();
  auto lockedByAnother = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
  };
  const std::string committed = CreatePartialFile(destination);
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(lockedByAnother(committed));
  // Marked as the program's while it is a partial file, and no longer once
  // it is the destination.
  EXPECT_TRUE(CarriesOwnFileMark(committed));
  WriteBytes(committed, "finished");
  ASSERT_TRUE(CommitPartialFile(committed, destination));
  EXPECT_FALSE(lockedByAnother(destination));
  EXPECT_FALSE(CarriesOwnFileMark(destination));

  const std::string discarded = CreatePartialFile(destination);
  ASSERT_FALSE(discarded.empty());
  EXPECT_TRUE(lockedByAnother(discarded));
  DiscardPartialFile(discarded);
  EXPECT_FALSE(fs::exists(discarded));
}

// A file the program made, as a killed run leaves it: it carries the mark
// and no process holds it.
void WriteLeftOver(const fs::path& path) {
  WriteBytes(path, "cut");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(MarkAsOwnFile(fd)) << path;
  ::close(fd);
}

// Partial files of a destination that carry the program's mark and that no
// process holds are what killed runs left: they go, with the command output
// of each, and so does an empty one that no process holds (a run killed
// between naming and marking it), which holds nothing to lose. Held ones
// (empty or not), names that only look alike, files of such names that the
// program did not make, and a command output whose partial file is not there
// to prove it the program's, stay.
TEST(PartialFileLock, StalePartialFilesOfTheDestinationAreRemovedHeldOnesStay) {
  const fs::path dir = test::MakeTempDir("partial-stale");
  const std::string destination = (dir / "take_NEW.wav").string();
  WriteBytes(dir / "take_NEW.wav", "finished");
  const std::vector<std::string> stale = {"take_NEW.part-a1B2c3.wav", "take_NEW.part-ZZZZZZ.wav",
                                          "take_NEW.part-Q1w2E3.wav"};
  const std::vector<std::string> others = {"take_NEW.part-a1B2c.wav",  "take_NEW.part-a1B2c34.wav",
                                           "take_NEW.part-a1B2c3.mp3", "other_NEW.part-a1B2c3.wav",
                                           "take_NEW.part-a1_2c3.wav", "take.part-a1B2c3.wav",
                                           // Named as the program names its files, but a user's.
                                           "take_NEW.part-U5er01.wav", "take_NEW.part-U5er02.out.wav",
                                           "take_NEW.part-N0h01d.out.wav"};
  for (const std::string& n : stale) WriteLeftOver(dir / n);
  WriteBytes(dir / "take_NEW.part-Q1w2E3.out.wav", "cut");
  WriteBytes(dir / "take_NEW.part-U5er02.wav", "a user's");
  for (const std::string& n : others) WriteBytes(dir / n, "not ours");
  WriteBytes(dir / "take_NEW.part-Em0ty1.wav", "");
  // Another run writing: its partial file, and a command's output beside the
  // partial file it belongs to, both held.
  const std::string held = CreatePartialFile(destination);
  ASSERT_FALSE(held.empty());
  const std::string heldOutput = CommandOutputName(held);
  WriteBytes(heldOutput, "being written");
  // A link named like a partial file is not followed nor removed.
  fs::create_symlink(dir / "take_NEW.wav", dir / "take_NEW.part-L1nk00.wav");

  const std::vector<std::string> removed = RemoveStalePartialFiles(destination);
  EXPECT_EQ(removed.size(), stale.size() + 2);
  for (const std::string& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
  EXPECT_FALSE(fs::exists(dir / "take_NEW.part-Em0ty1.wav"));
  EXPECT_FALSE(fs::exists(dir / "take_NEW.part-Q1w2E3.out.wav"));
  for (const std::string& n : others) EXPECT_EQ(ReadString(dir / n), "not ours") << n;
  EXPECT_EQ(ReadString(dir / "take_NEW.part-U5er02.wav"), "a user's");
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(heldOutput));
  EXPECT_TRUE(fs::is_symlink(dir / "take_NEW.part-L1nk00.wav"));
  EXPECT_EQ(ReadString(dir / "take_NEW.wav"), "finished");
  DiscardPartialFile(heldOutput);
  DiscardPartialFile(held);
}

// A finished file never replaces a file it was not allowed to: the one file
// a destination's name may lose is the very file noted when the entry began.
// Any other file under the name stays as it is, and the finished file takes
// a free name beside it, which the caller learns.
TEST(MoveOntoDestination, ReplacesOnlyTheNotedFileAndOtherwiseTakesAFreeName) {
  struct Case {
    const char* what;
    bool before;        // a file under the name when the entry began
    bool noted;         // AllowReplacing was called then
    bool swapped;       // another file took the name after that
    bool secondTaken;   // "take_NEW (2).wav" is taken too
    const char* lands;  // where the finished file is afterwards
  };
  const Case cases[] = {
      {"a free name", false, false, false, false, "take_NEW.wav"},
      {"an old destination the run may replace", true, true, false, false, "take_NEW.wav"},
      {"a file there, not allowed", true, false, false, false, "take_NEW (2).wav"},
      {"a file put there after the entry began", false, true, true, false, "take_NEW (2).wav"},
      {"the noted file replaced by another", true, true, true, false, "take_NEW (2).wav"},
      {"the first free name taken too", true, false, false, true, "take_NEW (3).wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = test::MakeTempDir("move");
    const std::string destination = (dir / "take_NEW.wav").string();
    if (c.before) WriteBytes(destination, "old destination");
    if (c.noted) AllowReplacing(destination);
    if (c.swapped) {
      WriteBytes(dir / "other.wav", "another recording");
      fs::rename(dir / "other.wav", destination);
    }
    if (c.secondTaken) WriteBytes(dir / "take_NEW (2).wav", "second");
    ForgetCommittedOutputs();
    WriteBytes(dir / "finished.part", "restored");
    const std::string landed = MoveOntoDestination((dir / "finished.part").string(), destination);
    ForbidReplacing();
    EXPECT_EQ(landed, (dir / c.lands).string());
    EXPECT_EQ(ReadString(dir / c.lands), "restored");
    EXPECT_FALSE(fs::exists(dir / "finished.part"));
    const bool diverted = std::string(c.lands) != "take_NEW.wav";
    EXPECT_EQ(DivertedDestination(destination), diverted ? landed : std::string());
    if (diverted) {
      EXPECT_EQ(ReadString(destination), c.swapped ? "another recording" : "old destination");
    }
    if (c.secondTaken) {
      EXPECT_EQ(ReadString(dir / "take_NEW (2).wav"), "second");
    }
  }
}

// A link under the destination's name is a file the run did not write: it
// is kept as a link, and what it leads to is untouched.
TEST(MoveOntoDestination, ALinkUnderTheNameIsKept) {
  const fs::path dir = test::MakeTempDir("move-link");
  WriteBytes(dir / "recording.wav", "a recording");
  fs::create_symlink(dir / "recording.wav", dir / "take_NEW.wav");
  AllowReplacing((dir / "take_NEW.wav").string());
  WriteBytes(dir / "finished.part", "restored");
  EXPECT_EQ(MoveOntoDestination((dir / "finished.part").string(), (dir / "take_NEW.wav").string()),
            (dir / "take_NEW (2).wav").string());
  ForbidReplacing();
  EXPECT_TRUE(fs::is_symlink(dir / "take_NEW.wav"));
  EXPECT_EQ(ReadString(dir / "recording.wav"), "a recording");
}

// The bytes of a finished file go to the disk (onDisk) while the entry's
// watcher reads it, and the file takes the name only after both; when they
// cannot be put on the disk, it does not move, and the watcher hears so.
TEST(MoveOntoDestination, MovesOnlyOnceTheFileIsOnTheDisk) {
  struct Watcher : CommitWatcher {
    std::string before, after = "(not told)";
    bool destinationThereBefore = true;
    void BeforeCommit(const std::string& from, const std::string& to) override {
      before = ReadString(from);
      destinationThereBefore = fs::exists(to);
    }
    void AfterCommit(const std::string&, const std::string& now) override { after = now; }
  };
  struct Case {
    const char* what;
    bool watched;
    int diskErr;  // what onDisk gives
  };
  const Case cases[] = {
      {"watched, on the disk", true, 0},
      {"unwatched, on the disk", false, 0},
      {"watched, the disk failed", true, EIO},
      {"unwatched, the disk failed", false, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = test::MakeTempDir("move-on-disk");
    const std::string from = (dir / "finished.part").string();
    const std::string destination = (dir / "take_NEW.wav").string();
    WriteBytes(from, "restored");
    Watcher watcher;
    if (c.watched) WatchCommits(&watcher);
    std::atomic<bool> destinationThereOnDisk{true}, called{false};
    errno = 0;
    const std::string landed = MoveOntoDestination(from, destination, [&] {
      called = true;
      destinationThereOnDisk = fs::exists(destination);
      return c.diskErr;
    });
    const int err = errno;
    StopWatchingCommits(&watcher);
    EXPECT_TRUE(called);
    EXPECT_FALSE(destinationThereOnDisk);
    if (c.diskErr == 0) {
      EXPECT_EQ(landed, destination);
      EXPECT_EQ(ReadString(destination), "restored");
      EXPECT_FALSE(fs::exists(from));
    } else {
      EXPECT_EQ(landed, "");
      EXPECT_EQ(err, c.diskErr);
      EXPECT_FALSE(fs::exists(destination));
      EXPECT_EQ(ReadString(from), "restored");
    }
    if (c.watched) {
      EXPECT_EQ(watcher.before, "restored");
      EXPECT_FALSE(watcher.destinationThereBefore);
      EXPECT_EQ(watcher.after, landed);
    } else {
      EXPECT_EQ(watcher.after, "(not told)");
    }
  }
}

}  // namespace
