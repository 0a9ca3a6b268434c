/*
 * Tests the layer through which the program reaches its windows: free functions such as
 * MyMessageBox, ShowOneTimeMessage and SetMainButtonsStop forward to whatever UserInterfaceService
 * is installed. They fall back to a default answer when no service is installed, when they are
 * called from a thread other than the GUI thread, or when the run is unattended. RecordingUi
 * counts each call it receives and keeps the last arguments, so a test can tell whether a call
 * reached the windows or took its fallback. The fixture resets the settings key and the unattended
 * and processing flags before installing that recorder. A ticked one-time notice is stored as a
 * profile value named "OTM - " plus its key, set to 0.
 */
#include "core/UserInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "core/HeadlessUi.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/Startup.h"

using namespace velmarod;

namespace {

// Records what reaches the interface and answers as told.
class RecordingUi : public UserInterfaceService {
 public:
  int boxes = 0;
  // IDNO is not the default of a Yes/No box (type 4 defaults to IDYES), so getting IDNO back
  // proves the box reached this service and did not take the fallback.
  int boxAnswer = IDNO;
  // -99 marks "never written", so a test can see that a call passed -1 or 0 rather than nothing
  // reaching here.
  int lastType = -99;
  int lastWidth = -99;
  std::string lastText, lastCaption;
  int notices = 0;
  // Answer of ShowOneTimeNotice: true stands for the user ticking the box so the notice is never
  // shown again.
  bool tickBox = false;
  int reports = 0;
  int modeless = 0;
  int closedNotice = 0;
  std::string fileList;
  // Mirrors the Start/Stop button: SetMainButtonsStop sets it, SetMainButtonsStart clears it.
  bool stopState = false;
  bool buttonEnabled = true;
  int restores = 0;
  int minimizes = 0;
  int closes = 0;
  int stopCalls = 0;

  int ShowMessageBox(UiWindow, const std::string& text, const std::string& caption, int type,
                     int width) override {
    ++boxes;
    lastText = text;
    lastCaption = caption;
    lastType = type;
    lastWidth = width;
    return boxAnswer;
  }
  bool ShowOneTimeNotice(UiWindow, const std::string& text, const std::string& title, int, int) override {
    ++notices;
    lastText = text;
    lastCaption = title;
    return tickBox;
  }
  void ShowFinalReport(UiWindow, const std::string& text, const std::string& title) override {
    ++reports;
    lastText = text;
    lastCaption = title;
  }
  // Ids start at 101 on the first call, so they differ from the 0 that OpenModelessNotice returns
  // when no service is installed.
  int OpenModelessNotice(UiWindow, const std::string&, const std::string&) override { return ++modeless + 100; }
  void CloseModelessNotice(int id) override { closedNotice = id; }
  void OpenProgressWindow() override {}
  PendingMessage PeekPendingMessage() override { return PendingMessage::None; }
  void DispatchPendingMessage() override {}
  // The window handle is this object's address, which MainWindowRunInterface compares against
  // &ui_.
  UiWindow GetMainWindow() override { return this; }
  std::string GetMainFileList() override { return fileList; }
  void SetMainFileList(const std::string& list) override { fileList = list; }
  void SetMainButtonsStop() override {
    ++stopCalls;
    stopState = true;
  }
  void SetMainButtonsStart() override { stopState = false; }
  void EnableStartStopButton(bool enable) override { buttonEnabled = enable; }
  bool IsStartStopButtonEnabled() override { return buttonEnabled; }
  void MinimizeMainWindow() override { ++minimizes; }
  void RestoreMainWindow() override { ++restores; }
  void CloseMainWindow() override { ++closes; }
};

class UserInterfaceTest : public ::testing::Test {
 protected:
  // Deleting the settings key drops "OTM - " flags an earlier test may have written, which would
  // otherwise hide notices; the recorder is installed last, once the flags it depends on are
  // reset.
  void SetUp() override {
    InitializeCoreServices();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    SetUnattendedMode(0);
    SetProcessingFlag(0);
    InstallUserInterface(&ui_);
  }
  // Uninstalling here keeps the global service pointer from outliving ui_, which is destroyed
  // after TearDown; unattended start is cleared because some tests set it.
  void TearDown() override {
    InstallUserInterface(nullptr);
    SetUnattendedMode(0);
    SetUnattendedStart(false);
  }
  RecordingUi ui_;
};

// One expected layout: the type passed in, the buttons in order with their results, and the result
// Escape gives (0 where no button answers it).
struct LayoutCase {
  int type;
  std::vector<std::pair<std::string, int>> buttons;
  int escape;
};

TEST(MessageBoxLayoutTest, ButtonsByType) {
  const LayoutCase cases[] = {
      {0, {{"Ok", IDOK}}, 0},
      {1, {{"Ok", IDOK}, {"Cancel", IDCANCEL}}, IDCANCEL},
      {2, {{"Retry", IDRETRY}, {"Ignore", IDIGNORE}, {"Abort", IDABORT}}, IDABORT},
      {3, {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}}, IDCANCEL},
      {4, {{"Yes", IDYES}, {"No", IDNO}}, 0},
      {5, {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}}, IDCANCEL},
      {6, {{"Try", IDTRYAGAIN}, {"Continue", IDCONTINUE}, {"Cancel", IDCANCEL}}, IDCANCEL},
      // only the low four bits choose the layout
      {0x23, {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}}, IDCANCEL},
      // types no caller uses show the single button of type 0
      {9, {{"Ok", IDOK}}, 0},
  };
  for (const LayoutCase& c : cases) {
    const MessageBoxLayout layout = GetMessageBoxLayout(c.type);
    ASSERT_EQ(layout.buttons.size(), c.buttons.size()) << c.type;
    for (std::size_t i = 0; i < c.buttons.size(); ++i) {
      EXPECT_EQ(layout.buttons[i].caption, c.buttons[i].first) << c.type;
      EXPECT_EQ(layout.buttons[i].result, c.buttons[i].second) << c.type;
    }
    // The default result is always the first button's result.
    EXPECT_EQ(layout.defaultResult, c.buttons.front().second) << c.type;
    EXPECT_EQ(layout.escapeResult, c.escape) << c.type;
  }
}

