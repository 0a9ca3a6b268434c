// A run that deletes its sources killed (SIGKILL, as at a power cut) after a
// destination took its name and before its source was gone leaves the
// source beside a whole destination. The same command run again finishes
// the work: it proves the destination the one a run of this program made
// from this very source, checks it as a deleting run does, and takes the
// source away; a source already taken away by the killed run counts as
// done. A destination that nothing proves the program's is refused as
// before, and that refusal keeps only its own file. The kills come from
// inside the built program at exact points (the preloaded StopSignalPoints
// library).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "BatchTestSupport.h"
#include "StopPointRuns.h"
#include "batch/TrashLeftovers.h"
#include "core/CommitRecords.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

// How a run names its files: destinations beside the sources with "_NEW",
// or in place (the listed file takes "_OLD" and its destination its name).
struct Layout {
  const char* format;  // "WAV" or "MP3"
  bool inPlace;
  std::string Source(const std::string& stem) const { return stem + (inPlace ? "_OLD.wav" : ".wav"); }
  std::string Destination(const std::string& stem) const {
    return stem + (inPlace ? "" : "_NEW") + (std::string(format) == "MP3" ? ".mp3" : ".wav");
  }
};

class RerunAfterKillTest : public BatchTestBase {
 protected:
  void StoreDeletingRun(const Layout& layout) {
    WriteProfileString(kSettingsSection, "Output Format", layout.format);
    WriteProfileString(kSettingsSection, "Old File Suffix", layout.inPlace ? "_OLD" : "");
    WriteProfileString(kSettingsSection, "New File Suffix", layout.inPlace ? "" : "_NEW");
    WriteProfileInt(kSettingsSection, "Warn Low Disk Space", 0);
    WriteProfileInt(kSettingsSection, "Restore After Processing", 0);
    WriteProfileInt(kSettingsSection, "Delete After Processing", 1);
    // An operation that changes the recording: a file restored twice would
    // differ from one restored once.
    WriteProfileInt(kSettingsSection, "Minimize Big Clicks", 1);
    CloseSettingsStore();
  }

  // Runs the built program unattended in folder on files, with the stop
  // points loaded and `variables` set.
  StopPointRun Run(const fs::path& folder, const std::vector<std::string>& files,
                   const std::vector<std::pair<const char*, std::string>>& variables = {}) {
    return RunUnattendedWithStopPoints(folder, files, variables, std::chrono::seconds(60));
  }

  // A fresh start for a case: the folder, the trash and the records empty.
  void Clear() {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    fs::remove_all(TestTrashFolder());
    fs::remove_all(TrashMoveNotesFolder());
    fs::remove_all(CommitRecordFolder());
  }
};

// The recordings of a case, by stem.
std::map<std::string, std::vector<uint8_t>> Recordings(const std::vector<std::string>& stems) {
  std::map<std::string, std::vector<uint8_t>> recordings;
  double seconds = 1.5;
  for (const std::string& stem : stems) {
    recordings[stem] = MakeWav(1, 16, 2, 44100, seconds);
    seconds += 0.5;
  }
  return recordings;
}

std::vector<std::string> Listed(const std::vector<std::string>& stems) {
  std::vector<std::string> files;
  for (const std::string& stem : stems) files.push_back(stem + ".wav");
  return files;
}

// One layout of a run's files: how they are named, and which stem's seams
// the kills meet.
struct SeamConfig {
  const char* name;
  Layout layout;
  std::vector<std::string> stems;
  std::string killed;
};

class RerunAfterKillAtSeamTest : public RerunAfterKillTest, public ::testing::WithParamInterface<SeamConfig> {};

