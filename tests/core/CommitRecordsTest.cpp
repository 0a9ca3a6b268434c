#include "core/CommitRecords.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// A record as a run writes it for a destination and source in folder.
CommitRecord RecordOf(const fs::path& destination, const fs::path& source) {
  CommitRecord r;
  r.destination = AbsoluteName(destination.string());
  r.destinationContent = ContentOfName(destination.string());
  r.source = AbsoluteName(source.string());
  r.sourceContent = ContentOfName(source.string());
  r.settings = 0x0123456789abcdefull;
  r.writtenFrames = 88200;
  r.writtenRate = 44100;
  return r;
}

// Names may hold anything but '/' and NUL: a line feed, a '%', a carriage
// return. The record reads back as it was written, and is found by the
// destination's name.
TEST(CommitRecords, ARecordReadsBackAsWrittenWhateverItsNamesHold) {
  fs::remove_all(CommitRecordFolder());
  const fs::path folder = MakeTempDir("records");
  const fs::path destination = folder / "take\n100%\r_NEW.wav";
  const fs::path source = folder / "take\n100%%0A.wav";
  WriteBytes(destination, std::string("restored"));
  WriteBytes(source, std::string("recording"));
  CommitRecord written = RecordOf(destination, source);
  written.sourceGoing = true;
  written.sourceTaken = "trash";
  written.sourceKept = "later";
  {
    const CommitRecordRun run;
    ASSERT_TRUE(WriteCommitRecord(written));
  }
  const std::optional<CommitRecord> read = ReadCommitRecord(written.destination);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->destination, written.destination);
  EXPECT_EQ(read->source, written.source);
  EXPECT_TRUE(SameContent(read->destinationContent, written.destinationContent));
  EXPECT_TRUE(SameContent(read->sourceContent, written.sourceContent));
  EXPECT_EQ(read->settings, written.settings);
  EXPECT_EQ(read->sourceKept, "later");
  EXPECT_EQ(read->writtenFrames, 88200u);
  EXPECT_EQ(read->writtenRate, 44100u);
  EXPECT_TRUE(read->sourceGoing);
  EXPECT_EQ(read->sourceTaken, "trash");
  EXPECT_FALSE(CommitRecordRunIsLive(*read));
  // Another name has no record.
  EXPECT_FALSE(ReadCommitRecord(written.source).has_value());
  // Without a run nothing is written: no record names no run.
  EXPECT_FALSE(WriteCommitRecord(written));
  fs::remove_all(folder);
  fs::remove_all(CommitRecordFolder());
}

// A stamp tells the very file unchanged: a file written to again, even with
// the same bytes, is no longer the file that was recorded.
TEST(CommitRecords, AStampTellsAFileWrittenToAgain) {
  const fs::path folder = MakeTempDir("stamps");
  const fs::path file = folder / "take.wav";
  WriteBytes(file, std::string("restored"));
  const FileStamp before = StampOfName(file.string());
  ASSERT_TRUE(before.known);
  EXPECT_TRUE(SameStamp(before, StampOfName(file.string())));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteBytes(file, std::string("restored"));
  EXPECT_FALSE(SameStamp(before, StampOfName(file.string())));
  fs::create_symlink("take.wav", folder / "link.wav");
  EXPECT_FALSE(StampOfName((folder / "link.wav").string()).known);
  EXPECT_FALSE(StampOfName((folder / "none.wav").string()).known);
  fs::remove_all(folder);
}

// What a run that starts removes of what ended runs left, and what it keeps.
TEST(CommitRecords, PruningRemovesOnlyWhatEndedRunsLeftOfNoUse) {
  fs::remove_all(CommitRecordFolder());
  const fs::path folder = MakeTempDir("prune");
  struct Case {
    const char* name;
    bool sourceTaken;     // the record says the source went, and it is gone
    bool listed;          // the destination is named by the starting run's list
    bool destinationChanged;  // written to since, to another size
    bool folderAway;      // the destination's folder is not there (a disk unplugged)
    bool kept;
  };
  const Case cases[] = {
      {"a pair whose source stays", false, false, false, false, true},
      {"a pair whose destination was written to since", false, false, true, false, false},
      {"a pair on a disk that is away", false, false, false, true, true},
      {"a done file the run lists again", true, true, false, false, true},
      {"a done file the run does not list", true, false, false, false, false},
      {"a done file written to since", true, true, true, false, false},
  };
  std::vector<std::string> listed;
  std::vector<std::string> names;
  std::vector<fs::path> away;
  {
    const CommitRecordRun ended;
    for (const Case& c : cases) {
      const fs::path place = c.folderAway ? MakeTempDir("away") : folder;
      const fs::path destination = place / (std::string(c.name) + " NEW.wav");
      const fs::path source = place / (std::string(c.name) + ".wav");
      WriteBytes(destination, std::string("restored"));
      WriteBytes(source, std::string("recording"));
      CommitRecord r = RecordOf(destination, source);
      r.sourceGoing = c.sourceTaken;
      ASSERT_TRUE(WriteCommitRecord(r)) << c.name;
      names.push_back(r.destination);
      if (c.sourceTaken) fs::remove(source);
      if (c.listed) listed.push_back(r.destination);
      if (c.destinationChanged) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WriteBytes(destination, std::string("restored again"));
      }
      if (c.folderAway) away.push_back(place);
    }
  }
  // A record that cannot be read, what a killed writer left, and the file of
  // a run that ended without removing it.
  WriteBytes(fs::path(CommitRecordFolder()) / "00000000000000a2", std::string("not a record"));
  WriteBytes(fs::path(CommitRecordFolder()) / ".writing-run-1-2-Ab12Cd", std::string("half"));
  WriteBytes(fs::path(CommitRecordFolder()) / "run-1-2", std::string());

  // A run still running keeps whatever it wrote, even a record of no use.
  std::fflush(nullptr);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::close(ready[0]);
    const CommitRecordRun running;
    const fs::path destination = folder / "live NEW.wav";
    WriteBytes(destination, std::string("restored"));
    WriteBytes(folder / "live.wav", std::string("recording"));
    const bool written = WriteCommitRecord(RecordOf(destination, folder / "live.wav"));
    fs::remove(destination);
    const char ok = written ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 'n';
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 'y');
  const size_t liveFiles = 2;  // its run's file and its record
  // Taken away once every file is made: no later file takes the number of
  // one of theirs, whose record it would then have.
  for (const fs::path& place : away) fs::remove_all(place);

  PruneCommitRecords(listed);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ReadCommitRecord(names[i]).has_value(), cases[i].kept) << cases[i].name;
  }
  size_t kept = 0;
  for (const Case& c : cases) kept += c.kept ? 1 : 0;
  EXPECT_EQ(SortedNames(CommitRecordFolder()).size(), kept + liveFiles);
  ::kill(live, SIGKILL);
  int status = 0;
  ::waitpid(live, &status, 0);
  fs::remove_all(folder);
  fs::remove_all(CommitRecordFolder());
}

}  // namespace
