// How a decoding run ends when it cannot go on: a graph that stalls, the
// user's Stop, and a destination volume that runs out of space; and the
// percentage that a run shows.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "codec/graph/DecodeGraph.h"
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphFixtures.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

// Holds back everything that flows into one pad of a graph's element, so that
// the graph runs but can make no progress. Setting the graph to its stopped
// state releases the pad.
class PadBlock {
 public:
  PadBlock(GstElement* element, const char* padName, bool raiseUserAbort = false) : raise_(raiseUserAbort) {
    pad_ = gst_element_get_static_pad(element, padName);
    EXPECT_NE(pad_, nullptr) << padName;
    if (pad_)
      id_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, &PadBlock::OnData, this, nullptr);
  }
  ~PadBlock() {
    if (pad_) {
      gst_pad_remove_probe(pad_, id_);
      gst_object_unref(pad_);
    }
  }
  bool reached() const { return reached_.load(); }

 private:
  static GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* self = static_cast<PadBlock*>(data);
    self->reached_ = true;
    // The Stop of a user who sees the run hang.
    if (self->raise_) SetUserAbort(1);
    return GST_PAD_PROBE_OK;  // stays blocked
  }
  GstPad* pad_ = nullptr;
  gulong id_ = 0;
  bool raise_;
  std::atomic<bool> reached_{false};
};

// Holds the streaming thread that brings a buffer to one pad of an element
// (the first, or the one after `pass` buffers went through) inside a probe of
// its own, raising the user's Stop as it does when asked, and keeps it there
// until the test lets it go: unlike a blocking probe, no stop of the
// pipeline can release it, so the stop cannot join that thread.
class ThreadHold {
 public:
  ThreadHold(GstElement* element, const char* padName, bool raiseUserAbort = true, int pass = 0)
      : raise_(raiseUserAbort), pass_(pass) {
    pad_ = gst_element_get_static_pad(element, padName);
    EXPECT_NE(pad_, nullptr) << padName;
    if (pad_) id_ = gst_pad_add_probe(pad_, GST_PAD_PROBE_TYPE_BUFFER, &ThreadHold::OnData, this, nullptr);
  }
  ~ThreadHold() {
    Release();
    std::unique_lock<std::mutex> wait(lock_);
    changed_.wait_for(wait, std::chrono::seconds(30), [this] { return !holding_; });
    wait.unlock();
    if (pad_) {
      gst_pad_remove_probe(pad_, id_);
      gst_object_unref(pad_);
    }
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  bool holding() {
    std::lock_guard<std::mutex> hold(lock_);
    return holding_;
  }

 private:
  static GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* self = static_cast<ThreadHold*>(data);
    std::unique_lock<std::mutex> wait(self->lock_);
    if (self->released_) return GST_PAD_PROBE_OK;
    if (self->pass_ > 0) {
      --self->pass_;
      return GST_PAD_PROBE_OK;
    }
    self->holding_ = true;
    if (self->raise_) SetUserAbort(1);
    self->changed_.wait(wait, [self] { return self->released_; });
    self->holding_ = false;
    self->changed_.notify_all();
    return GST_PAD_PROBE_OK;
  }
  GstPad* pad_ = nullptr;
  gulong id_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  bool raise_;
  int pass_;
};

class GraphRunEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureGraphRuntime());
    InitSessionLog();
    ClearFinalReport();
    SetUserAbort(0);
    gSettings.createLogFiles = 0;
    gSettings.logToRegistry = 0;
    gSettings.warnLowDiskSpace = 1;
    gSettings.mp3Decoding = "internal";
    savedLoad_ = GetGraphLoadTimeoutMs();
    savedStall_ = GetGraphStallTimeoutMs();
    dir_ = velmarod::test::MakeTempDir("graphend");
    std::filesystem::create_directories(dir_ / "out");
    source_ = (dir_ / "tone.ogg").string();
    ASSERT_TRUE(velmarod::test::EncodeTone(source_, "vorbisenc ! oggmux", 44100, 2, 2.0));
  }
  void TearDown() override {
    SetGraphTimeouts(savedLoad_, savedStall_);
    SetGraphDiskFreeQuery({});
    SetUserAbort(0);
  }
  // A graph built for the tone as a conversion builds it; with the null
  // renderer branch when asked.
  void Build(CDecodeGraph& graph, bool withNullRenderer) {
    graph.m_sourcePath = source_;
    graph.m_destPath = Dest();
    graph.Init();
    ASSERT_EQ(graph.m_error.text, "") << graph.m_history.text;
    if (withNullRenderer) {
      ASSERT_EQ(graph.InsertNullRenderer(), 1) << graph.m_history.text;
    }
  }
  std::string Dest() const { return (dir_ / "out" / "tone_TMP.WAV").string(); }

  // What a run came to while a streaming thread was held.
  struct HeldRun {
    bool ended = false;      // within a minute, the thread still held or not
    bool stillHeld = false;  // the thread held when the run ended
    bool tempLeft = false;   // the temporary WAV there when the run ended
    bool abandoned = false;  // the graph left to stop on its own
    std::string history;
  };
  // Runs the graph and tears it down on a thread of its own, so that a run
  // that waits for the held thread fails the test instead of hanging it;
  // then lets the thread go and waits for the run.
  HeldRun RunWhileHeld(CDecodeGraph& graph, ThreadHold& hold) const {
    HeldRun r;
    auto run = std::async(std::launch::async, [&] {
      graph.Run();
      r.abandoned = graph.m_graph && graph.m_graph->abandoned();
      r.history = graph.m_history.text;
      graph.Destroy();
    });
    r.ended = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    r.stillHeld = hold.holding();
    r.tempLeft = std::filesystem::exists(Dest());
    hold.Release();
    run.wait();
    return r;
  }
  // Waits up to a minute for the element to be out of every pipeline: false
  // when it is still in one.
  static bool LeavesItsPipeline(GstElement* element) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto inPipeline = [element] {
      GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
      if (parent != nullptr) gst_object_unref(parent);
      return parent != nullptr;
    };
    while (inPipeline() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !inPipeline();
  }

  std::filesystem::path dir_;
  std::string source_;
  int savedLoad_ = 0, savedStall_ = 0;
};

TEST_F(GraphRunEnd, AGraphThatStallsWhileRunningEndsWithAnAbnormalTermination) {
  SetGraphTimeouts(2000, 400);
  CDecodeGraph graph;
  Build(graph, false);
  {
    PadBlock block(graph.m_wavDest->element(), "sink");
    graph.Run();
    EXPECT_TRUE(block.reached());
  }
  EXPECT_EQ(graph.m_error.text, "Abnormal termination when converting");
  // The tone's few kilobytes were all read before the writer held them up.
  EXPECT_NE(graph.m_history.text.find("The graph read all of its file and then made no progress; it was stopped.\n"),
            std::string::npos)
      << graph.m_history.text;
  graph.Destroy();
}

TEST_F(GraphRunEnd, AGraphThatNeverStartsIsAStartFailure) {
  // Nothing reaches the null renderer, so the graph can never pre-roll.
  SetGraphTimeouts(300, 300);
  CDecodeGraph graph;
  Build(graph, true);
  FilterRef tee;
  ASSERT_EQ(graph.m_graph->FindFilterByName("Infinite Pin Tee", tee), S_OK);
  {
    PadBlock block(tee->element(), "sink");
    graph.Run();
  }
  EXPECT_EQ(graph.m_error.text, "Cannot add File Writer");
  graph.Destroy();
}

TEST_F(GraphRunEnd, TheUserAbortEndsAStalledGraph) {
  // A stall time-out far beyond the test's, so only the Stop can end the run.
  SetGraphTimeouts(2000, 120000);
  CDecodeGraph graph;
  Build(graph, false);
  {
    PadBlock block(graph.m_wavDest->element(), "sink", true);
    graph.Run();
    EXPECT_TRUE(block.reached());
  }
  EXPECT_EQ(graph.m_error.text, "Terminated by user");
  EXPECT_EQ(graph.m_history.text.find("made no progress"), std::string::npos);
  EXPECT_EQ(graph.m_abort, 0);
  graph.Destroy();
}

// A Stop while the graph is still starting ends the run at once, not after
// the load and stall time-outs (far beyond the test's time here).
TEST_F(GraphRunEnd, TheUserAbortEndsAGraphThatNeverStarts) {
  SetGraphTimeouts(120000, 120000);
  CDecodeGraph graph;
  Build(graph, true);
  FilterRef tee;
  ASSERT_EQ(graph.m_graph->FindFilterByName("Infinite Pin Tee", tee), S_OK);
  {
    PadBlock block(tee->element(), "sink", true);
    graph.Run();
    EXPECT_TRUE(block.reached());
  }
  EXPECT_EQ(graph.m_error.text, "Terminated by user");
  EXPECT_EQ(graph.m_abort, 0);
  graph.Destroy();
}

