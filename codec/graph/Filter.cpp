// Filters: the elements behind each kind, their pins, and the choice of
// element for the caps offered to the input.
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"
#include "codec/graph/WavDestElement.h"
#include "core/Format.h"

namespace velmarod {

using namespace graphimpl;

// The element and pins are built from kind at construction, and each pin is numbered by its place
// in pins_. A file source gets no pins here. A transform gets pins only if its first factory
// yields an element. The other kinds get their pins even when their element could not be made.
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
      // factory_ is set here directly instead of through MakeElement.
      element_ = MakeOwned("filesrc");
      factory_ = "filesrc";
      break;
    case FilterKind::ParsingSource:
      break;
    case FilterKind::Transform:
      if (!factories_.empty()) MakeElement(factories_[0]);
      if (element_) {
        const GstObjectRef<GstPad> sink = StaticPad(element_.get(), "sink");
        const CapsRef c(sink ? gst_pad_query_caps(sink.get(), nullptr) : nullptr);
        addPin(PINDIR_INPUT, "Input", c.get());
        // Output caps come from the factory with nothing offered yet; AcceptInput recomputes them
        // once caps are offered.
        SetOutputPinsFromElement(nullptr);
      }
      break;
    case FilterKind::DmoWrapper:
      // These pins start without caps; InitDmo later picks the element and fills in both.
      addPin(PINDIR_INPUT, "in0", nullptr);
      addPin(PINDIR_OUTPUT, "out0", nullptr);
      break;
    case FilterKind::Tee: {
      MakeElement("tee");
      const CapsRef any(gst_caps_new_any());
      addPin(PINDIR_INPUT, "Input", any.get());
      addPin(PINDIR_OUTPUT, "Output1", any.get());
      break;
    }
    case FilterKind::Renderer: {
      MakeElement("fakesink");
      if (element_) g_object_set(element_.get(), "sync", FALSE, nullptr);
      // Audio and video renderers accept only raw caps of their own kind; any other renderer class
      // accepts anything.
      const CapsRef c(clsid_ == CLSID_AudioRenderer   ? gst_caps_from_string("audio/x-raw")
                      : clsid_ == CLSID_VideoRenderer ? gst_caps_from_string("video/x-raw")
                                                      : gst_caps_new_any());
      addPin(PINDIR_INPUT, clsid_ == CLSID_NullRenderer ? "In" : "Audio Input pin (rendered)", c.get());
      break;
    }
    case FilterKind::WavWriter: {
      // The writer is a bin of audioconvert followed by the WAV writer element, exposed through
      // ghost pads named sink and src. The inner writer is named after its factory so the setters
      // below can find it with gst_bin_get_by_name.
      GstElement* made = gst_bin_new(nullptr);
      // gst_object_ref_sink turns the new bin's floating reference into one that bin owns;
      // element_ later takes its own extra reference.
      const GstObjectRef<GstElement> bin(made ? GST_ELEMENT(gst_object_ref_sink(made)) : nullptr);
      const GstObjectRef<GstElement> conv = MakeOwned("audioconvert");
      const GstObjectRef<GstElement> dest = MakeOwned(kWavDestFactory);
      if (bin && conv && dest) {
        gst_object_set_name(GST_OBJECT(dest.get()), kWavDestFactory);
        gst_bin_add_many(GST_BIN(bin.get()), conv.get(), dest.get(), nullptr);
        gst_element_link(conv.get(), dest.get());
        const GstObjectRef<GstPad> in = StaticPad(conv.get(), "sink");
        const GstObjectRef<GstPad> out = StaticPad(dest.get(), "src");
        gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", in.get()));
        gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", out.get()));
        element_.reset(GST_ELEMENT(gst_object_ref(bin.get())));
        factory_ = kWavDestFactory;
      }
      const CapsRef in(gst_caps_from_string("audio/x-raw"));
      const CapsRef out(gst_caps_from_string("audio/x-wav"));
      addPin(PINDIR_INPUT, "In", in.get());
      addPin(PINDIR_OUTPUT, "Out", out.get());
      break;
    }
    case FilterKind::FileWriter: {
      MakeElement("filesink");
      // With sync and async off, the file sink writes as data arrives and does not hold up the
      // pipeline's state changes.
      if (element_) g_object_set(element_.get(), "sync", FALSE, "async", FALSE, nullptr);
      const CapsRef any(gst_caps_new_any());
      addPin(PINDIR_INPUT, "in", any.get());
      break;
    }
  }
}

