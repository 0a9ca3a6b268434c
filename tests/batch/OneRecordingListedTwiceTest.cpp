// One recording under two entries of a list: the same name listed twice, or
// a file and a link beside it. Processed at once, one entry renamed (with
// "Old File Suffix") or deleted the file under the other, whose lines then
// named files that were not there, or said that another run was working on
// the file. Each entry's lines must name the file as the user listed it, in
// the state it is in, and the recording must never be lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "batch/SourceMayBeDeleted.h"
#include "batch/Unattended.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

struct TwiceCase {
  const char* name;
  const char* list;
  bool linkYToX;  // y.wav is a link to x.wav
  bool deleteSources;
  std::vector<std::string> lines;    // each in the report
  std::vector<std::string> absent;   // none in the report
  const char* recordingAt;           // where x.wav's bytes are afterwards ("" when in the trash as x_OLD.wav)
  const char* newSuffix = "_NEW";    // "": restored in place
};

class OneRecordingListedTwiceTest : public BatchTestBase, public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(OneRecordingListedTwiceTest, EachEntryNamesTheFileAsListedAndNothingIsLost) {
  const TwiceCase& c = GetParam();
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 3.0);
  WriteBytes(dir / "x.wav", wav);
  if (c.linkYToX) fs::create_symlink("x.wav", dir / "y.wav");
  gSettings.oldFileSuffix = "_OLD";
  gSettings.newFileSuffix = c.newSuffix;
  gSettings.deleteAfterProcessing = c.deleteSources ? 1 : 0;
  gSettings.minimizeNoise = 1;
  SetMainFileList(c.list);
  RunBatch(ui->GetMainWindow());

  const std::string report = GetFinalReport();
  for (const std::string& line : c.lines) EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  for (const std::string& line : c.absent) EXPECT_EQ(report.find(line), std::string::npos) << line << "\n" << report;
  const fs::path at = *c.recordingAt != '\0' ? dir / c.recordingAt : TrashedFile(dir / "x_OLD.wav");
  EXPECT_EQ(ReadBytes(at), wav) << at << "\n" << report;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find("_TMP"), std::string::npos) << "left behind: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OneRecordingListedTwiceTest,
    ::testing::Values(
        TwiceCase{"the same name twice, sources deleted",
                  "x.wav\r\nx.wav",
                  false,
                  true,
                  {"Success: x_NEW.wav is the new file",
                   "x.wav is listed more than once: its destination file x_NEW.wav was already made from it in this "
                   "run. Nothing more was done."},
                  {"x_OLD.wav:", "x_OLD.wav was not processed", "x_OLD.wav could not"},
                  ""},
        TwiceCase{"the same name twice, sources kept",
                  "x.wav\r\nx.wav",
                  false,
                  false,
                  {"Success: x_NEW.wav is the new file",
                   "x.wav is listed more than once: its destination file x_NEW.wav was already made from it in this "
                   "run. Nothing more was done."},
                  {"x_OLD.wav:", "x_OLD.wav was not processed", "x_OLD.wav could not"},
                  "x_OLD.wav"},
        // In place, the restored file takes the listed name: it is no other
        // file of the list that the second entry would write over.
        TwiceCase{"the same name twice in place, sources deleted",
                  "x.wav\r\nx.wav",
                  false,
                  true,
                  {"Success: x.wav is the new file",
                   "x.wav is listed more than once: its destination file x.wav was already made from it in this "
                   "run. Nothing more was done."},
                  {"would overwrite", "x_OLD.wav:", "x_OLD.wav was not processed", "already has the name"},
                  "",
                  ""},
        TwiceCase{"the same name twice in place, sources kept",
                  "x.wav\r\nx.wav",
                  false,
                  false,
                  {"Success: x.wav is the new file",
                   "x.wav is listed more than once: its destination file x.wav was already made from it in this "
                   "run. Nothing more was done."},
                  {"would overwrite", "x_OLD.wav:", "x_OLD.wav was not processed", "already has the name"},
                  "x_OLD.wav",
                  ""},
        // The link first: processed at once, the file renamed under it by the
        // second entry left the link leading nowhere while it was read.
        TwiceCase{"a link listed before its file, sources deleted",
                  "y.wav\r\nx.wav",
                  true,
                  true,
                  {"Success: y_NEW.wav is the new file", "Success: x_NEW.wav is the new file"},
                  {"another run is working on it", "could not be processed", "no longer there"},
                  ""},
        TwiceCase{"a link listed before its file, sources kept",
                  "y.wav\r\nx.wav",
                  true,
                  false,
                  {"Success: y_NEW.wav is the new file", "Success: x_NEW.wav is the new file"},
                  {"another run is working on it", "could not be processed", "no longer there"},
                  "x_OLD.wav"}));

