// Connections through parsers and decoders that the graph inserts, and the
// playback graph for a whole file.
#include <algorithm>

#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"

namespace velmarod {

using namespace graphimpl;

// Tries a direct link first, then each candidate parser or decoder for out's caps as a new filter
// between out and in, recursing from its output pins; used holds the factory names on the current
// chain so that none repeats within it.
HRESULT FilterGraph::ConnectThrough(const PinRef& out, const PinRef& in, int depth, std::vector<std::string>& used) {
  HRESULT hr = ConnectDirect(out, in);
  // Success, and errors that no inserted filter could cure, end the search here.
  if (Succeeded(hr) || hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_IN_GRAPH || hr == E_POINTER) return hr;
  // Depths 0 to 2 may insert a filter, so a chain has at most three.
  if (depth >= 3) return VFW_E_CANNOT_CONNECT;
  for (const auto& name : CandidateFactories(out->caps(), false)) {
    if (std::find(used.begin(), used.end(), name) != used.end()) continue;
    const auto fac = FindFactory(name);
    if (!fac) continue;
    const char* longName = gst_element_factory_get_metadata(fac.get(), GST_ELEMENT_METADATA_LONGNAME);
    const std::string display = longName ? longName : name;
    auto filter = std::make_shared<Filter>(ClsidForFactory(name), FilterKind::Transform,
                                           std::vector<std::string>{name}, display);
    if (!filter->element()) continue;
    AddFilter(filter, display);
    PinRef filterIn;
    // When a filter has several input pins, the last one is taken.
    for (const auto& p : filter->pins())
      if (p->direction() == PINDIR_INPUT) filterIn = p;
    if (filterIn && Succeeded(ConnectDirect(out, filterIn))) {
      used.push_back(name);
      for (const auto& p : filter->pins()) {
        if (p->direction() != PINDIR_OUTPUT) continue;
        if (Succeeded(ConnectThrough(p, in, depth + 1, used))) return S_OK;
      }
      // No output pin reached in: the name leaves the chain and the filter leaves the graph, so
      // the next candidate starts from the same graph.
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

HRESULT FilterGraph::RenderFile(const std::string& path) {
  FilterRef source;
  HRESULT hr = AddSourceFilter(path, path, source);
  if (Failed(hr)) return hr;
  int rendered = 0, pins = 0;
  for (const auto& p : std::vector<PinRef>(source->pins())) {
    if (p->direction() != PINDIR_OUTPUT) continue;
    ++pins;
    const std::string caps = CapsToString(p->caps());
    // Caps starting with video/ or image/ get the video renderer; any other caps, empty ones
    // included, get the audio renderer.
    const bool video = caps.rfind("video/", 0) == 0 || caps.rfind("image/", 0) == 0;
    FilterRef renderer;
    if (Failed(CoCreateFilter(video ? CLSID_VideoRenderer : CLSID_AudioRenderer, renderer))) continue;
    AddFilter(renderer, renderer->defaultName());
    if (Succeeded(Connect(p, renderer->pins()[0]))) ++rendered;
    else RemoveFilter(renderer);
  }
  if (rendered == 0) return VFW_E_CANNOT_RENDER;
  // A partial result: for example, with 2 output pins and 1 rendered, 0x00040242 is returned
  // rather than S_OK.
  return rendered < pins ? 0x00040242 : S_OK;
}

}  // namespace velmarod
