#pragma once
// Writers of a 24-bit canvas as BMP, JPEG, PNG and GIF files. Each returns
// false when the file cannot be written; a partial file is removed.
#include <string>

#include "codec/graph/GraphPicture.h"

namespace velmarod {

bool WriteBmpFile(const Canvas& canvas, const std::string& path);
bool WriteJpegFile(const Canvas& canvas, const std::string& path);
bool WritePngFile(const Canvas& canvas, const std::string& path);
// Palette of the picture's own colours when it has at most 256, else a
// 6x6x6 colour cube.
bool WriteGifFile(const Canvas& canvas, const std::string& path);

}  // namespace velmarod