// A Stop while a streaming thread does not answer (a demuxer lost in a
// hostile header) ends the run all the same: the graph is left to stop on its
// own once that thread returns, and its temporary WAV is gone at once.
TEST_F(GraphRunEnd, TheUserAbortEndsARunWhoseStreamingThreadDoesNotAnswer) {
  SetGraphTimeouts(120000, 120000);
  CDecodeGraph graph;
  Build(graph, false);
  GstElement* writer = GST_ELEMENT(gst_object_ref(graph.m_wavDest->element()));
  ThreadHold hold(writer, "sink");
  const HeldRun run = RunWhileHeld(graph, hold);
  ASSERT_TRUE(run.ended) << "the run waited for a streaming thread that did not answer";
  EXPECT_TRUE(run.stillHeld);
  EXPECT_TRUE(run.abandoned);
  EXPECT_FALSE(run.tempLeft);
  EXPECT_EQ(graph.m_error.text, "Terminated by user");
  EXPECT_NE(run.history.find("The graph did not answer the Stop and was left behind.\n"), std::string::npos)
      << run.history;
  EXPECT_EQ(graph.m_abort, 0);
  // Once the thread returns, the abandoned pipeline is stopped and freed,
  // which lets go of the writer, and nothing writes the temporary anew.
  EXPECT_TRUE(LeavesItsPipeline(writer)) << "the abandoned pipeline was never freed";
  EXPECT_FALSE(std::filesystem::exists(Dest()));
  gst_object_unref(writer);
}