TEST_F(UserInterfaceTest, MessageBoxGoesToTheInterface) {
  // Type 4 is Yes/No; MyMessageBox without a width passes -1 on to the service.
  EXPECT_EQ(MyMessageBox(nullptr, "Terminated", "Final Report - Success", 4), IDNO);
  EXPECT_EQ(ui_.lastText, "Terminated");
  EXPECT_EQ(ui_.lastCaption, "Final Report - Success");
  EXPECT_EQ(ui_.lastType, 4);
  EXPECT_EQ(ui_.lastWidth, -1);
  MyMessageBoxEx(nullptr, "t", "c", 0, 400);
  EXPECT_EQ(ui_.lastWidth, 400);
}

// With no service, each box returns its layout's default: type 0 gives IDOK, 3 gives IDYES and 2
// gives IDRETRY. The processing flag still follows Stop/Start, and no thread counts as the GUI
// thread.
TEST_F(UserInterfaceTest, WithoutAnInterfaceBoxesTakeTheirDefault) {
  InstallUserInterface(nullptr);
  EXPECT_EQ(MyMessageBox(nullptr, "t", "c", 0), IDOK);
  EXPECT_EQ(MyMessageBox(nullptr, "t", "c", 3), IDYES);
  EXPECT_EQ(MyMessageBoxEx(nullptr, "t", "c", 2, 400), IDRETRY);
  ShowFinalReportDialog(nullptr, "r", "t");
  EXPECT_EQ(OpenModelessNotice(nullptr, "c", "t"), 0);
  CloseModelessNotice(0);
  EXPECT_EQ(GetMainWindow(), nullptr);
  EXPECT_EQ(GetMainFileList(), "");
  SetMainFileList("a.wav");
  EXPECT_TRUE(IsStartStopButtonEnabled());
  SetMainButtonsStop(nullptr);
  EXPECT_EQ(GetProcessingFlag(), 1);
  SetMainButtonsStart(nullptr);
  EXPECT_EQ(GetProcessingFlag(), 0);
  EXPECT_EQ(ui_.boxes + ui_.reports + ui_.modeless + ui_.stopCalls, 0);
  EXPECT_FALSE(IsGuiThread());
}

// From a worker thread, a type 1 box returns IDOK, its first button, the file list reads empty and
// the button state is left alone. After the join, the main thread is the GUI thread again.
TEST_F(UserInterfaceTest, OtherThreadsNeverReachTheWindows) {
  int answer = 0;
  std::string list = "unset";
  std::thread([&] {
    EXPECT_FALSE(IsGuiThread());
    answer = MyMessageBox(nullptr, "t", "c", 1);
    ShowOneTimeMessage(nullptr, "t", "c", "Settings", "Warn Minimize Hiss", 370, 220);
    list = GetMainFileList();
    EnableStartStopButton(false);
  }).join();
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(list, "");
  EXPECT_EQ(ui_.boxes, 0);
  EXPECT_EQ(ui_.notices, 0);
  EXPECT_TRUE(ui_.buttonEnabled);
  EXPECT_TRUE(IsGuiThread());
}

