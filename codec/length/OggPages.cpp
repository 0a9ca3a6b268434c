#include "codec/length/OggPages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>
#include <vector>

namespace velmarod::length {

namespace {

constexpr size_t kPageHeaderBytes = 27;
constexpr size_t kLargestPage = kPageHeaderBytes + 255 + 255 * 255;
constexpr uint32_t kPolynomial = 0x04C11DB7u;
// The checksum field: bytes 22 to 25 of the header, taken as zeros.
constexpr size_t kChecksumAt = 22;

// Eight bytes a step: every page of a long file is checked, and a byte a step
// would cost more than the rest of the reading together.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

const CrcTables& OggCrcTables() {
  static const CrcTables kTables = [] {
    CrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPolynomial : r << 1;
      t[0][i] = r;
    }
    for (size_t k = 1; k < 8; ++k) {
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
    return t;
  }();
  return kTables;
}

// a times b modulo the polynomial (both below x^32), one bit of b a step.
uint32_t TimesModulo(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int bit = 31; bit >= 0; --bit) {
    r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPolynomial : r << 1;
    if (((b >> bit) & 1) != 0) r ^= a;
  }
  return r;
}

// x^(8n) modulo the polynomial, for n up to the largest page: what n bytes
// after a stretch make of its checksum.
const std::vector<uint32_t>& PowersOfX8() {
  static const std::vector<uint32_t> kPowers = [] {
    std::vector<uint32_t> p(kLargestPage + 1);
    p[0] = 1;
    const auto& t = OggCrcTables()[0];
    for (size_t n = 1; n < p.size(); ++n) p[n] = (p[n - 1] << 8) ^ t[p[n - 1] >> 24];
    return p;
  }();
  return kPowers;
}

// The bytes of the page whose header is at p, from its lacing values; 0 when
// the header is not all there (left bytes are) or is no page header.
size_t PageBytes(const uint8_t* p, size_t left) {
  if (left < kPageHeaderBytes || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return 0;
  const size_t segments = p[26];
  if (left < kPageHeaderBytes + segments) return 0;
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += p[kPageHeaderBytes + i];
  return kPageHeaderBytes + segments + body;
}

enum class PageRead { Whole, RunsPast, Broken };

// The page at p (left bytes there before the end of the walk).
PageRead ParsePage(const uint8_t* p, size_t left, OggPage& page) {
  if (left < kPageHeaderBytes) return PageRead::RunsPast;
  if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return PageRead::Broken;
  if (left < kPageHeaderBytes + p[26]) return PageRead::RunsPast;
  const size_t total = PageBytes(p, left);
  if (left < total) return PageRead::RunsPast;
  static constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
  const uint32_t crc = OggCrc(OggCrc(OggCrc(0, p, kChecksumAt), kZeros, 4), p + 26, total - 26);
  if (crc != Le32(p + kChecksumAt)) return PageRead::Broken;
  page.flags = p[5];
  page.granule = Le64(p + 6);
  page.serial = Le32(p + 14);
  page.sequence = Le32(p + 18);
  page.lacing = p + kPageHeaderBytes;
  page.segments = p[26];
  page.body = p + kPageHeaderBytes + p[26];
  page.bodyBytes = total - kPageHeaderBytes - p[26];
  page.bytes = total;
  page.packetsEnded = 0;
  for (size_t i = 0; i < p[26]; ++i) page.packetsEnded += p[kPageHeaderBytes + i] < 255 ? 1 : 0;
  return PageRead::Whole;
}

}  // namespace

uint32_t OggCrc(uint32_t crc, const uint8_t* p, size_t n) {
  const CrcTables& t = OggCrcTables();
  for (; n >= 8; n -= 8, p += 8) {
    crc ^= Be32(p);
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = (crc << 8) ^ t[0][((crc >> 24) ^ *p) & 0xFF];
  return crc;
}

OggPageWalk::Step OggPageWalk::Next(OggPage& page, uint64_t& lost) {
  lost = 0;
  if (done_ || at_ >= end_) return Step::End;
  size_t n = 0;
  const uint8_t* p = bytes_.At(at_, static_cast<size_t>(std::min<uint64_t>(kLargestPage, end_ - at_)), &n);
  if (n == 0) {
    done_ = true;  // the file shrank, or could not be read: the reader says so
    return Step::End;
  }
  const PageRead read = ParsePage(p, n, page);
  if (read == PageRead::Whole) {
    page.offset = at_;
    at_ += page.bytes;
    return Step::Page;
  }
  if (read == PageRead::RunsPast && at_ + n >= end_ && std::memcmp(p, "OggS", std::min<size_t>(n, 4)) == 0) {
    done_ = true;
    return Step::RunsPast;
  }
  const uint64_t next = NextWholePage(at_ + 1);
  lost = next - at_;
  at_ = next;
  return Step::Lost;
}

// The checksum of bytes [a, b) is the running checksum at b, less the one at
// a moved on by the b - a bytes between: C[a, b) = C(b) + C(a) x^(8(b-a)). A
// page's own checksum is taken with its field as zeros: the field's bytes,
// moved on by the bytes after them, are taken off too.
uint64_t OggPageWalk::NextWholePage(uint64_t from) {
  struct Candidate {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t runningAtStart = 0;
    uint32_t field = 0;       // as the checksum it states
    uint32_t fieldBytes = 0;  // as four bytes of the page
  };
  std::vector<Candidate> candidates;   // by start
  std::vector<uint64_t> furthestEnd;   // of the candidates up to each one
  const auto endsLater = [&](size_t a, size_t b) { return candidates[a].end > candidates[b].end; };
  std::priority_queue<size_t, std::vector<size_t>, decltype(endsLater)> open(endsLater);
  const std::vector<uint32_t>& powers = PowersOfX8();

  uint64_t first = end_;  // the first whole page found
  uint64_t pos = from;    // running covers [from, pos)
  uint32_t running = 0;
  uint64_t capture = NextCapture(from);
  for (;;) {
    // The walk goes on while a page may start before the first one found:
    // one not looked at yet, or one whose end is not reached.
    const size_t before = static_cast<size_t>(
        std::lower_bound(candidates.begin(), candidates.end(), first,
                         [](const Candidate& c, uint64_t at) { return c.start < at; }) -
        candidates.begin());
    const uint64_t horizon = before == 0 ? 0 : furthestEnd[before - 1];
    const bool moreCaptures = capture < first;
    if (!moreCaptures && pos >= horizon) break;
    uint64_t event = moreCaptures ? capture : end_;
    if (!open.empty()) event = std::min(event, candidates[open.top()].end);
    while (pos < event) {
      size_t n = 0;
      const uint8_t* p = bytes_.At(pos, static_cast<size_t>(std::min<uint64_t>(event - pos, 64 << 10)), &n);
      if (n == 0) return end_;
      running = OggCrc(running, p, n);
      pos += n;
    }
    while (!open.empty() && candidates[open.top()].end == pos) {
      const Candidate& c = candidates[open.top()];
      open.pop();
      const uint64_t bytes = c.end - c.start;
      const uint32_t page = running ^ TimesModulo(c.runningAtStart, powers[bytes]);
      const uint32_t fieldPart = TimesModulo(TimesModulo(c.fieldBytes, kPolynomial), powers[bytes - kChecksumAt - 4]);
      if ((page ^ fieldPart) == c.field) first = std::min(first, c.start);
    }
    if (moreCaptures && capture == pos) {
      size_t n = 0;
      const uint8_t* p = bytes_.At(pos, static_cast<size_t>(std::min<uint64_t>(kPageHeaderBytes + 255, end_ - pos)), &n);
      const size_t bytes = PageBytes(p, n);
      if (bytes != 0 && bytes <= end_ - pos) {
        candidates.push_back({pos, pos + bytes, running, Le32(p + kChecksumAt), Be32(p + kChecksumAt)});
        furthestEnd.push_back(std::max(furthestEnd.empty() ? 0 : furthestEnd.back(), pos + bytes));
        open.push(candidates.size() - 1);
      }
      capture = NextCapture(pos + 1);
    }
    if (pos >= end_ && open.empty() && !(capture < first)) break;
  }
  return first;
}

uint64_t OggPageWalk::NextCapture(uint64_t from) {
  for (uint64_t at = from; at + 4 <= end_;) {
    size_t n = 0;
    const uint8_t* p = bytes_.At(at, static_cast<size_t>(std::min<uint64_t>(end_ - at, 64 << 10)), &n);
    if (n < 4) return end_;
    for (size_t i = 0; i + 4 <= n; ++i) {
      if (p[i] == 'O' && std::memcmp(p + i, "OggS", 4) == 0) return at + i;
    }
    at += n - 3;
  }
  return end_;
}

}  // namespace velmarod::length
