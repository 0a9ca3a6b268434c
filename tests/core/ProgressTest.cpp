/*
 * Tests of the shared progress state (percent, two text lines, window requests, placement, start
 * tick), the user-abort and processing flags, the message pumps and the run hold, all driven
 * through a fake user interface. Before each test the fixture resets the core services and
 * progress state, clears the abort flag and installs the fake; afterwards it uninstalls it, so
 * each test starts from the empty snapshot. The pumps see the fake's queue through
 * PeekPendingMessage and consume it through DispatchPendingMessage. Several tests run pumps or
 * writers on other threads to show that a pump there does nothing, that a held run stops workers
 * and that concurrent writes are never torn.
 */
#include "core/Progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/Startup.h"
#include "core/UserInterface.h"
#include "support/InertUi.h"

using namespace velmarod;

namespace {

// A user interface whose GUI queue the test fills; everything else is inert.
class QueueUi : public test::InertUi {
 public:
  // The front is what PeekPendingMessage reports; an empty queue reports None.
  std::deque<PendingMessage> queue;
  int dispatched = 0;
  int windowsOpened = 0;
  // Runs after the message is popped and counted, so a pump nested in it sees a count that already
  // includes the current message.
  std::function<void()> onDispatch;

  void OpenProgressWindow() override { ++windowsOpened; }
  PendingMessage PeekPendingMessage() override { return queue.empty() ? PendingMessage::None : queue.front(); }
  void DispatchPendingMessage() override {
    queue.pop_front();
    ++dispatched;
    if (onDispatch) {
      onDispatch();
    }
  }

  // Appends n copies at the back, behind anything already queued.
  void Fill(int n, PendingMessage kind = PendingMessage::Other) { queue.insert(queue.end(), n, kind); }
};

class ProgressTest : public ::testing::Test {
 protected:
  // The abort flag is process-wide, so it is cleared here and again in TearDown to keep one test's
  // abort out of the next.
  void SetUp() override {
    InitializeCoreServices();
    InitProgressState();
    SetUserAbort(0);
    InstallUserInterface(&ui_);
  }
  void TearDown() override {
    // Uninstalling before ui_ is destroyed keeps the installed pointer from outliving the fake.
    InstallUserInterface(nullptr);
    SetUserAbort(0);
  }
  QueueUi ui_;
};

TEST_F(ProgressTest, StartsEmpty) {
  const ProgressSnapshot s = GetProgressSnapshot();
  EXPECT_EQ(s.percent, 0);
  EXPECT_EQ(s.line1, "");
  EXPECT_EQ(s.line2, "");
  EXPECT_FALSE(s.closeRequest || s.minimizeRequest || s.restoreRequest || s.windowAlive);
  EXPECT_EQ(s.placementX, 0);
  EXPECT_EQ(s.placementY, 0);
}

TEST_F(ProgressTest, PercentIsClamped) {
  // Values are clamped to 0..100; ResetProgressPercent then sets kProgressNoPercent, which the
  // test checks apart from 0.
  const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {1, 1}, {55, 55}, {100, 100}, {110, 100}, {-10000, 0}};
  for (const auto& [in, out] : cases) {
    SetProgressPercent(in);
    EXPECT_EQ(GetProgressPercent(), out) << in;
  }
  ResetProgressPercent();
  EXPECT_EQ(GetProgressPercent(), kProgressNoPercent);
}

TEST_F(ProgressTest, LongLinesAreCutTo259Characters) {
  SetProgressLine1(std::string(300, 'a'));
  EXPECT_EQ(GetProgressLine1(), std::string(259, 'a'));
  // Two-byte characters count as one character each and are never split.
  std::string accented;
  for (int i = 0; i < 300; ++i) {
    accented += "\xC3\xA9";
  }
  SetProgressLine2(accented);
  // 259 two-byte characters are 518 bytes.
  EXPECT_EQ(GetProgressLine2(), accented.substr(0, 2 * 259));
  EXPECT_EQ(GetProgressLine2Copy(), GetProgressLine2());
  // A character outside the basic plane counts twice.
  std::string wide = std::string(258, 'x') + "\xF0\x9F\x8E\xB5" + "y";
  SetProgressLine1(wide);
  // The 258 'x' plus the four-byte character, counted as two, would make 260, so that character is
  // dropped whole rather than split, and the 'y' after it goes too.
  EXPECT_EQ(GetProgressLine1(), std::string(258, 'x'));
}