// A notice left unticked is shown each time and writes nothing; GetProfileInt returns the -1
// fallback. Once ticked, the value 0 is written and later calls for that key are skipped.
TEST_F(UserInterfaceTest, OneTimeMessageShowsUntilTicked) {
  EXPECT_TRUE(IsOneTimeEnabled("Settings", "Warn Minimize Hiss"));
  ShowOneTimeMessage(nullptr, "tip", "title", "Settings", "Warn Minimize Hiss", 370, 220);
  EXPECT_EQ(ui_.notices, 1);
  EXPECT_EQ(GetProfileInt("Settings", "OTM - Warn Minimize Hiss", -1), -1);  // nothing written

  ui_.tickBox = true;
  ShowOneTimeMessage(nullptr, "tip", "title", "Settings", "Warn Minimize Hiss", 370, 220);
  EXPECT_EQ(ui_.notices, 2);
  EXPECT_EQ(GetProfileInt("Settings", "OTM - Warn Minimize Hiss", -1), 0);
  EXPECT_FALSE(IsOneTimeEnabled("Settings", "Warn Minimize Hiss"));

  ShowOneTimeMessage(nullptr, "tip", "title", "Settings", "Warn Minimize Hiss", 370, 220);
  EXPECT_EQ(ui_.notices, 2);
  // Another key is independent.
  ShowOneTimeMessage(nullptr, "tip", "title", "Settings", "Tips on Small Pops Usage", 360, 190);
  EXPECT_EQ(ui_.notices, 3);
}

// CollectOneTimeMessageFlags appends to the vector, keeping "kept". It adds only names that start
// with "OTM - " and are longer than that prefix, so here it adds 2 of the 5 values. Deleting them
// lets the notice show again: a count of 3 means 2 ticked notices plus 1 after the reset.
TEST_F(UserInterfaceTest, EnableAllScreensShowsThemAgain) {
  ui_.tickBox = true;
  ShowOneTimeMessage(nullptr, "a", "t", "Settings", "Warn Minimize Hiss", 0, 0);
  ShowOneTimeMessage(nullptr, "b", "t", "Settings", "Info Advanced Options", 0, 0);
  WriteProfileInt("Settings", "OTM - ", 0);     // not longer than the prefix
  WriteProfileInt("Settings", "OTMX - x", 0);   // another name
  WriteProfileInt("Settings", "Reset", 0);
  std::vector<std::string> flags{"kept"};
  CollectOneTimeMessageFlags(flags);
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0], "kept");
  EXPECT_NE(std::find(flags.begin(), flags.end(), "OTM - Warn Minimize Hiss"), flags.end());
  EXPECT_NE(std::find(flags.begin(), flags.end(), "OTM - Info Advanced Options"), flags.end());
  for (std::size_t i = 1; i < flags.size(); ++i) {
    DeleteSettingsValue("Settings", flags[i]);
  }
  ui_.tickBox = false;
  ShowOneTimeMessage(nullptr, "a", "t", "Settings", "Warn Minimize Hiss", 0, 0);
  EXPECT_EQ(ui_.notices, 3);
}

// An unattended run neither shows the notice nor records it as seen.
TEST_F(UserInterfaceTest, UnattendedModeShowsNoOneTimeMessage) {
  SetUnattendedMode(1);
  ShowOneTimeMessage(nullptr, "tip", "title", "Settings", "Warn Minimize Hiss", 370, 220);
  EXPECT_EQ(ui_.notices, 0);
  EXPECT_EQ(GetProfileInt("Settings", "OTM - Warn Minimize Hiss", -1), -1);
}

