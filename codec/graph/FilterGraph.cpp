#include "codec/graph/FilterGraph.h"

#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "codec/graph/FilterTable.h"
#include "codec/graph/WavDestElement.h"
#include "core/AudioError.h"
#include "core/Format.h"
#include "core/Progress.h"

namespace velmarod {

namespace {

// The waits for a pipeline run in short steps, so that the user's Stop ends
// them at once instead of after the whole time-out.
constexpr int kWaitStepMs = 100;

int RemainingMs(uint32_t start, int timeoutMs) {
  if (timeoutMs <= 0) return 0;
  const uint32_t waited = GetTickCountMs() - start;
  return waited >= static_cast<uint32_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(waited);
}

// gst_element_get_state for up to timeoutMs, ended early by a Stop.
GstStateChangeReturn WaitForState(GstElement* element, int timeoutMs, GstState* current, GstState* pending) {
  const uint32_t start = GetTickCountMs();
  for (;;) {
    const int step = std::min(kWaitStepMs, RemainingMs(start, timeoutMs));
    const GstStateChangeReturn r =
        gst_element_get_state(element, current, pending, static_cast<GstClockTime>(step) * GST_MSECOND);
    if (r != GST_STATE_CHANGE_ASYNC || GetUserAbort() != 0 || RemainingMs(start, timeoutMs) == 0) return r;
  }
}

// gst_bus_timed_pop_filtered for up to timeoutMs, ended early by a Stop.
GstMessage* WaitForMessage(GstBus* bus, int timeoutMs, GstMessageType types) {
  const uint32_t start = GetTickCountMs();
  for (;;) {
    const int step = std::min(kWaitStepMs, RemainingMs(start, timeoutMs));
    GstMessage* m = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(step) * GST_MSECOND, types);
    if (m != nullptr || GetUserAbort() != 0 || RemainingMs(start, timeoutMs) == 0) return m;
  }
}

}  // namespace

// ---------------------------------------------------------------- CLSID

bool operator==(const CLSID& a, const CLSID& b) { return std::memcmp(&a, &b, sizeof(CLSID)) == 0; }

bool ParseClsid(const std::string& text, CLSID& id) {
  id = CLSID{};
  std::string t = text;
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  auto hex = [&](size_t pos, size_t n, uint64_t& v) {
    v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = t[pos + i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return true;
  };
  uint64_t v;
  CLSID r;
  if (!hex(0, 8, v)) return false;
  r.data1 = static_cast<uint32_t>(v);
  if (!hex(9, 4, v)) return false;
  r.data2 = static_cast<uint16_t>(v);
  if (!hex(14, 4, v)) return false;
  r.data3 = static_cast<uint16_t>(v);
  const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(bytePos[i], 2, v)) return false;
    r.data4[i] = static_cast<uint8_t>(v);
  }
  id = r;
  return true;
}

CLSID MakeClsid(const char* text) {
  CLSID id;
  ParseClsid(text, id);
  return id;
}

// ---------------------------------------------------------------- runtime, texts

namespace {

std::atomic<int> gLoadTimeoutMs{15000};
std::atomic<int> gStallTimeoutMs{60000};

std::mutex gTextLock;
std::map<HRESULT, std::string> gDynamicTexts;
uint32_t gNextDynamic = 0;
constexpr uint32_t kDynamicBase = 0x8004F000u;
constexpr uint32_t kDynamicCount = 0x400;

std::string KnownText(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80004005u: return "Unspecified error";
    case 0x80004003u: return "Invalid pointer";
    case 0x80004004u: return "Operation aborted";
    case 0x80004002u: return "No such interface supported";
    case 0x8007000Eu: return "Not enough memory resources are available to complete this operation.";
    case 0x80070057u: return "The parameter is incorrect.";
    case 0x80070002u: return "The system cannot find the file specified.";
    case 0x80040154u: return "Class not registered";
    case 0x80040216u: return "An object or name was not found.";
    case 0x80040217u: return "No combination of intermediate filters could be found to make the connection.";
    case 0x80040218u: return "No combination of filters could be found to render the stream.";
    case 0x8004022Au: return "There is no common media type between these pins.";
    case 0x8004022Eu: return "The operation could not be performed because the filter graph did not respond in time.";
    case 0x8004022Fu: return "The file format is invalid.";
    case 0x80040204u: return "The operation cannot be performed because the pins are already connected.";
    case 0x80040209u: return "The operation cannot be performed because the pins are not connected.";
    case 0x8004025Fu: return "The operation cannot be performed because the filter is not in the filter graph.";
    case 0x80040240u: return "The media type of this file is not recognized.";
    case 0x80040241u: return "The source filter for this file could not be loaded.";
    case 0x80040265u: return "Cannot play back the file: the format is not supported.";
    default: return "";
  }
}

