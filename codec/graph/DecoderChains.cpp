// The filter primitives of the decoding graph and the decoder chains that
// are built from them, one per file type, with the generic chain last.
#include "codec/graph/DecodeGraph.h"

#include "codec/DecodeReport.h"
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphHelpers.h"
#include "codec/graph/GraphInternals.h"
#include "codec/graph/GraphPicture.h"
#include "core/AudioError.h"
#include "core/HelpWindow.h"
#include "core/Paths.h"
#include "core/RunFlags.h"
#include "core/SessionLog.h"
#include "core/Translate.h"
#include "core/UserInterface.h"

namespace velmarod {

namespace {
// Returns the system's error text for hr; every failure log line below appends it after "The
// system informs: ".
std::string E(HRESULT hr) { return GetDirectShowErrorText(hr); }

// A user text: the format is translated first, then filled.
template <class... Args>
std::string TranslatedFormat(const char* english, const Args&... args) {
  // Both the English format and its translation go to FormatLocalized, which fills them with the
  // same arguments.
  return FormatLocalized(english, Translate(english), args...);
}

// Class identifiers of the sources, splitters, decoder objects and decoders that the per-type
// chains below pass to the stage helpers.
const CLSID kCoreFlac = MakeClsid("{51D9596F-50F7-483D-934F-746378AA8CCC}");
const CLSID kHaali = MakeClsid("{55DA30FC-F16B-49FC-BAA5-AE59FC65F82D}");
const CLSID kDtvDvd = MakeClsid("{E1F1A0B8-BEEE-490D-BA7C-066C40B5E2B9}");
const CLSID kFfdshow = MakeClsid("{0F40E1E5-4F79-4988-B1A9-CC98794E6B55}");
const CLSID kStreamSplitter = MakeClsid("{336475D0-942A-11CE-A870-00AA002FEAB5}");
const CLSID kAcmWrapper = MakeClsid("{6A08CF80-0E18-11CF-A24D-0020AFD79767}");
const CLSID kMp3Parser = MakeClsid("{13CEBFE0-256B-44BA-A27B-9F85CBDB972D}");
const CLSID kMp3Dmo = MakeClsid("{BBEEA841-0A63-4F52-A7AB-A9B3A84ED38A}");
const CLSID kFileSourceMp3 = MakeClsid("{422A3AF6-0B1D-42CB-AAF9-7DFD8EB2FCEF}");
const CLSID kAsfReader = MakeClsid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
const CLSID kWmaDmo = MakeClsid("{2EEB4ADF-4578-4D10-BCA7-BB955F56320A}");
}  // namespace

// ---------------------------------------------------------------- primitives

HRESULT CDecodeGraph::CreateAndAddFilter(const CLSID& clsid, const std::string& name, FilterRef& filter) {
  // Creation and insertion are two separate steps. On either failure the reason goes to m_history
  // and the HRESULT is returned unchanged. filter may still hold a created but unadded instance,
  // which the callers' drop lambdas reset.
  HRESULT hr = CoCreateFilter(clsid, filter);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot create " + name + " instance. The system informs: " + E(hr) + "\n");
    return hr;
  }
  hr = m_graph->AddFilter(filter, name);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot add " + name + " to the graph. The system informs: " + E(hr) + "\n");
    return hr;
  }
  return S_OK;
}

bool CDecodeGraph::TakeOutputPins(const FilterRef& filter, const std::string& counted, const std::string& subject,
                                  PinList& pins) {
  // Appends one pin reference per output pin to pins without clearing it first. A count that
  // cannot be read is treated as one output pin instead of a failure. Only a filter that reports
  // zero outputs makes this return false.
  unsigned nIn = 0, nOut = 0;
  if (Failed(CountPins(filter, &nIn, &nOut))) {
    AppendGraphLog(m_history, "Cannot count " + counted + " output pins, assuming 1\n");
    nOut = 1;
    AppendGraphLog(m_history, subject + " has 1 output pin\n");
  } else if (nOut == 0) {
    AppendGraphLog(m_history, subject + " has no output pins, cannot continue.\n");
    return false;
  } else if (nOut == 1) {
    AppendGraphLog(m_history, subject + " has 1 output pin\n");
  } else {
    AppendGraphLog(m_history, subject + FormatString(" has %d output pins\n", nOut));
  }
  // Indices run from 0 to nOut-1. With nOut = 3, pins gains GetOutputPin(filter, 0), (filter, 1)
  // and (filter, 2).
  for (unsigned i = 0; i < nOut; ++i) pins.push_back(GetOutputPin(filter, i));
  return true;
}