// Killed at a seam between the destination's name and the source's going,
// or ended at once there by a second stop signal (which gives a recording
// renamed for the run its listed name back only while nothing records it
// under the other), the same command run again ends with status 0: every
// source in the trash once, every destination as an unbroken run makes it,
// nothing else left behind, and of the records only one per file, that says
// its source went.
TEST_P(RerunAfterKillAtSeamTest, TheSameCommandAfterAKillAtASeamFinishesTheWork) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  // Where the kill lands, from the names of the killed stem's files.
  struct Seam {
    const char* what;
    std::string (*tail)(const Layout&, const std::string& stem);
  };
  const Seam seams[] = {
      {"the destination took its name", [](const Layout& l, const std::string& s) { return l.Destination(s); }},
      {"the trash information of the source was written",
       [](const Layout& l, const std::string& s) { return l.Source(s) + ".trashinfo"; }},
      {"the source went to the trash",
       [](const Layout& l, const std::string& s) { return "Trash/files/" + l.Source(s); }},
  };
  const SeamConfig& config = GetParam();
  const Layout& layout = config.layout;
  const auto recordings = Recordings(config.stems);
  const std::vector<std::string> files = Listed(config.stems);
  // What a run that nothing ends makes of the same recordings.
  const fs::path reference = MakeTempDir("reference");
  for (const auto& [stem, bytes] : recordings) WriteBytes(reference / (stem + ".wav"), bytes);
  StoreDeletingRun(layout);
  const StopPointRun unbroken = Run(reference, files);
  ASSERT_TRUE(unbroken.Exited(0)) << unbroken.output;
  std::vector<std::string> destinations;
  for (const std::string& stem : config.stems) destinations.push_back(layout.Destination(stem));
  std::sort(destinations.begin(), destinations.end());
  ASSERT_EQ(SortedNamesButTheLog(reference), destinations) << unbroken.output;

  // How the run is ended there: the variable that ends it, and the signal
  // it dies of.
  struct End {
    const char* how;
    const char* variable;
    int signal;
  };
  const End ends[] = {{"killed", "VELMAROD_KILL_AT_RENAME", SIGKILL},
                      {"ended at once by a second stop", "VELMAROD_TWO_STOPS_AT_RENAME", SIGTERM}};
  for (const Seam& seam : seams) {
    for (const End& end : ends) {
      SCOPED_TRACE(std::string(layout.format) + (layout.inPlace ? " in place, " : " beside, ") +
                   std::to_string(files.size()) + " file(s), " + end.how + " when " + seam.what);
      Clear();
      for (const auto& [stem, bytes] : recordings) WriteBytes(dir / (stem + ".wav"), bytes);
      const StopPointRun killed = Run(dir, files, {{end.variable, seam.tail(layout, config.killed)}});
      ASSERT_TRUE(killed.EndedBySignal(end.signal)) << "the end never came\n" << killed.output;

      const StopPointRun again = Run(dir, files);
      ASSERT_TRUE(again.ended) << again.output;
      EXPECT_TRUE(again.Exited(0)) << again.output;
      EXPECT_NE(again.output.find("All files processed."), std::string::npos) << again.output;
      EXPECT_EQ(SortedNamesButTheLog(dir), destinations) << again.output;
      for (const auto& [stem, bytes] : recordings) {
        EXPECT_EQ(ReadBytes(dir / layout.Destination(stem)), ReadBytes(reference / layout.Destination(stem)))
            << layout.Destination(stem);
        EXPECT_EQ(ReadBytes(TrashedFile(dir / layout.Source(stem))), bytes) << layout.Source(stem);
      }
      // The recordings, each once: no restored file went there as a source.
      EXPECT_EQ(SortedNamesButTheLog(TestTrashFolder() / "files").size(), recordings.size()) << again.output;
      // What is kept: a record of each file, that says its source went.
      EXPECT_EQ(SortedNamesButTheLog(CommitRecordFolder()).size(), recordings.size());
      for (const auto& [stem, bytes] : recordings) {
        const std::string destination = (dir / layout.Destination(stem)).string();
        const std::optional<CommitRecord> record = ReadCommitRecord(AbsoluteName(destination));
        ASSERT_TRUE(record.has_value()) << destination;
        EXPECT_TRUE(record->sourceGoing) << destination;
      }
    }
  }
  fs::remove_all(reference);
}

const std::vector<std::string> kOne = {"take"};
const std::vector<std::string> kSeveral = {"one", "two", "three"};
INSTANTIATE_TEST_SUITE_P(
    Layouts, RerunAfterKillAtSeamTest,
    ::testing::Values(SeamConfig{"WavBesideOne", {"WAV", false}, kOne, "take"},
                      SeamConfig{"Mp3BesideOne", {"MP3", false}, kOne, "take"},
                      SeamConfig{"WavInPlaceOne", {"WAV", true}, kOne, "take"},
                      SeamConfig{"Mp3InPlaceOne", {"MP3", true}, kOne, "take"},
                      SeamConfig{"WavBesideSeveral", {"WAV", false}, kSeveral, "two"},
                      SeamConfig{"Mp3InPlaceSeveral", {"MP3", true}, kSeveral, "two"}),
    [](const ::testing::TestParamInfo<SeamConfig>& info) { return std::string(info.param.name); });