std::string DescribeHresult(int32_t hr) {
  {
    std::lock_guard<std::mutex> lock(gTextLock);
    auto it = gDynamicTexts.find(hr);
    if (it != gDynamicTexts.end()) return it->second;
  }
  return KnownText(hr);
}

}  // namespace

void SetGraphTimeouts(int loadMs, int stallMs) {
  gLoadTimeoutMs = loadMs;
  gStallTimeoutMs = stallMs;
}
int GetGraphLoadTimeoutMs() { return gLoadTimeoutMs; }
int GetGraphStallTimeoutMs() { return gStallTimeoutMs; }

HRESULT RegisterGraphErrorText(const std::string& text) {
  std::lock_guard<std::mutex> lock(gTextLock);
  const HRESULT hr = static_cast<HRESULT>(kDynamicBase + gNextDynamic);
  gNextDynamic = (gNextDynamic + 1) % kDynamicCount;
  gDynamicTexts[hr] = text;
  return hr;
}

bool EnsureGraphRuntime() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* error = nullptr;
    ok = gst_init_check(nullptr, nullptr, &error) != FALSE;
    if (error) g_error_free(error);
    if (ok) ok = RegisterWavDestElement();
    SetGraphErrorDescriber(DescribeHresult);
  });
  return ok;
}

namespace {

std::string CapsToString(GstCaps* caps) {
  if (!caps) return "";
  gchar* s = gst_caps_to_string(caps);
  std::string r = s ? s : "";
  g_free(s);
  return r;
}

GstCaps* PadCaps(GstPad* pad) {
  GstCaps* c = gst_pad_get_current_caps(pad);
  if (!c) c = gst_pad_query_caps(pad, nullptr);
  return c;
}

std::string FactoryKlass(GstElementFactory* f) {
  const gchar* k = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
  return k ? k : "";
}

GstCaps* TemplateCaps(GstElementFactory* f, GstPadDirection dir) {
  GstCaps* result = gst_caps_new_empty();
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    if (t->direction != dir) continue;
    result = gst_caps_merge(result, gst_static_caps_get(&t->static_caps));
  }
  return result;
}

bool HasSometimesSrc(GstElementFactory* f) {
  for (const GList* l = gst_element_factory_get_static_pad_templates(f); l; l = l->next) {
    auto* t = static_cast<GstStaticPadTemplate*>(l->data);
    if (t->direction == GST_PAD_SRC && t->presence != GST_PAD_ALWAYS) return true;
  }
  return false;
}

// The caps a step delivers when fed the given caps: a parser keeps what it
// was given and adds what it promises; others give what they promise.
GstCaps* OutputCapsOf(GstElementFactory* f, GstCaps* offered) {
  GstCaps* tmpl = TemplateCaps(f, GST_PAD_SRC);
  if (offered && FactoryKlass(f).find("Parser") != std::string::npos) {
    // What the parser adds (framing) must not hide what it keeps: an
    // unparsed stream's layer or version still tells its decoder apart.
    GstCaps* loose = gst_caps_copy(offered);
    for (guint i = 0; i < gst_caps_get_size(loose); ++i)
      gst_structure_remove_fields(gst_caps_get_structure(loose, i), "parsed", "framed", nullptr);
    GstCaps* both = gst_caps_intersect(loose, tmpl);
    gst_caps_unref(loose);
    if (!gst_caps_is_empty(both)) {
      gst_caps_unref(tmpl);
      return both;
    }
    gst_caps_unref(both);
  }
  return tmpl;
}

