#pragma once
// A small filter graph over GStreamer with the concepts that the decoding
// code uses: filters made by class identifier from one table, pins that are
// pads, direct and intelligent connection, run, wait for completion with a
// time-out, stop, and error texts.
//
// The graph is a description while it is built: every filter holds its
// GStreamer element(s) in the NULL state, so pads can be asked which caps
// they accept. Source filters pre-roll a probe pipeline when they load a
// file, so that their output pins exist with known caps before anything is
// connected. The description becomes one pipeline when the graph is paused
// or run for the first time.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/graph/GraphTypes.h"
#include "codec/graph/GstRef.h"
#include "core/OwnFileMark.h"

typedef struct _GstElement GstElement;
typedef struct _GstCaps GstCaps;
typedef struct _GstPad GstPad;

namespace velmarod {

struct WavDestTally;

// Initialises GStreamer once per process and registers the program's own
// elements. Safe to call from any thread, any number of times; false when
// GStreamer cannot start.
bool EnsureGraphRuntime();

// Time a source filter may take to pre-roll while it loads a file, and time
// a graph may go without progress or event while it runs, in milliseconds.
void SetGraphTimeouts(int loadMs, int stallMs);
int GetGraphLoadTimeoutMs();
int GetGraphStallTimeoutMs();

// A result code for a GStreamer message: GetDirectShowErrorText gives the
// message back for it (the last few hundred messages are kept).
HRESULT RegisterGraphErrorText(const std::string& text);

class Pin : public std::enable_shared_from_this<Pin> {
 public:
  Pin(Filter* owner, PIN_DIRECTION direction, std::string name, int index);
  ~Pin();
  HRESULT QueryDirection(PIN_DIRECTION& direction) const;
  // Name and a counted reference to the owning filter (empty once the filter is gone).
  HRESULT QueryPinInfo(std::string& name, FilterRef& filter) const;
  // The pin on the other side of the connection.
  HRESULT ConnectedTo(PinRef& peer) const;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE& mt) const;

  // Layer internals, used by the graph.
  Filter* owner() const { return owner_; }
  PIN_DIRECTION direction() const { return direction_; }
  const std::string& name() const { return name_; }
  int index() const { return index_; }
  PinRef peer() const { return peer_.lock(); }
  GstCaps* caps() const { return caps_.get(); }  // offered (output) or accepted (input)
  void SetCaps(GstCaps* caps);                   // takes a reference of its own
  void SetPeer(const PinRef& peer, const std::string& connectionCaps);
  void ClearPeer();
  const std::string& connectionCaps() const { return connectionCaps_; }
  void Detach() { owner_ = nullptr; }
  // For a source's output pin: the pad of the realised chain that it stands for.
  const std::string& padName() const { return padName_; }
  void SetPadName(const std::string& pad) { padName_ = pad; }

 private:
  Filter* owner_;
  PIN_DIRECTION direction_;
  std::string name_;
  int index_;
  std::weak_ptr<Pin> peer_;
  CapsRef caps_;
  std::string connectionCaps_;
  std::string padName_;
};

// What a filter does; decides how it is realised in the pipeline.
enum class FilterKind {
  FileSource,     // a file read as a byte stream; one output pin
  ParsingSource,  // a file read through a chain ending in a demuxer, parser or decoder
  Transform,      // one element, one input, its outputs (decoders, parsers)
  DmoWrapper,     // a transform whose decoder is chosen by InitDmo
  Tee,            // one input, one more output each time an output is connected
  Renderer,       // one input, no output (the null renderer, the playback renderers)
  WavWriter,      // the program's WAV writer
  FileWriter,     // writes its input to the file set by SetFileName
};

class Filter : public std::enable_shared_from_this<Filter> {
 public:
  Filter(const CLSID& clsid, FilterKind kind, std::vector<std::string> factories,
         std::string defaultName);
  ~Filter();

