#pragma once
// The links of an Ogg file: a chained file holds several streams one after
// another (a radio capture that starts a new stream for each song, album
// sides joined end to end), each beginning with its own header pages. The
// decoders GStreamer has read only the first of them through to the end, so
// each link is decoded on its own.
#include <cstdint>
#include <string>
#include <vector>

namespace velmarod {

struct OggLink {
  uint64_t offset = 0;  // of its first page in the file
  uint64_t bytes = 0;
};

// The links of the Ogg file at path, in file order, found by walking its
// pages (a page whose checksum fails is passed over to the next page found).
// A link begins at the pages that open its streams; what follows the last
// link's start belongs to it, to the end of the file. One link for a file of
// one stream; none for a file that does not begin with a stream's first page,
// and none when a Stop (the user-abort flag) ended the walk.
std::vector<OggLink> FindOggLinks(const std::string& path);

}  // namespace velmarod
