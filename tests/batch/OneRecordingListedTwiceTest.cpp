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
#include <tuple>
#include <vector>

#include "BatchTestSupport.h"
#include "batch/RunBatch.h"
#include "batch/SourceDeletionMeasures.h"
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
        // second entry left the link leading nowhere while it was read. The
        // file it leads to is the recording restored through it: the link
        // (under its old-suffix name) goes or stays, the file stays.
        TwiceCase{"a link listed before its file, sources deleted",
                  "y.wav\r\nx.wav",
                  true,
                  true,
                  {"Success: y_NEW.wav is the new file",
                   "x.wav is listed more than once: it is the same file as y.wav, whose destination file y_NEW.wav "
                   "was already made from it in this run. Nothing more was done."},
                  {"x_NEW.wav", "another run is working on it", "could not be processed", "no longer there"},
                  "x.wav"},
        TwiceCase{"a link listed before its file, sources kept",
                  "y.wav\r\nx.wav",
                  true,
                  false,
                  {"Success: y_NEW.wav is the new file",
                   "x.wav is listed more than once: it is the same file as y.wav, whose destination file y_NEW.wav "
                   "was already made from it in this run. Nothing more was done."},
                  {"x_NEW.wav", "another run is working on it", "could not be processed", "no longer there"},
                  "x.wav"}));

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

namespace {

// Two names of one file listed in one run (a link and the file it leads to,
// in either order, a link to a link, two hard links) are one recording: it
// is restored once, under the name listed first, and the later name is
// reported once as listed more than once. The run ends as every file
// processed, status 0; the recording is never lost, and no name listed later
// is told of a link that leads nowhere.
struct NamesRow {
  const char* name;
  const char* list;
  // How the names beside x.wav are made: "y>x" a link y.wav to x.wav, "z>y"
  // a link z.wav to y.wav, "h=x" a hard link h.wav of x.wav.
  std::vector<std::string> links;
  const char* restored;  // the destination made
  const char* repeat;    // the name reported as listed more than once
  const char* repeated;  // the name it repeats
  const char* trashed;   // the name that goes to the trash with its source deleted
};

std::ostream& operator<<(std::ostream& out, const NamesRow& r) { return out << r.name; }

class NamesOfOneFileTest : public BatchTestBase, public ::testing::WithParamInterface<std::tuple<NamesRow, bool>> {};

TEST_P(NamesOfOneFileTest, AreOneRecordingRestoredOnce) {
  const auto& [r, deleteSources] = GetParam();
  const std::vector<uint8_t> wav = MakeWav(1, 16, 2, 44100, 1.0);
  WriteBytes(dir / "x.wav", wav);
  for (const std::string& link : r.links) {
    const fs::path name = dir / (link.substr(0, 1) + ".wav");
    const std::string target = link.substr(2, 1) + ".wav";
    if (link[1] == '>') fs::create_symlink(target, name);
    if (link[1] == '=') fs::create_hard_link(dir / target, name);
  }
  gSettings.newFileSuffix = "_NEW";
  gSettings.deleteAfterProcessing = deleteSources ? 1 : 0;
  gSettings.minimizeBigClicks = 1;
  SetMainFileList(r.list);
  RunBatch(ui->GetMainWindow());

  std::ostringstream err;
  EXPECT_EQ(ReportUnattendedRun(err), 0) << err.str();
  const std::string printed = err.str();
  EXPECT_NE(printed.find("All files processed."), std::string::npos) << printed;
  const std::string repeatLine = std::string(r.repeat) + " is listed more than once";
  const size_t said = printed.find(repeatLine);
  EXPECT_NE(said, std::string::npos) << printed;
  EXPECT_EQ(printed.find(repeatLine, said + 1), std::string::npos) << printed;
  EXPECT_NE(printed.find(r.repeated), std::string::npos) << printed;
  EXPECT_EQ(printed.find("leads to no file"), std::string::npos) << printed;
  const BatchRunOutcome outcome = GetLastBatchOutcome();
  EXPECT_EQ(outcome.succeeded, 1);
  EXPECT_EQ(outcome.repeats, 1);
  EXPECT_FALSE(outcome.problem);
  EXPECT_TRUE(Exists(r.restored)) << printed;
  // One destination: the later name made none.
  int made = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    made += entry.path().filename().string().find("_NEW") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(made, 1) << printed;
  // The recording is still under one of its names, or in the trash.
  bool kept = false;
  for (const std::string name : {"x.wav", "y.wav", "z.wav", "h.wav"}) {
    std::error_code ec;
    if (fs::exists(dir / name, ec) && ReadBytes(dir / name) == wav) kept = true;
  }
  if (deleteSources) {
    EXPECT_FALSE(fs::is_symlink(dir / r.trashed) || fs::exists(dir / r.trashed)) << printed;
    const fs::path trashed = TrashedFile(dir / r.trashed);
    EXPECT_FALSE(trashed.empty()) << printed;
    if (!fs::is_symlink(trashed)) kept = kept || ReadBytes(trashed) == wav;
  } else {
    EXPECT_TRUE(fs::is_symlink(dir / r.trashed) || fs::exists(dir / r.trashed));
  }
  EXPECT_TRUE(kept) << printed;
}

const NamesRow kNamesRows[] = {
    {"LinkAfterItsFile", "x.wav\r\ny.wav", {"y>x"}, "x_NEW.wav", "y.wav", "x.wav", "x.wav"},
    {"LinkBeforeItsFile", "y.wav\r\nx.wav", {"y>x"}, "y_NEW.wav", "x.wav", "y.wav", "y.wav"},
    {"TwoHardLinks", "x.wav\r\nh.wav", {"h=x"}, "x_NEW.wav", "h.wav", "x.wav", "x.wav"},
    {"LinkToALink", "x.wav\r\nz.wav", {"y>x", "z>y"}, "x_NEW.wav", "z.wav", "x.wav", "x.wav"},
};

INSTANTIATE_TEST_SUITE_P(Orders, NamesOfOneFileTest,
                         ::testing::Combine(::testing::ValuesIn(kNamesRows), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<NamesRow, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Deleted" : "Kept");
                         });

}  // namespace
