#pragma once
// Describes a graph for the build history: a picture file with an HTML image
// line pointing at it, or, when no picture is wanted or none can be made, a
// plain-text dump of every filter and the connections of its pins.
#include <string>

#include "codec/graph/GraphPicture.h"

namespace velmarod {

HRESULT DumpGraph(GraphRef graph, std::string title, int logFiles, int pictures, std::string folder,
                  std::string pictureName, std::string& text);
// Writes the canvas as BMP, JPG, PNG or GIF by the path's extension (case
// ignored); E_INVALIDARG for any other extension, E_FAIL when writing fails.
HRESULT SaveGraphImage(const Canvas& canvas, const std::string& path);

}  // namespace velmarod