TEST_F(ProgressTest, StatusShowsStopPressedOnceTheUserStopped) {
  // The status is stored literally: '%' is not treated as a format.
  SetProgressStatus("Checking DC level");
  EXPECT_EQ(GetProgressLine2(), "Checking DC level");
  SetProgressStatus("50% done %d");
  EXPECT_EQ(GetProgressLine2(), "50% done %d");
  SetUserAbort(1);
  SetProgressStatus("Removing DC Level");
  EXPECT_EQ(GetProgressLine2(), "STOP pressed");
}

TEST_F(ProgressTest, ControlTextFormReplacesTheFirstPlaceholder) {
  // The first '%' and the character after it, if any, are replaced by the argument: a trailing
  // lone '%' is replaced too, and an empty argument simply removes the placeholder.
  ProgressControl("Step %d of 8", "3");
  EXPECT_EQ(GetProgressLine2(), "Step 3 of 8");
  ProgressControl("Step %d of 8", "");
  EXPECT_EQ(GetProgressLine2(), "Step  of 8");
  ProgressControl("No placeholder", "3");
  EXPECT_EQ(GetProgressLine2(), "No placeholder");
  ProgressControl("Ends in %", "x");
  EXPECT_EQ(GetProgressLine2(), "Ends in x");
  ProgressControl("%s", "");
  EXPECT_EQ(GetProgressLine2(), "");
  SetUserAbort(1);
  ProgressControl("Step %d of 8", "4");
  EXPECT_EQ(GetProgressLine2(), "STOP pressed");
}

TEST_F(ProgressTest, ControlStartsAndClosesTheWindow) {
  SetProgressLine2("old");
  SetProgressPercent(70);
  // With empty text the argument is a command: "2" requests a close, "1" opens the window and
  // resets the lines, percent and placement, and clears the pending close.
  ProgressControl("", "2");
  EXPECT_TRUE(IsProgressCloseRequested());
  ProgressControl("", "1");
  ProgressSnapshot s = GetProgressSnapshot();
  EXPECT_EQ(ui_.windowsOpened, 1);
  EXPECT_FALSE(s.closeRequest);
  EXPECT_EQ(s.line1, "Processing");
  EXPECT_EQ(s.line2, "");
  EXPECT_EQ(s.percent, 0);
  EXPECT_EQ(s.placementX, -1);
  EXPECT_EQ(s.placementY, -1);
  // A close right after the start is kept for the window's first tick.
  ProgressControl("", "2");
  EXPECT_TRUE(IsProgressCloseRequested());
  // Neither "3" nor an empty argument opens a second window or clears the pending close.
  ProgressControl("", "3");
  ProgressControl("", "");
  EXPECT_EQ(ui_.windowsOpened, 1);
  EXPECT_TRUE(IsProgressCloseRequested());
}

TEST_F(ProgressTest, FileLineNamesTheFile) {
  // The text is appended as given, not formatted.
  ShowProgressFileLine(2, 7, "50% of %s.wav");
  EXPECT_EQ(GetProgressLine1(), "Processing file 2 of 7 - 50% of %s.wav");
}

TEST_F(ProgressTest, RequestsAreTakenOnce) {
  // Each request reads true once and is cleared by its own Take call; the two are independent.
  RequestProgressMinimize();
  RequestProgressRestore();
  EXPECT_TRUE(TakeProgressMinimizeRequest());
  EXPECT_FALSE(TakeProgressMinimizeRequest());
  EXPECT_TRUE(TakeProgressRestoreRequest());
  EXPECT_FALSE(TakeProgressRestoreRequest());
}

TEST_F(ProgressTest, WindowSideFields) {
  SetProgressWindowAlive(true);
  SetProgressPlacement(320, 200);
  SetProgressStartTick(123456u);
  int x = 0;
  int y = 0;
  GetProgressPlacement(x, y);
  EXPECT_TRUE(IsProgressWindowAlive());
  EXPECT_EQ(x, 320);
  EXPECT_EQ(y, 200);
  EXPECT_EQ(GetProgressStartTick(), 123456u);
  EXPECT_EQ(GetProgressSnapshot().startTick, 123456u);
}

