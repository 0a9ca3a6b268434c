#pragma once
// The decoding graph of one conversion or one decoder self-test: it owns the
// graph, the capture graph builder and the WAV writer, knows the source and
// the destination, and keeps two texts: the error text, whose emptiness is
// the only success signal of build and run, and the build history, a
// line-by-line account of every step with dumps of the graph.
#include <cstdint>
#include <functional>
#include <string>

#include "codec/graph/FilterGraph.h"

namespace velmarod {

// The run's watch over the destination's volume and its progress figure,
// kept apart so that each can be checked without a full disk or a slow
// decoder.
using DiskFreeQuery = std::function<uint64_t(const std::string& folder)>;
// Installs the query of free bytes that a run makes; empty restores the file
// system's own figure.
void SetGraphDiskFreeQuery(DiskFreeQuery query);
// The folder whose volume a run watches: the destination's own folder, or
// the current folder for a bare file name.
std::string GraphDiskCheckFolder(const std::string& destPath);
// True when so few bytes are free that a run must stop (below 1 MiB).
bool GraphDiskSpaceTooLow(uint64_t freeBytes);
// The percentage shown for a position within the duration (both in the same
// unit, duration above 0): on a scale of 120, so that the bar, which stops at
// 100, is full at five sixths of the duration.
int GraphProgressPercent(int64_t position, int64_t duration);

struct GraphText {
  std::string text;
  std::string prefix;  // put before every piece mirrored to the registry
};

class CDecodeGraph {
 public:
  CDecodeGraph();
  ~CDecodeGraph();
  CDecodeGraph(const CDecodeGraph&) = delete;
  CDecodeGraph& operator=(const CDecodeGraph&) = delete;

  // Text operations.
  static GraphText& SetText(GraphText& text, const std::string& newText);
  static GraphText& AppendGraphLog(GraphText& text, const std::string& piece);
  static std::string GetText(const GraphText& text);
  static std::string GetHistory(GraphText& text);

  void DumpToHistory(const std::string& title);
  HRESULT DumpAndEmpty(const std::string& title);
  void Destroy();

  // Build.
  void Init();
  int InsertNullRenderer();
  // Run to the end.
  void Run();

  // Graph-building primitives.
  HRESULT AddSourceFilter(const CLSID& clsid, std::string name, FilterRef& filter, PinList& pins);
  HRESULT AddFilterAndConnect(const CLSID& clsid, std::string name, const PinRef& upstream,
                              unsigned pinNumber, FilterRef& filter, PinList& pins);
  HRESULT AddDmoDecoder(const CLSID& dmo, std::string name, const PinRef& upstream,
                        unsigned pinNumber, FilterRef& wrapper, PinRef& outPin);

  // Decoder chains.
  HRESULT TryMp3HighestPriority(FilterRef& source, PinRef& pin);
  HRESULT TryMp3Windows(FilterRef& source, PinRef& pin);
  HRESULT TryMp3Tested(FilterRef& source, PinRef& pin);
  HRESULT TryWma(FilterRef& source, PinRef& pin);
  HRESULT TryM4a(FilterRef& source, PinRef& pin);
  HRESULT TryFlac(FilterRef& source, PinRef& pin);
  HRESULT TryGenericSource(FilterRef& source, PinRef& pin);

  int32_t m_dumpCount = 0;
  GraphText m_error;
  GraphText m_history;
  int32_t m_abort = 0;
  GraphRef m_graph;
  CaptureBuilderRef m_captureBuilder;
  FilterRef m_wavDest;
  std::string m_destPath;
  std::string m_sourcePath;
  // The run counts the decoded audio instead of writing it: m_destPath
  // receives the WAV header alone, with the sizes of all the audio decoded,
  // and the destination's disk is not watched (nothing fills it).
  bool m_countOnly = false;
  // The token of the program's record of m_destPath, which the WAV writer
  // puts into it (see WavDestElement.h); empty where none stands.
  OwnFileTokenBytes m_ownFileToken;
  // The build or the run failed on the source's own bytes: a file of a kind
  // the graph reads that its demuxer or decoder could not read to the end
  // (damaged or cut short), not a kind without a decoder on this machine.
  // The generic chain then reports nothing itself; its caller tells the user
  // once every route has failed.
  bool m_sourceDamaged = false;

 private:
  // Creates the filter and adds it to the graph under name; a failure is logged.
  HRESULT CreateAndAddFilter(const CLSID& clsid, const std::string& name, FilterRef& filter);
  // Appends the filter's output pins to pins, logging how many it has (one is
  // assumed when they cannot be counted). False when it has none.
  bool TakeOutputPins(const FilterRef& filter, const std::string& counted, const std::string& subject, PinList& pins);

  // What is tried behind one output pin (the pin and its number).
  using PinStage = std::function<HRESULT(const PinRef&, unsigned)>;
  HRESULT WavDestStage(const PinRef& upstream, unsigned pinNumber);
  HRESULT PinLoop(const PinList& pins, PinRef& current, HRESULT& last, const PinStage& stage);
  HRESULT SpecificChainFailure(const std::string& title, const std::string& line, FilterRef& source,
                               PinRef& pin, HRESULT last);
  // The filter behind upstream, then next behind each of its output pins in
  // turn; a filter that led nowhere is taken out of the graph again.
  HRESULT FilterStage(const CLSID& clsid, const std::string& name, const PinRef& upstream, unsigned pinNumber,
                      PinRef& current, HRESULT& last, const PinStage& next);
  // The same for a decoder object in its wrapper, whose one output pin
  // becomes the current pin.
  HRESULT DmoStage(const CLSID& dmo, const std::string& name, const PinRef& upstream, unsigned pinNumber,
                   PinRef& current, const PinStage& next);
  // A chain that starts at its own source filter and runs decode on the
  // source's output pins; when that finds no way through, the graph is
  // emptied under title and line is logged.
  HRESULT SourceChain(const CLSID& clsid, const std::string& name, FilterRef& source, PinRef& pin,
                      const std::string& title, const std::string& line,
                      const std::function<HRESULT(const PinList&, HRESULT&)>& decode);
};

}  // namespace velmarod
