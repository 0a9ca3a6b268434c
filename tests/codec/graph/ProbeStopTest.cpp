// A source whose demuxer does not answer while the graph probes it at load
// time (a demuxer lost in a hostile header): neither the user's Stop nor the
// probe's own time-out waits for it. The demuxer here is the test's own, of a
// made-up kind that a type finder of the test recognises: once it has the
// first data, its streaming thread does not return until the test lets it
// go, and no stop of its pipeline can release it.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "codec/DecodeSource.h"
#include "codec/graph/DecodeGraph.h"
#include "codec/graph/GraphFixtures.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

constexpr char kHeldMagic[] = "VMHELD01";
constexpr const char* kHeldCaps = "application/x-velmarod-held";

// Where the held demuxer's streaming thread waits, and what it did.
struct HoldState {
  std::mutex lock;
  std::condition_variable changed;
  bool raiseUserAbort = true;
  bool released = false;
  bool holding = false;
  int entered = 0;  // streaming threads that reached the demuxer
};

HoldState& Hold() {
  static HoldState state;
  return state;
}

// Demuxers of the test's kind that exist (made and not yet freed).
std::atomic<int> gLiveDemuxers{0};

struct HeldDemux {
  GstElement parent;
};
struct HeldDemuxClass {
  GstElementClass parentClass;
};

GType held_demux_get_type();
G_DEFINE_TYPE(HeldDemux, held_demux, GST_TYPE_ELEMENT)

GstStaticPadTemplate heldSinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("application/x-velmarod-held"));
GstStaticPadTemplate heldSrcTemplate =
    GST_STATIC_PAD_TEMPLATE("src_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS("audio/x-raw"));

GstFlowReturn HeldChain(GstPad*, GstObject*, GstBuffer* buffer) {
  gst_buffer_unref(buffer);
  HoldState& h = Hold();
  std::unique_lock<std::mutex> wait(h.lock);
  if (h.released) return GST_FLOW_FLUSHING;
  h.holding = true;
  ++h.entered;
  // The Stop of a user who sees the run hang.
  if (h.raiseUserAbort) SetUserAbort(1);
  h.changed.notify_all();
  h.changed.wait(wait, [&h] { return h.released; });
  h.holding = false;
  h.changed.notify_all();
  return GST_FLOW_FLUSHING;
}

void HeldFinalize(GObject* object) {
  gLiveDemuxers.fetch_sub(1);
  G_OBJECT_CLASS(held_demux_parent_class)->finalize(object);
}

void held_demux_class_init(HeldDemuxClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = HeldFinalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element, "Held demuxer", "Codec/Demuxer/Audio",
                                        "Holds its streaming thread at the first data", "tests");
  gst_element_class_add_static_pad_template(element, &heldSinkTemplate);
  gst_element_class_add_static_pad_template(element, &heldSrcTemplate);
}

void held_demux_init(HeldDemux* self) {
  GstPad* sink = gst_pad_new_from_static_template(&heldSinkTemplate, "sink");
  gst_pad_set_chain_function(sink, HeldChain);
  gst_element_add_pad(GST_ELEMENT(self), sink);
  gLiveDemuxers.fetch_add(1);
}

void FindHeld(GstTypeFind* find, gpointer) {
  const guint8* data = gst_type_find_peek(find, 0, sizeof kHeldMagic - 1);
  if (data != nullptr && std::memcmp(data, kHeldMagic, sizeof kHeldMagic - 1) == 0)
    gst_type_find_suggest_empty_simple(find, GST_TYPE_FIND_MAXIMUM, kHeldCaps);
}

bool RegisterHeldDemuxer() {
  static const bool registered = [] {
    if (!EnsureGraphRuntime()) return false;
    return gst_type_find_register(nullptr, "velmarod-test-held", GST_RANK_PRIMARY, FindHeld, nullptr, nullptr,
                                  nullptr, nullptr) != FALSE &&
           gst_element_register(nullptr, "velmarodtestheld", GST_RANK_PRIMARY, held_demux_get_type()) != FALSE;
  }();
  return registered;
}

class ProbeStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterHeldDemuxer());
    savedLoad_ = GetGraphLoadTimeoutMs();
    savedStall_ = GetGraphStallTimeoutMs();
    Fresh();
  }
  void TearDown() override {
    Release();
    SetGraphTimeouts(savedLoad_, savedStall_);
    SetUserAbort(0);
  }
  // A fresh start: no Stop, a demuxer that holds the next thread, a new folder.
  void Fresh() {
    InitSessionLog();
    ClearFinalReport();
    SetUserAbort(0);
    gSettings.mp3Decoding = "internal";
    gSettings.neverDirectShow = 0;
    gSettings.createLogFiles = 0;
    gSettings.logToRegistry = 0;
    dir_ = velmarod::test::MakeTempDir("probestop");
    HoldState& h = Hold();
    std::lock_guard<std::mutex> g(h.lock);
    h.released = false;
    h.holding = false;
    h.entered = 0;
    h.raiseUserAbort = true;
  }
  // A source of the held kind under that name.
  std::string Source(const std::string& name) const {
    const std::string path = (dir_ / name).string();
    velmarod::test::WriteBytes(path, std::string(kHeldMagic) + std::string(64 * 1024, '\x5a'));
    return path;
  }
  static void Release() {
    HoldState& h = Hold();
    std::unique_lock<std::mutex> wait(h.lock);
    h.released = true;
    h.changed.notify_all();
    h.changed.wait_for(wait, std::chrono::seconds(30), [&h] { return !h.holding; });
  }
  static bool Holding() {
    std::lock_guard<std::mutex> g(Hold().lock);
    return Hold().holding;
  }
  static int Entered() {
    std::lock_guard<std::mutex> g(Hold().lock);
    return Hold().entered;
  }
  // Once the held thread is let go, the abandoned probe pipeline stops and
  // frees its demuxer.
  static bool DemuxersFreed() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (gLiveDemuxers.load() != 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gLiveDemuxers.load() == 0;
  }

  std::filesystem::path dir_;
  int savedLoad_ = 0, savedStall_ = 0;
};

// The source's decoding ends within a bounded time of the Stop, or of the
// probe's time-out when nobody stops it, while the demuxer still holds its
// thread; nothing is left where the temporary WAV was to be.
TEST_F(ProbeStop, TheDecodingEndsWhileTheDemuxerStillHoldsItsThread) {
  struct Case {
    const char* name;
    bool userStops;
    int loadMs;  // the probe's own time-out
  };
  const Case cases[] = {
      {"song.ogg", true, 120000},   // only the Stop can end the probe
      {"song.m4a", true, 120000},   // a kind with a route of its own before the generic one
      {"song.ogg", false, 500},     // nobody stops: the probe's time-out ends it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.userStops ? ", stopped" : ", timed out"));
    Fresh();
    {
      std::lock_guard<std::mutex> g(Hold().lock);
      Hold().raiseUserAbort = c.userStops;
    }
    SetGraphTimeouts(c.loadMs, 120000);
    const std::string src = Source(c.name);
    const std::string tmp = (dir_ / "song_TMP.WAV").string();
    auto decode = std::async(std::launch::async, [&] { return ParseDS<int16_t>(src, tmp); });
    const bool ended = decode.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const bool stillHeld = Holding();
    const bool tempLeft = std::filesystem::exists(tmp);
    Release();
    const int result = decode.get();
    EXPECT_TRUE(ended) << "the decoding waited for a demuxer that did not answer";
    EXPECT_TRUE(stillHeld);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(tempLeft);
    // One probe reached the demuxer: after the Stop no route starts another.
    EXPECT_EQ(Entered(), 1);
    EXPECT_EQ(GetUserAbort() != 0, c.userStops);
    // A Stop is told as a Stop in the session log.
    EXPECT_EQ(GetSessionLog().find("Terminated by user") != std::string::npos, c.userStops) << GetSessionLog();
    EXPECT_TRUE(std::filesystem::exists(src));
    EXPECT_TRUE(DemuxersFreed()) << "the abandoned probe pipeline was never freed";
    SetUserAbort(0);
  }
}

// After the user's Stop no probe is started at all: every route of the
// build fails at once, none starts a demuxer that could hold it.
TEST_F(ProbeStop, AfterTheStopNoProbeStarts) {
  SetGraphTimeouts(120000, 120000);
  const std::string src = Source("song.ogg");
  SetUserAbort(1);
  CDecodeGraph graph;
  graph.m_sourcePath = src;
  graph.m_destPath = (dir_ / "song_TMP.WAV").string();
  auto build = std::async(std::launch::async, [&] { graph.Init(); });
  const bool ended = build.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  Release();
  build.wait();
  EXPECT_TRUE(ended);
  EXPECT_NE(graph.m_error.text, "");
  EXPECT_EQ(Entered(), 0);
  graph.Destroy();
  EXPECT_TRUE(DemuxersFreed());
}

}  // namespace