// A run that the program itself ends (a graph that stalls while running or
// never starts, a destination disk without room) ends all the same when a
// streaming thread does not answer the stop: the graph is left to stop on
// its own, and its temporary WAV is gone at once.
TEST_F(GraphRunEnd, ARunThatCannotGoOnEndsEvenWhenAStreamingThreadDoesNotAnswer) {
  enum class Held { Writer, Tee };
  struct Case {
    const char* what;
    int loadMs, stallMs;
    Held where;
    int pass;  // buffers that go through before the one held
    bool diskFull;
    const char* error;
  };
  const Case cases[] = {
      {"a graph that stalls while running", 2000, 400, Held::Writer, 3, false, "Abnormal termination when converting"},
      {"a graph that never starts", 300, 300, Held::Tee, 0, false, "Cannot add File Writer"},
      {"a full destination disk", 2000, 120000, Held::Writer, 3, true, "Disk full or disk quota exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUserAbort(0);
    ClearFinalReport();
    std::filesystem::remove(Dest());
    SetGraphTimeouts(c.loadMs, c.stallMs);
    CDecodeGraph graph;
    Build(graph, c.where == Held::Tee);
    GstElement* held = graph.m_wavDest->element();
    if (c.where == Held::Tee) {
      FilterRef tee;
      ASSERT_EQ(graph.m_graph->FindFilterByName("Infinite Pin Tee", tee), S_OK);
      held = tee->element();
    }
    GstElement* writer = GST_ELEMENT(gst_object_ref(graph.m_wavDest->element()));
    ThreadHold hold(held, "sink", false, c.pass);
    // The disk fills up once the thread is held.
    SetGraphDiskFreeQuery([&hold, &c](const std::string&) {
      return c.diskFull && hold.holding() ? uint64_t{0} : UINT64_MAX;
    });
    const HeldRun run = RunWhileHeld(graph, hold);
    SetGraphDiskFreeQuery({});
    EXPECT_TRUE(run.ended) << "the run waited for a streaming thread that did not answer";
    EXPECT_TRUE(run.stillHeld);
    EXPECT_TRUE(run.abandoned);
    EXPECT_FALSE(run.tempLeft);
    EXPECT_EQ(graph.m_error.text, c.error);
    EXPECT_NE(run.history.find("The graph did not answer the Stop and was left behind.\n"), std::string::npos)
        << run.history;
    EXPECT_EQ(GetUserAbort(), 0);
    // Once the thread returns, the abandoned pipeline is stopped and freed.
    EXPECT_TRUE(LeavesItsPipeline(writer)) << "the abandoned pipeline was never freed";
    EXPECT_FALSE(std::filesystem::exists(Dest()));
    gst_object_unref(writer);
  }
}

TEST_F(GraphRunEnd, TheGraphsOwnAbortRequestEndsTheRunAndIsCleared) {
  CDecodeGraph graph;
  Build(graph, true);
  graph.m_abort = 1;
  graph.Run();
  EXPECT_EQ(graph.m_error.text, "Terminated by user");
  EXPECT_EQ(graph.m_abort, 0);
  graph.Destroy();
}

struct DiskCase {
  uint64_t freeBytes;
  bool stops;
};

TEST_F(GraphRunEnd, TheFreeSpaceOfTheDestinationsVolumeIsWatched) {
  const DiskCase cases[] = {
      {1048575, true},      // one byte short of 1 MiB
      {0, true},            //
      {1048576, false},     // exactly 1 MiB is enough
      {UINT64_MAX, false},  // a query that failed never stops the run
  };
  for (const auto& c : cases) {
    ClearFinalReport();
    std::vector<std::string> asked;
    std::mutex lock;
    SetGraphDiskFreeQuery([&](const std::string& folder) {
      std::lock_guard<std::mutex> hold(lock);
      asked.push_back(folder);
      return c.freeBytes;
    });
    std::filesystem::remove(Dest());
    CDecodeGraph graph;
    Build(graph, true);
    graph.Run();
    graph.Destroy();
    ASSERT_FALSE(asked.empty()) << c.freeBytes;
    for (const auto& folder : asked) EXPECT_EQ(folder, (dir_ / "out").string() + "/");
    if (c.stops) {
      EXPECT_EQ(graph.m_error.text, "Disk full or disk quota exceeded") << c.freeBytes;
      EXPECT_EQ(asked.size(), 1u);
      EXPECT_EQ(GetFinalReport(), Translate("Disk full or disk quota exceeded") + "\n");
    } else {
      EXPECT_EQ(graph.m_error.text, "") << c.freeBytes;
      EXPECT_TRUE(GetFinalReport().empty());
      const auto w = velmarod::test::ReadWav46(Dest());
      ASSERT_TRUE(w.valid);
      EXPECT_NEAR(static_cast<double>(w.left.size()) / w.rate, 2.0, 0.05);
    }
  }
}

TEST_F(GraphRunEnd, WithoutTheLowSpaceWarningTheVolumeIsNotAsked) {
  gSettings.warnLowDiskSpace = 0;
  int asked = 0;
  SetGraphDiskFreeQuery([&](const std::string&) {
    ++asked;
    return uint64_t{0};
  });
  CDecodeGraph graph;
  Build(graph, true);
  graph.Run();
  graph.Destroy();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(graph.m_error.text, "");
  EXPECT_TRUE(velmarod::test::ReadWav46(Dest()).valid);
}

TEST(GraphDiskCheck, TheFolderIsTheDestinationsOwn) {
  EXPECT_EQ(GraphDiskCheckFolder("/mnt/big/work/a_TMP.WAV"), "/mnt/big/work/");
  EXPECT_EQ(GraphDiskCheckFolder("/a_TMP.WAV"), "/");
  EXPECT_EQ(GraphDiskCheckFolder("a_TMP.WAV"), ".");
}

TEST(GraphDiskCheck, OneMebibyteIsTheBoundary) {
  EXPECT_TRUE(GraphDiskSpaceTooLow(0));
  EXPECT_TRUE(GraphDiskSpaceTooLow(1048575));
  EXPECT_FALSE(GraphDiskSpaceTooLow(1048576));
  EXPECT_FALSE(GraphDiskSpaceTooLow(UINT64_MAX));
}

TEST(GraphProgress, PercentOfTheDurationOnAScaleOf120) {
  struct C {
    int64_t position, duration;
    int percent;  // as shown, after the display's cap at 100
  } cases[] = {
      {0, 600, 0},        {300, 600, 60},        // half way shows 60
      {1, 7, 17},         {6, 7, 100},           // 120 * 6 / 7 = 102.86, capped
      {499, 600, 99},     {500, 600, 100},       // five sixths fill the bar
      {-50, 600, 0},      {900, 600, 100},       // positions outside are clamped
      {1, 120, 1},        {119, 120, 100},       //
      {50000000, 100000000, 60},                  // seconds in 100 ns units
      {20000000000, 36000000000, 66},             // 2000 s of one hour: 66.67
  };
  for (const auto& c : cases) {
    SetProgressPercent(GraphProgressPercent(c.position, c.duration));
    EXPECT_EQ(GetProgressPercent(), c.percent) << c.position << "/" << c.duration;
  }
  // Before the cap: the integer part of 120 p / d.
  EXPECT_EQ(GraphProgressPercent(600, 600), 120);
  EXPECT_EQ(GraphProgressPercent(6, 7), 102);
  EXPECT_EQ(GraphProgressPercent(5, 6), 100);
  EXPECT_EQ(GraphProgressPercent(2, 3), 80);
}

}  // namespace
