/*
 * Turns a filter graph into text for the build history. Filters are gathered in reverse
 * enumeration order, and their pin connections are collected by index. When pictures are wanted,
 * each filter is measured on a small canvas and laid out, then drawn with its connections and a
 * title band; the picture is saved and an HTML image line is appended. Any failure on the picture
 * path leaves notes and falls through to a plain-text dump of each filter and the link of each of
 * its pins. The connections' media types are freed before each return that follows their
 * collection.
 */
#include "codec/graph/GraphDump.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "codec/graph/GraphHelpers.h"
#include "codec/graph/ImageFiles.h"
#include "core/AudioError.h"
#include "core/Format.h"
#include "core/Paths.h"
#include "core/SessionLog.h"

namespace velmarod {

namespace {
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement that contains the searched text is
  // not searched again.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

std::string PinLine(std::string line) {
  // For example "Input pin 0 (Unknown) is disconnected." becomes "Input pin 0 is disconnected."
  ReplaceAll(line, "(Unknown) ", "");
  return line;
}

// Text that goes into an attribute of the HTML log: quotes, angle brackets
// and ampersands of a path must not end the attribute or start markup.
std::string HtmlAttribute(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '"': r += "&quot;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}
}  // namespace

HRESULT DumpGraph(GraphRef graph, std::string title, int logFiles, int pictures, std::string folder,
                  std::string pictureName, std::string& text) {
  // Returns before the graph is examined, so a null graph passes here with S_OK.
  if (logFiles == 0) {
    text += "DumpGraph() - log file generation disabled\n";
    return S_OK;
  }
  if (!graph) return E_NOINTERFACE;
  std::vector<FilterRef> all;
  HRESULT status = graph->EnumFilters(all);
  if (Failed(status)) return status;
  if (all.empty()) {
    text += FormatString("\nNo filter found in the graph entitled \"%s\"\n", title);
    return E_FAIL;
  }
  // Filled from the end: the first filter enumerated takes the last index.
  std::vector<CDSFilterData> filters(all.size());
  // With A, B, C enumerated, filters holds C, B, A, and "Filter # 0" in the dump is C.
  for (size_t i = 0; i < all.size(); ++i) filters[all.size() - 1 - i].SetFilter(all[i]);
  all.clear();
  CDSPinConnections connections;
  // Connections refer to filters and pins by their indices in filters, so the order above must not
  // change after this.
  connections.Collect(filters);

  std::string dump;
  // Starts as the enumeration's success code; an attempted save of the picture replaces it with
  // the save's result.
  HRESULT result = status;
  if (pictures != 0) {
    bool saved = false;
    Canvas measure;
    if (pictureName.empty()) {
      dump += FormatString("\nCannot create file \"%s\", will try text", pictureName);
    } else if (!CreateWhiteCanvas(measure, 50, 50, 24)) {
      dump += FormatString("\nCannot create memory image of file \"%s\", will try text. The system informs: %s", pictureName,
                           GetDirectShowErrorText(status));
      dump += FormatString("\nCannot create file \"%s\", will try text", pictureName);
    } else {
      // Each filter is measured before LayoutGraph places the boxes, and the picture's size is
      // taken from those boxes.
      for (auto& f : filters) f.MeasureLayout(measure);
      LayoutGraph(measure, filters, connections);
      int32_t width = 0, height = 0;
      const int32_t h0 = filters[0].m_textHeight;
      for (const auto& f : filters) {
        width = std::max(width, f.m_rcBox.right + 2 * f.m_textHeight);
        height = std::max(height, f.m_rcBox.bottom);
      }
      // A margin of the first filter's text height on each side, added to each box's own right
      // edge plus two of its text heights.
      width += 2 * h0;
      height += 2 * h0;
      Canvas picture;
      if (CreateWhiteCanvas(picture, width, height, 24)) {
        for (const auto& f : filters) f.Draw(picture);
        connections.Draw(picture, filters);
        auto font = CreatePointFont(160, "Arial");
        if (font) {
          const int32_t th = font->Metrics().tmHeight;
          // A band two text lines high sits behind the title, which is centred across and starts
          // half a line down; without a font the picture is saved with no title.
          picture.FillRect(RECT{0, 0, width, 2 * th}, 0xFFFFC8);
          int32_t tw = 0, tht = 0;
          font->Extent(title, tw, tht);
          font->Draw(picture, width / 2 - tw / 2, th / 2, title, 0);
        }
        // Written into folder under the file part of pictureName, while the HTML line names
        // pictureName as given.
        const HRESULT s = SaveGraphImage(picture, folder + StripFolderFromPath(pictureName));
        result = s;
        if (Failed(s)) {
          dump += FormatString("\nCannot save %s, will try text. The system informs: %s", pictureName,
                               GetDirectShowErrorText(s));
        } else {
          const std::string link = HtmlAttribute(pictureName);
          // A picture 1800 pixels wide or more is shown scaled to 1800 and links to its full size
          // in a new tab.
          if (width >= 1800)
            dump += FormatString("\n<a href=\"%s\" target=\"_blank\"><img src=\"%s\" width=\"1800\" border=\"0\"></a>\n",
                                 link, link);
          else
            dump += FormatString("\n<img src=\"%s\">\n", link);
          saved = true;
        }
      }
    }
    // Only a saved picture ends here; otherwise dump already holds the failure notes, and the text
    // dump follows them.
    if (saved) {
      text += dump;
      for (auto& c : connections.m_connections) FreeMediaType(c.mt);
      return result;
    }
  }

  dump += " \n" + title + "\n----------- Begin Graph Dump ---------------";
  for (size_t i = 0; i < filters.size(); ++i) {
    const CDSFilterData& f = filters[i];
    if (i > 0) dump += "\n----------------";
    dump += Format("\nFilter # %d - \"%s\"", i, f.GetNameText());
    dump += Format("\nSource filter CLSID = %s", f.GetClsidText());
    dump += Format("\nSource filter file = %s", f.GetServerFileText());
    dump += Format("\nInput pins = %d, output pins = %d", f.m_inPins.size(), f.m_outPins.size());
    for (size_t j = 0; j < f.m_inPins.size(); ++j) {
      const CDSPinConnections::SCONNECTION* c = nullptr;
      // The first connection that names this filter and input pin; a pin with none is reported as
      // disconnected.
      for (const auto& s : connections.m_connections)
        if (!c && s.nInFilter == static_cast<int>(i) && s.nInPin == static_cast<int>(j)) c = &s;
      if (c) {
        const CDSFilterData& up = filters[static_cast<size_t>(c->nOutFilter)];
        dump += PinLine(Format("\n  Input pin %d (%s) is connected to output pin %d (%s) of filter %d (%s).", j,
                               f.GetInputPinName(static_cast<unsigned>(j)), c->nOutPin,
                               up.GetOutputPinName(static_cast<unsigned>(c->nOutPin)), c->nOutFilter, up.GetNameText()));
      } else {
        dump += PinLine(Format("\n  Input pin %d (%s) is disconnected.", j, f.GetInputPinName(static_cast<unsigned>(j))));
      }
    }
    for (size_t j = 0; j < f.m_outPins.size(); ++j) {
      const CDSPinConnections::SCONNECTION* c = nullptr;
      for (const auto& s : connections.m_connections)
        if (!c && s.nOutFilter == static_cast<int>(i) && s.nOutPin == static_cast<int>(j)) c = &s;
      if (c) {
        const CDSFilterData& down = filters[static_cast<size_t>(c->nInFilter)];
        dump += PinLine(Format("\n  Output pin %d (%s) is connected to input pin %d (%s) of filter %d (%s).", j,
                               f.GetOutputPinName(static_cast<unsigned>(j)), c->nInPin,
                               down.GetInputPinName(static_cast<unsigned>(c->nInPin)), c->nInFilter,
                               down.GetNameText()));
      } else {
        dump += PinLine(Format("\n  Output pin %d (%s) is disconnected.", j, f.GetOutputPinName(static_cast<unsigned>(j))));
      }
    }
  }
  dump += "\n----------- End Graph Dump ---------------\n";
  // Each newline is followed by nine spaces, so every line of the dump is indented.
  ReplaceAll(dump, "\n", "\n         ");
  text += dump;
  for (auto& c : connections.m_connections) FreeMediaType(c.mt);
  return result;
}

HRESULT SaveGraphImage(const Canvas& canvas, const std::string& path) {
  // A path ending in a dot has no extension.
  if (path.empty() || path.back() == '.') return E_INVALIDARG;
  const size_t dot = path.find_last_of('.');
  // No dot, or only a leading one as in ".png", leaves no file name before the extension.
  if (dot == std::string::npos || dot == 0) return E_INVALIDARG;
  // For example "graph.Png" gives "PNG".
  const std::string ext = UpperCase(path.substr(dot + 1));
  bool ok;
  if (ext == "BMP") ok = WriteBmpFile(canvas, path);
  else if (ext == "JPG") ok = WriteJpegFile(canvas, path);
  else if (ext == "PNG") ok = WritePngFile(canvas, path);
  else if (ext == "GIF") ok = WriteGifFile(canvas, path);
  else return E_INVALIDARG;
  return ok ? S_OK : E_FAIL;
}

}  // namespace velmarod
