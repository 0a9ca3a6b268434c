// The progress window: what it shows of the progress state, its first place,
// its close rules and its Stop question.
#include "ui/app/ProgressWindow.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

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
  SetProgressStartTick(GetRunClockMs() - 125400);
  window->Tick();
  EXPECT_EQ(window->Line1Text(), "Processing");
  EXPECT_EQ(window->Line2Text(), "Applying Filters now");
  EXPECT_TRUE(window->IsPercentShown());
  EXPECT_EQ(window->PercentText(), "45%");
  EXPECT_EQ(window->BarValue(), 45);
  EXPECT_EQ(window->ElapsedText(), "02:05");

  // An hour and one second reads with hours.
  SetProgressStartTick(GetRunClockMs() - 3601500);
  window->Tick();
  EXPECT_EQ(window->ElapsedText(), "01:00:01");
}

// The elapsed time shown does not count the time the run was held while the
// question whether to stop waited: two seconds held add nothing to it. The
// bound is worked out from the wall time measured around the whole.
TEST_F(ProgressWindowTest, TheElapsedTimeDoesNotCountTheTimeTheRunWasHeld) {
  ProgressControl("", "1");
  CDlgProgress* window = Window();
  ASSERT_NE(window, nullptr);
  constexpr int kHeldMs = 2000;
  const auto wallStart = std::chrono::steady_clock::now();
  SetProgressStartTick(GetRunClockMs() - 125000);
  SetRunHeld(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(kHeldMs));
  SetRunHeld(false);
  window->Tick();
  const long long wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallStart).count();
  const std::string shown = window->ElapsedText();
  ASSERT_EQ(shown.size(), 5u) << shown;
  const long long seconds = std::stoll(shown.substr(0, 2)) * 60 + std::stoll(shown.substr(3, 2));
  EXPECT_GE(seconds, 125) << shown;
  EXPECT_LE(seconds, (125000 + wall - kHeldMs) / 1000) << shown << " after " << wall << " ms";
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

// Stop asks, and the run holds while the question waits: a thread that works
// for the run waits at its next pause until the answer, and finds the stop
// in place when the answer was Yes. No (also Escape or the close box) lets
// the run go on and the window stay; Yes stops it and closes the window. A
// stop raised elsewhere meanwhile (a logout) closes the window once the
// question is answered, not under it.
TEST_F(ProgressWindowTest, StopQuestionHoldsTheRunUntilItIsAnswered) {
  struct Case {
    const char* name;
    std::function<void(CDlgStopQuestion*)> answer;
    bool abortMeanwhile;
    int abort;
    bool closes;
  };
  const auto click = [](int id) {
    return [id](CDlgStopQuestion* question) {
      wxCommandEvent event(wxEVT_BUTTON, id);
      event.SetEventObject(question->FindWindow(id));
      question->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
    };
  };
  const Case cases[] = {
      {"No", click(wxID_NO), false, 0, false},
      {"Yes", click(wxID_YES), false, 1, true},
      {"the close box", [](CDlgStopQuestion* q) { q->Close(); }, false, 0, false},
      {"No after a stop raised elsewhere", click(wxID_NO), true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitProgressState();
    SetUserAbort(0);
    ProgressControl("", "1");
    CDlgProgress* window = Window();
    ASSERT_NE(window, nullptr);
    std::atomic<bool> workerPassed{false};
    std::atomic<int> abortSeenByWorker{-1};
    std::thread worker;
    bool heldWhileAsked = false, workerWaited = false, openAfterTick = false, refreshed = false;
    velmarod::test::ModalAnswerer answer([&](wxDialog* shown) {
      auto* question = dynamic_cast<CDlgStopQuestion*>(shown);
      if (question == nullptr) return static_cast<int>(wxID_CANCEL);
      question->CallAfter([&, question] {
        heldWhileAsked = IsRunHeld();
        worker = std::thread([&] {
          WaitWhileRunHeld();
          abortSeenByWorker = GetUserAbort();
          workerPassed = true;
        });
        // A worker that did not wait would pass at once.
        velmarod::test::RunEventsFor(300);
        workerWaited = !workerPassed;
        // The window still shows what the run wrote before the question.
        ProgressControl("Still %s", "there");
        window->Tick();
        refreshed = window->Line2Text() == "Still there";
        if (c.abortMeanwhile) {
          SetUserAbort(1);
          window->Tick();
        }
        openAfterTick = Window() == window && !window->IsClosing();
        c.answer(question);
      });
      return static_cast<int>(wxID_NONE);
    });
    window->OnStop();
    EXPECT_EQ(window->StopQuestion(), nullptr);
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(heldWhileAsked);
    EXPECT_TRUE(workerWaited) << "a thread of the run went on while the question waited";
    EXPECT_TRUE(refreshed);
    EXPECT_TRUE(openAfterTick) << "the window went while its question waited";
    EXPECT_FALSE(IsRunHeld());
    EXPECT_EQ(abortSeenByWorker.load(), c.abort);
    EXPECT_EQ(GetUserAbort(), c.abort);
    if (c.closes) {
      EXPECT_TRUE(WaitClosed());
    } else {
      window->Tick();
      EXPECT_FALSE(window->IsClosing());
      window->Destroy();
      WaitClosed();
    }
  }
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