Filter::~Filter() {
  // Pins are shared and can outlive the filter, so each one is detached when the filter goes.
  for (auto& p : pins_) p->Detach();
}

// If the element cannot be made, factory_ becomes empty, so AcceptInput's comparison with a
// candidate factory makes the element again.
void Filter::MakeElement(const std::string& factory) {
  element_.reset();
  element_ = MakeOwned(factory);
  factory_ = element_ ? factory : "";
}

void Filter::SetOutputPinsFromElement(GstCaps* offered) {
  // Keep existing output pins (they may be referenced); only their caps change.
  GstElementFactory* f = element_ ? gst_element_get_factory(element_.get()) : nullptr;
  // Without an element or factory, output pins get null caps.
  const CapsRef caps = f ? OutputCapsOf(f, offered) : nullptr;
  bool have = false;
  for (auto& p : pins_) {
    if (p->direction() == PINDIR_OUTPUT) {
      p->SetCaps(caps.get());
      have = true;
    }
  }
  // An output pin is added only when none exists yet and the element has a static src pad.
  if (!have && StaticPad(element_.get(), "src")) {
    auto p = std::make_shared<Pin>(this, PINDIR_OUTPUT, "Output", static_cast<int>(pins_.size()));
    p->SetCaps(caps.get());
    pins_.push_back(p);
  }
}

std::string Filter::FactoryName() const { return factory_; }

std::string Filter::ModuleFile() const { return ModuleFileOfClsid(clsid_); }

GstElement* Filter::TakeForPipeline() { return element_.get(); }

HRESULT Filter::GetClassID(CLSID& clsid) const {
  clsid = clsid_;
  return S_OK;
}

HRESULT Filter::QueryFilterInfo(std::string& name, GraphRef& graph) const {
  name = name_;
  // The back pointer to the graph becomes a shared reference, or an empty GraphRef when there is
  // no graph.
  graph = graph_ ? graph_->shared_from_this() : GraphRef();
  return S_OK;
}

HRESULT Filter::EnumPins(std::vector<PinRef>& pins) const {
  // Inputs are listed before outputs, whatever their order in pins_.
  pins.clear();
  for (const auto& p : pins_)
    if (p->direction() == PINDIR_INPUT) pins.push_back(p);
  for (const auto& p : pins_)
    if (p->direction() == PINDIR_OUTPUT) pins.push_back(p);
  return S_OK;
}

bool Filter::IsFileSource() const { return kind_ == FilterKind::FileSource || kind_ == FilterKind::ParsingSource; }

// Any mode is accepted, but only by a file writer.
HRESULT Filter::SetMode(uint32_t) { return kind_ == FilterKind::FileWriter ? S_OK : E_NOINTERFACE; }

HRESULT Filter::SetFileName(const std::string& path) {
  if (kind_ != FilterKind::FileWriter) return E_NOINTERFACE;
  if (!element_) return E_FAIL;
  if (path.empty()) return E_INVALIDARG;
  path_ = path;
  g_object_set(element_.get(), "location", path.c_str(), nullptr);
  return S_OK;
}

HRESULT Filter::SetCountOnly(bool countOnly) {
  if (kind_ != FilterKind::WavWriter) return E_NOINTERFACE;
  if (!element_ || !GST_IS_BIN(element_.get())) return E_FAIL;
  const GstObjectRef<GstElement> dest(gst_bin_get_by_name(GST_BIN(element_.get()), kWavDestFactory));
  if (!dest) return E_FAIL;
  g_object_set(dest.get(), kWavDestCountOnly, countOnly ? TRUE : FALSE, nullptr);
  return S_OK;
}

HRESULT Filter::SetOwnFileToken(const OwnFileTokenBytes& token) {
  if (kind_ != FilterKind::WavWriter) return E_NOINTERFACE;
  if (!element_ || !GST_IS_BIN(element_.get())) return E_FAIL;
  const GstObjectRef<GstElement> dest(gst_bin_get_by_name(GST_BIN(element_.get()), kWavDestFactory));
  return dest && SetWavDestOwnFileToken(dest.get(), token) ? S_OK : E_FAIL;
}