TEST(ProgressFormatTest, ElapsedTime) {
  // Up to 1000 ms gives no text; past it mm:ss with seconds truncated, so 1001 gives "00:01"; from
  // an hour hh:mm:ss, so 36061000 gives "10:01:01".
  const std::pair<uint32_t, const char*> cases[] = {
      {0, ""},           {1000, ""},          {1001, "00:01"},          {61000, "01:01"},
      {3599000, "59:59"}, {3600000, "01:00:00"}, {36000000 + 61000, "10:01:01"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(FormatProgressElapsed(ms), text) << ms;
  }
}

TEST(ProgressFormatTest, PercentText) {
  EXPECT_EQ(FormatProgressPercent(45), "45%");
  EXPECT_EQ(FormatProgressPercent(0), "0%");
}

TEST(FlagsTest, UserAbortAndProcessingFlags) {
  SetUserAbort(1);
  EXPECT_EQ(GetUserAbort(), 1);
  SetUserAbort(0);
  EXPECT_EQ(GetUserAbort(), 0);
  SetProcessingFlag(1);
  EXPECT_EQ(GetProcessingFlag(), 1);
  SetProcessingFlag(0);
  EXPECT_EQ(GetProcessingFlag(), 0);
}

TEST_F(ProgressTest, PumpMessagesStopsAfter20000) {
  // Of 30000 queued, kPumpMessagesLimit (20000) are dispatched and 10000 stay.
  ui_.Fill(30000);
  PumpMessages();
  EXPECT_EQ(ui_.dispatched, kPumpMessagesLimit);
  EXPECT_EQ(ui_.queue.size(), 10000u);
}

TEST_F(ProgressTest, PumpMessagesLeavesAQuitRequest) {
  // With a Quit at the front, PumpMessages and PumpOneMessage dispatch nothing and leave it, while
  // PumpPendingMessages dispatches everything, the Quit included.
  ui_.Fill(1, PendingMessage::Quit);
  ui_.Fill(3);
  PumpMessages();
  EXPECT_EQ(ui_.dispatched, 0);
  EXPECT_EQ(ui_.queue.size(), 4u);
  EXPECT_FALSE(PumpOneMessage());
  EXPECT_EQ(ui_.queue.size(), 4u);
  PumpPendingMessages();
  EXPECT_EQ(ui_.dispatched, 4);
  EXPECT_TRUE(ui_.queue.empty());
}

TEST_F(ProgressTest, PumpMessagesDispatchesUpToAQuit) {
  ui_.Fill(2);
  ui_.Fill(1, PendingMessage::Quit);
  ui_.Fill(2);
  PumpMessages();
  EXPECT_EQ(ui_.dispatched, 2);
  EXPECT_EQ(ui_.queue.front(), PendingMessage::Quit);
}

TEST_F(ProgressTest, PumpOneMessageDispatchesOne) {
  // True when a message was dispatched, false on an empty queue.
  ui_.Fill(2);
  EXPECT_TRUE(PumpOneMessage());
  EXPECT_EQ(ui_.dispatched, 1);
  EXPECT_TRUE(PumpOneMessage());
  EXPECT_FALSE(PumpOneMessage());
  EXPECT_EQ(ui_.dispatched, 2);
}

TEST_F(ProgressTest, PendingPumpHasNoLimit) {
  // 25000 is past the PumpMessages limit, yet all are dispatched.
  ui_.Fill(25000);
  PumpPendingMessages();
  EXPECT_EQ(ui_.dispatched, 25000);
}

TEST_F(ProgressTest, PumpsDoNothingOnAnotherThread) {
  ui_.Fill(5);
  bool one = true;
  // Joining before the checks means one and dispatched are read only after the thread has ended.
  std::thread([&] {
    PumpMessages();
    PumpPendingMessages();
    one = PumpOneMessage();
  }).join();
  EXPECT_FALSE(one);
  EXPECT_EQ(ui_.dispatched, 0);
}

// While the run is held (the user is asked whether to stop), a worker of the
// run that pumps, or waits for the hold, goes no further until the hold
// ends; the thread that holds it goes on, and its own pumps work.
TEST_F(ProgressTest, AWorkersPauseWaitsWhileTheRunIsHeld) {
  const struct {
    const char* name;
    std::function<void()> pause;
  } pauses[] = {{"PumpMessages", [] { PumpMessages(); }},
                {"PumpOneMessage", [] { PumpOneMessage(); }},
                {"PumpPendingMessages", [] { PumpPendingMessages(); }},
                {"WaitWhileRunHeld", [] { WaitWhileRunHeld(); }}};
  for (const auto& p : pauses) {
    SCOPED_TRACE(p.name);
    // The counter grows by one for each hold that ends, checked after the worker is released.
    const unsigned endedBefore = RunHoldsEnded();
    SetRunHeld(true);
    EXPECT_TRUE(IsRunHeld());
    std::atomic<bool> passed{false};
    std::thread worker([&] {
      p.pause();
      passed = true;
    });
    WaitWhileRunHeld();  // the holder's own pause goes on at once
    // The holding thread's own pumps still dispatch while the run is held.
    ui_.Fill(3);
    PumpMessages();
    EXPECT_EQ(ui_.dispatched, 3);
    ui_.dispatched = 0;
    // A worker that did not wait would pass at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(passed.load());
    SetRunHeld(false);
    // Joined only after the hold ends; a pause that never returned would hang here.
    worker.join();
    EXPECT_TRUE(passed.load());
    EXPECT_FALSE(IsRunHeld());
    EXPECT_EQ(RunHoldsEnded(), endedBefore + 1);
  }
}

// The elapsed time of the file the progress window follows leaves out the
// time the run was held, while the question whether to stop waited: it
// stands still during a hold and counts only the work around it. The bounds
// come from the sleeps, which last at least as long as asked, and from the
// wall time measured around the whole.
TEST_F(ProgressTest, TheElapsedTimeLeavesOutTheTimeTheRunWasHeld) {
  struct Case {
    const char* name;
    int before;  // ms worked before the hold
    int held;    // ms the run was held
    int after;   // ms worked after it
  };
  const Case cases[] = {{"no hold", 300, 0, 0}, {"a hold between work", 150, 600, 150}, {"a hold at once", 0, 700, 100}};
  using Clock = std::chrono::steady_clock;
  const auto sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point wallStart = Clock::now();
    // The elapsed time is measured from the run clock, which stops while the run is held.
    SetProgressStartTick(GetRunClockMs());
    sleep(c.before);
    if (c.held > 0) {
      SetRunHeld(true);
      const uint32_t atHold = GetProgressElapsedMs();
      sleep(c.held);
      // It stood still while the run was held.
      EXPECT_LE(GetProgressElapsedMs() - atHold, 1u);
      SetRunHeld(false);
    }
    sleep(c.after);
    const uint32_t elapsed = GetProgressElapsedMs();
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wallStart).count();
    // Sleeps last at least as long as asked, so the work alone bounds the time from below and the
    // wall time minus the hold bounds it from above, each with 2 ms of slack.
    EXPECT_GE(elapsed + 2, static_cast<uint32_t>(c.before + c.after));
    EXPECT_LE(static_cast<long long>(elapsed), wall - c.held + 2);
  }
}

