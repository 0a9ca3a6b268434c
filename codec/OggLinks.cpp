#include "codec/OggLinks.h"

#include "codec/length/ByteReader.h"
#include "codec/length/OggPages.h"
#include "core/RunFlags.h"

namespace velmarod {

std::vector<OggLink> FindOggLinks(const std::string& path) {
  length::ByteReader bytes(path);
  // Every page of a long recording is read: a Stop ends the walk, wherever
  // it is (past damage, it may look far for the next page).
  bytes.SetStopCheck([] { return GetUserAbort() != 0; });
  std::vector<uint64_t> starts;
  try {
    length::OggPageWalk walk(bytes, bytes.Size());
    length::OggPage page;
    uint64_t lost = 0;
    if (walk.Next(page, lost) != length::OggPageWalk::Step::Page || (page.flags & 0x02) == 0) return {};
    starts.push_back(0);
    // A stream's first page after a page of any stream starts the next link;
    // the first pages of the streams of one link follow each other.
    bool afterFirstPages = false;
    for (length::OggPageWalk::Step step; (step = walk.Next(page, lost)) != length::OggPageWalk::Step::End;) {
      if (step != length::OggPageWalk::Step::Page) continue;
      if ((page.flags & 0x02) == 0) {
        afterFirstPages = true;
      } else if (afterFirstPages) {
        starts.push_back(page.offset);
        afterFirstPages = false;
      }
    }
  } catch (const length::ReadingStopped&) {
    return {};
  }
  std::vector<OggLink> links;
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint64_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.Size();
    links.push_back(OggLink{starts[i], end - starts[i]});
  }
  return links;
}

}  // namespace velmarod
