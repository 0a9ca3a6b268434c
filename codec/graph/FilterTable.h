#pragma once
// The one table of filters that the decoding code asks for, by class
// identifier and name, and the GStreamer elements that serve each of them.
// A filter whose elements this machine lacks cannot be created, as a class
// that is not registered, so a decoder chain goes on with its next candidate.
#include <string>
#include <vector>

#include "codec/graph/FilterGraph.h"

namespace velmarod {

// Well-known identifiers.
extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_CaptureGraphBuilder2;
extern const CLSID CLSID_FileWriter;
extern const CLSID CLSID_InfTee;
extern const CLSID CLSID_NullRenderer;
extern const CLSID CLSID_DMOWrapperFilter;
extern const CLSID CLSID_AsyncReader;      // "File Source (Async)"
extern const CLSID CLSID_WavDest;          // the program's WAV writer
extern const CLSID CLSID_GenericSource;    // names no filter: the graph picks the source
extern const CLSID CLSID_AudioRenderer;    // playback renderer of RenderFile
extern const CLSID CLSID_VideoRenderer;
extern const GUID DMOCATEGORY_AUDIO_DECODER;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Stream;

struct FilterTableEntry {
  const char* clsid;
  const char* name;
  FilterKind kind;
  // For sources: the element chain behind the file, each step a list of
  // alternatives ("typefind:Demuxer|Parser" chooses by the file's type).
  // For the others: alternative factories for the one element.
  std::vector<std::vector<std::string>> elements;
};

const std::vector<FilterTableEntry>& GetFilterTable();
const FilterTableEntry* FindFilterEntry(const CLSID& clsid);
// Entries of decoder objects wrapped by the DMO wrapper.
const FilterTableEntry* FindDmoEntry(const CLSID& dmo);

// Creates the filter of a class identifier; REGDB_E_CLASSNOTREG when the
// table has no such class or this machine lacks its elements.
HRESULT CoCreateFilter(const CLSID& clsid, FilterRef& filter);
HRESULT CoCreateGraph(GraphRef& graph);
HRESULT CoCreateCaptureBuilder(CaptureBuilderRef& builder);

// The identifier an element inserted by intelligent connection is shown
// with: stable per factory, not in the table.
CLSID ClsidForFactory(const std::string& factory);
// The module file of a class: the plugin file of the element that serves
// it, "(CLSID not found)" for a class the table does not know.
std::string ModuleFileOfClsid(const CLSID& clsid);

}  // namespace velmarod
