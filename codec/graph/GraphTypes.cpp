/*
 * Reads class identifiers from their registry text and compares them byte by byte. MakeClsid wraps
 * the parser for literals and ignores its result.
 */
#include "codec/graph/GraphTypes.h"

#include <cstring>

namespace velmarod {

bool operator==(const CLSID& a, const CLSID& b) { return std::memcmp(&a, &b, sizeof(CLSID)) == 0; }

bool ParseClsid(const std::string& text, CLSID& id) {
  // id is zeroed first and assigned only after every group has parsed, so a failure partway
  // through leaves it zero.
  id = CLSID{};
  std::string t = text;
  // A braced 38-character text is cut to its 36 inner characters; any other text is checked as it
  // stands.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  auto hex = [&](size_t pos, size_t n, uint64_t& v) {
    v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = t[pos + i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
    return true;
  };
  uint64_t v;
  CLSID r;
  if (!hex(0, 8, v)) return false;
  r.data1 = static_cast<uint32_t>(v);
  if (!hex(9, 4, v)) return false;
  r.data2 = static_cast<uint16_t>(v);
  if (!hex(14, 4, v)) return false;
  r.data3 = static_cast<uint16_t>(v);
  // Two bytes come from the fourth group, then six from the fifth, skipping the dash at index 23.
  const size_t bytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(bytePos[i], 2, v)) return false;
    r.data4[i] = static_cast<uint8_t>(v);
  }
  id = r;
  return true;
}

CLSID MakeClsid(const char* text) {
  CLSID id;
  ParseClsid(text, id);
  return id;
}

}  // namespace velmarod
