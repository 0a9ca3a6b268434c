/*
 * Small stateless helpers over filters, pins and graphs. Pins are found by enumerating a filter's
 * pins and counting only those of one direction, and the sink search builds on that counting and
 * on GetInputPin. Names fall back to "Unknown" when a query fails.
 */
#include "codec/graph/GraphHelpers.h"

#include "codec/graph/FilterTable.h"
#include "core/Format.h"

namespace velmarod {

std::string ClsidToString(const CLSID& c) {
  // Hex digits are upper case, and a data1 of 0x1A prints as 0000001A.
  return Format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", c.data1, c.data2, c.data3, c.data4[0],
                c.data4[1], c.data4[2], c.data4[3], c.data4[4], c.data4[5], c.data4[6], c.data4[7]);
}

HRESULT CountPins(FilterRef filter, unsigned* nIn, unsigned* nOut) {
  if (!filter || !nIn || !nOut) return E_POINTER;
  *nIn = 0;
  *nOut = 0;
  std::vector<PinRef> pins;
  HRESULT status = filter->EnumPins(pins);
  if (Failed(status)) return status;
  for (const auto& p : pins) {
    // Preset to a value that is neither direction, so a pin whose query fails counts as an output;
    // the result is the status of the last query.
    PIN_DIRECTION d = static_cast<PIN_DIRECTION>(3);
    status = p->QueryDirection(d);
    if (d == PINDIR_INPUT) ++*nIn;
    else ++*nOut;
  }
  return status;
}

HRESULT RemoveAllFilters(const GraphRef& graph) {
  if (!graph) return E_NOINTERFACE;
  std::vector<FilterRef> filters;
  const HRESULT status = graph->EnumFilters(filters);
  if (Failed(status)) return status;
  // Collected first: nothing is removed while the enumeration runs.
  for (auto& f : filters) graph->RemoveFilter(f);
  // The results of RemoveFilter are ignored; the enumeration's status is returned.
  return status;
}

HRESULT FindSinkPinWithMajorType(const GraphRef& graph, const GUID* majorType, FilterRef& filter, PinRef& pin) {
  if (!graph) return E_NOINTERFACE;
  if (!majorType) return E_POINTER;
  filter.reset();
  pin.reset();
  std::vector<FilterRef> filters;
  HRESULT status = graph->EnumFilters(filters);
  if (Failed(status)) return status;
  for (const auto& f : filters) {
    filter = f;
    unsigned nIn = 0, nOut = 0;
    status = CountPins(filter, &nIn, &nOut);
    if (Failed(status)) break;
    // A sink has at least one input pin and no output pin.
    if (nIn == 0 || nOut != 0) {
      filter.reset();
      continue;
    }
    // The counted input pins only: when none matches, the status is that of
    // the last type query, not a failure of the search.
    for (unsigned i = 0; i < nIn; ++i) {
      pin = GetInputPin(filter, i);
      if (!pin) return E_FAIL;  // counted but gone: the search stops here
      AM_MEDIA_TYPE mt;
      // An unconnected pin fails this query, so it never matches.
      status = pin->ConnectionMediaType(mt);
      const bool match = Succeeded(status) && mt.majortype == *majorType;
      FreeMediaType(mt);
      if (match) return status;
      pin.reset();
    }
    filter.reset();
  }
  // With no match, filter and pin are empty, and the status is that of the last query or count.
  return status;
}

std::string GetFilterName(FilterRef filter) {
  if (!filter) return "Unknown";
  std::string name;
  GraphRef graph;
  if (Failed(filter->QueryFilterInfo(name, graph))) return "Unknown";
  return name;
}

HRESULT GetPinByDirection(FilterRef filter, PIN_DIRECTION direction, unsigned n, PinRef& pin) {
  if (!filter) return E_POINTER;
  pin.reset();
  std::vector<PinRef> pins;
  HRESULT status = filter->EnumPins(pins);
  if (Failed(status)) return status;
  // E_FAIL unless the pin is found. n counts from 0 among the pins of that direction only: with
  // pins in, out, in, input 1 is the third pin.
  status = E_FAIL;
  for (const auto& p : pins) {
    PIN_DIRECTION d = static_cast<PIN_DIRECTION>(3);
    p->QueryDirection(d);
    if (d == direction) {
      if (n == 0) {
        pin = p;
        return S_OK;
      }
      --n;
    }
  }
  return status;
}

PinRef GetInputPin(FilterRef filter, unsigned n) {
  PinRef pin;
  GetPinByDirection(std::move(filter), PINDIR_INPUT, n, pin);
  return pin;
}

PinRef GetOutputPin(FilterRef filter, unsigned n) {
  PinRef pin;
  GetPinByDirection(std::move(filter), PINDIR_OUTPUT, n, pin);
  return pin;
}

std::string GetPinName(PinRef pin) {
  if (!pin) return "Unknown";
  std::string name;
  FilterRef owner;
  if (Failed(pin->QueryPinInfo(name, owner))) return "Unknown";
  return name;
}

std::string GetClsidServerFile(const CLSID& clsid) { return ModuleFileOfClsid(clsid); }

void FreeMediaType(AM_MEDIA_TYPE& mt) {
  // cbFormat is zeroed, so a second call does nothing.
  if (mt.cbFormat != 0) {
    mt.format.clear();
    mt.format.shrink_to_fit();
    mt.cbFormat = 0;
  }
}

}  // namespace velmarod