// Unattended mode and unattended start each send boxes to standard error as "[caption] text" and
// return the layout default: type 4 gives IDYES and type 1 gives IDOK. A final report is written
// as its caption line followed by its text.
TEST_F(UserInterfaceTest, NobodyToAnswerBoxesAreWrittenToStandardErrorWithTheirDefault) {
  for (const bool byStart : {false, true}) {
    SCOPED_TRACE(byStart ? "unattended start" : "unattended mode");
    if (byStart) {
      SetUnattendedStart(true);
    } else {
      SetUnattendedMode(1);
    }
    // Counters are cleared per pass so the check at the end sees only this pass's calls.
    ui_.boxes = ui_.notices = ui_.reports = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(MyMessageBoxEx(nullptr, "Disk almost full", "Warning", 4, 400), IDYES);
    EXPECT_EQ(SystemMessageBox(nullptr, "Carry on?", "Please Read", 1), IDOK);
    ShowFinalReportDialog(nullptr, "Success: a_NEW.wav is the new file\n", "Final Report - Success");
    ShowOneTimeMessage(nullptr, "tip", "Tips", "Settings", "Warn Minimize Hiss", 370, 220);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ui_.boxes + ui_.notices + ui_.reports, 0);
    EXPECT_NE(err.find("[Warning] Disk almost full"), std::string::npos) << err;
    EXPECT_NE(err.find("[Please Read] Carry on?"), std::string::npos) << err;
    EXPECT_NE(err.find("[Final Report - Success]\nSuccess: a_NEW.wav"), std::string::npos) << err;
    EXPECT_EQ(err.find("tip"), std::string::npos) << err;  // one-time notices stay silent
    // Both flags are cleared so the next pass tests only its own way into an unattended run.
    SetUnattendedMode(0);
    SetUnattendedStart(false);
  }
  // With someone there the boxes reach the windows again.
  MyMessageBox(nullptr, "Hello", "Caption", 0);
  EXPECT_EQ(ui_.boxes, 1);
}

// Whom a question reaches: a service whose boxes wait stands for someone at
// the screen; the headless service, no service and an unattended run do not.
TEST_F(UserInterfaceTest, CanAskTheUserOnlyWhenABoxWaitsForSomeone) {
  EXPECT_TRUE(CanAskTheUser());
  SetUnattendedMode(1);
  EXPECT_FALSE(CanAskTheUser());
  SetUnattendedMode(0);
  SetUnattendedStart(true);
  EXPECT_FALSE(CanAskTheUser());
  SetUnattendedStart(false);
  std::ostringstream sink;
  // HeadlessUi writes to the sink instead of showing windows, so there is no one to answer a box.
  HeadlessUi headless(sink);
  InstallUserInterface(&headless);
  EXPECT_FALSE(CanAskTheUser());
  InstallUserInterface(nullptr);
  EXPECT_FALSE(CanAskTheUser());
  InstallUserInterface(&ui_);
  EXPECT_TRUE(CanAskTheUser());
}

// Any non-zero value still shows the notice; only 0 marks it as seen.
TEST_F(UserInterfaceTest, NonZeroFlagStillShows) {
  WriteProfileInt("Settings", "OTM - Show Splash", 5);
  EXPECT_TRUE(IsOneTimeEnabled("Settings", "Show Splash"));
  WriteProfileInt("Settings", "OTM - Show Splash", 0);
  EXPECT_FALSE(IsOneTimeEnabled("Settings", "Show Splash"));
}

TEST_F(UserInterfaceTest, FinalReportAndModelessNotice) {
  ShowFinalReportDialog(GetMainWindow(), "line 1\nline 2\n", "Final Report - Errors Found");
  EXPECT_EQ(ui_.reports, 1);
  EXPECT_EQ(ui_.lastText, "line 1\nline 2\n");
  EXPECT_EQ(ui_.lastCaption, "Final Report - Errors Found");
  // 101 is RecordingUi's first id (1 + 100), and CloseModelessNotice receives that same id.
  const int id = OpenModelessNotice(nullptr, "Stop Activated", "\nClosing threads, please wait...");
  EXPECT_EQ(id, 101);
  CloseModelessNotice(id);
  EXPECT_EQ(ui_.closedNotice, 101);
}

TEST_F(UserInterfaceTest, MainWindowRunInterface) {
  EXPECT_EQ(GetMainWindow(), static_cast<UiWindow>(&ui_));
  SetMainFileList("a.wav\r\nb.wav");
  EXPECT_EQ(GetMainFileList(), "a.wav\r\nb.wav");
  // Besides switching the buttons, SetMainButtonsStop sets the processing flag to 1, and
  // SetMainButtonsStart sets it back to 0.
  SetMainButtonsStop(GetMainWindow());
  EXPECT_TRUE(ui_.stopState);
  EXPECT_EQ(GetProcessingFlag(), 1);
  EnableStartStopButton(false);
  EXPECT_FALSE(IsStartStopButtonEnabled());
  EnableStartStopButton(true);
  EXPECT_TRUE(IsStartStopButtonEnabled());
  SetMainButtonsStart(GetMainWindow());
  EXPECT_FALSE(ui_.stopState);
  EXPECT_EQ(GetProcessingFlag(), 0);
  // Each window call reaches the service exactly once.
  MinimizeMainWindow();
  RestoreMainWindow();
  CloseMainWindow();
  EXPECT_EQ(ui_.minimizes, 1);
  EXPECT_EQ(ui_.restores, 1);
  EXPECT_EQ(ui_.closes, 1);
}

}  // namespace