HRESULT CDecodeGraph::AddSourceFilter(const CLSID& clsid, std::string name, FilterRef& filter, PinList& pins) {
  // filter is reset first, so undo and drop only ever touch the filter made in this call. undo
  // also takes it out of the graph. drop serves the failures where CreateAndAddFilter did not
  // leave it in the graph.
  filter.reset();
  auto undo = [&] {
    if (m_graph && filter) m_graph->RemoveFilter(filter);
    filter.reset();
    ReleasePinArray(pins);
  };
  auto drop = [&] {
    filter.reset();
    ReleasePinArray(pins);
  };
  HRESULT hr;
  // The generic route lets the graph pick and load a source for m_sourcePath itself, with no
  // separate create, interface check or Load step. Without a graph it fails with E_POINTER.
  if (clsid == CLSID_GenericSource) {
    AppendGraphLog(m_history, "Trying generic source filter\n");
    hr = m_graph ? m_graph->AddSourceFilter(m_sourcePath, name, filter) : E_POINTER;
    if (Failed(hr)) {
      filter.reset();
      return hr;
    }
  } else {
    AppendGraphLog(m_history, "Trying source filter " + name + "\n");
    hr = CreateAndAddFilter(clsid, name, filter);
    if (Failed(hr)) {
      drop();
      return hr;
    }
    // A filter created by class id must be a file source before Load can be called on it;
    // otherwise it is taken back out of the graph.
    if (!filter->IsFileSource()) {
      hr = E_NOINTERFACE;
      AppendGraphLog(m_history, "Cannot expose " + name + " interface. The system informs: " + E(hr) + "\n");
      undo();
      return hr;
    }
    hr = filter->Load(m_sourcePath);
    if (Failed(hr)) {
      AppendGraphLog(m_history, "Cannot load source file in " + name + " interface. The system informs: " + E(hr) + "\n");
      undo();
      return hr;
    }
  }
  // A source without output pins cannot feed any chain. It is undone and reported as
  // VFW_E_CANNOT_LOAD_SOURCE_FILTER, whatever made the count fail.
  if (!TakeOutputPins(filter, "source", "Source filter", pins)) {
    undo();
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  AppendGraphLog(m_history, name + " connected.\n");
  CLSID id;
  // The class id is read only for the log; if it cannot be read, that is logged and the method
  // still succeeds.
  hr = filter->GetClassID(id);
  if (hr != S_OK) {
    AppendGraphLog(m_history, "Cannot get CLSID of the source filter. The system informs: " + E(hr) + "\n");
  } else {
    AppendGraphLog(m_history, "Source file = " + m_sourcePath + "\n");
    AppendGraphLog(m_history, "Source filter CLSID = " + ClsidToString(id) + "\n");
    AppendGraphLog(m_history, "Source filter file = " + GetClsidServerFile(id) + "\n");
  }
  return S_OK;
}

HRESULT CDecodeGraph::AddFilterAndConnect(const CLSID& clsid, std::string name, const PinRef& upstream,
                                          unsigned pinNumber, FilterRef& filter, PinList& pins) {
  // Creates the filter, links upstream straight to its first input pin with ConnectDirect, which
  // inserts no intermediate filters, and collects its outputs. Every failure after the filter
  // entered the graph removes it again.
  AppendGraphLog(m_history, FormatString("Trying new filter %s for pin %lu of previous filter\n", name, pinNumber));
  filter.reset();
  auto drop = [&] {
    filter.reset();
    ReleasePinArray(pins);
  };
  auto undo = [&] {
    if (m_graph && filter) m_graph->RemoveFilter(filter);
    drop();
  };
  HRESULT hr = CreateAndAddFilter(clsid, name, filter);
  if (Failed(hr)) {
    drop();
    return hr;
  }
  hr = m_graph->ConnectDirect(upstream, GetInputPin(filter, 0));
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot connect previous filter to " + name + ". The system informs: " + E(hr) + "\n");
    undo();
    return hr;
  }
  if (!TakeOutputPins(filter, "filter", "Filter", pins)) {
    undo();
    return VFW_E_CANNOT_CONNECT;
  }
  AppendGraphLog(m_history, name + " connected.\n");
  return S_OK;
}

