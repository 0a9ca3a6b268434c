// Source filters: the file's type, the chain of elements behind it, and a
// pre-roll of that chain that tells which output pads it has and their caps.
#include <mutex>

#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"

namespace velmarod {

using namespace graphimpl;

HRESULT Filter::Load(const std::string& path) {
  if (!IsFileSource()) return E_NOINTERFACE;
  HRESULT hr;
  GstCaps* found = TypeFindFile(path, hr);
  if (kind_ == FilterKind::FileSource) {
    if (Failed(hr) && hr == static_cast<HRESULT>(0x80070002u)) return hr;
    path_ = path;
    if (element_) g_object_set(element_, "location", path.c_str(), nullptr);
    if (!found) found = gst_caps_new_empty_simple("application/octet-stream");
    pins_.clear();
    auto p = std::make_shared<Pin>(this, PINDIR_OUTPUT, "Output", 0);
    p->SetCaps(found);
    p->SetPadName("src");
    pins_.push_back(p);
    gst_caps_unref(found);
    return S_OK;
  }
  if (!found) return hr;
  path_ = path;
  hr = ChooseSourceChain(found);
  gst_caps_unref(found);
  if (Failed(hr)) return hr;
  return ProbeSource();
}

HRESULT Filter::ChooseSourceChain(GstCaps* found) {
  sourceChain_.clear();
  GstCaps* caps = gst_caps_ref(found);
  HRESULT hr = S_OK;
  for (const auto& step : factories_) {
    std::vector<std::string> alternatives;
    if (step == "@container") alternatives = CandidateFactories(caps, true);
    else alternatives = Split(step, '|');
    std::string chosen;
    GstCaps* next = nullptr;
    for (const auto& a : alternatives) {
      GstElementFactory* f = gst_element_factory_find(a.c_str());
      if (!f) continue;
      if (FactoryAccepts(f, caps)) {
        chosen = a;
        next = OutputCapsOf(f, caps);
      }
      gst_object_unref(f);
      if (!chosen.empty()) break;
    }
    if (chosen.empty()) {
      hr = step == "@container" ? VFW_E_UNSUPPORTED_STREAM : VFW_E_INVALID_FILE_FORMAT;
      break;
    }
    sourceChain_.push_back(chosen);
    gst_caps_unref(caps);
    caps = next;
  }
  gst_caps_unref(caps);
  if (Succeeded(hr)) factory_ = sourceChain_.empty() ? "filesrc" : sourceChain_.back();
  return hr;
}

namespace {
struct ProbeState {
  std::mutex lock;
  std::vector<GstPad*> pads;
  GstElement* pipeline = nullptr;
};

void ProbePadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* st = static_cast<ProbeState*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(st->pipeline), sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  gst_element_sync_state_with_parent(sink);
  std::lock_guard<std::mutex> g(st->lock);
  st->pads.push_back(GST_PAD(gst_object_ref(pad)));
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
    if (!gst_element_link(last, e)) return nullptr;
    last = e;
  }
  return last;
}

}  // namespace graphimpl

HRESULT Filter::ProbeSource() {
  ProbeState st;
  st.pipeline = gst_pipeline_new(nullptr);
  gst_object_ref_sink(st.pipeline);
  gst_pipeline_use_clock(GST_PIPELINE(st.pipeline), nullptr);
  GstElement* last = BuildSourceChain(st.pipeline, path_, sourceChain_);
  HRESULT hr = S_OK;
  if (!last) hr = VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  GstPad* staticSrc = last ? gst_element_get_static_pad(last, "src") : nullptr;
  if (last) {
    if (staticSrc) ProbePadAdded(last, staticSrc, &st);
    else g_signal_connect(last, "pad-added", G_CALLBACK(ProbePadAdded), &st);
  }
  if (Succeeded(hr)) {
    GstBus* bus = gst_element_get_bus(st.pipeline);
    if (gst_element_set_state(st.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
      GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
      hr = m ? ErrorFromMessage(m, nullptr) : VFW_E_CANNOT_LOAD_SOURCE_FILTER;
      if (m) gst_message_unref(m);
    } else {
      // Pre-roll until every pad has its first data, so pads and caps are known.
      GstMessage* m = WaitForMessage(bus, GetGraphLoadTimeoutMs(),
                                     static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
      if (m && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) hr = ErrorFromMessage(m, nullptr);
      else if (!m) {
        std::lock_guard<std::mutex> g(st.lock);
        if (st.pads.empty()) hr = VFW_E_TIMEOUT;
      }
      if (m) gst_message_unref(m);
      gint64 d = 0;
      if (Succeeded(hr) && gst_element_query_duration(st.pipeline, GST_FORMAT_TIME, &d) && d > 0)
        duration_ = d / 100;
    }
    gst_object_unref(bus);
  }
  std::vector<std::pair<std::string, GstCaps*>> found;
  {
    std::lock_guard<std::mutex> g(st.lock);
    for (GstPad* p : st.pads) {
      gchar* n = gst_pad_get_name(p);
      found.emplace_back(n ? n : "src", PadCaps(p));
      g_free(n);
    }
  }
  gst_element_set_state(st.pipeline, GST_STATE_NULL);
  for (GstPad* p : st.pads) gst_object_unref(p);
  if (staticSrc) gst_object_unref(staticSrc);
  gst_object_unref(st.pipeline);
  pins_.clear();
  if (Succeeded(hr)) {
    for (auto& [pad, caps] : found) {
      auto p = std::make_shared<Pin>(this, PINDIR_OUTPUT, pad == "src" ? "Output" : pad, static_cast<int>(pins_.size()));
      p->SetCaps(caps);
      p->SetPadName(pad);
      pins_.push_back(p);
    }
  }
  for (auto& [pad, caps] : found)
    if (caps) gst_caps_unref(caps);
  return hr;
}

}  // namespace velmarod
