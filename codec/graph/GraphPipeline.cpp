// The pipeline a graph becomes when it is paused or run, and the control of
// it: state, completion, duration and position.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"
#include "codec/graph/StreamingHandoff.h"
#include "core/Progress.h"

namespace velmarod {

using namespace graphimpl;

namespace graphimpl {

bool LinkToFakeSink(GstElement* pipeline, GstPad* pad, bool sync) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  const bool ok = gst_pad_link(pad, StaticPad(sink, "sink").get()) == GST_PAD_LINK_OK;
  if (sync) gst_element_sync_state_with_parent(sink);
  return ok;
}

namespace {

// Whether the pad has a streaming task, running, paused or not yet started.
bool HasTask(GstPad* pad) {
  GST_OBJECT_LOCK(pad);
  const bool has = GST_PAD_TASK(pad) != nullptr;
  GST_OBJECT_UNLOCK(pad);
  return has;
}

// Every element inside bin, at any depth, each with a reference of its own.
std::vector<GstObjectRef<GstElement>> ElementsOf(GstElement* bin) {
  std::vector<GstObjectRef<GstElement>> elements;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  for (bool done = false; !done;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        elements.emplace_back(GST_ELEMENT(gst_object_ref(g_value_get_object(&item))));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        elements.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return elements;
}

// The pads of every element inside bin, at any depth, that have a task;
// each with a reference of its own.
std::vector<GstObjectRef<GstPad>> PadsWithTasks(GstElement* bin) {
  std::vector<GstObjectRef<GstPad>> pads;
  const std::vector<GstObjectRef<GstElement>> elements = ElementsOf(bin);
  for (const auto& e : elements) {
    GST_OBJECT_LOCK(e.get());
    for (GList* l = GST_ELEMENT(e.get())->pads; l; l = l->next) pads.emplace_back(GST_PAD(gst_object_ref(l->data)));
    GST_OBJECT_UNLOCK(e.get());
  }
  // Asked with no element's lock held.
  std::erase_if(pads, [](const GstObjectRef<GstPad>& pad) { return !HasTask(pad.get()); });
  return pads;
}

}  // namespace

void StopPipeline(GstElement* pipeline) {
  gst_element_set_state(pipeline, GST_STATE_NULL);
  // A demuxer that seeks from its own streaming thread as it starts (the
  // Ogg demuxer reading a file does) starts its task anew at the end of
  // that seek. Stopped in that moment, for example as soon as the seek's
  // first buffer pre-rolled a sink, the old task is stopped and joined but
  // the new one stays behind on a pad that is no longer active. It is
  // stopped and joined here. A pass that stopped one looks again, in case
  // a task started yet another.
  for (int pass = 0; pass < 8; ++pass) {
    const std::vector<GstObjectRef<GstPad>> pads = PadsWithTasks(pipeline);
    if (pads.empty()) break;
    for (const auto& pad : pads) gst_pad_stop_task(pad.get());
  }
}

bool StopPipelineWithin(GstElement* pipeline, int timeoutMs, std::shared_ptr<void> keep) {
  struct Stopping {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  auto stopping = std::make_shared<Stopping>();
  gst_object_ref(pipeline);
  // Setting a pipeline to its stopped state joins its streaming threads; one
  // that never returns would hold the caller with it.
  std::thread([pipeline, stopping, keep = std::move(keep)]() mutable {
    StopPipeline(pipeline);
    keep.reset();
    gst_object_unref(pipeline);
    std::lock_guard<std::mutex> hold(stopping->lock);
    stopping->done = true;
    stopping->changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> wait(stopping->lock);
  return stopping->changed.wait_for(wait, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                    [&] { return stopping->done; });
}

}  // namespace graphimpl

namespace {

// mpg123audiodec decodes in float and, asked for integers, clips what goes
// beyond full scale (a lossy coding's overshoots on loud passages). Behind a
// tee it takes the first format of its own list, 16-bit; it is asked for
// float samples instead, so that a float temporary file can hold them.
// Links src to sink, through that request where src is such a decoder's.
bool LinkDecoderOutput(GstElement* pipeline, GstPad* src, GstPad* sink, bool sync) {
  const GstObjectRef<GstElement> from(gst_pad_get_parent_element(src));
  GstElementFactory* factory = from ? gst_element_get_factory(from.get()) : nullptr;
  const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
  if (name == nullptr || std::string(name) != "mpg123audiodec") return gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  GstElement* floats = gst_element_factory_make("capsfilter", nullptr);
  if (floats == nullptr) return gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  const CapsRef caps(gst_caps_from_string("audio/x-raw, format=(string)F32LE"));
  g_object_set(floats, "caps", caps.get(), nullptr);
  gst_bin_add(GST_BIN(pipeline), floats);
  const bool linked = gst_pad_link(src, StaticPad(floats, "sink").get()) == GST_PAD_LINK_OK &&
                      gst_pad_link(StaticPad(floats, "src").get(), sink) == GST_PAD_LINK_OK;
  if (!linked) {
    gst_bin_remove(GST_BIN(pipeline), floats);  // unlinks it, and src is free again
    return false;
  }
  if (sync) gst_element_sync_state_with_parent(floats);
  return true;
}

// The sink pad of the filter that a connected output pin feeds, in the
// realised pipeline; a tee's branches each get a queue of their own.
GstObjectRef<GstPad> SinkPadOf(const PinRef& in) {
  Filter* f = in ? in->owner() : nullptr;
  if (!f || !f->element()) return nullptr;
  return StaticPad(f->element(), "sink");
}

HRESULT StateChangeResult(GstElement* pipeline, GstStateChangeReturn r, std::string& lastError, bool& fromWriter,
                          int& writerRoomErrno, int& writerErrno) {
  if (r == GST_STATE_CHANGE_FAILURE) {
    const GstObjectRef<GstBus> bus(gst_element_get_bus(pipeline));
    const MessageRef m(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (!m) return E_FAIL;
    fromWriter = PostedByFileWriter(m.get());
    if (const int room = FileWriterRoomErrno(m.get()); room != 0) writerRoomErrno = room;
    if (const int failed = FileWriterErrno(m.get()); failed != 0 && writerErrno == 0) writerErrno = failed;
    return ErrorFromMessage(m.get(), &lastError);
  }
  return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

}  // namespace

void FilterGraph::LinkSourcePad(Filter* source, GstPad* pad, int) {
  const std::string padName = PadName(pad);
  PinRef pin;
  for (const auto& p : source->pins())
    if (p->direction() == PINDIR_OUTPUT && p->padName() == padName) pin = p;
  PinRef in = pin ? pin->peer() : PinRef();
  const GstObjectRef<GstPad> sink = (in && in->peer() == pin) ? SinkPadOf(in) : nullptr;
  if (sink && !gst_pad_is_linked(sink.get()) && LinkDecoderOutput(pipeline_.get(), pad, sink.get(), true)) return;
  LinkToFakeSink(pipeline_.get(), pad, true);
}

void FilterGraph::OnPadAdded(GstElement*, GstPad* pad, void* data) {
  auto* link = static_cast<SourceLink*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  std::lock_guard<std::mutex> hold(link->lock);
  if (link->graph != nullptr) link->graph->LinkSourcePad(link->source, pad, 0);
}

bool FilterGraph::Realise() {
  if (pipeline_) return true;
  // The filters' elements are still inside the abandoned pipeline.
  if (abandoned_) {
    lastError_ = "The graph was abandoned by an earlier stop";
    return false;
  }
  pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* pipeline = pipeline_.get();
  if (noClock_) gst_pipeline_use_clock(GST_PIPELINE(pipeline), nullptr);
  auto connected = [](const FilterRef& f) {
    for (const auto& p : f->pins()) {
      PinRef peer = p->peer();
      if (peer && peer->peer() == p) return true;
    }
    return false;
  };
  std::vector<FilterRef> used;
  for (const auto& f : filters_)
    if (connected(f)) used.push_back(f);
  // Elements first, so that every sink pad exists before a source pad appears.
  for (const auto& f : used) {
    if (f->kind() == FilterKind::ParsingSource) continue;
    if (f->element()) {
      gst_bin_add(GST_BIN(pipeline), f->element());
      HandEdgeCutsToTheWriter(f->element());
    }
  }
  bool ok = true;
  for (const auto& f : used) {
    if (f->kind() == FilterKind::ParsingSource) {
      GstElement* last = BuildSourceChain(pipeline, f->path(), f->sourceChain());
      if (!last) {
        ok = false;
        continue;
      }
      if (const GstObjectRef<GstPad> src = StaticPad(last, "src")) {
        LinkSourcePad(f.get(), src.get(), 0);
      } else {
        sourceLinks_.push_back(std::make_unique<SourceLink>(this, f.get()));
        g_signal_connect(last, "pad-added", G_CALLBACK(&FilterGraph::OnPadAdded), sourceLinks_.back().get());
      }
      continue;
    }
    for (const auto& p : f->pins()) {
      if (p->direction() != PINDIR_OUTPUT) continue;
      PinRef in = p->peer();
      const bool linked = in && in->peer() == p;
      if (f->kind() == FilterKind::Tee) {
        if (!linked) continue;
        const GstObjectRef<GstPad> req(gst_element_request_pad_simple(f->element(), "src_%u"));
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        gst_bin_add(GST_BIN(pipeline), queue);
        const GstObjectRef<GstPad> qin = StaticPad(queue, "sink");
        const GstObjectRef<GstPad> qout = StaticPad(queue, "src");
        const GstObjectRef<GstPad> sink = SinkPadOf(in);
        ok = ok && req && sink && gst_pad_link(req.get(), qin.get()) == GST_PAD_LINK_OK &&
             gst_pad_link(qout.get(), sink.get()) == GST_PAD_LINK_OK;
        continue;
      }
      const GstObjectRef<GstPad> src = StaticPad(f->element(), "src");
      if (!src) continue;
      if (linked) {
        const GstObjectRef<GstPad> sink = SinkPadOf(in);
        ok = ok && sink && LinkDecoderOutput(pipeline, src.get(), sink.get(), false);
      } else {
        LinkToFakeSink(pipeline, src.get(), false);
      }
    }
  }
  if (!ok) {
    lastError_ = "The filters of the graph could not be linked";
    Teardown();
    return false;
  }
  WatchData();
  return true;
}

struct FilterGraph::DataWatch {
  std::atomic<bool> readToEnd{false};
  std::atomic<uint32_t> lastData{0};
};

namespace {

// What a probe on a file source's output watches: where its file ends.
struct SourceEndProbe {
  std::shared_ptr<FilterGraph::DataWatch> watch;
  uint64_t fileBytes = 0;
};

GstPadProbeReturn NoteSourceEnd(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* probe = static_cast<SourceEndProbe*>(data);
  TakeOverAcrossThreads(probe);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  // A pull names its offset; a push carries it in the buffer.
  const uint64_t offset = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_PULL) != 0 ? GST_PAD_PROBE_INFO_OFFSET(info)
                          : GST_BUFFER_OFFSET_IS_VALID(buffer)                          ? GST_BUFFER_OFFSET(buffer)
                                                                                        : 0;
  if (offset + gst_buffer_get_size(buffer) >= probe->fileBytes) probe->watch->readToEnd = true;
  HandOverAcrossThreads(buffer);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn NoteData(GstPad*, GstPadProbeInfo*, gpointer data) {
  TakeOverAcrossThreads(data);
  // Never 0, which stands for no data yet.
  (*static_cast<std::shared_ptr<FilterGraph::DataWatch>*>(data))->lastData = GetTickCountMs() | 1u;
  return GST_PAD_PROBE_OK;
}

void DeleteSourceEndProbe(gpointer data) { delete static_cast<SourceEndProbe*>(data); }
void DeleteDataProbe(gpointer data) { delete static_cast<std::shared_ptr<FilterGraph::DataWatch>*>(data); }

}  // namespace

void FilterGraph::WatchData() {
  dataWatch_ = std::make_shared<DataWatch>();
  for (const auto& e : ElementsOf(pipeline_.get())) {
    GstElementFactory* factory = gst_element_get_factory(e.get());
    const bool fileSource = factory != nullptr && std::string(GST_OBJECT_NAME(factory)) == "filesrc";
    const bool sink = GST_OBJECT_FLAG_IS_SET(e.get(), GST_ELEMENT_FLAG_SINK);
    if (fileSource) {
      gchar* location = nullptr;
      g_object_get(e.get(), "location", &location, nullptr);
      struct stat st {};
      const bool sized = location != nullptr && ::stat(location, &st) == 0;
      g_free(location);
      GstObjectRef<GstPad> src = StaticPad(e.get(), "src");
      if (!sized || !src) continue;
      auto* probe = new SourceEndProbe{dataWatch_, static_cast<uint64_t>(st.st_size)};
      HandOverAcrossThreads(probe);
      const gulong id = gst_pad_add_probe(
          src.get(),
          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_PUSH | GST_PAD_PROBE_TYPE_PULL),
          NoteSourceEnd, probe, DeleteSourceEndProbe);
      if (id != 0) watchProbes_.emplace_back(std::move(src), id);
    } else if (sink) {
      GstObjectRef<GstPad> in = StaticPad(e.get(), "sink");
      if (!in) continue;
      auto* watch = new std::shared_ptr<DataWatch>(dataWatch_);
      HandOverAcrossThreads(watch);
      const gulong id = gst_pad_add_probe(
          in.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_PUSH), NoteData,
          watch, DeleteDataProbe);
      if (id != 0) watchProbes_.emplace_back(std::move(in), id);
    }
  }
}

bool FilterGraph::SourceReadToEnd() const { return dataWatch_ && dataWatch_->readToEnd; }

uint32_t FilterGraph::LastDataTick() const { return dataWatch_ ? dataWatch_->lastData.load() : 0; }

void FilterGraph::Teardown() {
  if (!pipeline_) return;
  GstElement* pipeline = pipeline_.get();
  StopPipeline(pipeline);
  // The filters' own elements outlive the pipeline: they go back to the
  // filters, a tee without the branches it was given.
  for (const auto& f : filters_) {
    GstElement* e = f->element();
    if (f->kind() == FilterKind::ParsingSource || !e) continue;
    if (GST_OBJECT_PARENT(e) != GST_OBJECT(pipeline)) continue;
    if (f->kind() == FilterKind::Tee) {
      std::vector<GstObjectRef<GstPad>> pads;
      for (GList* l = GST_ELEMENT(e)->srcpads; l; l = l->next) pads.emplace_back(GST_PAD(gst_object_ref(l->data)));
      for (const auto& p : pads) gst_element_release_request_pad(e, p.get());
    }
    gst_bin_remove(GST_BIN(pipeline), e);
  }
  for (const auto& [pad, id] : watchProbes_) gst_pad_remove_probe(pad.get(), id);
  watchProbes_.clear();
  pipeline_.reset();
  running_ = false;
  sourceLinks_.clear();
}

HRESULT FilterGraph::SetSyncSource(std::nullptr_t) {
  noClock_ = true;
  if (pipeline_) gst_pipeline_use_clock(GST_PIPELINE(pipeline_.get()), nullptr);
  return S_OK;
}

HRESULT FilterGraph::Pause() {
  if (!Realise()) return RegisterGraphErrorText(lastError_);
  return StateChangeResult(pipeline_.get(), gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED), lastError_,
                           lastErrorFromFileWriter_, writerRoomErrno_, writerErrno_);
}

HRESULT FilterGraph::Run() {
  if (!Realise()) return RegisterGraphErrorText(lastError_);
  running_ = true;
  return StateChangeResult(pipeline_.get(), gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING), lastError_,
                           lastErrorFromFileWriter_, writerRoomErrno_, writerErrno_);
}

HRESULT FilterGraph::Stop() {
  if (!pipeline_) return S_OK;
  StopPipeline(pipeline_.get());
  running_ = false;
  return S_OK;
}

// The links of an abandoned graph, kept by the thread that stops its
// pipeline until no streaming thread can reach them any more.
struct FilterGraph::DetachedStop {
  std::vector<std::unique_ptr<SourceLink>> links;
};

bool FilterGraph::StopWithin(int timeoutMs) {
  if (!pipeline_) return true;
  auto stop = std::make_shared<DetachedStop>();
  if (StopPipelineWithin(pipeline_.get(), timeoutMs, stop)) {
    running_ = false;
    return true;
  }
  // Abandoned: the stopping thread keeps the pipeline, and the links its
  // pad-added handlers were given, until the streaming thread returns. Pad
  // probes keep their own data; they are not removed from pads that a
  // streaming thread may still be in.
  for (auto& link : sourceLinks_) {
    std::lock_guard<std::mutex> hold(link->lock);
    link->graph = nullptr;
    link->source = nullptr;
  }
  std::move(sourceLinks_.begin(), sourceLinks_.end(), std::back_inserter(stop->links));
  sourceLinks_.clear();
  watchProbes_.clear();
  pipeline_.reset();
  running_ = false;
  abandoned_ = true;
  return false;
}

HRESULT FilterGraph::GetState(int timeoutMs, int& state) {
  state = State_Stopped;
  if (!pipeline_) return S_OK;
  GstState cur = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
  GstStateChangeReturn r = WaitForState(pipeline_.get(), timeoutMs, &cur, &pending);
  state = cur == GST_STATE_PLAYING ? State_Running : cur == GST_STATE_PAUSED ? State_Paused : State_Stopped;
  if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
  if (r == GST_STATE_CHANGE_ASYNC) return 0x00040237;  // still changing
  return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(int timeoutMs, long& eventCode) {
  eventCode = 0;
  if (!pipeline_) return E_ABORT;
  const GstObjectRef<GstBus> bus(gst_element_get_bus(pipeline_.get()));
  const MessageRef m(gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(timeoutMs) * GST_MSECOND,
                                                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  if (!m) return E_ABORT;
  if (GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_EOS) eventCode = EC_COMPLETE;
  else {
    ErrorFromMessage(m.get(), &lastError_);
    lastErrorFromFileWriter_ = PostedByFileWriter(m.get());
    if (const int room = FileWriterRoomErrno(m.get()); room != 0) writerRoomErrno_ = room;
    if (const int failed = FileWriterErrno(m.get()); failed != 0 && writerErrno_ == 0) writerErrno_ = failed;
    eventCode = EC_ERRORABORT;
  }
  return S_OK;
}

HRESULT FilterGraph::GetDuration(int64_t& duration) {
  duration = 0;
  if (!pipeline_) {
    // Paused, so the parsers have read far enough to know the length.
    if (Failed(Pause())) return E_FAIL;
    WaitForState(pipeline_.get(), GetGraphLoadTimeoutMs(), nullptr, nullptr);
  }
  gint64 d = 0;
  if (gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &d) && d > 0) {
    duration = d / 100;
    return S_OK;
  }
  for (const auto& f : filters_) duration = std::max(duration, f->duration100ns());
  return duration > 0 ? S_OK : E_FAIL;
}

HRESULT FilterGraph::GetCurrentPosition(int64_t& position) {
  position = 0;
  if (!pipeline_) return E_FAIL;
  gint64 p = 0;
  if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &p) || p < 0) return E_FAIL;
  position = p / 100;
  return S_OK;
}

}  // namespace velmarod
