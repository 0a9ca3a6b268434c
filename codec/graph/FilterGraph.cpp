// The graph's filters and their connections. The search for intermediate
// filters is in ConnectionSearch.cpp, the pipeline the graph becomes in
// GraphPipeline.cpp.
#include "codec/graph/FilterGraph.h"

#include <algorithm>

#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphInternals.h"
#include "core/Format.h"

namespace velmarod {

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

HRESULT CaptureGraphBuilder::SetFiltergraph(const GraphRef& graph) {
  if (!graph) return E_POINTER;
  graph_ = graph;
  return S_OK;
}

}  // namespace velmarod