HRESULT CDecodeGraph::AddDmoDecoder(const CLSID& dmo, std::string name, const PinRef& upstream, unsigned pinNumber,
                                    FilterRef& wrapper, PinRef& outPin) {
  // A decoder object runs inside a wrapper filter. The wrapper is created, added, checked to be a
  // wrapper, told which object to load, and only then connected. Unlike AddFilterAndConnect, it
  // hands back just the wrapper's first output pin, with no pin count.
  AppendGraphLog(m_history, FormatString("Trying new DMO filter %s for pin %lu of previous filter\n", name, pinNumber));
  wrapper.reset();
  outPin.reset();
  auto undo = [&] {
    if (m_graph && wrapper) m_graph->RemoveFilter(wrapper);
    wrapper.reset();
    outPin.reset();
  };
  HRESULT hr = CoCreateFilter(CLSID_DMOWrapperFilter, wrapper);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot create DMO Wrapper instance. The system informs: " + E(hr) + "\n");
    wrapper.reset();
    return hr;
  }
  hr = m_graph->AddFilter(wrapper, name);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot add DMO Wrapper to graph. The system informs: " + E(hr) + "\n");
    wrapper.reset();
    return hr;
  }
  // Up to here the wrapper was either never created or never added, so a reset sufficed; from here
  // on, undo also removes it from the graph.
  if (!wrapper->IsDmoWrapper()) {
    hr = E_NOINTERFACE;
    AppendGraphLog(m_history, "Cannot expose DMO Wrapper interface. The system informs: " + E(hr) + "\n");
    undo();
    return hr;
  }
  // InitDmo chooses the wrapper's element and its pins' caps, so the connection below must come
  // after it.
  hr = wrapper->InitDmo(dmo, DMOCATEGORY_AUDIO_DECODER);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot init " + name + " with DMO Wrapper. The system informs: " + E(hr) + "\n");
    undo();
    return hr;
  }
  hr = m_graph->ConnectDirect(upstream, GetInputPin(wrapper, 0));
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot connect previous filter to DMO Wrapper. The system informs: " + E(hr) + "\n");
    undo();
    return hr;
  }
  outPin = GetOutputPin(wrapper, 0);
  AppendGraphLog(m_history, name + " connected.\n");
  return S_OK;
}

// ---------------------------------------------------------------- chain rules

HRESULT CDecodeGraph::PinLoop(const PinList& pins, PinRef& current, HRESULT& last, const PinStage& stage) {
  // Tries stage on each pin in order and stops at the first success. current is set before each
  // try, so callers see the pin last tried. last keeps the latest failure code, while the loop
  // itself returns only E_FAIL. An empty list runs nothing and leaves last untouched.
  for (size_t k = 0; k < pins.size(); ++k) {
    // The log counts pins from zero: at k = 2 it reads "Output pin 1 failed, will try pin 2".
    if (k > 0) AppendGraphLog(m_history, FormatString("Output pin %d failed, will try pin %d\n", k - 1, k));
    current = pins[k];
    const HRESULT hr = stage(pins[k], static_cast<unsigned>(k));
    if (Succeeded(hr)) return S_OK;
    last = hr;
  }
  return E_FAIL;
}

HRESULT CDecodeGraph::WavDestStage(const PinRef& upstream, unsigned pinNumber) {
  // The WAV writer ends every chain and is kept in m_wavDest. Its own output pin list is released
  // at once because nothing is connected behind it here.
  m_wavDest.reset();
  PinList own;
  const HRESULT hr = AddFilterAndConnect(CLSID_WavDest, "Velmarod WavDest", upstream, pinNumber, m_wavDest, own);
  ReleasePinArray(own);
  return hr;
}

HRESULT CDecodeGraph::SpecificChainFailure(const std::string& title, const std::string& line, FilterRef& source,
                                           PinRef& pin, HRESULT last) {
  // Dumps the graph under title, clears the caller's source and pin, and logs line. A last that is
  // not negative, such as the initial S_OK when no stage ran, becomes E_FAIL, so the chain always
  // reports failure.
  DumpAndEmpty(title);
  AppendGraphLog(m_history, line);
  source.reset();
  pin.reset();
  return last < 0 ? last : E_FAIL;
}