// A run that nothing ended is the last point a kill can come to: the same
// command given again finds its files done (status 0, nothing restored a
// second time, in place either). A run on other files forgets them.
TEST_F(RerunAfterKillTest, TheSameCommandAfterAWholeRunFindsItsFilesDone) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 1.5);
  for (const Layout& layout : {Layout{"WAV", false}, Layout{"WAV", true}}) {
    SCOPED_TRACE(layout.inPlace ? "in place" : "beside");
    Clear();
    StoreDeletingRun(layout);
    WriteBytes(dir / "take.wav", recording);
    const StopPointRun first = Run(dir, {"take.wav"});
    ASSERT_TRUE(first.Exited(0)) << first.output;
    const std::vector<uint8_t> made = ReadBytes(dir / layout.Destination("take"));

    const StopPointRun again = Run(dir, {"take.wav"});
    EXPECT_TRUE(again.Exited(0)) << again.output;
    EXPECT_NE(again.output.find("Success: " + layout.Destination("take") + " is the new file"), std::string::npos)
        << again.output;
    EXPECT_NE(again.output.find("File " + layout.Source("take") + " had already been moved to the trash by an "
                                "earlier run, after " + layout.Destination("take") + " was checked"),
              std::string::npos)
        << again.output;
    EXPECT_EQ(ReadBytes(dir / layout.Destination("take")), made);
    EXPECT_EQ(SortedNamesButTheLog(TestTrashFolder() / "files"), std::vector<std::string>{layout.Source("take")});

    // A run that deletes its sources on another list keeps no record of take.
    WriteBytes(dir / "other.wav", recording);
    const StopPointRun other = Run(dir, {"other.wav"});
    ASSERT_TRUE(other.Exited(0)) << other.output;
    EXPECT_FALSE(ReadCommitRecord(AbsoluteName((dir / layout.Destination("take")).string())).has_value());
    EXPECT_TRUE(ReadCommitRecord(AbsoluteName((dir / layout.Destination("other")).string())).has_value());
  }
}

// The destination a killed run made, proven its own by its bytes, that does
// not read back as whole as its record says (the record counts more audio
// than the file holds, as when what was written is not what was meant): the
// same command run again restores the source once more into its place, and
// then takes the source away.
TEST_F(RerunAfterKillTest, AnEarlierDestinationThatDoesNotReadBackWholeIsMadeAgainInItsPlace) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  Clear();
  StoreDeletingRun({"WAV", false});
  const std::vector<uint8_t> recording = MakeWav(1, 16, 2, 44100, 2.0);
  WriteBytes(dir / "take.wav", recording);
  const StopPointRun killed = Run(dir, {"take.wav"}, {{"VELMAROD_KILL_AT_RENAME", "take_NEW.wav"}});
  ASSERT_TRUE(killed.Killed()) << killed.output;
  const fs::path destination = dir / "take_NEW.wav";
  const std::vector<uint8_t> made = ReadBytes(destination);

  // The record says twice the audio the file holds went into it.
  fs::path recordFile;
  for (const auto& e : fs::directory_iterator(CommitRecordFolder())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("run-", 0) != 0 && name[0] != '.') recordFile = e.path();
  }
  ASSERT_FALSE(recordFile.empty());
  const std::optional<CommitRecord> record = ReadCommitRecord(AbsoluteName(destination.string()));
  ASSERT_TRUE(record.has_value());
  std::string text = ReadString(recordFile);
  const std::string written = "\nwritten=" + std::to_string(record->writtenFrames) + " ";
  const size_t at = text.find(written);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, written.size(), "\nwritten=" + std::to_string(record->writtenFrames * 2) + " ");
  WriteBytes(recordFile, text);

  const StopPointRun again = Run(dir, {"take.wav"});
  ASSERT_TRUE(again.ended) << again.output;
  EXPECT_TRUE(again.Exited(0)) << again.output;
  EXPECT_NE(again.output.find("Success: take_NEW.wav is the new file"), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find("it reads back whole"), std::string::npos) << again.output;
  EXPECT_EQ(ReadBytes(destination), made);
  EXPECT_EQ(ReadBytes(TrashedFile(dir / "take.wav")), recording);
  EXPECT_EQ(SortedNamesButTheLog(dir), std::vector<std::string>{"take_NEW.wav"});
  // The record of the file made again, only, with what went into it.
  EXPECT_EQ(SortedNamesButTheLog(CommitRecordFolder()).size(), 1u);
  const std::optional<CommitRecord> now = ReadCommitRecord(AbsoluteName(destination.string()));
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->writtenFrames, record->writtenFrames);
}