bool FactoryAccepts(GstElementFactory* f, GstCaps* offered) {
  GstCaps* sink = TemplateCaps(f, GST_PAD_SINK);
  const bool ok = offered && gst_caps_can_intersect(sink, offered);
  gst_caps_unref(sink);
  return ok;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

bool IsParsed(GstCaps* caps) {
  if (!caps || gst_caps_get_size(caps) == 0) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gboolean v = FALSE;
  if (gst_structure_get_boolean(s, "parsed", &v) && v) return true;
  if (gst_structure_get_boolean(s, "framed", &v) && v) return true;
  return false;
}

// Demuxers and parsers (container), or audio parsers and decoders (decoder),
// that take the caps, best first.
std::vector<std::string> CandidateFactories(GstCaps* caps, bool container) {
  std::vector<std::string> result;
  if (!caps) return result;
  const GstElementFactoryListType type =
      container ? (GST_ELEMENT_FACTORY_TYPE_DEMUXER | GST_ELEMENT_FACTORY_TYPE_PARSER)
                : (GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_PARSER);
  GList* all = gst_element_factory_list_get_elements(type, GST_RANK_MARGINAL);
  GList* fit = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  fit = g_list_sort(fit, gst_plugin_feature_rank_compare_func);
  std::vector<std::string> parsers, decoders;
  for (GList* l = fit; l; l = l->next) {
    auto* f = GST_ELEMENT_FACTORY(l->data);
    const std::string klass = FactoryKlass(f);
    const std::string name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f));
    if (klass.find("Bin") != std::string::npos || name == kWavDestFactory) continue;
    if (container) {
      result.push_back(name);
      continue;
    }
    if (klass.find("Audio") == std::string::npos || klass.find("Demuxer") != std::string::npos) continue;
    if (HasSometimesSrc(f)) continue;
    if (klass.find("Parser") != std::string::npos) {
      if (!IsParsed(caps)) parsers.push_back(name);
    } else {
      decoders.push_back(name);
    }
  }
  gst_plugin_feature_list_free(fit);
  gst_plugin_feature_list_free(all);
  if (!container) {
    result = parsers;
    result.insert(result.end(), decoders.begin(), decoders.end());
  }
  return result;
}

GstCaps* TypeFindFile(const std::string& path, HRESULT& hr) {
  hr = S_OK;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    hr = static_cast<HRESULT>(0x80070002u);
    return nullptr;
  }
  std::vector<char> data(2 * 1024 * 1024);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  const size_t n = static_cast<size_t>(in.gcount());
  if (n == 0) {
    hr = VFW_E_INVALID_FILE_FORMAT;
    return nullptr;
  }
  std::string ext;
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  GstTypeFindProbability prob = GST_TYPE_FIND_NONE;
  GstCaps* caps = gst_type_find_helper_for_data_with_extension(
      nullptr, reinterpret_cast<const guint8*>(data.data()), n, ext.empty() ? nullptr : ext.c_str(), &prob);
  if (!caps) hr = VFW_E_UNKNOWN_FILE_TYPE;
  return caps;
}

HRESULT ErrorFromMessage(GstMessage* msg, std::string* text) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(msg, &err, &debug);
  std::string t = err && err->message ? err->message : "GStreamer reported an error";
  if (err) g_error_free(err);
  g_free(debug);
  if (text) *text = t;
  return RegisterGraphErrorText(t);
}

