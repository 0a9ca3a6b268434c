// Filters: the elements behind each kind, their pins, and the choice of
// element for the caps offered to the input.
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"
#include "codec/graph/WavDestElement.h"
#include "core/Format.h"

namespace velmarod {

using namespace graphimpl;

Filter::Filter(const CLSID& clsid, FilterKind kind, std::vector<std::string> factories, std::string defaultName)
    : clsid_(clsid), kind_(kind), factories_(std::move(factories)), defaultName_(std::move(defaultName)) {
  name_ = defaultName_;
  auto addPin = [&](PIN_DIRECTION d, const std::string& n, GstCaps* caps) {
    auto p = std::make_shared<Pin>(this, d, n, static_cast<int>(pins_.size()));
    p->SetCaps(caps);
    pins_.push_back(p);
  };
  switch (kind_) {
    case FilterKind::FileSource:
      element_ = MakeOwned("filesrc");
      factory_ = "filesrc";
      break;
    case FilterKind::ParsingSource:
      break;
    case FilterKind::Transform:
      if (!factories_.empty()) MakeElement(factories_[0]);
      if (element_) {
        GstPad* sink = gst_element_get_static_pad(element_, "sink");
        GstCaps* c = sink ? gst_pad_query_caps(sink, nullptr) : nullptr;
        addPin(PINDIR_INPUT, "Input", c);
        if (c) gst_caps_unref(c);
        if (sink) gst_object_unref(sink);
        SetOutputPinsFromElement(nullptr);
      }
      break;
    case FilterKind::DmoWrapper:
      addPin(PINDIR_INPUT, "in0", nullptr);
      addPin(PINDIR_OUTPUT, "out0", nullptr);
      break;
    case FilterKind::Tee: {
      MakeElement("tee");
      GstCaps* any = gst_caps_new_any();
      addPin(PINDIR_INPUT, "Input", any);
      addPin(PINDIR_OUTPUT, "Output1", any);
      gst_caps_unref(any);
      break;
    }
    case FilterKind::Renderer: {
      MakeElement("fakesink");
      if (element_) g_object_set(element_, "sync", FALSE, nullptr);
      GstCaps* c = clsid_ == CLSID_AudioRenderer   ? gst_caps_from_string("audio/x-raw")
                   : clsid_ == CLSID_VideoRenderer ? gst_caps_from_string("video/x-raw")
                                                   : gst_caps_new_any();
      addPin(PINDIR_INPUT, clsid_ == CLSID_NullRenderer ? "In" : "Audio Input pin (rendered)", c);
      gst_caps_unref(c);
      break;
    }
    case FilterKind::WavWriter: {
      GstElement* bin = gst_bin_new(nullptr);
      GstElement* conv = gst_element_factory_make("audioconvert", nullptr);
      GstElement* dest = gst_element_factory_make(kWavDestFactory, nullptr);
      if (bin && conv && dest) {
        gst_bin_add_many(GST_BIN(bin), conv, dest, nullptr);
        gst_element_link(conv, dest);
        GstPad* in = gst_element_get_static_pad(conv, "sink");
        GstPad* out = gst_element_get_static_pad(dest, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", in));
        gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
        gst_object_unref(in);
        gst_object_unref(out);
        element_ = GST_ELEMENT(gst_object_ref_sink(bin));
        factory_ = kWavDestFactory;
      } else {
        if (conv) gst_object_unref(conv);
        if (dest) gst_object_unref(dest);
        if (bin) gst_object_unref(bin);
      }
      GstCaps* in = gst_caps_from_string("audio/x-raw");
      GstCaps* out = gst_caps_from_string("audio/x-wav");
      addPin(PINDIR_INPUT, "In", in);
      addPin(PINDIR_OUTPUT, "Out", out);
      gst_caps_unref(in);
      gst_caps_unref(out);
      break;
    }
    case FilterKind::FileWriter: {
      MakeElement("filesink");
      if (element_) g_object_set(element_, "sync", FALSE, "async", FALSE, nullptr);
      GstCaps* any = gst_caps_new_any();
      addPin(PINDIR_INPUT, "in", any);
      gst_caps_unref(any);
      break;
    }
  }
}

Filter::~Filter() {
  for (auto& p : pins_) p->Detach();
  if (element_) gst_object_unref(element_);
}

void Filter::MakeElement(const std::string& factory) {
  if (element_) gst_object_unref(element_);
  element_ = MakeOwned(factory);
  factory_ = element_ ? factory : "";
}

void Filter::SetOutputPinsFromElement(GstCaps* offered) {
  // Keep existing output pins (they may be referenced); only their caps change.
  GstElementFactory* f = element_ ? gst_element_get_factory(element_) : nullptr;
  GstCaps* caps = f ? OutputCapsOf(f, offered) : nullptr;
  bool have = false;
  for (auto& p : pins_) {
    if (p->direction() == PINDIR_OUTPUT) {
      p->SetCaps(caps);
      have = true;
    }
  }
  if (!have && element_) {
    GstPad* src = gst_element_get_static_pad(element_, "src");
    if (src) {
      auto p = std::make_shared<Pin>(this, PINDIR_OUTPUT, "Output", static_cast<int>(pins_.size()));
      p->SetCaps(caps);
      pins_.push_back(p);
      gst_object_unref(src);
    }
  }
  if (caps) gst_caps_unref(caps);
}

std::string Filter::FactoryName() const { return factory_; }

std::string Filter::ModuleFile() const { return ModuleFileOfClsid(clsid_); }

GstElement* Filter::TakeForPipeline() { return element_; }

HRESULT Filter::GetClassID(CLSID& clsid) const {
  clsid = clsid_;
  return S_OK;
}

HRESULT Filter::QueryFilterInfo(std::string& name, GraphRef& graph) const {
  name = name_;
  graph = graph_ ? graph_->shared_from_this() : GraphRef();
  return S_OK;
}

HRESULT Filter::EnumPins(std::vector<PinRef>& pins) const {
  pins.clear();
  for (const auto& p : pins_)
    if (p->direction() == PINDIR_INPUT) pins.push_back(p);
  for (const auto& p : pins_)
    if (p->direction() == PINDIR_OUTPUT) pins.push_back(p);
  return S_OK;
}

bool Filter::IsFileSource() const { return kind_ == FilterKind::FileSource || kind_ == FilterKind::ParsingSource; }

HRESULT Filter::SetMode(uint32_t) { return kind_ == FilterKind::FileWriter ? S_OK : E_NOINTERFACE; }

HRESULT Filter::SetFileName(const std::string& path) {
  if (kind_ != FilterKind::FileWriter) return E_NOINTERFACE;
  if (!element_) return E_FAIL;
  if (path.empty()) return E_INVALIDARG;
  path_ = path;
  g_object_set(element_, "location", path.c_str(), nullptr);
  return S_OK;
}

HRESULT Filter::InitDmo(const CLSID& dmo, const GUID& category) {
  if (kind_ != FilterKind::DmoWrapper) return E_NOINTERFACE;
  if (!(category == DMOCATEGORY_AUDIO_DECODER)) return REGDB_E_CLASSNOTREG;
  const FilterTableEntry* e = FindDmoEntry(dmo);
  if (!e) return REGDB_E_CLASSNOTREG;
  factories_.clear();
  for (const auto& f : e->elements[0]) {
    GstElementFactory* fac = gst_element_factory_find(f.c_str());
    if (fac) {
      factories_.push_back(f);
      gst_object_unref(fac);
    }
  }
  if (factories_.empty()) return REGDB_E_CLASSNOTREG;
  MakeElement(factories_[0]);
  if (!element_) return REGDB_E_CLASSNOTREG;
  GstElementFactory* fac = gst_element_get_factory(element_);
  GstCaps* sink = TemplateCaps(fac, GST_PAD_SINK);
  // Every alternative's input is acceptable to the wrapper.
  for (size_t i = 1; i < factories_.size(); ++i) {
    GstElementFactory* other = gst_element_factory_find(factories_[i].c_str());
    if (other) {
      sink = gst_caps_merge(sink, TemplateCaps(other, GST_PAD_SINK));
      gst_object_unref(other);
    }
  }
  pins_[0]->SetCaps(sink);
  gst_caps_unref(sink);
  SetOutputPinsFromElement(nullptr);
  kind_ = FilterKind::Transform;
  return S_OK;
}

bool Filter::AcceptInput(GstCaps* offered, std::string& agreed) {
  PinRef in;
  for (auto& p : pins_)
    if (p->direction() == PINDIR_INPUT && !in) in = p;
  if (!in || !offered || !in->caps()) return false;
  if (kind_ == FilterKind::Transform && factories_.size() > 0) {
    for (const auto& f : factories_) {
      GstElementFactory* fac = gst_element_factory_find(f.c_str());
      if (!fac) continue;
      const bool ok = FactoryAccepts(fac, offered);
      gst_object_unref(fac);
      if (!ok) continue;
      if (f != factory_) MakeElement(f);
      if (!element_) return false;
      GstPad* sink = gst_element_get_static_pad(element_, "sink");
      GstCaps* accepted = sink ? gst_pad_query_caps(sink, nullptr) : nullptr;
      if (sink) gst_object_unref(sink);
      if (!accepted) return false;
      GstCaps* both = gst_caps_intersect(offered, accepted);
      gst_caps_unref(accepted);
      if (gst_caps_is_empty(both)) {
        gst_caps_unref(both);
        continue;
      }
      agreed = CapsToString(both);
      gst_caps_unref(both);
      SetOutputPinsFromElement(offered);
      return true;
    }
    return false;
  }
  GstCaps* both = gst_caps_intersect(offered, in->caps());
  const bool ok = !gst_caps_is_empty(both);
  if (ok) {
    agreed = CapsToString(both);
    if (kind_ == FilterKind::Tee) {
      for (auto& p : pins_)
        if (p->direction() == PINDIR_OUTPUT) p->SetCaps(both);
    }
  }
  gst_caps_unref(both);
  return ok;
}

void Filter::OnOutputConnected() {
  if (kind_ != FilterKind::Tee) return;
  int outputs = 0;
  for (auto& p : pins_) {
    if (p->direction() != PINDIR_OUTPUT) continue;
    ++outputs;
    if (!p->peer()) return;
  }
  // Every output is in use: offer one more, as the tee always does.
  auto p = std::make_shared<Pin>(this, PINDIR_OUTPUT, Format("Output%d", outputs + 1), static_cast<int>(pins_.size()));
  p->SetCaps(pins_[0]->caps());
  pins_.push_back(p);
}

void Filter::OnInputDisconnected() {}

}  // namespace velmarod
