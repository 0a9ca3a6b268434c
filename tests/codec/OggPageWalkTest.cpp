// The Ogg page walk against a walk written here the plain way: at every
// byte that is not a whole page, every later byte is tried as the start of
// a page, with the checksum taken bit by bit. Over files of real pages
// damaged in many ways (bytes changed, cut out, pages announcing bodies
// that hold other pages, headers that run past the end) both walks take the
// same steps.
#include "codec/length/OggPages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LengthFixtures.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

struct StepSeen {
  char what;  // 'P' page, 'L' lost, 'R' runs past
  uint64_t at;
  uint64_t bytes;
  bool operator==(const StepSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const StepSeen& s) {
  return out << s.what << "@" << s.at << "+" << s.bytes;
}

// The bytes of the page at `at` when it is whole before `end`, its checksum
// taken bit by bit with its field as zeros; 0 when it is not.
uint64_t WholePageAt(const Bytes& b, uint64_t at, uint64_t end) {
  if (end - at < 27 || std::memcmp(&b[at], "OggS", 4) != 0 || b[at + 4] != 0) return 0;
  const uint64_t segments = b[at + 26];
  if (end - at < 27 + segments) return 0;
  uint64_t total = 27 + segments;
  for (uint64_t i = 0; i < segments; ++i) total += b[at + 27 + i];
  if (end - at < total) return 0;
  Bytes page(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + total));
  const uint32_t stored = page[22] | (uint32_t{page[23]} << 8) | (uint32_t{page[24]} << 16) | (uint32_t{page[25]} << 24);
  for (int k = 22; k < 26; ++k) page[k] = 0;
  return SlowCrc(page, 0, page.size(), 0x04C11DB7u, 32) == stored ? total : 0;
}

std::vector<StepSeen> PlainWalk(const Bytes& b) {
  std::vector<StepSeen> steps;
  const uint64_t end = b.size();
  for (uint64_t at = 0; at < end;) {
    if (const uint64_t page = WholePageAt(b, at, end)) {
      steps.push_back({'P', at, page});
      at += page;
      continue;
    }
    // A page that begins and needs more bytes than there are: fewer than a
    // header that begin as one does, or a header whose page is longer.
    const uint64_t left = end - at;
    bool runsPast = std::memcmp(&b[at], "OggS", std::min<uint64_t>(left, 4)) == 0;
    if (runsPast && left >= 27) {
      uint64_t total = 27 + b[at + 26];
      for (uint64_t i = 0; i < b[at + 26] && 27 + i < left; ++i) total += b[at + 27 + i];
      runsPast = b[at + 4] == 0 && total > left;
    }
    if (runsPast) {
      steps.push_back({'R', at, 0});
      break;
    }
    uint64_t next = at + 1;
    while (next < end && WholePageAt(b, next, end) == 0) ++next;
    steps.push_back({'L', at, next - at});
    at = next;
  }
  return steps;
}

std::vector<StepSeen> Walk(const Bytes& b) {
  static const std::filesystem::path dir = MakeTempDir("ogg-walk");
  WriteBytes(dir / "walked.ogg", b);
  length::ByteReader bytes((dir / "walked.ogg").string());
  length::OggPageWalk walk(bytes, bytes.Size());
  std::vector<StepSeen> steps;
  length::OggPage page;
  uint64_t lost = 0, at = 0;
  for (length::OggPageWalk::Step step; (step = walk.Next(page, lost)) != length::OggPageWalk::Step::End;) {
    if (step == length::OggPageWalk::Step::Page) {
      steps.push_back({'P', page.offset, page.bytes});
      at = page.offset + page.bytes;
    } else if (step == length::OggPageWalk::Step::Lost) {
      steps.push_back({'L', at, lost});
      at += lost;
    } else {
      steps.push_back({'R', at, 0});
    }
  }
  return steps;
}

Bytes Pattern(size_t bytes, uint8_t from) {
  Bytes b;
  for (size_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(from + i * 7));
  return b;
}

// A page of that body, its checksum right.
Bytes Page(uint32_t sequence, const Bytes& body) {
  Bytes p = Text("OggS");
  p.push_back(0);
  p.push_back(sequence == 0 ? 0x02 : 0x00);
  PutLe(p, 1000 * uint64_t{sequence}, 8);
  PutLe(p, 77, 4);
  PutLe(p, sequence, 4);
  PutLe(p, 0, 4);
  Bytes lacing(body.size() / 255, 255);
  lacing.push_back(static_cast<uint8_t>(body.size() % 255));
  p.push_back(static_cast<uint8_t>(lacing.size()));
  p = p + lacing + body;
  const uint32_t crc = SlowCrc(p, 0, p.size(), 0x04C11DB7u, 32);
  for (int k = 0; k < 4; ++k) p[22 + k] = static_cast<uint8_t>(crc >> (8 * k));
  return p;
}

TEST(OggPageWalk, TakesTheStepsOfThePlainWalkOverDamagedFiles) {
  Bytes pages;
  for (uint32_t s = 0; s < 12; ++s) pages = pages + Page(s, Pattern(40 + 97 * s % 700, static_cast<uint8_t>(s * 13)));
  // A page whose body holds two whole pages: after damage, the walk must
  // find the first whole page, not the first whose end it reaches.
  const Bytes holder = Page(80, Pattern(10, 3) + Page(90, Pattern(30, 1)) + Page(91, Pattern(50, 2)) + Pattern(10, 4));
  // Headers that announce large pages over real ones, their checksum wrong.
  Bytes big = Text("OggS") + Fill(22, 0);
  big.push_back(255);
  big = big + Fill(255, 255);

  const struct {
    const char* name;
    Bytes file;
  } rows[] = {
      {"whole pages", pages},
      {"a byte changed in a body", [&] { Bytes b = pages; b[300] ^= 0x40; return b; }()},
      {"a byte changed in a header", [&] { Bytes b = pages; b[5] ^= 0x01; return b; }()},
      {"bytes cut out", [&] { Bytes b = pages; b.erase(b.begin() + 500, b.begin() + 650); return b; }()},
      {"a page holding pages, its checksum broken", [&] {
         Bytes h = holder;
         h[30] ^= 1;
         return pages + h + pages;
       }()},
      {"a page holding pages, whole", pages + holder + pages},
      {"damage, then a page holding pages", Fill(50, 'x') + holder + pages},
      {"large announced pages before real ones", big + big + pages + big + pages},
      {"a last page cut", Without(pages, 17)},
      {"a last header cut", pages + Bytes(big.begin(), big.begin() + 20)},
      {"junk, then pages", Fill(333, 'O') + Text("OggSOggS") + pages},
      {"nothing but candidates", big + big + big},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<StepSeen> plain = PlainWalk(r.file);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(Walk(r.file), plain);
  }
}

}  // namespace