GstElement* MakeOwned(const std::string& factory) {
  GstElement* e = gst_element_factory_make(factory.c_str(), nullptr);
  if (e) gst_object_ref_sink(e);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- Pin

Pin::Pin(Filter* owner, PIN_DIRECTION direction, std::string name, int index)
    : owner_(owner), direction_(direction), name_(std::move(name)), index_(index) {}

Pin::~Pin() {
  if (caps_) gst_caps_unref(caps_);
}

void Pin::SetCaps(GstCaps* caps) {
  if (caps) gst_caps_ref(caps);
  if (caps_) gst_caps_unref(caps_);
  caps_ = caps;
}

void Pin::SetPeer(const PinRef& peer, const std::string& connectionCaps) {
  peer_ = peer;
  connectionCaps_ = connectionCaps;
}

void Pin::ClearPeer() {
  peer_.reset();
  connectionCaps_.clear();
}

HRESULT Pin::QueryDirection(PIN_DIRECTION& direction) const {
  direction = direction_;
  return S_OK;
}

HRESULT Pin::QueryPinInfo(std::string& name, FilterRef& filter) const {
  name = name_;
  filter = owner_ ? owner_->shared_from_this() : FilterRef();
  return S_OK;
}

HRESULT Pin::ConnectedTo(PinRef& peer) const {
  peer = peer_.lock();
  return peer ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE& mt) const {
  mt = AM_MEDIA_TYPE{};
  if (!peer_.lock()) return VFW_E_NOT_CONNECTED;
  if (connectionCaps_.rfind("audio/", 0) == 0) mt.majortype = MEDIATYPE_Audio;
  else if (connectionCaps_.rfind("video/", 0) == 0) mt.majortype = MEDIATYPE_Video;
  else mt.majortype = MEDIATYPE_Stream;
  mt.format = connectionCaps_;
  mt.cbFormat = static_cast<uint32_t>(connectionCaps_.size());
  return S_OK;
}

// ---------------------------------------------------------------- Filter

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
}  // namespace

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

// ---------------------------------------------------------------- FilterGraph

struct FilterGraph::SourceLink {
  FilterGraph* graph;
  Filter* source;
};

FilterGraph::FilterGraph() = default;

FilterGraph::~FilterGraph() {
  Teardown();
  for (auto& f : filters_) f->SetGraph(nullptr);
}

HRESULT FilterGraph::AddFilter(const FilterRef& filter, const std::string& name) {
  if (!filter) return E_POINTER;
  if (filter->graph()) return E_INVALIDARG;
  Teardown();
  std::string unique = name.empty() ? filter->defaultName() : name;
  HRESULT hr = S_OK;
  auto taken = [&](const std::string& n) {
    return std::any_of(filters_.begin(), filters_.end(), [&](const FilterRef& f) { return f->name() == n; });
  };
  if (taken(unique)) {
    for (int i = 1; i < 10000; ++i) {
      const std::string candidate = unique + Format(" %04d", i);
      if (!taken(candidate)) {
        unique = candidate;
        break;
      }
    }
    hr = VFW_S_DUPLICATE_NAME;
  }
  filter->SetName(unique);
  filter->SetGraph(this);
  filters_.push_back(filter);
  return hr;
}

