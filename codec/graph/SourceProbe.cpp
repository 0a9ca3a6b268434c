// Source filters: the file's type, the chain of elements behind it, and a
// pre-roll of that chain that tells which output pads it has and their caps.
#include <memory>
#include <mutex>

#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"
#include "core/RunFlags.h"

namespace velmarod {

using namespace graphimpl;

HRESULT Filter::Load(const std::string& path) {
  if (!IsFileSource()) return E_NOINTERFACE;
  HRESULT hr;
  CapsRef found = TypeFindFile(path, hr);
  if (kind_ == FilterKind::FileSource) {
    if (Failed(hr) && hr == static_cast<HRESULT>(0x80070002u)) return hr;
    path_ = path;
    if (element_) g_object_set(element_.get(), "location", path.c_str(), nullptr);
    if (!found) found.reset(gst_caps_new_empty_simple("application/octet-stream"));
    pins_.clear();
    auto p = std::make_shared<Pin>(this, PINDIR_OUTPUT, "Output", 0);
    p->SetCaps(found.get());
    p->SetPadName("src");
    pins_.push_back(p);
    return S_OK;
  }
  if (!found) return hr;
  path_ = path;
  hr = ChooseSourceChain(found.get());
  if (Failed(hr)) return hr;
  return ProbeSource();
}

HRESULT Filter::ChooseSourceChain(GstCaps* found) {
  sourceChain_.clear();
  CapsRef caps(gst_caps_ref(found));
  HRESULT hr = S_OK;
  for (const auto& step : factories_) {
    std::vector<std::string> alternatives;
    if (step == "@container") alternatives = CandidateFactories(caps.get(), true);
    else alternatives = Split(step, '|');
    std::string chosen;
    CapsRef next;
    for (const auto& a : alternatives) {
      const auto f = FindFactory(a);
      if (f && FactoryAccepts(f.get(), caps.get())) {
        chosen = a;
        next = OutputCapsOf(f.get(), caps.get());
        break;
      }
    }
    if (chosen.empty()) {
      hr = step == "@container" ? VFW_E_UNSUPPORTED_STREAM : VFW_E_INVALID_FILE_FORMAT;
      break;
    }
    sourceChain_.push_back(chosen);
    caps = std::move(next);
  }
  if (Succeeded(hr)) factory_ = sourceChain_.empty() ? "filesrc" : sourceChain_.back();
  return hr;
}

namespace {
// How long the end of a probe waits for its pipeline's threads before it
// leaves them behind.
constexpr int kProbeStopMs = 1000;

// The probe pipeline and the output pads found in it, each pad with a
// reference of its own.
struct ProbeState {
  GstObjectRef<GstElement> pipeline;
  std::mutex lock;
  std::vector<GstObjectRef<GstPad>> pads;
};

void ProbePadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* st = static_cast<ProbeState*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  LinkToFakeSink(st->pipeline.get(), pad, true);
  std::lock_guard<std::mutex> g(st->lock);
  st->pads.emplace_back(GST_PAD(gst_object_ref(pad)));
}

}  // namespace

namespace graphimpl {

// Builds filesrc and the chain into bin; the last element of the chain.
GstElement* BuildSourceChain(GstElement* bin, const std::string& path, const std::vector<std::string>& chain) {
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  if (!src) return nullptr;
  g_object_set(src, "location", path.c_str(), nullptr);
  gst_bin_add(GST_BIN(bin), src);
  GstElement* last = src;
  for (const auto& name : chain) {
    GstElement* e = gst_element_factory_make(name.c_str(), nullptr);
    if (!e) return nullptr;
    gst_bin_add(GST_BIN(bin), e);
    LengthenMovieDurationOfDemuxer(e);
    HandEdgeCutsToTheWriter(e);
    if (!gst_element_link(last, e)) return nullptr;
    last = e;
  }
  return last;
}

}  // namespace graphimpl

HRESULT Filter::ProbeSource() {
  // After the user's Stop nothing is started that the Stop would then have
  // to wait for: every route of the build fails at once.
  if (GetUserAbort() != 0) return E_ABORT;
  // Shared with the thread that stops the pipeline: its pad-added handler
  // may still be called until then.
  auto st = std::make_shared<ProbeState>();
  st->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* pipeline = st->pipeline.get();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), nullptr);
  GstElement* last = BuildSourceChain(pipeline, path_, sourceChain_);
  HRESULT hr = S_OK;
  if (!last) hr = VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  const GstObjectRef<GstPad> staticSrc = StaticPad(last, "src");
  if (last) {
    if (staticSrc) ProbePadAdded(last, staticSrc.get(), st.get());
    else g_signal_connect(last, "pad-added", G_CALLBACK(ProbePadAdded), st.get());
  }
  if (Succeeded(hr)) {
    const GstObjectRef<GstBus> bus(gst_element_get_bus(pipeline));
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
      const MessageRef m(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
      hr = m ? ErrorFromMessage(m.get(), nullptr) : VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    } else {
      // Pre-roll until every pad has its first data, so pads and caps are known.
      const MessageRef m = WaitForMessage(bus.get(), GetGraphLoadTimeoutMs(),
                                          static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
      if (m && GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_ERROR) hr = ErrorFromMessage(m.get(), nullptr);
      else if (!m && GetUserAbort() != 0) hr = E_ABORT;  // the user's Stop ended the wait
      else if (!m) {
        std::lock_guard<std::mutex> g(st->lock);
        if (st->pads.empty()) hr = VFW_E_TIMEOUT;
      }
      gint64 d = 0;
      if (Succeeded(hr) && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d) && d > 0)
        duration_ = d / 100;
    }
  }
  std::vector<std::pair<std::string, CapsRef>> found;
  {
    std::lock_guard<std::mutex> g(st->lock);
    for (const auto& p : st->pads) {
      const GCharRef n(gst_pad_get_name(p.get()));
      found.emplace_back(n ? n.get() : "src", PadCaps(p.get()));
    }
  }
  // Stopped before the pads and the pipeline go, so no streaming thread
  // reports a pad into a state that is gone. A streaming thread that does not
  // answer (a demuxer lost in a hostile header) holds neither the build nor
  // the user's Stop: the pipeline is left to stop on its own, with the state
  // its handler uses. What the probe found stands all the same.
  StopPipelineWithin(pipeline, kProbeStopMs, st);
  pins_.clear();
  if (Succeeded(hr)) {
    for (auto& [pad, caps] : found) {
      auto p = std::make_shared<Pin>(this, PINDIR_OUTPUT, pad == "src" ? "Output" : pad, static_cast<int>(pins_.size()));
      p->SetCaps(caps.get());
      p->SetPadName(pad);
      pins_.push_back(p);
    }
  }
  return hr;
}

}  // namespace velmarod
