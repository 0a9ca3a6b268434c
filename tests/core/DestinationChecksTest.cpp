// The checks of the destination folder before a run starts.
#include "core/DestinationChecks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/FileOps.h"
#include "core/HeadlessUi.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// One shown message box, kept so a test can compare its text, caption and type exactly.
struct Box {
  std::string text;
  std::string caption;
  int type;
};

// Answers the boxes from a script and records them.
class ScriptedUi : public HeadlessUi {
 public:
  explicit ScriptedUi(std::ostream& out) : HeadlessUi(out, 0) {}
  // Records every box first, then hands out scripted answers in order; once the script is empty
  // each further box gets IDOK.
  int ShowMessageBox(UiWindow, const std::string& text, const std::string& caption, int type, int) override {
    boxes.push_back({text, caption, type});
    if (answers.empty()) return IDOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<int> answers;
  std::vector<Box> boxes;
};

// Compared byte for byte with what the checks show, so wording and spacing here, such as the
// double space in kLowSpaceText, must match exactly.
const std::string kInvalidText =
    "Destination directory seems not to be valid, or a file. If it does not exist, is invalid or is a file, "
    "you can get unexpected results, because Velmarod does not automatically create a directory.\n\n"
    "Do you want to stop, so you can fix it?";
const std::string kHowTo =
    "To change the destination directory or disable the disk space check, click Options, then Advanced and "
    "make the changes accordingly.";
const std::string kLowSpaceText =
    "Destination drive seems to have too few available space.\n\nVelmarod may have problems writing to such "
    "drive. It is recommended to specify another destination directory in another drive or to  remove some "
    "files to make space.\n\n(you can disable this warning in the Advanced Settings window)\n\nDo you want to "
    "stop, so you can fix this problem?";

class DestinationChecksTest : public ::testing::Test {
 protected:
  // Defaults first so each test starts from known settings; the working folder then moves into a
  // fresh temp folder so bare names in the lists resolve there, and the log is cleared so a test
  // reads only its own lines.
  void SetUp() override {
    InitSettingsDefaults();
    startDir_ = fs::current_path();
    work_ = test::MakeTempDir("dest");
    fs::current_path(work_);
    InstallUserInterface(&ui_);
    ClearSessionLog();
  }
  // The scripted UI is uninstalled before the fixture, and ui_ with it, is destroyed.
  void TearDown() override {
    InstallUserInterface(nullptr);
    fs::current_path(startDir_);
  }
  static void MakeFile(const fs::path& p, size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }
  // A sparse file as large as the volume's free space, so twice its size
  // cannot fit even when other tests running beside this one free some disk
  // space between the measurement and the check.
  fs::path MakeHugeFile() {
    const fs::path p = work_ / "huge.wav";
    std::ofstream(p, std::ios::binary).close();
    // Measured once the empty file exists; the file is then sized 1 MiB (1u << 20) past it, so
    // with 10 GiB free it is 10 GiB + 1 MiB and twice that can never fit.
    const uint64_t freeBytes = GetDiskFreeBytes(work_.string());
    fs::resize_file(p, freeBytes + (1u << 20));
    return p;
  }
  fs::path startDir_;
  fs::path work_;
  std::ostringstream out_;
  // Declared after out_ so the stream is built before the UI that writes to it.
  ScriptedUi ui_{out_};
};

}  // namespace

TEST_F(DestinationChecksTest, SourceDiffersFromDestination) {
  const std::string cwd = fs::current_path().string();
  const fs::path other = test::MakeTempDir("other");
  fs::create_directory_symlink(work_, work_ / "link");
  struct Case {
    std::string oldSuffix, newSuffix, destination;
    int expected;
  };
  // Zero means destinations would replace their sources: no suffixes and the working folder,
  // whether empty, in upper case, with a trailing slash, as '.' or through a link. Another folder,
  // or either suffix set, gives one.
  const Case cases[] = {
      {"", "", "", 0},
      {"", "", UpperCase(cwd), 0},  // same text in another case
      {"", "", other.string(), 1},
      {"", "_NEW", "", 1},
      {"_OLD", "", cwd, 1},
      // The same folder written another way would still let destinations
      // replace their sources.
      {"", "", cwd + "/", 0},
      {"", "", ".", 0},
      {"", "", (work_ / "link").string(), 0},
  };
  for (const Case& c : cases) {
    gSettings.oldFileSuffix = c.oldSuffix;
    gSettings.newFileSuffix = c.newSuffix;
    gSettings.destinationDirectory = c.destination;
    EXPECT_EQ(SourceDiffersFromDestination(), c.expected) << c.destination << " " << c.newSuffix;
  }
}

// One means usable: an empty name, or an existing folder without a trailing slash. The same folder
// with one, the root, wildcard names, a file and a missing name each give zero.
TEST_F(DestinationChecksTest, ValidDestinationFolder) {
  MakeFile(work_ / "file.wav", 10);
  EXPECT_EQ(IsValidDestinationFolder(""), 1);
  EXPECT_EQ(IsValidDestinationFolder(work_.string()), 1);
  EXPECT_EQ(IsValidDestinationFolder(work_.string() + "/"), 0);
  EXPECT_EQ(IsValidDestinationFolder("/"), 0);
  EXPECT_EQ(IsValidDestinationFolder((work_ / "*").string()), 0);
  EXPECT_EQ(IsValidDestinationFolder((work_ / "a?").string()), 0);
  EXPECT_EQ(IsValidDestinationFolder((work_ / "file.wav").string()), 0);
  EXPECT_EQ(IsValidDestinationFolder((work_ / "missing").string()), 0);
}

