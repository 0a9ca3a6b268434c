/*
 * Tests HeadlessUi, which prints message boxes, one-time tips, final reports, notices and progress
 * lines to a stream instead of showing windows. Each test reaches it only through the free
 * functions, because InstallUserInterface makes the installed object their target. Progress
 * setters only change shared progress state; the UI reads that state and prints a line on a tick,
 * which comes at a pump once its interval has passed or when ProgressTick is called directly.
 * Settings, progress state and flags are global, so the fixture resets them around every test.
 */
#include "core/HeadlessUi.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/Progress.h"
#include "core/Settings.h"
#include "core/Startup.h"

using namespace velmarod;

namespace {

class HeadlessUiTest : public ::testing::Test {
 protected:
  // Clears stored settings, progress state and the abort and unattended flags before installing
  // ui_, so no window, request or abort carries over from an earlier test.
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitProgressState();
    SetUserAbort(0);
    SetUnattendedMode(0);
    InstallUserInterface(&ui_);
  }
  // Uninstalls before the fixture destroys ui_, so the global hook never points at a dead object;
  // the abort flag is cleared for tests that set it.
  void TearDown() override {
    InstallUserInterface(nullptr);
    SetUserAbort(0);
  }
  // Declared before ui_ because members are built in order and ui_ keeps writing to this stream.
  std::ostringstream out_;
  HeadlessUi ui_{out_, 0};  // the progress window ticks at every pump
};

TEST_F(HeadlessUiTest, BoxesPrintAndTakeTheirDefault) {
  // Box type 0 answers IDOK; the extended box with type 3 answers IDYES, and its output names Yes.
  EXPECT_EQ(MyMessageBox(nullptr, "Aborted by user", "Stopped", 0), IDOK);
  EXPECT_EQ(MyMessageBoxEx(nullptr, "Really?", "Question", 3, 400), IDYES);
  const std::string text = out_.str();
  EXPECT_NE(text.find("Stopped"), std::string::npos);
  EXPECT_NE(text.find("Aborted by user"), std::string::npos);
  EXPECT_NE(text.find("Really?"), std::string::npos);
  EXPECT_NE(text.find("Yes"), std::string::npos);
}

TEST_F(HeadlessUiTest, OneTimeMessagesPrintAndStayEnabled) {
  // Printing the tip does not clear its enabled flag under the given section and key.
  ShowOneTimeMessage(nullptr, "Some tip", "Tip title", "Settings", "Warn Minimize Hiss", 370, 220);
  EXPECT_NE(out_.str().find("Some tip"), std::string::npos);
  EXPECT_TRUE(IsOneTimeEnabled("Settings", "Warn Minimize Hiss"));
}

TEST_F(HeadlessUiTest, FinalReportIsPrinted) {
  ShowFinalReportDialog(nullptr, "Could not open a.wav\n", "Final Report - Errors Found");
  EXPECT_NE(out_.str().find("Final Report - Errors Found"), std::string::npos);
  EXPECT_NE(out_.str().find("Could not open a.wav"), std::string::npos);
}

TEST_F(HeadlessUiTest, ProgressIsPrintedDuringPumpsAndClosesOnRequest) {
  // "1" opens the progress window and "2" asks it to close, as the checks below show.
  ProgressControl("", "1");
  EXPECT_TRUE(ui_.IsProgressWindowOpen());
  EXPECT_TRUE(IsProgressWindowAlive());
  ShowProgressFileLine(1, 2, "a.wav");
  SetProgressStatus("Checking DC level");
  SetProgressPercent(45);
  // Interval 0 makes this pump tick, printing file line, status and percent joined by " | ".
  PumpMessages();
  EXPECT_NE(out_.str().find("Processing file 1 of 2 - a.wav | Checking DC level | 45%"), std::string::npos)
      << out_.str();
  // Nothing changed: nothing more is printed.
  const std::size_t before = out_.str().size();
  // This pump ticks too, but with unchanged state it prints nothing.
  PumpMessages();
  EXPECT_EQ(out_.str().size(), before);

  // After the percent is reset the line ends after the status, with no percent field.
  ResetProgressPercent();
  SetProgressStatus("Parsing input file");
  PumpOneMessage();
  EXPECT_NE(out_.str().find("a.wav | Parsing input file\n"), std::string::npos) << out_.str();

  ProgressControl("", "2");
  // The close asked with "2" is taken here, and the shared alive flag follows the window.
  PumpPendingMessages();
  EXPECT_FALSE(ui_.IsProgressWindowOpen());
  EXPECT_FALSE(IsProgressWindowAlive());
}

TEST_F(HeadlessUiTest, CloseRightAfterStartClosesAtTheFirstTick) {
  ProgressControl("", "1");
  // A close asked before any tick is still taken at the first pump.
  ProgressControl("", "2");
  PumpMessages();
  EXPECT_FALSE(ui_.IsProgressWindowOpen());
}

