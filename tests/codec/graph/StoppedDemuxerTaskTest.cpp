// An Ogg file is read by a demuxer that seeks from its own streaming thread
// as it starts, and that starts its task anew at the end of that seek. A
// pipeline stopped while the demuxer is inside that seek (a source's probe,
// stopped as soon as the seek's first buffer pre-rolled its sink, or a graph
// that the user stops while it pre-rolls) loses the old task, but the new
// one must be stopped too. Left behind, it can hold the last reference to
// the demuxer when the pipeline goes, and dispose of it from its own thread:
// a join of the task from itself and a use after free, which crashed runs on
// busy machines.
//
// Hooks on GStreamer's tracing points hold each thread until the step before
// it has happened, so that the order in which the threads meet is the same
// on any machine, busy or calm: the demuxer's streaming thread goes on with
// its seek only once the stop has taken its old task; the stop goes on only
// once a new task, if one was left, has started; and that new task goes on
// only once the pipeline has let go of the demuxer or the task was stopped.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphFixtures.h"
#include "codec/graph/GraphHelpers.h"
#include "support/TestEnvironment.h"

using namespace velmarod;

namespace {

namespace fs = std::filesystem;

// Every wait below ends as soon as its condition holds; the limit only keeps
// a test whose threads never meet from hanging.
bool WaitFor(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool SinkPadHasTask(GstElement* element) {
  GstPad* pad = gst_element_get_static_pad(element, "sink");
  if (pad == nullptr) return false;
  GST_OBJECT_LOCK(pad);
  const bool has = GST_PAD_TASK(pad) != nullptr;
  GST_OBJECT_UNLOCK(pad);
  gst_object_unref(pad);
  return has;
}

// Whether the element is still inside a bin: the pipeline holds it.
bool InABin(GstElement* element) {
  GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
  if (parent != nullptr) gst_object_unref(parent);
  return parent != nullptr;
}

// An Ogg demuxer made while a test watches, and what happened to it.
struct Demuxer {
  GstElement* element;  // no reference: gone is set when it is disposed of
  std::atomic<bool> gone{false};
  std::atomic<bool> flushed{false};   // a push of it was refused by a stop
  std::atomic<int> taskStarts{0};     // streaming threads that entered a task of its sink pad
};

std::mutex gLock;
std::atomic<bool> gWatching{false};
std::vector<std::unique_ptr<Demuxer>> gDemuxers;
std::atomic<int> gTasksLeftByAStop{0};
std::atomic<int> gDisposedByOwnTask{0};
// Demuxers that a task left behind would have disposed of from its own
// thread; held here instead, and let go by the test's thread.
std::vector<GstElement*> gHeldBack;

Demuxer* Find(GstElement* element) {
  std::lock_guard<std::mutex> hold(gLock);
  for (const auto& d : gDemuxers)
    if (d->element == element && !d->gone) return d.get();
  return nullptr;
}

void OnDisposed(gpointer data, GObject*) { static_cast<Demuxer*>(data)->gone = true; }

void OnElementNew(GObject*, GstClockTime, GstElement* element) {
  if (!gWatching) return;
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr || std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "oggdemux") != 0)
    return;
  auto demuxer = std::make_unique<Demuxer>();
  demuxer->element = element;
  g_object_weak_ref(G_OBJECT(element), OnDisposed, demuxer.get());
  std::lock_guard<std::mutex> hold(gLock);
  gDemuxers.push_back(std::move(demuxer));
}

// The demuxer's streaming thread, its push refused because the pipeline is
// being stopped: it goes on only once the stop has taken its task away.
void OnPadPushPost(GObject*, GstClockTime, GstPad* pad, GstFlowReturn result) {
  if (result != GST_FLOW_FLUSHING) return;
  GstElement* parent = gst_pad_get_parent_element(pad);
  if (parent == nullptr) return;
  Demuxer* d = Find(parent);
  if (d != nullptr && !d->flushed.exchange(true)) WaitFor([&] { return !SinkPadHasTask(parent); });
  gst_object_unref(parent);
}

// The stopping thread, the demuxer's pads just deactivated: a task that is
// still on its sink pad was started after the stop took the old one. The
// stop goes on once that task has started.
void OnChangeStatePost(GObject*, GstClockTime, GstElement* element, GstStateChange transition,
                       GstStateChangeReturn) {
  if (transition != GST_STATE_CHANGE_PAUSED_TO_READY) return;
  Demuxer* d = Find(element);
  if (d == nullptr || !SinkPadHasTask(element)) return;
  ++gTasksLeftByAStop;
  WaitFor([&] { return d->taskStarts >= 2; });
}

// A streaming thread entering a task of the demuxer's sink pad, holding
// references to the demuxer while it says so. The second such task is one
// that a stop left behind: it goes on once it has been stopped, or once the
// pipeline has let go of the demuxer, in which case the task's references
// would be the last.
void OnPostMessagePre(GObject*, GstClockTime, GstElement* element, GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return;
  GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
  GstElement* owner = nullptr;
  gst_message_parse_stream_status(message, &type, &owner);
  if (type != GST_STREAM_STATUS_TYPE_ENTER) return;
  Demuxer* d = Find(element);
  if (d == nullptr || ++d->taskStarts < 2) return;
  WaitFor([&] { return !SinkPadHasTask(element) || !InABin(element); });
  if (SinkPadHasTask(element) && !InABin(element)) {
    ++gDisposedByOwnTask;
    std::lock_guard<std::mutex> hold(gLock);
    gHeldBack.push_back(GST_ELEMENT(gst_object_ref(element)));
  }
}