HRESULT FilterGraph::RemoveFilter(const FilterRef& filter) {
  if (!filter) return E_POINTER;
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return VFW_E_NOT_FOUND;
  Teardown();
  for (const auto& p : filter->pins()) Disconnect(p);
  filter->SetGraph(nullptr);
  filters_.erase(it);
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(std::vector<FilterRef>& filters) const {
  // Newest first, as the platform's enumerator yields them.
  filters.assign(filters_.rbegin(), filters_.rend());
  return S_OK;
}

HRESULT FilterGraph::FindFilterByName(const std::string& name, FilterRef& filter) const {
  filter.reset();
  for (const auto& f : filters_)
    if (f->name() == name) filter = f;
  return filter ? S_OK : VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::ConnectDirect(const PinRef& out, const PinRef& in, const AM_MEDIA_TYPE*) {
  if (!out || !in) return E_POINTER;
  if (!out->owner() || !in->owner() || out->owner()->graph() != this || in->owner()->graph() != this)
    return VFW_E_NOT_IN_GRAPH;
  if (out->direction() != PINDIR_OUTPUT || in->direction() != PINDIR_INPUT) return E_INVALIDARG;
  if (out->peer() || in->peer()) return VFW_E_ALREADY_CONNECTED;
  std::string agreed;
  if (!out->caps() || !in->owner()->AcceptInput(out->caps(), agreed)) return VFW_E_NO_ACCEPTABLE_TYPES;
  Teardown();
  out->SetPeer(in, agreed);
  in->SetPeer(out, agreed);
  out->owner()->OnOutputConnected();
  return S_OK;
}

HRESULT FilterGraph::ConnectThrough(const PinRef& out, const PinRef& in, int depth, std::vector<std::string>& used) {
  HRESULT hr = ConnectDirect(out, in);
  if (Succeeded(hr) || hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_IN_GRAPH || hr == E_POINTER) return hr;
  if (depth >= 3) return VFW_E_CANNOT_CONNECT;
  for (const auto& name : CandidateFactories(out->caps(), false)) {
    if (std::find(used.begin(), used.end(), name) != used.end()) continue;
    GstElementFactory* fac = gst_element_factory_find(name.c_str());
    if (!fac) continue;
    const char* longName = gst_element_factory_get_metadata(fac, GST_ELEMENT_METADATA_LONGNAME);
    std::string display = longName ? longName : name;
    gst_object_unref(fac);
    auto filter = std::make_shared<Filter>(ClsidForFactory(name), FilterKind::Transform,
                                           std::vector<std::string>{name}, display);
    if (!filter->element()) continue;
    AddFilter(filter, display);
    PinRef filterIn;
    for (const auto& p : filter->pins())
      if (p->direction() == PINDIR_INPUT) filterIn = p;
    if (filterIn && Succeeded(ConnectDirect(out, filterIn))) {
      used.push_back(name);
      for (const auto& p : filter->pins()) {
        if (p->direction() != PINDIR_OUTPUT) continue;
        if (Succeeded(ConnectThrough(p, in, depth + 1, used))) return S_OK;
      }
      used.pop_back();
    }
    RemoveFilter(filter);
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Connect(const PinRef& out, const PinRef& in) {
  std::vector<std::string> used;
  return ConnectThrough(out, in, 0, used);
}

HRESULT FilterGraph::Disconnect(const PinRef& pin) {
  if (!pin) return E_POINTER;
  PinRef peer = pin->peer();
  if (!peer) return S_FALSE;
  Teardown();
  // Both halves go: a connection is never left half made.
  pin->ClearPeer();
  if (peer->peer() == pin) peer->ClearPeer();
  return S_OK;
}

HRESULT FilterGraph::AddSourceFilter(const std::string& path, const std::string& name, FilterRef& filter) {
  filter.reset();
  FilterRef f;
  HRESULT hr = CoCreateFilter(CLSID_GenericSource, f);
  if (Failed(hr)) return hr;
  hr = f->Load(path);
  if (Failed(hr)) return hr;
  hr = AddFilter(f, name);
  if (Failed(hr)) return hr;
  filter = f;
  return S_OK;
}

HRESULT FilterGraph::RenderFile(const std::string& path) {
  FilterRef source;
  HRESULT hr = AddSourceFilter(path, path, source);
  if (Failed(hr)) return hr;
  int rendered = 0, pins = 0;
  for (const auto& p : std::vector<PinRef>(source->pins())) {
    if (p->direction() != PINDIR_OUTPUT) continue;
    ++pins;
    const std::string caps = CapsToString(p->caps());
    const bool video = caps.rfind("video/", 0) == 0 || caps.rfind("image/", 0) == 0;
    FilterRef renderer;
    if (Failed(CoCreateFilter(video ? CLSID_VideoRenderer : CLSID_AudioRenderer, renderer))) continue;
    AddFilter(renderer, renderer->defaultName());
    if (Succeeded(Connect(p, renderer->pins()[0]))) ++rendered;
    else RemoveFilter(renderer);
  }
  if (rendered == 0) return VFW_E_CANNOT_RENDER;
  return rendered < pins ? 0x00040242 : S_OK;
}

// ---------------------------------------------------------------- realising and running

namespace {
GstPad* StaticPad(GstElement* e, const char* name) { return e ? gst_element_get_static_pad(e, name) : nullptr; }

GstElement* AddFakeSink(GstElement* pipeline) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  return sink;
}

bool LinkToFakeSink(GstElement* pipeline, GstPad* pad, bool sync) {
  GstElement* sink = AddFakeSink(pipeline);
  GstPad* in = StaticPad(sink, "sink");
  const bool ok = gst_pad_link(pad, in) == GST_PAD_LINK_OK;
  gst_object_unref(in);
  if (sync) gst_element_sync_state_with_parent(sink);
  return ok;
}
}  // namespace

// The sink pad of the filter that a connected output pin feeds, in the
// realised pipeline; a tee's branches each get a queue of their own.
static GstPad* SinkPadOf(const PinRef& in) {
  Filter* f = in ? in->owner() : nullptr;
  if (!f || !f->element()) return nullptr;
  return StaticPad(f->element(), "sink");
}

void FilterGraph::LinkSourcePad(Filter* source, GstPad* pad, int) {
  gchar* n = gst_pad_get_name(pad);
  const std::string padName = n ? n : "";
  g_free(n);
  PinRef pin;
  for (const auto& p : source->pins())
    if (p->direction() == PINDIR_OUTPUT && p->padName() == padName) pin = p;
  PinRef in = pin ? pin->peer() : PinRef();
  GstPad* sink = (in && in->peer() == pin) ? SinkPadOf(in) : nullptr;
  if (sink && !gst_pad_is_linked(sink) && gst_pad_link(pad, sink) == GST_PAD_LINK_OK) {
    gst_object_unref(sink);
    return;
  }
  if (sink) gst_object_unref(sink);
  LinkToFakeSink(pipeline_, pad, true);
}

void FilterGraph::OnPadAdded(GstElement*, GstPad* pad, void* data) {
  auto* link = static_cast<SourceLink*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  link->graph->LinkSourcePad(link->source, pad, 0);
}

bool FilterGraph::Realise() {
  if (pipeline_) return true;
  pipeline_ = gst_pipeline_new(nullptr);
  gst_object_ref_sink(pipeline_);
  if (noClock_) gst_pipeline_use_clock(GST_PIPELINE(pipeline_), nullptr);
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
    if (f->element()) gst_bin_add(GST_BIN(pipeline_), f->element());
  }
  bool ok = true;
  for (const auto& f : used) {
    if (f->kind() == FilterKind::ParsingSource) {
      GstElement* last = BuildSourceChain(pipeline_, f->path(), f->sourceChain());
      if (!last) {
        ok = false;
        continue;
      }
      GstPad* src = StaticPad(last, "src");
      if (src) {
        LinkSourcePad(f.get(), src, 0);
        gst_object_unref(src);
      } else {
        sourceLinks_.push_back(std::make_unique<SourceLink>(SourceLink{this, f.get()}));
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
        GstPad* req = gst_element_request_pad_simple(f->element(), "src_%u");
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        gst_bin_add(GST_BIN(pipeline_), queue);
        GstPad* qin = StaticPad(queue, "sink");
        GstPad* qout = StaticPad(queue, "src");
        GstPad* sink = SinkPadOf(in);
        ok = ok && req && sink && gst_pad_link(req, qin) == GST_PAD_LINK_OK &&
             gst_pad_link(qout, sink) == GST_PAD_LINK_OK;
        if (req) gst_object_unref(req);
        gst_object_unref(qin);
        gst_object_unref(qout);
        if (sink) gst_object_unref(sink);
        continue;
      }
      GstPad* src = StaticPad(f->element(), "src");
      if (!src) continue;
      if (linked) {
        GstPad* sink = SinkPadOf(in);
        ok = ok && sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
        if (sink) gst_object_unref(sink);
      } else {
        LinkToFakeSink(pipeline_, src, false);
      }
      gst_object_unref(src);
    }
  }
  if (!ok) {
    lastError_ = "The filters of the graph could not be linked";
    Teardown();
    return false;
  }
  return true;
}

void FilterGraph::Teardown() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  for (const auto& f : filters_) {
    GstElement* e = f->element();
    if (f->kind() == FilterKind::ParsingSource || !e) continue;
    if (GST_OBJECT_PARENT(e) != GST_OBJECT(pipeline_)) continue;
    if (f->kind() == FilterKind::Tee) {
      std::vector<GstPad*> pads;
      for (GList* l = GST_ELEMENT(e)->srcpads; l; l = l->next) pads.push_back(GST_PAD(gst_object_ref(l->data)));
      for (GstPad* p : pads) {
        gst_element_release_request_pad(e, p);
        gst_object_unref(p);
      }
    }
    gst_bin_remove(GST_BIN(pipeline_), e);
  }
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
  running_ = false;
  sourceLinks_.clear();
}

HRESULT FilterGraph::SetSyncSource(std::nullptr_t) {
  noClock_ = true;
  if (pipeline_) gst_pipeline_use_clock(GST_PIPELINE(pipeline_), nullptr);
  return S_OK;
}

namespace {

HRESULT StateChangeResult(GstElement* pipeline, GstStateChangeReturn r, std::string& lastError) {
  if (r == GST_STATE_CHANGE_FAILURE) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    HRESULT hr = E_FAIL;
    if (m) {
      hr = ErrorFromMessage(m, &lastError);
      gst_message_unref(m);
    }
    return hr;
  }
  return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}
}  // namespace