HRESULT CDecodeGraph::FilterStage(const CLSID& clsid, const std::string& name, const PinRef& upstream,
                                  unsigned pinNumber, PinRef& current, HRESULT& last, const PinStage& next) {
  // Adds one filter behind upstream and runs next on each of its outputs. If no output leads to
  // success, the filter is removed, so the next attempt starts from the same graph. The filter's
  // own failure is returned as is; a failure further down returns last or E_FAIL.
  FilterRef filter;
  PinList filterPins;
  HRESULT r = AddFilterAndConnect(clsid, name, upstream, pinNumber, filter, filterPins);
  if (Failed(r)) return r;
  r = PinLoop(filterPins, current, last, next);
  if (Failed(r)) {
    m_graph->RemoveFilter(filter);
    filter.reset();
    r = last < 0 ? last : E_FAIL;
  }
  ReleasePinArray(filterPins);
  return r;
}

HRESULT CDecodeGraph::DmoStage(const CLSID& dmo, const std::string& name, const PinRef& upstream, unsigned pinNumber,
                               PinRef& current, const PinStage& next) {
  // The wrapper has a single output, so next runs once on pin 0 instead of through PinLoop. On
  // failure the wrapper is removed, and r is returned exactly as next gave it.
  FilterRef wrapper;
  PinRef dmoPin;
  HRESULT r = AddDmoDecoder(dmo, name, upstream, pinNumber, wrapper, dmoPin);
  if (Failed(r)) return r;
  current = dmoPin;
  r = next(dmoPin, 0);
  if (Failed(r)) {
    m_graph->RemoveFilter(wrapper);
    wrapper.reset();
    dmoPin.reset();
  }
  return r;
}

HRESULT CDecodeGraph::SourceChain(const CLSID& clsid, const std::string& name, FilterRef& source, PinRef& pin,
                                  const std::string& title, const std::string& line,
                                  const std::function<HRESULT(const PinList&, HRESULT&)>& decode) {
  // Common frame of the single-source chains: add the source, run decode on its pins, and on
  // failure release the pins and hand title and line to SpecificChainFailure. If the source itself
  // cannot be added, its error code becomes last and so the chain's result.
  source.reset();
  PinList sourcePins;
  HRESULT last = S_OK;
  HRESULT hr = AddSourceFilter(clsid, name, source, sourcePins);
  if (Succeeded(hr)) {
    hr = decode(sourcePins, last);
    if (Succeeded(hr)) return S_OK;
  } else {
    last = hr;
  }
  ReleasePinArray(sourcePins);
  return SpecificChainFailure(title, line, source, pin, last);
}

// ---------------------------------------------------------------- chains

HRESULT CDecodeGraph::TryFlac(FilterRef& source, PinRef& pin) {
  // The writer is connected directly to this source's pins, with no decoder stage between.
  return SourceChain(kCoreFlac, "CoreFLAC Audio Source", source, pin, "B4 EMPTY (NO FLAC DECODER FOUND)",
                     "No known compatible flac decoder found, still can try a generic one.\n",
                     [&](const PinList& sourcePins, HRESULT& last) {
                       return PinLoop(sourcePins, pin, last,
                                      [&](const PinRef& p, unsigned k) { return WavDestStage(p, k); });
                     });
}

HRESULT CDecodeGraph::TryWma(FilterRef& source, PinRef& pin) {
  // Each source pin gets its own wrapper with the decoder object, and the writer goes behind that
  // wrapper's output.
  return SourceChain(kAsfReader, "WM ASF Reader", source, pin, "B4 EMPTY (NO WMA DECODER FOUND",
                     "No known compatible wma decoder found, still can try a generic one.\n",
                     [&](const PinList& sourcePins, HRESULT& last) {
                       return PinLoop(sourcePins, pin, last, [&](const PinRef& p, unsigned k) {
                         return DmoStage(kWmaDmo, "WM Audio Decoder DMO", p, k, pin,
                                         [&](const PinRef& q, unsigned j) { return WavDestStage(q, j); });
                       });
                     });
}