HRESULT Filter::GetCountedSamples(WavDestTally& tally) {
  if (kind_ != FilterKind::WavWriter) return E_NOINTERFACE;
  if (!element_ || !GST_IS_BIN(element_.get())) return E_FAIL;
  const GstObjectRef<GstElement> dest(gst_bin_get_by_name(GST_BIN(element_.get()), kWavDestFactory));
  if (!dest) return E_FAIL;
  return ReadWavDestTally(dest.get(), tally) ? S_OK : E_FAIL;
}

HRESULT Filter::InitDmo(const CLSID& dmo, const GUID& category) {
  if (kind_ != FilterKind::DmoWrapper) return E_NOINTERFACE;
  // Only the audio-decoder category is known. An unknown object, or one with no installed element
  // factory, reports REGDB_E_CLASSNOTREG.
  if (!(category == DMOCATEGORY_AUDIO_DECODER)) return REGDB_E_CLASSNOTREG;
  const FilterTableEntry* e = FindDmoEntry(dmo);
  if (!e) return REGDB_E_CLASSNOTREG;
  // factories_ keeps only the installed candidates from the table's first element list, in table
  // order, and the first of them becomes the element.
  factories_.clear();
  for (const auto& f : e->elements[0])
    if (FindFactory(f)) factories_.push_back(f);
  if (factories_.empty()) return REGDB_E_CLASSNOTREG;
  MakeElement(factories_[0]);
  if (!element_) return REGDB_E_CLASSNOTREG;
  CapsRef sink = TemplateCaps(gst_element_get_factory(element_.get()), GST_PAD_SINK);
  // Every alternative's input is acceptable to the wrapper.
  for (size_t i = 1; i < factories_.size(); ++i) {
    if (const auto other = FindFactory(factories_[i]))
      sink.reset(gst_caps_merge(sink.release(), TemplateCaps(other.get(), GST_PAD_SINK).release()));
  }
  // pins_[0] is the in0 pin made by the constructor for this kind.
  pins_[0]->SetCaps(sink.get());
  SetOutputPinsFromElement(nullptr);
  // From now on the filter is a transform, so AcceptInput can switch among the candidates when
  // caps are offered.
  kind_ = FilterKind::Transform;
  return S_OK;
}

// For a transform, each candidate whose template accepts the caps is tried in order, and the
// element is rebuilt when it differs. The first candidate whose sink pad caps still intersect the
// offer wins: agreed gets the intersection and the output caps are recomputed from the offer.
bool Filter::AcceptInput(GstCaps* offered, std::string& agreed) {
  PinRef in;
  for (auto& p : pins_)
    if (p->direction() == PINDIR_INPUT && !in) in = p;
  if (!in || !offered || !in->caps()) return false;
  if (kind_ == FilterKind::Transform && factories_.size() > 0) {
    for (const auto& f : factories_) {
      const auto fac = FindFactory(f);
      if (!fac || !FactoryAccepts(fac.get(), offered)) continue;
      if (f != factory_) MakeElement(f);
      if (!element_) return false;
      const GstObjectRef<GstPad> sink = StaticPad(element_.get(), "sink");
      const CapsRef accepted(sink ? gst_pad_query_caps(sink.get(), nullptr) : nullptr);
      if (!accepted) return false;
      const CapsRef both(gst_caps_intersect(offered, accepted.get()));
      if (gst_caps_is_empty(both.get())) continue;
      agreed = CapsToString(both.get());
      SetOutputPinsFromElement(offered);
      return true;
    }
    return false;
  }
  // Other kinds only intersect the offer with their input pin's caps. A tee also gives the agreed
  // caps to every output, since it forwards its input unchanged.
  const CapsRef both(gst_caps_intersect(offered, in->caps()));
  const bool ok = !gst_caps_is_empty(both.get());
  if (ok) {
    agreed = CapsToString(both.get());
    if (kind_ == FilterKind::Tee) {
      for (auto& p : pins_)
        if (p->direction() == PINDIR_OUTPUT) p->SetCaps(both.get());
    }
  }
  return ok;
}

// A new output appears only when every output already has a peer. With Output1 connected, Output2
// is added, carrying the input pin's caps.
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
