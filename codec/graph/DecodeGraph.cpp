// The decoding graph object: texts, dumps and tear-down, the build, and the
// run of a built graph.
#include "codec/graph/DecodeGraph.h"

#include <algorithm>
#include <mutex>

#include "codec/DecodeReport.h"
#include "codec/graph/FilterTable.h"
#include "codec/graph/GraphDump.h"
#include "codec/graph/GraphHelpers.h"
#include "core/AppFolders.h"
#include "core/AudioError.h"
#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// How long a graph that read all of its file may make no progress.
constexpr uint32_t kStallAtEndMs = 5000;
// How long a stop of the run waits for the graph's threads before it leaves
// them behind.
constexpr int kStopWaitMs = 1000;
std::mutex gDiskQueryLock;
DiskFreeQuery gDiskQuery;

uint64_t QueryDiskFree(const std::string& folder) {
  DiskFreeQuery query;
  {
    std::lock_guard<std::mutex> hold(gDiskQueryLock);
    query = gDiskQuery;
  }
  return query ? query(folder) : GetDiskFreeBytes(folder);
}
}  // namespace

void SetGraphDiskFreeQuery(DiskFreeQuery query) {
  std::lock_guard<std::mutex> hold(gDiskQueryLock);
  gDiskQuery = std::move(query);
}

std::string GraphDiskCheckFolder(const std::string& destPath) {
  const std::string folder = GetFolderPart(destPath);
  return folder.empty() ? std::string(".") : folder;
}

bool GraphDiskSpaceTooLow(uint64_t freeBytes) { return freeBytes < 0x100000ull; }

int GraphProgressPercent(int64_t position, int64_t duration) {
  const int64_t p = position < 0 ? 0 : (position > duration ? duration : position);
  return static_cast<int>(120.0 * static_cast<double>(p) / static_cast<double>(duration));
}

CDecodeGraph::CDecodeGraph() {
  m_error.prefix = "????: ";
  m_history.prefix = "????: ";
}

CDecodeGraph::~CDecodeGraph() = default;

GraphText& CDecodeGraph::SetText(GraphText& text, const std::string& newText) {
  text.text = newText;
  return text;
}

GraphText& CDecodeGraph::AppendGraphLog(GraphText& text, const std::string& piece) {
  if (gSettings.logToRegistry != 0)
    AppendProfileString(kSettingsSection, "Previous Session Graph Log", text.prefix + piece);
  text.text += piece;
  return text;
}

std::string CDecodeGraph::GetText(const GraphText& text) { return text.text; }

std::string CDecodeGraph::GetHistory(GraphText& text) {
  size_t end = text.text.find_last_not_of(" \t\r\n\v\f");
  text.text.erase(end == std::string::npos ? 0 : end + 1);
  return text.text;
}

void CDecodeGraph::DumpToHistory(const std::string& title) {
  int pictures = gSettings.createLogZippedHtml;
  if (gSettings.createLogFiles != 0 && pictures != 0 && IsFolderWritable(GetSessionLogFolder()) == 0) {
    AppendGraphLog(m_history, "DumpGraph() - folder not writeable, will try text only\n");
    pictures = 0;
  }
  const std::string folder = GetSessionLogFolder();
  const std::string pictureName = RemoveExtension(m_destPath) + FormatString("_%03d", m_dumpCount) + ".gif";
  std::string out;
  DumpGraph(m_graph, title, gSettings.createLogFiles, pictures != 0 ? 1 : 0, folder, pictureName, out);
  m_dumpCount += 1;
  AppendGraphLog(m_history, out + "\n");
}

HRESULT CDecodeGraph::DumpAndEmpty(const std::string& title) {
  DumpToHistory(title);
  return RemoveAllFilters(m_graph);
}

void CDecodeGraph::Destroy() {
  if (m_graph) DumpAndEmpty("B4 EMPTY IN DESTROY()");
  m_graph.reset();
  m_captureBuilder.reset();
  m_wavDest.reset();
}

// ---------------------------------------------------------------- set-up