HRESULT CDecodeGraph::TryM4a(FilterRef& source, PinRef& pin) {
  // The two decoders are tried in this order. For each decoder, every source pin is tried before
  // the next decoder is taken.
  const std::pair<CLSID, const char*> decoders[] = {{kDtvDvd, "Microsoft DTV-DVD Audio Decoder"},
                                                    {kFfdshow, "ffdshow Audio Decoder"}};
  auto eachDecoder = [&](const PinList& sourcePins, HRESULT& last) {
    HRESULT hr = E_FAIL;
    // The result is that of the last decoder tried. The bindings are copied into named captures
    // because C++17 lambdas cannot capture structured bindings.
    for (const auto& [clsid, name] : decoders) {
      hr = PinLoop(sourcePins, pin, last, [&, clsid = clsid, name = name](const PinRef& p, unsigned k) {
        return FilterStage(clsid, name, p, k, pin, last,
                           [&](const PinRef& q, unsigned j) { return WavDestStage(q, j); });
      });
      if (Succeeded(hr)) return S_OK;
    }
    return hr;
  };
  return SourceChain(kHaali, "Haali Media Splitter", source, pin, "B4 EMPTY (NO M4A DECODER FOUND)",
                     "No known compatible m4a decoder found, still can try a generic one.\n", eachDecoder);
}

HRESULT CDecodeGraph::TryMp3Windows(FilterRef& source, PinRef& pin) {
  // Three branches share one async file source and run in order. Each stage removes its own
  // filters on failure, so every branch starts from the bare source. last collects failures across
  // all three, but only the alternative source's outcome is returned.
  AppendGraphLog(m_history, "Trying mp3 format\n");
  source.reset();
  PinList sourcePins;
  HRESULT last = S_OK;
  // Decoder behind a filter's pins, then the WAV writer behind its pins.
  auto acmThenWavDest = [&](const PinRef& p, unsigned k) {
    return FilterStage(kAcmWrapper, "ACM Wrapper", p, k, pin, last,
                       [&](const PinRef& q, unsigned j) { return WavDestStage(q, j); });
  };
  HRESULT hr = AddSourceFilter(CLSID_AsyncReader, "File Source (Async)", source, sourcePins);
  if (Succeeded(hr)) {
    // Branch 1: stream splitter, decoder.
    hr = PinLoop(sourcePins, pin, last, [&](const PinRef& p, unsigned k) {
      return FilterStage(kStreamSplitter, "MPEG-I Stream Splitter", p, k, pin, last, acmThenWavDest);
    });
    if (Succeeded(hr)) return S_OK;
    // Branch 2: decoder straight behind the source.
    hr = PinLoop(sourcePins, pin, last, acmThenWavDest);
    if (Succeeded(hr)) return S_OK;
    // Branch 3: parser, decoder object, decoder.
    hr = PinLoop(sourcePins, pin, last, [&](const PinRef& p, unsigned k) {
      return FilterStage(kMp3Parser, "MP3 Parser", p, k, pin, last, [&](const PinRef& q, unsigned j) {
        return DmoStage(kMp3Dmo, "WM Audio Decoder DMO", q, j, pin, acmThenWavDest);
      });
    });
    if (Succeeded(hr)) return S_OK;
  }
  // Alternative source; only its own results reach the chain's result.
  DumpAndEmpty("B4 EMPTY (WILL TRY ALTERNATIVE SOURCES)");
  // The async source and its pin list are released before SourceChain creates a different source
  // for the same file.
  source.reset();
  ReleasePinArray(sourcePins);
  return SourceChain(kFileSourceMp3, "File Source (MP3)", source, pin, "B4 EMPTY (NO MP3 DECODER FOUND)",
                     "No known compatible mp3 decoder found, still can try a generic one.\n",
                     [&](const PinList& mp3Pins, HRESULT& mp3Last) {
                       return PinLoop(mp3Pins, pin, mp3Last,
                                      [&](const PinRef& p, unsigned k) { return WavDestStage(p, k); });
                     });
}

