/*
 * Maps class identifiers to table entries that describe each filter as steps of GStreamer element
 * factories, and makes filters, graphs and builders from them. An entry is usable only when each
 * of its steps has at least one factory on this machine. CoCreateFilter turns an entry's steps
 * into the Filter's factory list: one "|"-joined string per step for parsing sources and the WAV
 * writer, and the present alternatives of the first step for the other kinds. ClsidForFactory
 * gives any factory name a stable identifier, and ModuleFileOfClsid goes back from an identifier,
 * through either table or that hash, to a plugin file.
 */
#include "codec/graph/FilterTable.h"

#include <gst/gst.h>

#include <cstdio>
#include <functional>

#include "codec/graph/GraphInternals.h"
#include "codec/graph/WavDestElement.h"

namespace velmarod {

using graphimpl::FindFactory;

const CLSID CLSID_FilterGraph = MakeClsid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
const CLSID CLSID_CaptureGraphBuilder2 = MakeClsid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
const CLSID CLSID_FileWriter = MakeClsid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
const CLSID CLSID_InfTee = MakeClsid("{F8388A40-D5BB-11D0-BE5A-0080C706568E}");
const CLSID CLSID_NullRenderer = MakeClsid("{C1F400A4-3F08-11D3-9F0B-006008039E37}");
const CLSID CLSID_DMOWrapperFilter = MakeClsid("{94297043-BD82-4DFD-B0DE-8177739C6D20}");
const CLSID CLSID_AsyncReader = MakeClsid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
const CLSID CLSID_WavDest = MakeClsid("{40826A58-5BDD-40C7-B401-6870E0FCCFC3}");
const CLSID CLSID_GenericSource = MakeClsid("{EE50F8B2-A82E-4A6C-97A9-CD9C4B487C29}");
const CLSID CLSID_AudioRenderer = MakeClsid("{79376820-07D0-11CF-A24D-0020AFD79767}");
const CLSID CLSID_VideoRenderer = MakeClsid("{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
const GUID DMOCATEGORY_AUDIO_DECODER = MakeClsid("{57F2DB8B-E6BB-4513-9D43-DCD2A6593125}");
const GUID MEDIATYPE_Audio = MakeClsid("{73647561-0000-0010-8000-00AA00389B71}");
const GUID MEDIATYPE_Video = MakeClsid("{73646976-0000-0010-8000-00AA00389B71}");
const GUID MEDIATYPE_Stream = MakeClsid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");

// "@container" in a source chain: the demuxer or parser that the file's type
// calls for, chosen among every element of that kind on the machine.
const std::vector<FilterTableEntry>& GetFilterTable() {
  // Each entry holds the identifier as text, the default name, the kind and its steps: each inner
  // list is one step in chain order, and its names are alternatives for that step.
  static const std::vector<FilterTableEntry> table = {
      {"{E436EBB5-524F-11CE-9F53-0020AF0BA770}", "File Source (Async)", FilterKind::FileSource, {}},
      {"{EE50F8B2-A82E-4A6C-97A9-CD9C4B487C29}", "Source Filter", FilterKind::ParsingSource, {{"@container"}}},
      {"{422A3AF6-0B1D-42CB-AAF9-7DFD8EB2FCEF}", "File Source (MP3)", FilterKind::ParsingSource,
       {{"mpegaudioparse"}, {"mpg123audiodec", "avdec_mp3"}}},
      {"{51D9596F-50F7-483D-934F-746378AA8CCC}", "CoreFLAC Audio Source", FilterKind::ParsingSource,
       {{"flacparse"}, {"flacdec"}}},
      {"{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}", "Haali Media Splitter", FilterKind::ParsingSource,
       {{"qtdemux", "matroskademux"}}},
      {"{187463A0-5BB7-11D3-ACBE-0080C75E246E}", "WM ASF Reader", FilterKind::ParsingSource, {{"asfdemux"}}},
      {"{336475D0-942A-11CE-A870-00AA002FEAB5}", "MPEG-I Stream Splitter", FilterKind::Transform,
       {{"mpegaudioparse"}}},
      {"{13CEBFE0-256B-44BA-A27B-9F85CBDB972D}", "MP3 Parser", FilterKind::Transform, {{"mpegaudioparse"}}},
      {"{6A08CF80-0E18-11CF-A24D-0020AFD79767}", "ACM Wrapper", FilterKind::Transform,
       {{"mpg123audiodec", "avdec_mp3"}}},
      {"{E1F1A0B8-BEEE-490D-BA7C-066C40B5E2B9}", "Microsoft DTV-DVD Audio Decoder", FilterKind::Transform,
       {{"avdec_aac"}}},
      {"{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}", "ffdshow Audio Decoder", FilterKind::Transform,
       {{"faad", "avdec_aac"}}},
      {"{94297043-BD82-4DFD-B0DE-8177739C6D20}", "DMO Wrapper Filter", FilterKind::DmoWrapper, {}},
      {"{40826A58-5BDD-40C7-B401-6870E0FCCFC3}", "Velmarod WavDest", FilterKind::WavWriter,
       {{"audioconvert"}, {kWavDestFactory}}},
      {"{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}", "File Writer", FilterKind::FileWriter, {{"filesink"}}},
      {"{F8388A40-D5BB-11D0-BE5A-0080C706568E}", "Infinite Pin Tee", FilterKind::Tee, {{"tee"}}},
      {"{C1F400A4-3F08-11D3-9F0B-006008039E37}", "Null Renderer", FilterKind::Renderer, {{"fakesink"}}},
      {"{79376820-07D0-11CF-A24D-0020AFD79767}", "Default DirectSound Device", FilterKind::Renderer,
       {{"fakesink"}}},
      {"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}", "Video Renderer", FilterKind::Renderer, {{"fakesink"}}},
  };
  return table;
}

namespace {
// Kept apart from the main table, so CoCreateFilter never makes these; they are reached only
// through FindDmoEntry and ModuleFileOfClsid.
const std::vector<FilterTableEntry>& DmoTable() {
  static const std::vector<FilterTableEntry> table = {
      {"{BBEEA841-0A63-4F52-A7AB-A9B3A84ED38A}", "MP3 Decoder DMO", FilterKind::Transform,
       {{"mpg123audiodec", "avdec_mp3"}}},
      {"{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}", "WMA Decoder DMO", FilterKind::Transform,
       {{"avdec_wmav2", "avdec_wmav1", "avdec_wmapro", "avdec_wmalossless"}}},
  };
  return table;
}

// Parses each entry's identifier text on every call and returns the first match, or nullptr when
// none matches.
const FilterTableEntry* Find(const std::vector<FilterTableEntry>& table, const CLSID& clsid) {
  for (const auto& e : table) {
    if (MakeClsid(e.clsid) == clsid) return &e;
  }
  return nullptr;
}

bool FactoryExists(const std::string& name) {
  // Empty names and "@" placeholders are not factories and count as present.
  if (name.empty() || name[0] == '@') return true;
  return FindFactory(name) != nullptr;
}

// Every step of the entry has at least one element this machine has.
bool EntryAvailable(const FilterTableEntry& e) {
  // An entry with no steps is always available. The MP3 source, for example, needs mpegaudioparse
  // and at least one of mpg123audiodec and avdec_mp3.
  for (const auto& step : e.elements) {
    bool any = false;
    for (const auto& f : step) any = any || FactoryExists(f);
    if (!any) return false;
  }
  return true;
}
}  // namespace

const FilterTableEntry* FindFilterEntry(const CLSID& clsid) { return Find(GetFilterTable(), clsid); }
const FilterTableEntry* FindDmoEntry(const CLSID& dmo) {
  const FilterTableEntry* e = Find(DmoTable(), dmo);
  // A DMO that is listed but lacks its decoders is answered like an unknown one.
  return e && EntryAvailable(*e) ? e : nullptr;
}

HRESULT CoCreateFilter(const CLSID& clsid, FilterRef& filter) {
  filter.reset();
  // The runtime starts first, so FindFactory can see the machine's elements.
  if (!EnsureGraphRuntime()) return E_FAIL;
  const FilterTableEntry* e = FindFilterEntry(clsid);
  // An unknown identifier and an entry with a missing step give the same code.
  if (!e || !EntryAvailable(*e)) return REGDB_E_CLASSNOTREG;
  std::vector<std::string> factories;
  // Every alternative is kept, present or not. For example, the MP3 source's steps become
  // "mpegaudioparse" and "mpg123audiodec|avdec_mp3".
  if (e->kind == FilterKind::ParsingSource || e->kind == FilterKind::WavWriter) {
    for (const auto& step : e->elements) {
      std::string joined;
      for (const auto& f : step) joined += (joined.empty() ? "" : "|") + f;
      factories.push_back(joined);
    }
  } else if (!e->elements.empty()) {
    // Only the first step is read, filtered to present factories: with only avdec_aac installed,
    // the ffdshow entry gives {"avdec_aac"}. An entry with no steps gives an empty list.
    for (const auto& f : e->elements[0]) {
      if (FactoryExists(f)) factories.push_back(f);
    }
  }
  filter = std::make_shared<Filter>(clsid, e->kind, factories, e->name);
  return S_OK;
}

HRESULT CoCreateGraph(GraphRef& graph) {
  graph.reset();
  if (!EnsureGraphRuntime()) return E_FAIL;
  graph = std::make_shared<FilterGraph>();
  return S_OK;
}

// Unlike the other creators, it does not start the runtime and always succeeds.
HRESULT CoCreateCaptureBuilder(CaptureBuilderRef& builder) {
  builder = std::make_shared<CaptureGraphBuilder>();
  return S_OK;
}

// Depends on the name alone, so the same name gives the same identifier in every run. Two names
// can share one only by a hash coincidence.
CLSID ClsidForFactory(const std::string& factory) {
  // FNV-1a over the name, spread into the identifier's fields.
  uint64_t a = 1469598103934665603ull, b = 1099511628211ull;
  for (unsigned char c : factory) {
    a = (a ^ c) * 1099511628211ull;
    b = (b ^ c) * 1469598103934665603ull + 7;
  }
  CLSID id;
  // The first hash fills data1 to data3 and the second fills data4.
  id.data1 = static_cast<uint32_t>(a >> 32);
  id.data2 = static_cast<uint16_t>(a >> 16);
  // Forces the version field to 4, and the next step sets the top two bits of data4[0] to 10, the
  // layout of a version-4 UUID.
  id.data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) id.data4[i] = static_cast<uint8_t>(b >> (8 * i));
  id.data4[0] = static_cast<uint8_t>((id.data4[0] & 0x3F) | 0x80);
  return id;
}

namespace {
// Gives an empty string when the factory is missing, has no plugin, or its plugin has no file.
std::string PluginFileOf(const std::string& factoryName) {
  const auto f = FindFactory(factoryName);
  if (!f) return "";
  const GstObjectRef<GstPlugin> plugin(gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(f.get())));
  if (!plugin) return "";
  const gchar* file = gst_plugin_get_filename(plugin.get());
  return file ? file : "";
}
}  // namespace

