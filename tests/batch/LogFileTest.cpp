// The log file at the end of a run: the text log's blocks, the HTML page with
// everything from the session log escaped, the zip archive with the pictures
// of the session folder only, and the final dialog's choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "BatchTestSupport.h"
#include "support/ReadOnlyFolder.h"
#include "batch/LogFile.h"
#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/TextFile.h"

using namespace velmarod;
using namespace velmarod::test;
namespace fs = std::filesystem;

namespace {

std::set<std::string> ZipNames(const std::string& path) {
  std::set<std::string> names;
  unzFile uf = unzOpen64(path.c_str());
  if (!uf) return names;
  for (int r = unzGoToFirstFile(uf); r == UNZ_OK; r = unzGoToNextFile(uf)) {
    char name[512];
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    names.insert(name);
  }
  unzClose(uf);
  return names;
}

std::string ZipEntry(const std::string& path, const std::string& entry) {
  std::string text;
  unzFile uf = unzOpen64(path.c_str());
  if (!uf) return text;
  if (unzLocateFile(uf, entry.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(uf) == UNZ_OK) {
    char buffer[4096];
    int n;
    while ((n = unzReadCurrentFile(uf, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    unzCloseCurrentFile(uf);
  }
  unzClose(uf);
  return text;
}

class LogFileTest : public BatchTestBase {};

TEST(LogBlock, LineEndsAreUnifiedAndOuterLineFeedsRemoved) {
  EXPECT_EQ(BuildLogBlock("\nabc\r\ndef\rghi\n\n", "10:00:00 "),
            "10:00:00 ========== Velmarod Log - Start Session ==========\nabc\ndef\nghi");
}

TEST(HtmlLog, EveryTextIsEscapedButPictureLinesOfTheDecodingStay) {
  const std::string log = "file <b>&\"x'.wav\n<img src=\"a_001.gif\">\n"
                          "<a href=\"b_002.gif\" target=\"_blank\"><img src=\"b_002.gif\" width=\"1800\" "
                          "border=\"0\"></a>\n<img src=\"../../etc/passwd\">\n<script>alert(1)</script>";
  const std::string escaped = EscapeLogForHtml(log);
  EXPECT_NE(escaped.find("file &lt;b&gt;&amp;&quot;x&#39;.wav"), std::string::npos);
  EXPECT_NE(escaped.find("<img src=\"a_001.gif\">"), std::string::npos);
  EXPECT_NE(escaped.find("<img src=\"b_002.gif\" width=\"1800\" border=\"0\"></a>"), std::string::npos);
  EXPECT_NE(escaped.find("&lt;img src=&quot;../../etc/passwd&quot;&gt;"), std::string::npos);
  EXPECT_EQ(escaped.find("<script>"), std::string::npos);
  const std::string page = BuildHtmlLogPage(escaped);
  EXPECT_EQ(page.rfind("<html>\n<head><style type=\"text/css\">\n<!--\n.mini   {", 0), 0u);
  EXPECT_NE(page.find("<title>Velmarod Log</title></head>\n<body class=\"normal\">file"), std::string::npos);
  EXPECT_NE(page.find(".wav<br>\n<img"), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 15), "</body></html>\n");
  const std::vector<std::string> pictures = CollectPictureNames(page);
  EXPECT_EQ(pictures, (std::vector<std::string>{"a_001.gif", "b_002.gif"}));
}

TEST_F(LogFileTest, TextLogGrowsByOneBlockPerRunWithAnEmptyLineBetween) {
  gSettings.createLogFiles = 1;
  gSettings.logDirectory = (dir / "logs").string() + "/";
  fs::create_directories(dir / "logs");
  AppendSessionLog("\n10:00:00 first run");
  ASSERT_TRUE(WriteRunLogFile());
  ClearSessionLog();
  AppendSessionLog("\n10:00:01 second run");
  ASSERT_TRUE(WriteRunLogFile());
  const std::vector<uint8_t> bytes = ReadBytes(dir / "logs" / "velmarod4_log.txt");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
  std::string text;
  ASSERT_TRUE(ReadTextFile((dir / "logs" / "velmarod4_log.txt").string(), text));
  EXPECT_EQ(CountOf(text, "========== Velmarod Log - Start Session =========="), 2u);
  EXPECT_NE(text.find("==========\n10:00:00 first run\n\n"), std::string::npos);
  EXPECT_NE(text.find("second run\n\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 12), "second run\n\n");
}

TEST_F(LogFileTest, ZippedHtmlHoldsThePageAndSessionPicturesAndEmptiesTheSessionFolder) {
  gSettings.createLogFiles = 1;
  gSettings.createLogZippedHtml = 1;
  gSettings.logDirectory = dir.string();
  const std::string session = GetSessionLogFolder();
  ASSERT_EQ(CreateFolderTree(session + "dummy.txt"), 1);
  WriteBytes(session + "a_001.gif", {'G', 'I', 'F', '8'});
  WriteBytes(session + "b_002.gif", {'G', 'I', 'F', '9'});
  // A picture link leading out of the session folder is never archived.
  WriteBytes(dir / "secret.gif", {'S'});
  fs::create_symlink(dir / "secret.gif", session + "c_003.gif");
  AppendSessionLog("\n10:00:00 <x> \n<img src=\"a_001.gif\">\n<img src=\"b_002.gif\">\n<img src=\"c_003.gif\">"
                   "\n<img src=\"missing.gif\">");
  ASSERT_TRUE(WriteRunLogFile());
  const std::string zip = (dir / "velmarod4_log.zip").string();
  EXPECT_EQ(ZipNames(zip), (std::set<std::string>{"velmarod4_log.htm", "a_001.gif", "b_002.gif"}));
  EXPECT_EQ(ZipEntry(zip, "b_002.gif"), "GIF9");
  const std::string page = ZipEntry(zip, "velmarod4_log.htm");
  ASSERT_GE(page.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(page[0]), 0xFF);  // UTF-16 like the text log
  EXPECT_TRUE(fs::is_empty(session));
  EXPECT_TRUE(fs::exists(dir / "secret.gif"));
}

TEST_F(LogFileTest, PicturesNamedWithTheirFolderOrWithPunctuationAreShownAndArchived) {
  // The decoding names a picture after the temporary file, folder included,
  // with the name's HTML characters written as entities; the picture itself
  // lies in the session folder under its bare name.
  gSettings.createLogFiles = 1;
  gSettings.createLogZippedHtml = 1;
  gSettings.logDirectory = dir.string();
  const std::string session = GetSessionLogFolder();
  ASSERT_EQ(CreateFolderTree(session + "dummy.txt"), 1);
  WriteBytes(session + "My Song (live)_TMP_001.gif", {'G', '1'});
  WriteBytes(session + "Rock & Roll_TMP_002.gif", {'G', '2'});
  const std::string first = "<img src=\"/out/My Song (live)_TMP_001.gif\">";
  const std::string second =
      "<a href=\"/out/Rock &amp; Roll_TMP_002.gif\" target=\"_blank\"><img src=\"/out/Rock &amp; "
      "Roll_TMP_002.gif\" width=\"1800\" border=\"0\"></a>";
  // Links to other machines are never taken for pictures.
  AppendSessionLog("\n10:00:00 graph\n" + first + "\n" + second +
                   "\n<img src=\"http://example.invalid/t.gif\">\n<img src=\"//example.invalid/u.gif\">");
  ASSERT_TRUE(WriteRunLogFile());
  const std::string zip = (dir / "velmarod4_log.zip").string();
  EXPECT_EQ(ZipNames(zip), (std::set<std::string>{"velmarod4_log.htm", "My Song (live)_TMP_001.gif",
                                                  "Rock & Roll_TMP_002.gif"}));
  EXPECT_EQ(ZipEntry(zip, "Rock & Roll_TMP_002.gif"), "G2");
  std::string page;
  const std::string raw = ZipEntry(zip, "velmarod4_log.htm");
  ASSERT_GE(raw.size(), 2u);
  const std::u16string wide(reinterpret_cast<const char16_t*>(raw.data() + 2), (raw.size() - 2) / 2);
  page = Utf16ToUtf8(wide);
  EXPECT_NE(page.find(first), std::string::npos);
  EXPECT_NE(page.find(second), std::string::npos);
  EXPECT_EQ(page.find("<img src=\"http:"), std::string::npos);
  EXPECT_EQ(page.find("<img src=\"//"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=&quot;//example.invalid/u.gif&quot;&gt;"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(session));
}

TEST_F(LogFileTest, FailedArchiveIsReportedAndKeepsTheSessionFolder) {
  test::ReadOnlyFolder ro(dir / "ro");
  if (!ro.usable()) GTEST_SKIP() << "cannot make a read-only folder here";
  gSettings.createLogFiles = 1;
  gSettings.createLogZippedHtml = 1;
  gSettings.logDirectory = (dir / "ro").string();
  const std::string session = GetSessionLogFolder();
  ASSERT_EQ(CreateFolderTree(session + "dummy.txt"), 1);
  WriteBytes(session + "k_001.gif", {'G'});
  AppendSessionLog("\n<img src=\"k_001.gif\">");
  EXPECT_FALSE(WriteRunLogFile());
  EXPECT_TRUE(fs::exists(session + "k_001.gif"));
  for (const auto& e : fs::directory_iterator(session)) fs::remove(e.path());
}

TEST_F(LogFileTest, TextLogThatCannotBeWrittenIsReportedAtTheEndOfTheRun) {
  gSettings.createLogFiles = 1;
  gSettings.logDirectory = (dir / "no" / "such" / "folder").string();
  SetUnattendedMode(0);
  FinishBatchRun(ui->GetMainWindow(), false);
  EXPECT_NE(GetFinalReport().find("Could not write the log file"), std::string::npos);
  EXPECT_NE(out.str().find("[Final Report - Success]"), std::string::npos);
}

// A pipe standing under the log file's name is told as the log file that
// could not be written, with what it is; the run's end does not wait for a
// reader at the pipe's other end.
TEST_F(LogFileTest, APipeUnderTheLogFileNameIsToldNotWaitedFor) {
  gSettings.createLogFiles = 1;
  gSettings.createLogZippedHtml = 0;
  gSettings.logDirectory = dir.string();
  ASSERT_EQ(::mkfifo(GetTextLogFilePath().c_str(), 0600), 0);
  SetUnattendedMode(1);
  FinishBatchRun(ui->GetMainWindow(), false);
  SetUnattendedMode(0);
  const std::string report = GetFinalReport();
  EXPECT_NE(report.find("Could not write the log file " + GetTextLogFilePath() +
                        " (it is no regular file, but a pipe, a socket or a folder)"),
            std::string::npos)
      << report;
}

// A pipe (or a socket) under the archive's name or under a picture's name in
// the session folder: the end of the run does not wait for another program
// at its other end (no thread here ever opens it). A pipe in the archive's
// place costs the archive, and the session folder is kept; a pipe among the
// pictures is passed over like a missing picture. Each is named in the
// session log.
TEST_F(LogFileTest, APipeUnderTheArchivesOrAPicturesNameIsPassedOverNotWaitedFor) {
  gSettings.createLogFiles = 1;
  gSettings.createLogZippedHtml = 1;
  gSettings.logDirectory = dir.string();
  const std::string session = GetSessionLogFolder();
  const std::string zip = (dir / "velmarod4_log.zip").string();
  const struct {
    const char* what;
    std::string pipe;
    bool archived;
  } rows[] = {
      {"the archive", zip, false},
      {"a picture", session + "b_002.gif", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(CreateFolderTree(session + "dummy.txt"), 1);
    WriteBytes(session + "a_001.gif", {'G', 'I', 'F', '8'});
    ASSERT_EQ(::mkfifo(r.pipe.c_str(), 0600), 0);
    InitSessionLog();
    AppendSessionLog("\n10:00:00 <img src=\"a_001.gif\">\n<img src=\"b_002.gif\">");
    EXPECT_EQ(WriteRunLogFile(), r.archived);
    EXPECT_NE(GetSessionLog().find(r.pipe + " was passed over: it is not a regular file"), std::string::npos)
        << GetSessionLog();
    if (r.archived) {
      EXPECT_EQ(ZipNames(zip), (std::set<std::string>{"velmarod4_log.htm", "a_001.gif"}));
    } else {
      EXPECT_TRUE(fs::is_fifo(zip));
      EXPECT_TRUE(fs::exists(session + "a_001.gif"));
    }
    fs::remove(r.pipe);
    fs::remove(zip);
    for (const auto& e : fs::directory_iterator(session)) fs::remove(e.path());
  }
}

// A headless interface that counts its looks at the message queue (every
// pump of messages looks at least once) and says whether its windows are on
// a screen.
class QueueWatchingUi : public HeadlessUi {
 public:
  QueueWatchingUi(std::ostream& o, bool onScreen) : HeadlessUi(o, 0), onScreen_(onScreen) {}
  PendingMessage PeekPendingMessage() override {
    ++looks;
    return HeadlessUi::PeekPendingMessage();
  }
  bool ShowsWindowsOnScreen() const override { return onScreen_; }
  int looks = 0;

 private:
  bool onScreen_;
};

// "Restore After Processing" gives a main window on a screen a pause of
// message pumps to come back at the end of a run. Without a screen there is
// no window to wait for: restoring costs only the pump that follows it.
TEST_F(LogFileTest, EndOfRunPausesForTheMainWindowOnlyOnAScreen) {
  gSettings.createLogFiles = 0;
  SetUnattendedMode(1);
  for (const bool onScreen : {false, true}) {
    SCOPED_TRACE(onScreen ? "on a screen" : "without a screen");
    int looks[2] = {0, 0};
    for (const int restore : {0, 1}) {
      QueueWatchingUi watching(out, onScreen);
      InstallUserInterface(&watching);
      gSettings.restoreAfterProcessing = restore;
      FinishBatchRun(watching.GetMainWindow(), false);
      InstallUserInterface(ui.get());
      looks[restore] = watching.looks;
    }
    if (onScreen) {
      EXPECT_GE(looks[1], looks[0] + 2);
    } else {
      EXPECT_EQ(looks[1], looks[0] + 1);
    }
  }
}

struct DialogCase {
  bool problem;
  const char* report;
  const char* expect;
};

TEST_F(LogFileTest, FinalDialogFollowsProblemMarkAndReport) {
  const DialogCase cases[] = {
      {true, "", "[Final Report - Errors Found]\nA unexpected problem happened"},
      {true, "Aborted by user\n", "[Stopped] Aborted by user"},
      {true, "x: nothing to do\n", "[Final Report - Errors Found]\nx: nothing to do"},
      {false, "", "[Final Report - Success] Terminated"},
      {false, "Success: a\n", "[Final Report - Success]\nSuccess: a"},
  };
  SetUnattendedMode(0);
  for (const DialogCase& c : cases) {
    out.str("");
    ClearFinalReport();
    if (*c.report) AppendToFinalReport(std::string(c.report).substr(0, std::strlen(c.report) - 1));
    SetUserAbort(1);
    AppendSessionLog("something");
    FinishBatchRun(ui->GetMainWindow(), c.problem);
    EXPECT_NE(out.str().find(c.expect), std::string::npos) << out.str();
    EXPECT_TRUE(IsSessionLogEmpty());
    EXPECT_EQ(GetUserAbort(), 0);
    EXPECT_FALSE(ui->IsMainWindowClosed());
  }
  // Unattended: no dialog, the main window closes.
  out.str("");
  SetUnattendedMode(1);
  FinishBatchRun(ui->GetMainWindow(), false);
  EXPECT_EQ(out.str().find("Final Report"), std::string::npos);
  EXPECT_TRUE(ui->IsMainWindowClosed());
}

}  // namespace
