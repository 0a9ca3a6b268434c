/*
 * Writes a file type's built-in sample into the Tmp folder, or reuses a copy already there, then
 * builds a decode graph for it with a null renderer and tears the graph down. Each call appends
 * one block of messages to the report. The return value says whether the sample file was ready,
 * and ok says whether the graph ended without an error text.
 */
#include "codec/DecoderSelfTest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/graph/DecodeGraph.h"
#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/OwnedResources.h"

namespace velmarod {

int TestFileTypeDecoding(std::string type, int& ok, std::string& report) {
  ok = 0;
  std::string messages;
  int ready = 0;
  // For type "mp3" this names the resource "IDR_TMP3", and the sample file is t.mp3.
  const std::string resource = FormatString("IDR_T%s", UpperCase(type));
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!FindSelfTestSample(resource, data, size)) {
    messages = FormatString("Cannot find resource %s.\nTest cannot continue.\n", resource);
  } else {
    const std::string folder = GetTmpFolder();
    const std::string file = folder + "/" + "t." + LowerCase(type);
    if (CreateFolderTree(file) == 0) {
      messages = FormatString("Cannot create folder %s.\nTest cannot continue.\n", folder);
    } else {
      // A sample left truncated or changed by an earlier run is written again.
      if (FileExists(file) && GetFileLength(file) == static_cast<int64_t>(size) && size > 0) {
        // A file already on disk is reused when its length equals the sample's nonzero size.
        ready = 1;
      } else {
        OwnedFile f(file, "wb");
        if (!f) {
          messages = FormatString("Cannot create file %s.\nTest cannot continue.\nThe system informs: %s\n", file,
                                  CutToCharacters(std::strerror(errno), 79));
        } else {
          // An empty sample counts as a write failure, so a zero-length file is never taken as
          // ready.
          if (size == 0 || std::fwrite(data, size, 1, f.get()) != 1) {
            messages = FormatString("Cannot write to file %s.\nTest cannot continue.\nThe system informs: %s\n", file,
                                    CutToCharacters(std::strerror(errno), 79));
          } else {
            ready = 1;
          }
          // A failed close can lose buffered bytes, so a sample whose write seemed to succeed is
          // still not ready.
          if (!f.Close() && ready) {
            ready = 0;
            messages = FormatString("Cannot write to file %s.\nTest cannot continue.\nThe system informs: %s\n", file,
                                    CutToCharacters(std::strerror(errno), 79));
          }
        }
      }
      if (ready) {
        CDecodeGraph graph;
        graph.m_sourcePath = file;
        graph.m_destPath = file + ".tmp";
        // Clears output left by an earlier test before the graph is built.
        RemoveFileForce(graph.m_destPath);
        graph.Init();
        if (!graph.m_error.text.empty()) {
          messages += "Failed to init the graph:\n" + graph.m_error.text;
        } else if (graph.InsertNullRenderer() == 0) {
          messages += "Failed to insert the null renderer, will try to recover\n";
          graph.Destroy();
          graph.Init();
          if (!graph.m_error.text.empty()) messages += "Failed attempt to recover:\n" + graph.m_error.text;
        }
        ok = graph.m_error.text.empty() ? 1 : 0;
        graph.Destroy();
      }
    }
  }
  // No messages means every step passed, including the graph build.
  report += "Will test file type = " + type + "\n" + (messages.empty() ? std::string("Success.\n") : messages);
  return ready;
}

}  // namespace velmarod