// A destination that nothing proves the one a run of this program made from
// this very source, unchanged since, is refused: its file is neither
// processed nor taken away. The refusal keeps that file only: the
// source of the next file still goes.
TEST_F(RerunAfterKillTest, ADestinationNothingProvesItsOwnIsRefusedAndTheNextSourceStillGoes) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  const Layout layout{"WAV", false};
  const std::vector<uint8_t> one = MakeWav(1, 16, 2, 44100, 1.5);
  const std::vector<uint8_t> two = MakeWav(1, 16, 2, 44100, 2.0);
  struct Case {
    const char* what;
    bool killedRun;  // a killed run made one_NEW.wav (else the user saved a file under the name)
    const char* changed;  // the file changed after the kill, or ""
  };
  const Case cases[] = {
      {"a file of the user's under the destination's name", false, ""},
      {"the killed run's destination, one byte of it changed since", true, "one_NEW.wav"},
      {"the killed run's source, one byte of it changed since", true, "one.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    StoreDeletingRun(layout);
    WriteBytes(dir / "one.wav", one);
    WriteBytes(dir / "two.wav", two);
    if (c.killedRun) {
      const StopPointRun killed = Run(dir, {"one.wav"}, {{"VELMAROD_KILL_AT_RENAME", "one_NEW.wav"}});
      ASSERT_TRUE(killed.Killed()) << killed.output;
      // One byte otherwise: the file is not the one the run made any more.
      std::vector<uint8_t> bytes = ReadBytes(dir / c.changed);
      bytes[bytes.size() - 100] ^= 1;
      WriteBytes(dir / c.changed, bytes);
    } else {
      WriteBytes(dir / "one_NEW.wav", std::string("the user's own file"));
    }
    const std::vector<uint8_t> there = ReadBytes(dir / "one_NEW.wav");
    const std::vector<uint8_t> source = ReadBytes(dir / "one.wav");

    const StopPointRun again = Run(dir, {"one.wav", "two.wav"});
    ASSERT_TRUE(again.ended) << again.output;
    EXPECT_TRUE(again.Exited(1)) << again.output;
    EXPECT_NE(again.output.find("one.wav was not processed: one_NEW.wav is already there"), std::string::npos)
        << again.output;
    EXPECT_NE(again.output.find("move or rename it, then give the same command again."), std::string::npos)
        << again.output;
    EXPECT_EQ(ReadBytes(dir / "one.wav"), source);
    EXPECT_EQ(ReadBytes(dir / "one_NEW.wav"), there);
    EXPECT_NE(again.output.find("Success: two_NEW.wav is the new file"), std::string::npos) << again.output;
    EXPECT_EQ(ReadBytes(TrashedFile(dir / "two.wav")), two) << again.output;
    EXPECT_EQ(SortedNamesButTheLog(dir), (std::vector<std::string>{"one.wav", "one_NEW.wav", "two_NEW.wav"})) << again.output;
  }
}

}  // namespace

namespace {

// The records a killed run left of a pair that is gone since (its source and
// its destination deleted by the user) are cleared by the next run of any
// kind, one that keeps its sources too: they would pile up for ever.
TEST_F(RerunAfterKillTest, ARunThatKeepsItsSourcesClearsTheRecordsOfPairsThatAreGone) {
  if (!StopPointsBuilt()) GTEST_SKIP() << "program or stop points not built";
  Clear();
  StoreDeletingRun({"WAV", false});
  WriteBytes(dir / "take.wav", MakeWav(1, 16, 2, 44100, 1.5));
  const StopPointRun killed = Run(dir, {"take.wav"}, {{"VELMAROD_KILL_AT_RENAME", "take_NEW.wav"}});
  ASSERT_TRUE(killed.Killed()) << killed.output;
  ASSERT_FALSE(SortedNamesButTheLog(CommitRecordFolder()).empty()) << "the killed run left no record";
  fs::remove(dir / "take.wav");
  fs::remove(dir / "take_NEW.wav");

  WriteBytes(dir / "other.wav", MakeWav(1, 16, 2, 44100, 1.0));
  WriteProfileInt(kSettingsSection, "Delete After Processing", 0);
  CloseSettingsStore();
  const StopPointRun kept = Run(dir, {"other.wav"});
  ASSERT_TRUE(kept.ended) << kept.output;
  EXPECT_TRUE(kept.Exited(0)) << kept.output;
  EXPECT_TRUE(fs::exists(dir / "other.wav"));
  EXPECT_EQ(SortedNamesButTheLog(CommitRecordFolder()), std::vector<std::string>{}) << kept.output;
}

}  // namespace
