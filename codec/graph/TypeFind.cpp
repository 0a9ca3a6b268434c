/*
 * Guesses a file's type with GStreamer's type-find helper from at most the first 2 MiB of the file
 * plus its lowercased extension. It returns the caps found and sets hr and, when asked, the
 * probability. The file not opening, the file being empty and no type being found each give their
 * own error.
 */
#include <gst/base/gsttypefindhelper.h>

#include <cctype>
#include <fstream>

#include "codec/graph/GraphInternals.h"

namespace velmarod::graphimpl {

CapsRef TypeFindFile(const std::string& path, HRESULT& hr, GstTypeFindProbability* probability) {
  hr = S_OK;
  if (probability != nullptr) *probability = GST_TYPE_FIND_NONE;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Filter::Load returns this code unchanged for a file source.
    hr = static_cast<HRESULT>(0x80070002u);
    return nullptr;
  }
  std::vector<char> data(2 * 1024 * 1024);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // A file shorter than the buffer reads whole; gcount gives the bytes actually read.
  const size_t n = static_cast<size_t>(in.gcount());
  if (n == 0) {
    hr = VFW_E_INVALID_FILE_FORMAT;
    return nullptr;
  }
  std::string ext;
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  // The dot counts only after the last slash: "/a.b/c" has no extension, while "x.MP4" gives
  // "mp4".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  GstTypeFindProbability prob = GST_TYPE_FIND_NONE;
  CapsRef caps(gst_type_find_helper_for_data_with_extension(
      nullptr, reinterpret_cast<const guint8*>(data.data()), n, ext.empty() ? nullptr : ext.c_str(), &prob));
  if (!caps) hr = VFW_E_UNKNOWN_FILE_TYPE;
  if (probability != nullptr) *probability = caps ? prob : GST_TYPE_FIND_NONE;
  return caps;
}

}  // namespace velmarod::graphimpl