TEST_F(ProgressTest, PumpsDoNothingWithoutAnInterface) {
  ui_.Fill(5);
  // Uninstalled after filling: with no interface the pumps neither peek nor dispatch.
  InstallUserInterface(nullptr);
  PumpMessages();
  PumpPendingMessages();
  EXPECT_FALSE(PumpOneMessage());
  EXPECT_EQ(ui_.dispatched, 0);
}

TEST_F(ProgressTest, APumpInsideAHandlerReturnsAtOnce) {
  ui_.Fill(10);
  int nested = 0;
  // Only the first dispatch nests pumps; they return at once with nothing dispatched, and the
  // outer pump still dispatches all ten.
  ui_.onDispatch = [&] {
    if (nested++ == 0) {
      const int before = ui_.dispatched;
      PumpMessages();
      PumpPendingMessages();
      EXPECT_FALSE(PumpOneMessage());
      EXPECT_EQ(ui_.dispatched, before);
    }
  };
  PumpMessages();
  EXPECT_EQ(ui_.dispatched, 10);
  // The guard is released afterwards.
  ui_.Fill(1);
  EXPECT_TRUE(PumpOneMessage());
}

TEST_F(ProgressTest, AHandlerMayRaiseTheAbortFlag) {
  ui_.Fill(1);
  // The handler runs on the pumping thread, so the abort it raises is seen as soon as the pump
  // returns.
  ui_.onDispatch = [] { SetUserAbort(1); };
  PumpMessages();
  EXPECT_EQ(GetUserAbort(), 1);
}

// Workers write the status while the window's reader copies it: every line
// read is one that was written, whole.
TEST_F(ProgressTest, ConcurrentStatusWritesAreNeverTorn) {
  // Four lines of 200 copies of one letter each; a torn read would mix letters or lengths and
  // match none of them.
  std::vector<std::string> texts;
  for (int t = 0; t < 4; ++t) {
    texts.push_back(std::string(200, static_cast<char>('a' + t)));
  }
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        SetProgressStatus(texts[static_cast<std::size_t>(t)]);
        // i % 120 reaches 119, so the clamp to 100 is also checked under concurrent writes.
        SetProgressPercent(i % 120);
      }
    });
  }
  std::thread reader([&] {
    const std::set<std::string> valid(texts.begin(), texts.end());
    while (!done.load()) {
      const ProgressSnapshot s = GetProgressSnapshot();
      if (!s.line2.empty()) {
        // A failing ASSERT returns from the reader lambda and ends its loop.
        ASSERT_TRUE(valid.count(s.line2) == 1) << s.line2.size();
      }
      ASSERT_GE(s.percent, 0);
      ASSERT_LE(s.percent, 100);
    }
  });
  for (std::thread& w : writers) {
    w.join();
  }
  // Set only after every writer has joined, so the reader runs through all writes.
  done.store(true);
  reader.join();
}

}  // namespace