  HRESULT GetClassID(CLSID& clsid) const;
  // Name in the graph and a counted reference to the graph (empty when not in one).
  HRESULT QueryFilterInfo(std::string& name, GraphRef& graph) const;
  // Every pin, inputs first, in pin order.
  HRESULT EnumPins(std::vector<PinRef>& pins) const;

  // Source filters: opens the file and makes the output pins.
  HRESULT Load(const std::string& path);
  bool IsFileSource() const;
  // File writer: the file it will write.
  HRESULT SetFileName(const std::string& path);
  HRESULT SetMode(uint32_t mode);
  bool IsFileSink() const { return kind_ == FilterKind::FileWriter; }
  // WAV writer: counts the samples into the header's sizes and sends the
  // header alone on (see WavDestElement.h).
  HRESULT SetCountOnly(bool countOnly);
  // WAV writer: the token of the record of the file it writes (see
  // WavDestElement.h).
  HRESULT SetOwnFileToken(const OwnFileTokenBytes& token);
  // WAV writer after a run: what the samples handed to it held (see
  // WavDestElement.h).
  HRESULT GetCountedSamples(WavDestTally& tally);
  // DMO wrapper: chooses the wrapped decoder by its identifier.
  HRESULT InitDmo(const CLSID& dmo, const GUID& category);
  bool IsDmoWrapper() const { return kind_ == FilterKind::DmoWrapper; }

  // Layer internals.
  FilterKind kind() const { return kind_; }
  const CLSID& clsid() const { return clsid_; }
  const std::string& name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& defaultName() const { return defaultName_; }
  FilterGraph* graph() const { return graph_; }
  void SetGraph(FilterGraph* graph) { graph_ = graph; }
  const std::vector<PinRef>& pins() const { return pins_; }
  // The GStreamer factory that serves the filter (empty before it is chosen).
  std::string FactoryName() const;
  // Module file of the element's plugin, "Unknown" when there is none.
  std::string ModuleFile() const;
  const std::string& path() const { return path_; }
  int64_t duration100ns() const { return duration_; }
  // Chooses the element for the caps offered to the input (for filters with
  // alternatives) and derives the output pins' caps. false when no
  // alternative accepts the caps.
  bool AcceptInput(GstCaps* offered, std::string& agreed);
  void OnOutputConnected();
  void OnInputDisconnected();
  // The element(s) of the realised pipeline; made when the graph is realised.
  GstElement* element() const { return element_.get(); }
  GstElement* TakeForPipeline();
  const std::vector<std::string>& sourceChain() const { return sourceChain_; }

 private:
  void MakeElement(const std::string& factory);
  HRESULT ChooseSourceChain(GstCaps* found);
  HRESULT ProbeSource();
  void SetOutputPinsFromElement(GstCaps* offered);

  CLSID clsid_;
  FilterKind kind_;
  std::vector<std::string> factories_;
  std::string defaultName_;
  std::string name_;
  FilterGraph* graph_ = nullptr;
  std::vector<PinRef> pins_;
  GstObjectRef<GstElement> element_;
  std::string factory_;
  std::string path_;
  std::vector<std::string> sourceChain_;  // element factories behind the file
  int64_t duration_ = 0;
};

class FilterGraph : public std::enable_shared_from_this<FilterGraph> {
 public:
  FilterGraph();
  ~FilterGraph();

  // Adds under a name; a name already taken gets " 0001" (and so on) and
  // VFW_S_DUPLICATE_NAME, which is a success.
  HRESULT AddFilter(const FilterRef& filter, const std::string& name);
  HRESULT RemoveFilter(const FilterRef& filter);
  HRESULT EnumFilters(std::vector<FilterRef>& filters) const;
  HRESULT FindFilterByName(const std::string& name, FilterRef& filter) const;
  // Connection with the media types of the two pins only.
  HRESULT ConnectDirect(const PinRef& out, const PinRef& in, const AM_MEDIA_TYPE* mt = nullptr);
  // Direct connection, or through parsers and decoders that the graph inserts.
  HRESULT Connect(const PinRef& out, const PinRef& in);
  HRESULT Disconnect(const PinRef& pin);
  // The source filter that the file's type calls for, loaded and added.
  HRESULT AddSourceFilter(const std::string& path, const std::string& name, FilterRef& filter);
  // A whole playback graph for the file: source, decoders, renderers.
  HRESULT RenderFile(const std::string& path);