struct OrderingTracer {
  GstTracer parent;
};
struct OrderingTracerClass {
  GstTracerClass parentClass;
};

GType ordering_tracer_get_type();
G_DEFINE_TYPE(OrderingTracer, ordering_tracer, GST_TYPE_TRACER)

void ordering_tracer_class_init(OrderingTracerClass*) {}

void ordering_tracer_init(OrderingTracer* self) {
  GstTracer* tracer = GST_TRACER(self);
  gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(OnElementNew));
  gst_tracing_register_hook(tracer, "pad-push-post", G_CALLBACK(OnPadPushPost));
  gst_tracing_register_hook(tracer, "element-change-state-post", G_CALLBACK(OnChangeStatePost));
  gst_tracing_register_hook(tracer, "element-post-message-pre", G_CALLBACK(OnPostMessagePre));
}

// Installed once for the process: GStreamer keeps its hooks to the end.
void InstallOrderingHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    EnsureGraphRuntime();
    gst_object_unref(gst_object_ref_sink(g_object_new(ordering_tracer_get_type(), nullptr)));
  });
}

enum class Stop { SourceProbe, GraphPreroll };

struct Case {
  const char* id;
  const char* encoder;
  const char* needs;
  Stop stop;
};

const Case kCases[] = {
    {"VorbisSourceProbe", "vorbisenc ! oggmux", "vorbisenc", Stop::SourceProbe},
    {"OpusSourceProbe", "opusenc ! oggmux", "opusenc", Stop::SourceProbe},
    {"VorbisGraphStoppedWhileItPreRolls", "vorbisenc ! oggmux", "vorbisenc", Stop::GraphPreroll},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

class StoppedDemuxerTask : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { InstallOrderingHooks(); }
  void TearDown() override {
    gWatching = false;
    std::vector<GstElement*> held;
    {
      std::lock_guard<std::mutex> hold(gLock);
      held.swap(gHeldBack);
    }
    for (GstElement* e : held) gst_object_unref(e);
    std::lock_guard<std::mutex> hold(gLock);
    for (const auto& d : gDemuxers)
      if (!d->gone) g_object_weak_unref(G_OBJECT(d->element), OnDisposed, d.get());
    gDemuxers.clear();
  }
  fs::path dir = velmarod::test::MakeTempDir("stopped-demuxer");
};

TEST_P(StoppedDemuxerTask, NoTaskOutlivesTheStoppedPipeline) {
  const Case& c = GetParam();
  if (!velmarod::test::HaveElement(c.needs)) GTEST_SKIP() << "this machine has no " << c.needs;
  const std::string path = (dir / "tone.ogg").string();
  ASSERT_TRUE(velmarod::test::EncodeTone(path, c.encoder, 44100, 2, 2.0));
  gTasksLeftByAStop = 0;
  gDisposedByOwnTask = 0;
  gWatching = true;

  {
    GraphRef graph;
    ASSERT_EQ(CoCreateGraph(graph), S_OK);
    FilterRef source;
    ASSERT_EQ(graph->AddSourceFilter(path, "Source", source), S_OK);
    ASSERT_NE(GetOutputPin(source, 0), nullptr);
    if (c.stop == Stop::GraphPreroll) {
      // The null renderer pre-rolls on the first buffer of the demuxer's
      // first seek; the graph is stopped while it holds it.
      FilterRef renderer;
      ASSERT_EQ(CoCreateFilter(CLSID_NullRenderer, renderer), S_OK);
      ASSERT_TRUE(Succeeded(graph->AddFilter(renderer, "Null Renderer")));
      ASSERT_EQ(graph->ConnectDirect(GetOutputPin(source, 0), GetInputPin(renderer, 0)), S_OK);
      ASSERT_TRUE(Succeeded(graph->Pause()));
      int state = State_Stopped;
      EXPECT_EQ(graph->GetState(10000, state), S_OK);
      EXPECT_EQ(state, State_Paused);
      EXPECT_EQ(graph->Stop(), S_OK);
    }
  }

  if (gTasksLeftByAStop == 0)
    GTEST_SKIP() << "the Ogg demuxer of this machine does not start a task anew once a stop took its old one";
  // Each demuxer is gone once the graph is, unless a task left behind holds
  // it; that task then finds itself holding the last reference.
  const auto allGone = [] {
    std::lock_guard<std::mutex> hold(gLock);
    for (const auto& d : gDemuxers)
      if (!d->gone) return false;
    return true;
  };
  WaitFor([&] { return allGone() || gDisposedByOwnTask > 0; });
  EXPECT_EQ(gDisposedByOwnTask, 0) << "a streaming task left behind by a stop held the last reference to its demuxer";
  std::lock_guard<std::mutex> hold(gLock);
  ASSERT_FALSE(gDemuxers.empty());
  for (const auto& d : gDemuxers) EXPECT_TRUE(d->gone) << "a demuxer outlived the graph that read the file";
}

INSTANTIATE_TEST_SUITE_P(OggSources, StoppedDemuxerTask, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.id); });

}  // namespace