std::string ModuleFileOfClsid(const CLSID& clsid) {
  // When the runtime fails, the text is the same as for an unknown identifier.
  if (!EnsureGraphRuntime()) return "(CLSID not found)";
  const FilterTableEntry* e = FindFilterEntry(clsid);
  // The DMO table is searched here without the availability check that FindDmoEntry makes.
  if (!e) e = Find(DmoTable(), clsid);
  if (!e) {
    // An element put in by intelligent connection.
    const FeatureListRef all(gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_ANY, GST_RANK_NONE));
    std::string found;
    for (GList* l = all.get(); l && found.empty(); l = l->next) {
      const char* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(l->data));
      if (ClsidForFactory(name) == clsid) found = PluginFileOf(name);
    }
    return found.empty() ? "(CLSID not found)" : found;
  }
  // The plugin of the element that does the filter's main work: the last
  // step of a chain, the first available alternative.
  for (auto step = e->elements.rbegin(); step != e->elements.rend(); ++step) {
    for (const auto& f : *step) {
      if (!f.empty() && f[0] == '@') continue;
      std::string file = PluginFileOf(f);
      if (!file.empty()) return file;
      if (f == kWavDestFactory && FactoryExists(f)) return "(built into the program)";
    }
  }
  // The async file source has no steps, so it is answered with filesrc's plugin. The generic
  // source's only step is "@container", which is skipped, so it falls through to "Unknown".
  if (e->kind == FilterKind::FileSource) return PluginFileOf("filesrc");
  return "Unknown";
}

}  // namespace velmarod
