#include "codec/ConvertWithGraph.h"

#include "codec/graph/DecodeGraph.h"
#include "codec/graph/WavDestElement.h"
#include "core/Progress.h"
#include "core/SessionLog.h"

namespace velmarod {

namespace {
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

// Builds the graph for sourcePath, runs it into destPath (the WAV, or with
// countOnly the header of what was counted) and copies the build history
// into the session log. True when the run ended without an error.
bool RunDecodingGraph(const std::string& sourcePath, const std::string& destPath, bool countOnly,
                      CountedSamples* samples) {
  LogLine(FormatString("Will build graph, option %d", 1));
  bool result;
  {
    CDecodeGraph graph;
    graph.m_sourcePath = sourcePath;
    graph.m_destPath = destPath;
    graph.m_countOnly = countOnly;
    graph.Init();
    if (graph.m_error.text.empty() && graph.InsertNullRenderer() == 0) {
      graph.DumpToHistory("AFTER FAILING TO INSERT THE NULL RENDERER");
      graph.Destroy();
      graph.Init();
      graph.DumpToHistory("AFTER RESTART");
    }
    if (graph.m_error.text.empty()) {
      graph.DumpToHistory("BEFORE ENTERING THE LOOP");
      graph.Run();
      WavDestTally tally;
      if (samples != nullptr && graph.m_wavDest && !Failed(graph.m_wavDest->GetCountedSamples(tally))) {
        samples->known = true;
        samples->sound = tally.levels.sound;
        samples->nonFinite = tally.levels.nonFinite;
        samples->levels = tally.levels;
        samples->frames = tally.frames;
        samples->rate = tally.rate;
      }
      // Formatted by concatenation: the error text may hold a "%".
      if (!graph.m_error.text.empty()) AppendToSessionLog("\n" + LogTimeStamp() + graph.m_error.text);
      result = graph.m_error.text.empty();
    } else {
      graph.DumpToHistory("BEFORE SKIPPING THE LOOP");
      AppendToSessionLog("\n" + LogTimeStamp() + graph.m_error.text);
      result = false;
    }
    if (!graph.m_history.text.empty()) {
      AppendToSessionLog("\n" + LogTimeStamp() + "=========== Begin Graph Build History =============");
      std::string history = "\n" + CDecodeGraph::GetHistory(graph.m_history);
      for (int pass = 0; pass < 3; ++pass) ReplaceAll(history, "\n\n", "\n");
      const std::string t = LogTimeStamp();
      ReplaceAll(history, "\n", "\n" + t);
      AppendToSessionLog(history);
      const std::string t2 = LogTimeStamp();
      AppendToSessionLog("\n" + t2 + "\n" + t2 + "============ End Graph Build History ==============\n");
    }
    graph.Destroy();
  }
  PumpPendingMessages();
  return result;
}

}  // namespace

bool ConvertWithDirectShow(std::string sourcePath, std::string destPath, CountedSamples* samples) {
  if (samples != nullptr) *samples = CountedSamples{};
  return RunDecodingGraph(sourcePath, destPath, false, samples);
}

bool CountWithDecodingGraph(const std::string& sourcePath, const std::string& headerPath, CountedSamples* samples) {
  if (samples != nullptr) *samples = CountedSamples{};
  return RunDecodingGraph(sourcePath, headerPath, true, samples);
}

}  // namespace velmarod