// A source that is a link whose file went while it was processed is still
// there: the reason to keep it names it as what it is.
TEST(SourceChangeSinceDecoding, ALinkThatLeadsNowhereNowIsNamedAsALink) {
  const fs::path folder = MakeTempDir("link-gone");
  WriteBytes(folder / "x.wav", std::vector<uint8_t>(64, 1));
  fs::create_symlink("x.wav", folder / "y.wav");
  const int fd = ::open((folder / "y.wav").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const SourceSnapshot decoded = SnapshotOf(fd);
  ::close(fd);
  ASSERT_EQ(SourceChangeSinceDecoding((folder / "y.wav").string(), decoded), "");
  fs::rename(folder / "x.wav", folder / "x_OLD.wav");
  EXPECT_EQ(SourceChangeSinceDecoding((folder / "y.wav").string(), decoded),
            "it is a link to x.wav, which leads to no file (No such file or directory)");
  fs::remove(folder / "y.wav");
  EXPECT_EQ(SourceChangeSinceDecoding((folder / "y.wav").string(), decoded), "it is no longer there");
  fs::remove_all(folder);
}

}  // namespace

namespace {

// A name listed twice is restored once, and its repeat is no failure: the
// run ends as every file processed, with status 0, and the source of a later
// file still goes when the run deletes its sources (the repeat left no
// problem mark that would keep it).
class RepeatedNameTest : public BatchTestBase, public ::testing::WithParamInterface<bool> {};

TEST_P(RepeatedNameTest, TheRunEndsAsEveryFileProcessed) {
  const bool deleteSources = GetParam();
  const std::vector<uint8_t> x = MakeWav(1, 16, 2, 44100, 1.0);
  const std::vector<uint8_t> y = MakeWav(1, 16, 1, 22050, 1.0);
  WriteBytes(dir / "x.wav", x);
  WriteBytes(dir / "y.wav", y);
  gSettings.newFileSuffix = "_NEW";
  gSettings.deleteAfterProcessing = deleteSources ? 1 : 0;
  gSettings.minimizeBigClicks = 1;
  SetMainFileList("x.wav\r\nx.wav\r\ny.wav");
  RunBatch(ui->GetMainWindow());

  std::ostringstream err;
  EXPECT_EQ(ReportUnattendedRun(err), 0) << err.str();
  const std::string printed = err.str();
  EXPECT_NE(printed.find("x.wav is listed more than once"), std::string::npos) << printed;
  EXPECT_NE(printed.find("All files processed."), std::string::npos) << printed;
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  EXPECT_EQ(outcome.entries, 3);
  EXPECT_EQ(outcome.succeeded, 2);
  EXPECT_EQ(outcome.repeats, 1);
  EXPECT_FALSE(outcome.problem);
  EXPECT_TRUE(Exists("x_NEW.wav"));
  EXPECT_TRUE(Exists("y_NEW.wav"));
  if (deleteSources) {
    EXPECT_EQ(ReadBytes(TrashedFile(dir / "x.wav")), x) << printed;
    EXPECT_EQ(ReadBytes(TrashedFile(dir / "y.wav")), y) << printed;
  } else {
    EXPECT_EQ(ReadBytes(dir / "x.wav"), x);
    EXPECT_EQ(ReadBytes(dir / "y.wav"), y);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, RepeatedNameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Deleted" : "Kept"; });

}  // namespace
