#pragma once
// What the files of the graph layer share among themselves: caps and factory
// helpers, type finding, the source chain, error texts from GStreamer
// messages and waits that a Stop ends early. Only the graph layer's own
// sources include this header; the rest of the program sees FilterGraph.h.
#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/graph/FilterGraph.h"

namespace velmarod {

// A source filter whose pads appear while the pipeline runs: the graph and
// the filter its pad-added handler links for. A graph that abandons its
// pipeline clears graph under lock: a pad that the abandoned pipeline adds
// later is then left alone.
struct FilterGraph::SourceLink {
  SourceLink(FilterGraph* g, Filter* s) : graph(g), source(s) {}
  FilterGraph* graph;
  Filter* source;
  std::mutex lock;
};

namespace graphimpl {

// ---- error texts (GraphErrorTexts.cpp)

// The text for a result code: a registered GStreamer message or a known code.
std::string DescribeHresult(int32_t hr);
// Registers the text of an error message; the result code that stands for it.
HRESULT ErrorFromMessage(GstMessage* msg, std::string* text);
// Whether the message was posted by a file writer (filesink).
bool PostedByFileWriter(GstMessage* msg);
// The error number behind a file writer's error message when it tells of a
// disk without room (ENOSPC, EDQUOT: by its code, or in the message's
// details, which name the system's error); 0 for any other message.
int FileWriterRoomErrno(GstMessage* msg);
// The error number behind any error message of a file writer (a disk
// without room, a disk turned read-only, an input/output error: by its
// code, or the system's error its details name); 0 when it names none or
// the message is another's.
int FileWriterErrno(GstMessage* msg);

// ---- waits (GraphRuntime.cpp)

// gst_element_get_state for up to timeoutMs, ended early by a Stop.
GstStateChangeReturn WaitForState(GstElement* element, int timeoutMs, GstState* current, GstState* pending);
// gst_bus_timed_pop_filtered for up to timeoutMs, ended early by a Stop.
MessageRef WaitForMessage(GstBus* bus, int timeoutMs, GstMessageType types);

// ---- caps and factories (CapsAndFactories.cpp)

std::string CapsToString(GstCaps* caps);
std::string PadName(GstPad* pad);
// The pad's current caps, or what it can take when it has none yet.
CapsRef PadCaps(GstPad* pad);
// The element's static pad of that name; empty when there is none (or no element).
GstObjectRef<GstPad> StaticPad(GstElement* element, const char* name);
// The factory of that name; empty when this machine lacks it.
GstObjectRef<GstElementFactory> FindFactory(const std::string& name);
std::string FactoryKlass(GstElementFactory* f);
// The caps of the factory's pad templates of one direction, merged.
CapsRef TemplateCaps(GstElementFactory* f, GstPadDirection dir);
bool HasSometimesSrc(GstElementFactory* f);
// The caps a step delivers when fed the given caps.
CapsRef OutputCapsOf(GstElementFactory* f, GstCaps* offered);
bool FactoryAccepts(GstElementFactory* f, GstCaps* offered);
std::vector<std::string> Split(const std::string& s, char sep);
// Whether the caps already say the stream is parsed or framed.
bool IsParsed(GstCaps* caps);
// Demuxers and parsers (container), or audio parsers and decoders (decoder),
// that take the caps, best first.
std::vector<std::string> CandidateFactories(GstCaps* caps, bool container);
// A new element of the factory with its floating reference sunk; null when
// the factory is missing.
GstObjectRef<GstElement> MakeOwned(const std::string& factory);

// ---- pipelines (GraphPipeline.cpp)

// Links pad to a new fakesink in pipeline (started at once when sync is
// set, for a pipeline already under way); whether the link was made.
bool LinkToFakeSink(GstElement* pipeline, GstPad* pad, bool sync);

// Sets the pipeline to the NULL state and then stops and joins, on the
// calling thread, every streaming task still left on a pad of its
// elements. Only then may the last reference to the pipeline go: a task
// left behind would hold its element and dispose of it from its own thread.
void StopPipeline(GstElement* pipeline);

// StopPipeline on a thread of its own, waited for up to timeoutMs. True when
// the pipeline stopped in that time; false when a streaming thread did not
// answer (a demuxer lost in a hostile header): the pipeline is then left to
// that thread, which stops it whenever the streaming thread returns. keep
// (what the pipeline's handlers may still reach) and a reference to the
// pipeline are held by that thread until the pipeline has stopped.
bool StopPipelineWithin(GstElement* pipeline, int timeoutMs, std::shared_ptr<void> keep);

// ---- type finding (TypeFind.cpp)

// The caps of the file's content as GStreamer's type finders see it; null
// with hr set when the file cannot be read or its type is unknown.
// probability, when given, receives how sure the type finder is.
CapsRef TypeFindFile(const std::string& path, HRESULT& hr, GstTypeFindProbability* probability = nullptr);

// ---- damaged sources (SourceKind.cpp)

// Whether the file, which no source filter could open, is of a kind that
// the graph reads, so that the fault is the file's (damaged or cut short)
// and not a missing decoder: the type finders recognise it as a sound file
// or container for which this machine has a demuxer or parser, or its
// extension names an MP4 file and its boxes further on still show one (a
// file damaged in its first bytes is no longer recognised by its start).
bool IsUnreadableFileOfReadKind(const std::string& path);

// ---- source chain (SourceProbe.cpp)

// Builds filesrc and the chain into bin; the last element of the chain.
// The MP4 demuxer of a chain reads its movie's duration lengthened over the
// edits' track offsets (MovieDuration.h).
GstElement* BuildSourceChain(GstElement* bin, const std::string& path, const std::vector<std::string>& chain);

// ---- the MP4 demuxer's movie duration (MovieDuration.cpp)

// When element is GStreamer's MP4 demuxer: the movie box it pulls reaches it
// with its duration lengthened over the edits' track offsets, so that it
// sends every frame that an edit keeps. Any other element is left as it is.
void LengthenMovieDurationOfDemuxer(GstElement* element);

// ---- the decoded stream's edges (DecodedEdges.cpp)

// When element is an audio decoder: the start and end of the recording that
// its input's segments give are not cut by the decoder, in whole
// nanoseconds, but passed behind an open segment to the program's WAV
// writer, which cuts them in whole samples (MakeDecodedEdgesEvent in
// WavDestElement.h). Any other element is left as it is; so is a decoder
// already handled.
void HandEdgeCutsToTheWriter(GstElement* element);

}  // namespace graphimpl
}  // namespace velmarod