void CDecodeGraph::Init() {
  m_abort = 0;
  m_dumpCount = 0;
  m_error.prefix = "Log:  ";
  m_history.prefix = "Info: ";
  AppendGraphLog(m_history, "Starting \"" + m_sourcePath + "\"\n");

  if (Failed(CoCreateGraph(m_graph)) || !m_graph) {
    m_graph.reset();
    AppendGraphLog(m_error, "Cannot create filter graph");
    AppendGraphLog(m_history, "Cannot create filter graph\n");
    return;
  }
  if (Failed(CoCreateCaptureBuilder(m_captureBuilder)) || !m_captureBuilder) {
    m_captureBuilder.reset();
    m_graph.reset();
    SetText(m_error, "Cannot create graph builder");
    AppendGraphLog(m_history, "Cannot create graph builder\n");
    return;
  }
  if (Failed(m_captureBuilder->SetFiltergraph(m_graph))) {
    m_captureBuilder.reset();
    m_graph.reset();
    SetText(m_error, "Cannot assign graph builder");
    AppendGraphLog(m_history, "Cannot assign graph builder\n");
    return;
  }

  FilterRef source;
  PinRef pin;
  const std::string ext = GetExtensionUpper(m_sourcePath);
  HRESULT hr;
  if (ext == "MP3") {
    if (gSettings.mp3Decoding == "highestpriority") hr = TryMp3HighestPriority(source, pin);
    else if (gSettings.mp3Decoding == "tested") hr = TryMp3Tested(source, pin);
    else hr = TryMp3Windows(source, pin);
  } else if (ext == "WMA") {
    hr = TryWma(source, pin);
  } else if (ext == "M4A") {
    hr = TryM4a(source, pin);
  } else if (ext == "FLAC" || ext == "FLC") {
    hr = TryFlac(source, pin);
  } else {
    hr = E_FAIL;
    if (Failed(TryGenericSource(source, pin))) return;
    hr = S_OK;
  }
  if (Failed(hr) && Failed(TryGenericSource(source, pin))) return;
  source.reset();
  pin.reset();

  DumpToHistory("AFTER ADDING DECODERS");
  AppendGraphLog(m_history, "Everything ok up to now. Will add File Writer.\n");
  FilterRef writer;
  hr = CoCreateFilter(CLSID_FileWriter, writer);
  if (Failed(hr) || !writer) {
    AppendGraphLog(m_error, "Cannot add File Writer");
    AppendGraphLog(m_history, "Cannot create File Writer instance. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return;
  }
  hr = m_graph->AddFilter(writer, "File Writer");
  if (Failed(hr)) {
    AppendGraphLog(m_error, "Failed adding File Writer to graph");
    AppendGraphLog(m_history, "Cannot add File Writer to graph. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return;
  }
  if (!writer->IsFileSink()) {
    AppendGraphLog(m_error, "Cannot add File Writer");
    AppendGraphLog(m_history,
                   "Cannot expose File Writer interface. The system informs: " + GetDirectShowErrorText(E_NOINTERFACE) + "\n");
    return;
  }
  writer->SetMode(1);
  hr = writer->SetFileName(m_destPath);
  if (Failed(hr)) {
    AppendGraphLog(m_error, "Failed setting temporary file name for audio conversion");
    AppendGraphLog(m_history,
                   "Cannot set output file name in File Writer. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return;
  }
  DumpToHistory("AFTER ADDING FILE WRITER");
  hr = m_graph->Connect(GetOutputPin(m_wavDest, 0), GetInputPin(writer, 0));
  if (Failed(hr)) {
    AppendGraphLog(m_error, "Failed connecting File Writer");
    AppendGraphLog(m_history, "Cannot connect WavDest to File Writer. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return;
  }
  DumpToHistory("AFTER CONNECTING WAVDEST");
  PumpPendingMessages();
}

int CDecodeGraph::InsertNullRenderer() {
  DumpToHistory("BEFORE ATTEMPTING TO INSERT THE NULL RENDERER");
  PinRef w = GetInputPin(m_wavDest, 0);
  PinRef u;
  HRESULT hr = w ? w->ConnectedTo(u) : E_POINTER;
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot identify which pin is connected to WavDest input. The system informs: " +
                                  GetDirectShowErrorText(hr) + "\n");
    return 1;
  }
  FilterRef tee;
  hr = CoCreateFilter(CLSID_InfTee, tee);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot instantiate Pin Tee filter. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return 1;
  }
  hr = m_graph->AddFilter(tee, "Infinite Pin Tee");
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot add Infinite Pin Tee to graph. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return 1;
  }
  m_graph->Disconnect(w);
  m_graph->Disconnect(u);
  DumpToHistory("AFTER ADDING INFINITE PIN TEE");
  hr = m_graph->ConnectDirect(u, GetInputPin(tee, 0));
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot connect to Infinite Pin Tee. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return 0;
  }
  hr = m_graph->ConnectDirect(GetOutputPin(tee, 0), w);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot connect Infinite Pin Tee to WavDest. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return 0;
  }
  DumpToHistory("AFTER CONNECTING INFINITE PIN TEE");
  FilterRef nullRenderer;
  hr = CoCreateFilter(CLSID_NullRenderer, nullRenderer);
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot create Null Renderer instance. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return 0;
  }
  hr = m_graph->AddFilter(nullRenderer, "Null Renderer");
  if (Failed(hr)) {
    AppendGraphLog(m_history, "Cannot add Null Renderer to graph. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return 0;
  }
  hr = m_graph->ConnectDirect(GetOutputPin(tee, 1), GetInputPin(nullRenderer, 0));
  if (Failed(hr)) {
    AppendGraphLog(m_history,
                   "Cannot connect Infinite Pin Tee to Null Renderer input. The system informs: " + GetDirectShowErrorText(hr) + "\n");
    return 0;
  }
  DumpToHistory("AFTER CONNECTING NULL RENDERER");
  return 1;
}

