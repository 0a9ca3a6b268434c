// The progress window: what it shows of the progress state, its first place,
// its close rules and its Stop question.
#include "ui/app/ProgressWindow.h"

#include <wx/frame.h>

#include "ui/WxTestSupport.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "ui/app/App.h"
#include "ui/app/WxUi.h"

using namespace velmarod;

namespace {

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    GetVelmarodApp().InstallWindowedUi();
    InitProgressState();
    SetUserAbort(0);
  }
  void TearDown() override {
    if (CDlgProgress* window = Window()) {
      window->Destroy();
    }
    velmarod::test::RunEventsFor(20);
    SetUserAbort(0);
  }
  static CDlgProgress* Window() { return GetVelmarodApp().GetWxUi()->GetProgressWindow(); }
  static bool WaitClosed() {
    return velmarod::test::RunEventsUntil([] { return Window() == nullptr && !IsProgressWindowAlive(); }, 3000);
  }
};

}  // namespace

TEST_F(ProgressWindowTest, ShowsLinesPercentAndTime) {
  ProgressControl("", "1");
  CDlgProgress* window = Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->IsShown());
  EXPECT_TRUE(IsProgressWindowAlive());
  EXPECT_EQ(window->GetTitle(), "Processing");

  SetProgressPercent(45);
  ProgressControl("Applying %s now", "Filters");
  // Two minutes and five seconds into the file.
  SetProgressStartTick(GetTickCountMs() - 125400);
  window->Tick();
  EXPECT_EQ(window->Line1Text(), "Processing");
  EXPECT_EQ(window->Line2Text(), "Applying Filters now");
  EXPECT_TRUE(window->IsPercentShown());
  EXPECT_EQ(window->PercentText(), "45%");
  EXPECT_EQ(window->BarValue(), 45);
  EXPECT_EQ(window->ElapsedText(), "02:05");

  // An hour and one second reads with hours.
  SetProgressStartTick(GetTickCountMs() - 3601500);
  window->Tick();
  EXPECT_EQ(window->ElapsedText(), "01:00:01");
}

TEST_F(ProgressWindowTest, NoPercentHidesTextAndBar) {
  ProgressControl("", "1");
  CDlgProgress* window = Window();
  ASSERT_NE(window, nullptr);
  ResetProgressPercent();
  window->Tick();
  EXPECT_FALSE(window->IsPercentShown());
  EXPECT_EQ(window->PercentText(), "");
  SetProgressPercent(0);
  window->Tick();
  EXPECT_TRUE(window->IsPercentShown());
  EXPECT_EQ(window->PercentText(), "0%");
}

TEST_F(ProgressWindowTest, TheTimerRunsDuringPumps) {
  ProgressControl("", "1");
  ASSERT_NE(Window(), nullptr);
  ProgressControl("Step %d", "7");
  // Only the processing code's pumps run: the window refreshes itself on its
  // timer from inside them.
  wxGUIEventLoop loop;
  wxEventLoopActivator active(&loop);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Window()->Line2Text() != "Step 7" && std::chrono::steady_clock::now() < end) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Window()->Line2Text(), "Step 7");
}

TEST_F(ProgressWindowTest, CloseRightAfterStartClosesAtTheFirstTick) {
  ProgressControl("", "1");
  ProgressControl("", "2");
  ASSERT_NE(Window(), nullptr);
  EXPECT_TRUE(WaitClosed());
}

TEST_F(ProgressWindowTest, UserAbortClosesTheWindowAndStatusSaysStop) {
  ProgressControl("", "1");
  ASSERT_NE(Window(), nullptr);
  SetUserAbort(1);
  ProgressControl("Working %s", "hard");
  EXPECT_EQ(GetProgressLine2(), "STOP pressed");
  EXPECT_TRUE(WaitClosed());
}

TEST_F(ProgressWindowTest, StopQuestion) {
  ProgressControl("", "1");
  CDlgProgress* window = Window();
  ASSERT_NE(window, nullptr);

  window->OnStop();
  ASSERT_NE(window->StopQuestion(), nullptr);
  EXPECT_TRUE(window->StopQuestion()->IsShown());
  window->StopQuestion()->Answer(false);
  EXPECT_EQ(window->StopQuestion(), nullptr);
  EXPECT_EQ(GetUserAbort(), 0);
  window->Tick();
  EXPECT_FALSE(window->IsClosing());

  // The question leaves the run going: the window still refreshes meanwhile.
  window->OnStop();
  ProgressControl("Still %s", "going");
  window->Tick();
  EXPECT_EQ(window->Line2Text(), "Still going");
  window->StopQuestion()->Answer(true);
  EXPECT_EQ(GetUserAbort(), 1);
  EXPECT_TRUE(WaitClosed());
}

TEST_F(ProgressWindowTest, FirstPlacementOverTheMainWindow) {
  wxFrame main(nullptr, wxID_ANY, "Main", wxPoint(300, 200), wxSize(500, 400));
  main.Show();
  velmarod::test::RunEventsFor(50);
  auto* window = new CDlgProgress(&main);
  window->Show();
  velmarod::test::RunEventsFor(50);
  SetProgressPlacement(-1, -1);
  const wxRect before = window->GetScreenRect();
  window->Tick();
  velmarod::test::RunEventsFor(50);
  const wxRect m = main.GetScreenRect();
  const wxRect w = window->GetScreenRect();
  EXPECT_NEAR(w.x + w.width / 2, m.x + m.width / 2, 2);
  EXPECT_NEAR(w.y + w.height / 2, m.y + m.height / 2, 2);
  int x = -1, y = -1;
  GetProgressPlacement(x, y);
  EXPECT_EQ(x, std::max((before.x + before.GetRight() + 1) / 2, 0));
  EXPECT_EQ(y, std::max((before.y + before.GetBottom() + 1) / 2, 0));
  // Placed once: moving the main window later does not move it again.
  main.Move(10, 10);
  velmarod::test::RunEventsFor(50);
  window->Tick();
  EXPECT_EQ(window->GetScreenRect().GetPosition(), w.GetPosition());
  window->Destroy();
}

TEST_F(ProgressWindowTest, RequestsAreServedOneAtATime) {
  ProgressControl("", "1");
  CDlgProgress* window = Window();
  ASSERT_NE(window, nullptr);
  RequestProgressMinimize();
  RequestProgressRestore();
  ProgressControl("Text %s", "A");
  window->Tick();  // serves the minimise request only
  EXPECT_FALSE(GetProgressSnapshot().minimizeRequest);
  EXPECT_TRUE(GetProgressSnapshot().restoreRequest);
  EXPECT_NE(window->Line2Text(), "Text A");
  window->Tick();  // then the restore request
  EXPECT_FALSE(GetProgressSnapshot().restoreRequest);
  window->Tick();  // then the texts
  EXPECT_EQ(window->Line2Text(), "Text A");
}