HRESULT CDecodeGraph::TryMp3Tested(FilterRef& source, PinRef& pin) {
  // One fixed path per pin: parser, decoder object in its wrapper, ACM Wrapper, then writer. Each
  // level returns last when a deeper level fails, so the deepest recorded reason rises to the top.
  // Because failed branches stay in the graph, everything is removed at once at the end.
  AppendGraphLog(m_history, "Trying mp3 format (tested decoders first)\n");
  source.reset();
  PinList sourcePins;
  HRESULT last = E_FAIL;
  HRESULT hr = AddSourceFilter(CLSID_AsyncReader, "File Source (Async)", source, sourcePins);
  if (Succeeded(hr)) {
    // Filters of a failed branch are only released: they stay in the graph.
    hr = PinLoop(sourcePins, pin, last, [&](const PinRef& p, unsigned k) {
      FilterRef parser;
      PinList parserPins;
      HRESULT r = AddFilterAndConnect(kMp3Parser, "MP3 Parser", p, k, parser, parserPins);
      if (Failed(r)) return r;
      r = PinLoop(parserPins, pin, last, [&](const PinRef& q, unsigned j) {
        FilterRef wrapper;
        PinRef dmoPin;
        HRESULT d = AddDmoDecoder(kMp3Dmo, "WM Audio Decoder DMO", q, j, wrapper, dmoPin);
        if (Failed(d)) return d;
        // pin points at the wrapper's output until the loop below overwrites it with the ACM
        // Wrapper pin being tried.
        pin = dmoPin;
        FilterRef acm;
        PinList acmPins;
        d = AddFilterAndConnect(kAcmWrapper, "ACM Wrapper", dmoPin, 0, acm, acmPins);
        if (Failed(d)) return d;
        d = PinLoop(acmPins, pin, last, [&](const PinRef& a, unsigned i) { return WavDestStage(a, i); });
        ReleasePinArray(acmPins);
        // On failure this returns the reason recorded deepest, such as the writer's connection
        // error, not the loop's generic E_FAIL.
        return Succeeded(d) ? d : last;
      });
      ReleasePinArray(parserPins);
      return Succeeded(r) ? r : last;
    });
    if (Succeeded(hr)) return S_OK;
  } else {
    last = hr;
  }
  ReleasePinArray(sourcePins);
  DumpToHistory("B4 EMPTY (NO TESTED MP3 DECODER FOUND)");
  // Filters left behind by every failed branch are removed here in one step.
  RemoveAllFilters(m_graph);
  return last < 0 ? last : E_FAIL;
}

HRESULT CDecodeGraph::TryMp3HighestPriority(FilterRef& source, PinRef& pin) {
  // Lets the graph build a complete playback path with RenderFile, then cuts out the audio
  // renderer and attaches the writer to the pin that fed it. Every failure dumps and empties the
  // graph and returns E_FAIL. The real code goes only to the log.
  AppendGraphLog(m_history, "Trying mp3 format (Velmarod 2 method)\n");
  source.reset();
  auto fail = [&](const char* title, const char* text, HRESULT hr) {
    DumpAndEmpty(title);
    AppendGraphLog(m_history, std::string(text) + E(hr) + "\n");
    return E_FAIL;
  };
  HRESULT hr = m_graph->RenderFile(m_sourcePath);
  if (Failed(hr)) return fail("B4 EMPTY (CANNOT RENDER SOURCE)", "Cannot render source. The system informs: ", hr);
  FilterRef renderer;
  PinRef rendererPin;
  // Video renderers go; the search ends at the first one that stays, and at
  // most once per filter of the graph, so it always ends.
  std::vector<FilterRef> all;
  m_graph->EnumFilters(all);
  for (size_t guard = 0; guard <= all.size(); ++guard) {
    hr = FindSinkPinWithMajorType(m_graph, &MEDIATYPE_Video, renderer, rendererPin);
    if (Failed(hr) || !renderer) break;
    PinRef peer;
    // A video renderer whose input is not connected ends the search and is left in place instead
    // of being removed.
    if (Failed(rendererPin->ConnectedTo(peer))) break;
    peer.reset();
    if (Failed(m_graph->RemoveFilter(renderer))) break;
  }
  renderer.reset();
  rendererPin.reset();
  hr = FindSinkPinWithMajorType(m_graph, &MEDIATYPE_Audio, renderer, rendererPin);
  if (Failed(hr) || !renderer)
    return fail("B4 EMPTY (NO AUDIO RENDERER FOUND)", "Cannot find audio renderer. The system informs: ", hr);
  // The audio renderer's input peer is the decoded audio output. It becomes pin, the chain's
  // result, and is what the writer takes over.
  hr = rendererPin->ConnectedTo(pin);
  if (Failed(hr))
    return fail("B4 EMPTY (CANNOT GET OUT PIN FROM AUDIO RENDERER)", "Cannot get out pin from audio renderer. The system informs: ", hr);
  // The renderer is removed before the writer is added, which frees that output pin for the new
  // connection.
  hr = m_graph->RemoveFilter(renderer);
  if (Failed(hr)) return fail("B4 EMPTY (CANNOT REMOVE RENDERER)", "Cannot remove renderer. The system informs: ", hr);
  renderer.reset();
  rendererPin.reset();
  m_wavDest.reset();
  hr = CoCreateFilter(CLSID_WavDest, m_wavDest);
  if (Failed(hr)) return fail("B4 EMPTY (CANNOT INSTANTIATE WAVDEST)", "Cannot create WavDest instance. The system informs: ", hr);
  hr = m_graph->AddFilter(m_wavDest, "WavDest");
  if (Failed(hr)) return fail("B4 EMPTY (CANNOT ADD WAVDEST TO GRAPH)", "Cannot add WavDest to graph. The system informs: ", hr);
  // Connect, unlike ConnectDirect, lets the graph insert intermediate filters between the decoded
  // output and the writer.
  hr = m_graph->Connect(pin, GetInputPin(m_wavDest, 0));
  if (Failed(hr))
    return fail("B4 EMPTY (CANNOT CONNECT OUT PIN TO WAVDEST)", "Cannot connect out pin to WavDest. The system informs: ", hr);
  return S_OK;
}