  // Control and events.
  HRESULT SetSyncSource(std::nullptr_t);
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();
  // Stops the pipeline, waiting up to timeoutMs for it. True when it
  // stopped; false when a streaming thread did not answer in time: the
  // pipeline is then abandoned to a thread of its own that stops and frees
  // it whenever that thread returns, and the graph can run no more.
  bool StopWithin(int timeoutMs);
  bool abandoned() const { return abandoned_; }
  HRESULT GetState(int timeoutMs, int& state);
  // Waits up to timeoutMs for the end of the stream or an error; S_OK with
  // the event code, or E_ABORT with code 0 when the time ran out.
  HRESULT WaitForCompletion(int timeoutMs, long& eventCode);
  // In 100-nanosecond units.
  HRESULT GetDuration(int64_t& duration);
  HRESULT GetCurrentPosition(int64_t& position);
  // Last error message GStreamer gave while the graph ran.
  const std::string& lastError() const { return lastError_; }
  // Whether that message came from the file writer (the temporary WAV could
  // not be written), not from the source's demuxer or decoder.
  bool lastErrorFromFileWriter() const { return lastErrorFromFileWriter_; }
  // The error number with which the file writer found no room on its disk
  // (ENOSPC, EDQUOT) since the graph was made; 0 when it did not.
  int writerRoomErrno() const { return writerRoomErrno_; }
  // The error number of the file writer's first failure of any kind (see
  // FileWriterErrno) since the graph was made; 0 when none.
  int writerErrno() const { return writerErrno_; }
  // What the running graph did with its data: whether a file source handed
  // on the last byte of its file, and when data last reached a sink
  // (GetTickCountMs; 0 before any did). A graph that read all of its file
  // and makes no progress has stalled at the end of its data.
  bool SourceReadToEnd() const;
  uint32_t LastDataTick() const;
  struct DataWatch;  // what the probes of the running pipeline note

 private:
  bool Realise();
  void Teardown();
  static void OnPadAdded(GstElement* element, GstPad* pad, void* data);
  void LinkSourcePad(Filter* source, GstPad* pad, int index);
  HRESULT ConnectThrough(const PinRef& out, const PinRef& in, int depth,
                         std::vector<std::string>& used);

  std::vector<FilterRef> filters_;
  GstObjectRef<GstElement> pipeline_;
  bool noClock_ = false;
  bool running_ = false;
  bool abandoned_ = false;
  std::string lastError_;
  bool lastErrorFromFileWriter_ = false;
  int writerRoomErrno_ = 0;
  int writerErrno_ = 0;
  struct SourceLink;
  struct DetachedStop;  // a stop made on a thread of its own
  std::vector<std::unique_ptr<SourceLink>> sourceLinks_;
  // Probes on the pads of the pipeline's file sources and sinks, removed
  // with the pipeline: the filters' own elements outlive it.
  void WatchData();
  std::shared_ptr<DataWatch> dataWatch_;
  std::vector<std::pair<GstObjectRef<GstPad>, unsigned long>> watchProbes_;
};

// Attaches a capture graph builder to a graph; kept for the decoding code's
// build steps, which create one and attach it.
class CaptureGraphBuilder {
 public:
  HRESULT SetFiltergraph(const GraphRef& graph);
  GraphRef graph() const { return graph_; }

 private:
  GraphRef graph_;
};
using CaptureBuilderRef = std::shared_ptr<CaptureGraphBuilder>;

}  // namespace velmarod