TEST_F(DestinationChecksTest, GoodDestinationAsksNothing) {
  MakeFile(work_ / "a.wav", 1000);
  MakeFile(work_ / "b.wav", 1000);
  // Lists are CRLF-separated with or without a final line end; an empty destination and the
  // working folder both pass with no box.
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, "a.wav\r\nb.wav\r\n", "", 1), 1);
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, "a.wav\r\nb.wav", work_.string(), 1), 1);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(DestinationChecksTest, MissingFolderQuestions) {
  MakeFile(work_ / "a.wav", 1000);
  const std::string missing = (work_ / "missing").string();

  // IDYES to the warning stops the run with zero and brings a second box with the how-to text.
  ui_.answers = {IDYES};  // stop
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, "a.wav", missing, 1), 0);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, kInvalidText);
  EXPECT_EQ(ui_.boxes[0].caption, "Warning");
  EXPECT_EQ(ui_.boxes[0].type, 4);
  EXPECT_EQ(ui_.boxes[1].text, kHowTo);
  EXPECT_EQ(ui_.boxes[1].caption, "");
  EXPECT_EQ(ui_.boxes[1].type, 0);

  ui_.boxes.clear();
  // IDNO goes past the warning to a box naming the folder that asks whether to try anyway; IDNO
  // there gives zero, IDYES one, and no how-to box follows.
  ui_.answers = {IDNO, IDNO};  // go on, then do not try
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, "a.wav", missing, 1), 0);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[1].text,
            "Destination folder...\n\n\"" + missing + "\"\n\n...seems to be read only or full.\n\nWant to try anyway?");
  EXPECT_EQ(ui_.boxes[1].caption, "Warning");
  EXPECT_EQ(ui_.boxes[1].type, 4 | 0x30);

  ui_.boxes.clear();
  ui_.answers = {IDNO, IDYES};  // go on, try anyway
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, "a.wav", missing, 1), 1);
  EXPECT_EQ(ui_.boxes.size(), 2u);
}

TEST_F(DestinationChecksTest, LowSpaceQuestion) {
  MakeFile(work_ / "small.wav", 1000);
  MakeHugeFile();
  const std::string list = "small.wav\r\nhuge.wav\r\nsmall.wav";

  ui_.answers = {IDYES};
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, list, "", 1), 0);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, kLowSpaceText);
  EXPECT_EQ(ui_.boxes[0].caption, "Warning");
  EXPECT_EQ(ui_.boxes[0].type, 4);
  EXPECT_EQ(ui_.boxes[1].text, kHowTo);

  ui_.boxes.clear();
  ui_.answers = {IDNO};
  // IDNO to the space warning lets the run go on with one, and no how-to box is shown.
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, list, work_.string(), 1), 1);
  EXPECT_EQ(ui_.boxes.size(), 1u);

  ui_.boxes.clear();
  // A last argument of zero skips the space check: no box even with huge.wav listed.
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, list, "", 0), 1);
  EXPECT_TRUE(ui_.boxes.empty());
}

// A file needs room for its temporary copy and its destination: twice its
// size. Sparse files of a share of the volume's free space take no room
// themselves; the shares keep clear of the limits so that other tests
// writing or freeing some disk meanwhile do not move a case across one.
TEST_F(DestinationChecksTest, LowSpaceIsTwiceTheFileAgainstTheFreeSpace) {
  struct Case {
    const char* name;
    double shareOfFree;
    bool asks;
  };
  const Case cases[] = {
      {"a quarter of the free space", 0.25, false},
      {"between half the free space and all of it", 0.75, true},
      {"more than the free space", 1.25, true},
  };
  // Each pass sizes the file from the free space measured then: with 8 GiB free, 0.25 gives 2 GiB
  // needing 4 GiB and passes; 0.75 gives 6 GiB needing 12 GiB and asks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = work_ / "share.wav";
    std::ofstream(p, std::ios::binary).close();
    const uint64_t freeBytes = GetDiskFreeBytes(work_.string());
    ASSERT_GT(freeBytes, 1u << 20);
    fs::resize_file(p, static_cast<uint64_t>(static_cast<double>(freeBytes) * c.shareOfFree));
    ui_.boxes.clear();
    ui_.answers = {IDNO};
    // IDNO lets the check pass, so the result is one whether or not it asked.
    EXPECT_EQ(CheckDestinationBeforeStart(nullptr, "share.wav", "", 1), 1);
    ASSERT_EQ(ui_.boxes.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(ui_.boxes[0].text, kLowSpaceText);
    }
    fs::remove(p);
  }
}

TEST_F(DestinationChecksTest, MissingSourceEndsTheScan) {
  MakeHugeFile();
  // missing.wav comes first: its length cannot be read, the scan stops with a log line, and
  // huge.wav is never measured, so no warning appears and the result stays one.
  EXPECT_EQ(CheckDestinationBeforeStart(nullptr, "missing.wav\r\nhuge.wav", "", 1), 1);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_NE(GetSessionLog().find("Cannot get file length"), std::string::npos);
}