// ---------------------------------------------------------------- run

void CDecodeGraph::Run() {
  if (!m_graph) {
    AppendGraphLog(m_error, "Cannot add File Writer");
    return;
  }
  if (m_countOnly && (!m_wavDest || Failed(m_wavDest->SetCountOnly(true)))) {
    AppendGraphLog(m_history, "Cannot make WavDest count the decoded audio.\n");
    AppendGraphLog(m_error, "Cannot count the decoded audio");
    return;
  }
  // Known as the program's by its own bytes while it is written, should the
  // run be killed and its disk be mounted again.
  if (!m_countOnly && m_wavDest) m_wavDest->SetOwnFileToken(m_ownFileToken);
  FilterGraph& graph = *m_graph;
  graph.SetSyncSource(nullptr);
  int64_t duration = 0;
  if (Failed(graph.GetDuration(duration))) duration = 0;
  if (duration == 0) ResetProgressPercent();

  // A graph that makes no progress and sends no event for this long is
  // stopped rather than waited for without end.
  const uint32_t stallMs = static_cast<uint32_t>(GetGraphStallTimeoutMs());
  // The temporary WAV's disk had no room for it: the entry is told so, as
  // a full disk, and not as a source no decoder could read.
  // Any other failure to write it is named with its reason too (a disk
  // turned read-only): the source is not to blame.
  auto noteWriterRoom = [&] {
    if (const int room = graph.writerRoomErrno(); room != 0 && !m_countOnly) NoteDiskFullWrite(room, m_destPath);
    if (const int failed = graph.writerErrno(); failed != 0 && !m_countOnly) NoteTemporaryWriteFailure(failed, m_destPath);
  };
  auto stopAndWait = [&] {
    HRESULT s = graph.Stop();
    while (s == S_FALSE) {
      PumpPendingMessages();
      int state = State_Stopped;
      if (graph.GetState(10000, state) == E_FAIL || state == State_Stopped) break;
      s = graph.Stop();
    }
    noteWriterRoom();
  };
  // A run that cannot go on (the user's Stop, a graph that stalls or never
  // starts, a full disk) ends even when a streaming thread does not answer (a
  // demuxer lost in a hostile header): the graph is left to stop on its own
  // and its temporary goes at once. The file writer keeps writing, if ever,
  // through the descriptor it opened, into a file that no longer has a name;
  // it never opens the path again.
  auto stopWithinBound = [&] {
    if (graph.StopWithin(kStopWaitMs)) {
      stopAndWait();
      return;
    }
    AppendGraphLog(m_history, "The graph did not answer the Stop and was left behind.\n");
    RemoveFileForce(m_destPath);
    noteWriterRoom();
  };
  auto stopForTheUser = [&] {
    stopWithinBound();
    AppendGraphLog(m_error, "Terminated by user");
    m_abort = 0;
  };

  uint32_t startTick = GetTickCountMs();
  // A hold of the run (the user asked whether to stop) is no stall of the graph.
  unsigned holdsSeen = RunHoldsEnded();
  const auto clockAfterHold = [&holdsSeen](uint32_t& since) {
    if (RunHoldsEnded() == holdsSeen) return;
    holdsSeen = RunHoldsEnded();
    since = GetTickCountMs();
  };
  HRESULT hr = graph.Run();
  bool started = Succeeded(hr);
  while (hr == S_FALSE) {
    PumpPendingMessages();
    clockAfterHold(startTick);
    int state = State_Stopped;
    HRESULT g = graph.GetState(stallMs < 10000 ? static_cast<int>(stallMs) : 10000, state);
    // The user's Stop reaches a graph that is still starting too.
    if (m_abort != 0 || GetUserAbort() != 0) {
      stopForTheUser();
      return;
    }
    if (g == E_FAIL) {
      started = false;
      break;
    }
    if (state == State_Running) {
      started = true;
      break;
    }
    if (GetTickCountMs() - startTick > stallMs) {
      started = false;
      break;
    }
    hr = graph.Run();
    started = Succeeded(hr);
  }
  if (!started) {
    if (!graph.lastError().empty())
      AppendGraphLog(m_history, "The graph did not start. GStreamer informs: " + graph.lastError() + "\n");
    // A temporary WAV that cannot be opened is no fault of the source's.
    if (!graph.lastErrorFromFileWriter()) m_sourceDamaged = true;
    stopWithinBound();
    AppendGraphLog(m_error, "Cannot add File Writer");
    return;
  }

  // The volume that fills up is the destination's, not the current folder's.
  const std::string destFolder = GraphDiskCheckFolder(m_destPath);
  uint32_t lastDisk = 0, lastProgress = 0;
  uint32_t lastChange = GetTickCountMs();
  int64_t lastPosition = -1;
  uint32_t lastData = 0;
  while (true) {
    const uint32_t now = GetTickCountMs();
    if (gSettings.warnLowDiskSpace != 0 && !m_countOnly && now - lastDisk > 1000) {
      lastDisk = now;
      if (GraphDiskSpaceTooLow(QueryDiskFree(destFolder))) {
        stopWithinBound();
        NoteDiskFull();
        AppendGraphLog(m_error, "Disk full or disk quota exceeded");
        ReportDecodeLine(Translate("Disk full or disk quota exceeded"), std::string());
        return;
      }
    }
    int64_t position = 0;
    const bool havePosition = Succeeded(graph.GetCurrentPosition(position));
    if (havePosition && position != lastPosition) {
      lastPosition = position;
      lastChange = now;
    }
    // Data that reaches the writer is progress too, where no position is told.
    if (const uint32_t data = graph.LastDataTick(); data != lastData) {
      lastData = data;
      lastChange = now;
    }
    if (duration != 0 && now - lastProgress > 200) {
      lastProgress = now;
      if (havePosition) SetProgressPercent(GraphProgressPercent(position, duration));
    }
    // The user's Stop reaches a running graph too.
    if (m_abort != 0 || GetUserAbort() != 0) {
      stopForTheUser();
      return;
    }
    long code = 0;
    graph.WaitForCompletion(100, code);
    PumpPendingMessages();
    clockAfterHold(lastChange);
    if (code == EC_COMPLETE) {
      stopAndWait();
      return;
    }
    if (code == EC_ERRORABORT || code == EC_USERABORT) {
      if (code == EC_ERRORABORT && !graph.lastError().empty())
        AppendGraphLog(m_history, "Conversion aborted. GStreamer informs: " + graph.lastError() + "\n");
      if (code == EC_ERRORABORT && !graph.lastErrorFromFileWriter()) m_sourceDamaged = true;
      AppendGraphLog(m_error, code == EC_ERRORABORT ? "Conversion aborted" : "Terminated by user");
      stopAndWait();
      return;
    }
    // A demuxer that meets the end of a file cut short may wait at it without
    // end: once the whole file was read, a few seconds without progress tell
    // it, where a graph still reading may be slow to start.
    const bool atEnd = graph.SourceReadToEnd();
    if (GetTickCountMs() - lastChange > (atEnd ? std::min<uint32_t>(stallMs, kStallAtEndMs) : stallMs)) {
      AppendGraphLog(m_history, atEnd ? "The graph read all of its file and then made no progress; it was stopped.\n"
                                      : "The graph made no progress for too long and was stopped.\n");
      m_sourceDamaged = true;
      AppendGraphLog(m_error, "Abnormal termination when converting");
      stopWithinBound();
      return;
    }
  }
}

}  // namespace velmarod