namespace {
// Maps the code from adding the generic source to a user text by exact value; any code not listed
// gives "Could not render file".
std::string SourceFailureText(HRESULT h) {
  switch (static_cast<uint32_t>(h)) {
    case 0x80004003u: return "pointer argument.";
    case 0x80004004u: return "Operation aborted.";
    case 0x80004005u: return "Failure.";
    case 0x80040216u: return "An object or name was not found.";
    case 0x80040217u: return "No combination of intermediate filters could be found to make the connection.";
    case 0x80040218u: return "No combination of filters could be found to render the stream.";
    case 0x8004022Fu: return "The file format is invalid.";
    case 0x80040240u: return "The media type of this file is not recognized.";
    case 0x80040241u: return "The source filter for this file could not be loaded.";
    case 0x80040265u: return "Cannot play back the file: the format is not supported.";
    case 0x8007000Eu: return "Insufficient memory.";
    case 0x80070057u: return "Argument is invalid.";
    default: return "Could not render file";
  }
}
}  // namespace

HRESULT CDecodeGraph::TryGenericSource(FilterRef& source, PinRef& pin) {
  // The last-resort chain: the graph chooses the source, and the writer is tried on each source
  // pin. On failure the graph and capture builder are released, and a user report is chosen from
  // the file's extension.
  source.reset();
  PinList sourcePins;
  HRESULT h = AddSourceFilter(CLSID_GenericSource, "Source Filter", source, sourcePins);
  // loaded records whether a source opened at all; only when none did can the file be judged
  // damaged below.
  const bool loaded = Succeeded(h);
  if (Failed(h)) {
    m_captureBuilder.reset();
    m_graph.reset();
    AppendGraphLog(m_history, "Cannot add source filter. The system informs: " + E(h) + "\n");
    // The user's Stop ended the build (no source is probed after it): told
    // as a Stop that ends a running graph is told.
    const bool stopped = h == E_ABORT && GetUserAbort() != 0;
    // The user-facing text goes to m_error; the system's text has already gone to m_history.
    AppendGraphLog(m_error, stopped ? std::string("Terminated by user") : SourceFailureText(h));
    source.reset();
    pin.reset();
  } else {
    DumpToHistory("AFTER TRYING GENERIC SOURCE");
    m_wavDest.reset();
    h = CoCreateFilter(CLSID_WavDest, m_wavDest);
    if (Failed(h)) {
      AppendGraphLog(m_error, "Cannot add VelmarodWavDest filter (the program's own WAV writer may not be registered)");
      AppendGraphLog(m_history, "Cannot create WavDest instance. The system informs: " + E(h) + "\n");
      m_graph->RemoveFilter(source);
      source.reset();
      pin.reset();
      ReleasePinArray(sourcePins);
      m_captureBuilder.reset();
      m_graph.reset();
      return h;
    }
    h = m_graph->AddFilter(m_wavDest, "Velmarod Wave Dest");
    if (Failed(h)) {
      AppendGraphLog(m_error, "Failed adding VelmarodWavDest filter to graph");
      AppendGraphLog(m_history, "Cannot add WavDest to graph. The system informs: " + E(h) + "\n");
      m_graph->RemoveFilter(source);
      source.reset();
      pin.reset();
      ReleasePinArray(sourcePins);
      m_wavDest.reset();
      m_captureBuilder.reset();
      m_graph.reset();
      return h;
    }
    DumpToHistory("AFTER ADDING WAVDEST");
    PinRef wavIn = GetInputPin(m_wavDest, 0);
    // Each pin is first tried directly with ConnectDirect; only if that fails does Connect let the
    // graph add converters. h keeps the last Connect failure for the report below.
    for (size_t k = 0; k < sourcePins.size(); ++k) {
      if (k > 0) AppendGraphLog(m_history, FormatString("Source filter pin %d failed, will try pin %d\n", k - 1, k));
      pin = sourcePins[k];
      if (Succeeded(m_graph->ConnectDirect(pin, wavIn))) return S_OK;
      h = m_graph->Connect(pin, wavIn);
      if (Succeeded(h)) return S_OK;
    }
  }
  ReleasePinArray(sourcePins);
  DumpToHistory("B4 EMPTY (NO SUITABLE INPUT DS FILTER FOUND");
  RemoveAllFilters(m_graph);
  // From here on, h is the last failure: either the source's code or the last Connect's.
  const std::string fileName = GetFileNamePart(m_sourcePath);
  const std::string line = FormatString(
      "No installed compatible input decoder of the system found for the file %s (cannot connect to WavDest). "
      "The system informs: %s\n",
      fileName, E(h));
  AppendGraphLog(m_error, line);
  AppendGraphLog(m_history, line);
  // x is the lower-case extension, so "MP3" becomes "mp3" for the comparisons below.
  const std::string x = LowerCase(GetExtensionUpper(m_sourcePath));
  std::string report;
  // A file that is of a kind the graph reads but that no source could open
  // is damaged or cut short: the user is told so once every route has failed
  // (see m_sourceDamaged), not that a decoder is missing.
  const bool standardTextForType = x == "wav" || x == "mp3" || x == "wma";
  // The damaged-file case is checked only when no source opened and the extension has no
  // type-specific text. A wav, mp3 or wma file gets its standard text even if it is damaged.
  if (!loaded && !standardTextForType && graphimpl::IsUnreadableFileOfReadKind(m_sourcePath)) {
    m_sourceDamaged = true;
    AppendGraphLog(m_history, "The file is of a kind that can be decoded, but it cannot be read: it is damaged or cut "
                              "short.\n");
  } else if (standardTextForType) {
    const char* format = x == "wav"   ? "\"%s\" does not seem to be a standard wav file. "
                         : x == "mp3" ? "\"%s\" does not seem to be a standard mp3 file. "
                                      : "\"%s\" does not seem to be a standard wma file. ";
    report = TranslatedFormat(format, fileName);
  } else if (IsInInputMask(GetExtensionUpper(m_sourcePath))) {
    report = TranslatedFormat(
        "Your computer has decoding for the %s file type, but Velmarod cannot recognize the internal format for input "
        "file \"%s\". This file can be non-standard or have a new standard. Please see the Troubleshooting section "
        "in Velmarod help file for a possible solution.",
        x, fileName);
  } else if (IsUnattendedRun()) {
    // Without the windows there is no help file to open: the report says what
    // the file is not and where the help pages lie.
    report = TranslatedFormat(
        "\"%s\" is not audio of a kind this program reads: no decoder on this computer recognises it (a text file "
        "or a document, for instance, or a codec that is not installed). If it is a recording, convert it to a WAV "
        "or FLAC file; the kinds the program reads are in its help, %s.",
        fileName, GetHelpFolder() + "troubleshooting.htm");
  } else {
    report = TranslatedFormat(
        "No installed compatible decoder of the system found for the input file \"%s\". Please see the Troubleshooting "
        "section in Velmarod help file for a possible solution.",
        fileName);
  }
  // Only the damaged-file branch leaves report empty, so only that case skips ReportDecodeLine.
  if (!report.empty()) ReportDecodeLine(report, m_sourcePath);
  m_wavDest.reset();
  source.reset();
  pin.reset();
  m_captureBuilder.reset();
  m_graph.reset();
  // A non-negative h becomes E_FAIL, so the caller always sees a failure.
  return h < 0 ? h : E_FAIL;
}

}  // namespace velmarod