HRESULT FilterGraph::Pause() {
  if (!Realise()) return RegisterGraphErrorText(lastError_);
  return StateChangeResult(pipeline_, gst_element_set_state(pipeline_, GST_STATE_PAUSED), lastError_);
}

HRESULT FilterGraph::Run() {
  if (!Realise()) return RegisterGraphErrorText(lastError_);
  running_ = true;
  return StateChangeResult(pipeline_, gst_element_set_state(pipeline_, GST_STATE_PLAYING), lastError_);
}

HRESULT FilterGraph::Stop() {
  if (!pipeline_) return S_OK;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  running_ = false;
  return S_OK;
}

HRESULT FilterGraph::GetState(int timeoutMs, int& state) {
  state = State_Stopped;
  if (!pipeline_) return S_OK;
  GstState cur = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
  GstStateChangeReturn r = WaitForState(pipeline_, timeoutMs, &cur, &pending);
  state = cur == GST_STATE_PLAYING ? State_Running : cur == GST_STATE_PAUSED ? State_Paused : State_Stopped;
  if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
  if (r == GST_STATE_CHANGE_ASYNC) return 0x00040237;  // still changing
  return S_OK;
}

HRESULT FilterGraph::WaitForCompletion(int timeoutMs, long& eventCode) {
  eventCode = 0;
  if (!pipeline_) return E_ABORT;
  GstBus* bus = gst_element_get_bus(pipeline_);
  GstMessage* m = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND,
                                             static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  if (!m) return E_ABORT;
  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) eventCode = EC_COMPLETE;
  else {
    ErrorFromMessage(m, &lastError_);
    eventCode = EC_ERRORABORT;
  }
  gst_message_unref(m);
  return S_OK;
}

HRESULT FilterGraph::GetDuration(int64_t& duration) {
  duration = 0;
  if (!pipeline_) {
    // Paused, so the parsers have read far enough to know the length.
    if (Failed(Pause())) return E_FAIL;
    WaitForState(pipeline_, GetGraphLoadTimeoutMs(), nullptr, nullptr);
  }
  gint64 d = 0;
  if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &d) && d > 0) {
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
  if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &p) || p < 0) return E_FAIL;
  position = p / 100;
  return S_OK;
}

HRESULT CaptureGraphBuilder::SetFiltergraph(const GraphRef& graph) {
  if (!graph) return E_POINTER;
  graph_ = graph;
  return S_OK;
}

}  // namespace velmarod
