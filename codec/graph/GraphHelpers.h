#pragma once
// Free functions over filters, pins and graphs: pin counts and pins by
// direction, names, class identifiers as text and the module that serves
// them, renderer search, emptying a graph, freeing a media type. They keep
// no state and write no log; failures come back as result codes and fixed
// fallback texts.
#include <string>

#include "codec/graph/FilterGraph.h"

namespace velmarod {

std::string ClsidToString(const CLSID& clsid);
HRESULT CountPins(FilterRef filter, unsigned* nIn, unsigned* nOut);
HRESULT RemoveAllFilters(const GraphRef& graph);
HRESULT FindSinkPinWithMajorType(const GraphRef& graph, const GUID* majorType, FilterRef& filter,
                                 PinRef& pin);
std::string GetFilterName(FilterRef filter);
PinRef GetInputPin(FilterRef filter, unsigned n);
PinRef GetOutputPin(FilterRef filter, unsigned n);
HRESULT GetPinByDirection(FilterRef filter, PIN_DIRECTION direction, unsigned n, PinRef& pin);
std::string GetPinName(PinRef pin);
std::string GetClsidServerFile(const CLSID& clsid);
void FreeMediaType(AM_MEDIA_TYPE& mt);

}  // namespace velmarod