TEST_F(HeadlessUiTest, UserAbortClosesTheWindow) {
  ProgressControl("", "1");
  // At the tick the abort wins over the new status: the window closes and the output reports STOP.
  SetUserAbort(1);
  SetProgressStatus("Removing DC Level");
  ui_.ProgressTick();
  EXPECT_FALSE(ui_.IsProgressWindowOpen());
  EXPECT_NE(out_.str().find("STOP pressed"), std::string::npos);
}

TEST_F(HeadlessUiTest, MinimiseAndRestoreRequestsAreServedOnePerTick) {
  ProgressControl("", "1");
  // With both requests pending, the first tick serves the minimise and leaves the restore for the
  // next one.
  RequestProgressMinimize();
  RequestProgressRestore();
  ui_.ProgressTick();
  EXPECT_FALSE(GetProgressSnapshot().minimizeRequest);
  EXPECT_TRUE(GetProgressSnapshot().restoreRequest);
  ui_.ProgressTick();
  EXPECT_FALSE(GetProgressSnapshot().restoreRequest);
  EXPECT_TRUE(ui_.IsProgressWindowOpen());
}

TEST_F(HeadlessUiTest, TicksWaitForTheirInterval) {
  std::ostringstream out;
  // An hour-long interval means pumps never tick here; only the direct ProgressTick call prints.
  HeadlessUi slow(out, 3600u * 1000u);
  InstallUserInterface(&slow);
  ProgressControl("", "1");
  SetProgressStatus("Checking DC level");
  PumpMessages();
  EXPECT_EQ(out.str(), "");  // the first tick is an hour away
  slow.ProgressTick();
  EXPECT_NE(out.str().find("Checking DC level"), std::string::npos);
}

// A file done within one tick still gets its line, and the close asked at
// the end of a run is taken at the next pump, not a tick later.
TEST_F(HeadlessUiTest, ANewFileAndACloseAreShownWithoutWaitingForTheTick) {
  std::ostringstream out;
  HeadlessUi slow(out, 3600u * 1000u);
  InstallUserInterface(&slow);
  ProgressControl("", "1");
  PumpMessages();
  EXPECT_EQ(out.str(), "");
  // A new file line is printed at the next pump even though the interval has not passed.
  ShowProgressFileLine(1, 2, "a.wav");
  SetProgressStatus("Parsing input file");
  PumpMessages();
  EXPECT_NE(out.str().find("[Processing] Processing file 1 of 2 - a.wav | Parsing input file"), std::string::npos)
      << out.str();
  ShowProgressFileLine(2, 2, "b.wav");
  PumpMessages();
  EXPECT_NE(out.str().find("Processing file 2 of 2 - b.wav"), std::string::npos) << out.str();
  EXPECT_TRUE(slow.IsProgressWindowOpen());
  ProgressControl("", "2");
  PumpMessages();
  EXPECT_FALSE(slow.IsProgressWindowOpen());
}

// A name with a line feed (or a carriage return) in it keeps its progress
// line one line: the character shows as \n (\r).
TEST_F(HeadlessUiTest, AProgressLineStaysOneLineWhateverTheNameHolds) {
  std::ostringstream out;
  HeadlessUi slow(out, 3600u * 1000u);
  InstallUserInterface(&slow);
  ProgressControl("", "1");
  // Line feed and carriage return are printed escaped, so the progress line stays one line.
  ShowProgressFileLine(1, 1, "take\none\r.wav");
  SetProgressStatus("Parsing input file");
  PumpMessages();
  EXPECT_NE(out.str().find("[Processing] Processing file 1 of 1 - take\\none\\r.wav | Parsing input file | 0%\n"),
            std::string::npos)
      << out.str();
  ProgressControl("", "2");
  PumpMessages();
}

TEST_F(HeadlessUiTest, MainWindowKeepsTheRunState) {
  SetMainFileList("a.wav\r\nb.wav");
  EXPECT_EQ(GetMainFileList(), "a.wav\r\nb.wav");
  // Setting the Stop buttons puts the UI in the processing state and sets the processing flag to
  // 1; the Start buttons reset both.
  SetMainButtonsStop(GetMainWindow());
  EXPECT_TRUE(ui_.IsProcessingState());
  EXPECT_EQ(GetProcessingFlag(), 1);
  EnableStartStopButton(false);
  EXPECT_FALSE(IsStartStopButtonEnabled());
  SetMainButtonsStart(GetMainWindow());
  EXPECT_FALSE(ui_.IsProcessingState());
  EXPECT_EQ(GetProcessingFlag(), 0);
  CloseMainWindow();
  EXPECT_TRUE(ui_.IsMainWindowClosed());
}

TEST_F(HeadlessUiTest, ModelessNoticeIsPrinted) {
  // The notice gets a nonzero id, which is then used to close it.
  const int id = OpenModelessNotice(nullptr, "Stop Activated", "\nClosing threads, please wait...");
  EXPECT_NE(id, 0);
  EXPECT_NE(out_.str().find("Closing threads, please wait..."), std::string::npos);
  CloseModelessNotice(id);
}

}  // namespace
