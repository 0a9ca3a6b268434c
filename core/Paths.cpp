/*
 * Path and text helpers: splitting a '/'-separated path into folder, file name and extension (a
 * dot counts only inside the file name), ASCII case changes, matching extensions against the
 * ';'-separated input masks in gSettings, shortening names for display without cutting a UTF-8
 * character, hex output, and reversible '@' escapes. Each escape pair depends on order: '@' is
 * escaped first and unescaped last, so a code brought in by one rule is never taken for another.
 */
#include "core/Paths.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/Settings.h"
#include "platform/Utf.h"

namespace velmarod {
namespace {

constexpr char kSeparator = '/';

// Replaces every occurrence of `from` by `to`, left to right, never looking
// again at text that a replacement brought in.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    // The search runs over text and never over out, so inserted text is never searched:
    // ReplaceAll("@", "@", "@A") gives "@A" and does not loop.
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The escape table in escaping order; row 1 ("@" -> "@A") comes first.
struct Escape {
  char plain;
  const char* code;
};
constexpr std::array<Escape, 26> kEscapes{{
    {'@', "@A"}, {' ', "@B"}, {'?', "@C"}, {'\\', "@D"}, {'/', "@E"}, {':', "@F"}, {'"', "@H"},
    {'\'', "@I"}, {'<', "@J"}, {'>', "@K"}, {'|', "@L"}, {'%', "@M"}, {'#', "@N"}, {'$', "@O"},
    {'&', "@P"}, {'!', "@Q"}, {'*', "@R"}, {'+', "@S"}, {'-', "@T"}, {'^', "@U"}, {')', "@V"},
    {'(', "@W"}, {'{', "@X"}, {'}', "@Y"}, {'[', "@Z"}, {']', "@0"},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the file name of a path begins: after its last separator. A dot in a
// folder's name ("rec.d/take1") never starts the extension of the file.
size_t NameStart(const std::string& path) {
  const size_t sep = path.rfind(kSeparator);
  return sep == std::string::npos ? 0 : sep + 1;
}

// The last dot of the file name, or npos when the name has none.
size_t NameDot(const std::string& path) {
  const size_t dot = path.rfind('.');
  // Example: for "rec.d/take1", rfind gives the dot at 3 but the name starts at 6, so the result
  // is npos.
  return dot == std::string::npos || dot < NameStart(path) ? std::string::npos : dot;
}

// Byte offsets of the UTF-8 characters of text (continuation bytes are not
// starts), so that display shortening never cuts inside a character.
std::vector<size_t> CharacterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0u) != 0x80u) starts.push_back(i);
  }
  return starts;
}

// Length of text in UTF-16 characters, counted no further than limit.
size_t Utf16LengthUpTo(const std::string& text, size_t limit) {
  size_t units = 0;
  // Counting stops once limit is reached; a final four-byte character can carry the count one past
  // it.
  for (size_t pos = 0; pos < text.size() && units < limit;) {
    const size_t len = Utf8CharLength(text, pos);
    units += len == 4 ? 2 : 1;  // outside the basic plane: a surrogate pair
    pos += len;
  }
  return units;
}

}  // namespace

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Pieces are appended to what the vector already holds. Empty pieces between separators are kept
// but a trailing separator adds none: "a;;b;" gives "a", "", "b", and empty text adds nothing.
void SplitString(const std::string& text, std::vector<std::string>& pieces, char separator) {
  size_t start = 0;
  while (start < text.size()) {
    size_t hit = text.find(separator, start);
    if (hit == std::string::npos) {
      pieces.push_back(text.substr(start));
      return;
    }
    pieces.push_back(text.substr(start, hit - start));
    start = hit + 1;
  }
}

bool IsInInputMask(const std::string& extension) {
  std::vector<std::string> masks;
  SplitString(gSettings.inputMasks, masks, ';');
  // Both sides are lowered, so "WAV" matches a mask "wav"; the masks are split again on every
  // call.
  const std::string wanted = LowerCase(extension);
  for (const auto& mask : masks) {
    if (LowerCase(mask) == wanted) return true;
  }
  return false;
}

// Unlike NameDot this returns an int: -1 when the last dot lies in a folder name or there is none.
// Example: "x.wav" gives 1.
int FindExtensionDot(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return -1;
  size_t sep = path.rfind(kSeparator);
  if (sep != std::string::npos && sep > dot) return -1;
  return static_cast<int>(dot);
}

std::string RemoveExtension(std::string path) {
  int dot = FindExtensionDot(path);
  // A dot at 0 (".wav") is left in place, so the text stays whole.
  if (dot >= 1) path.resize(static_cast<size_t>(dot));
  return path;
}

std::string GetExtensionUpper(const std::string& path) {
  const size_t dot = NameDot(path);
  // A name that starts with its only dot (".cfg") has no extension.
  if (dot == std::string::npos || dot == NameStart(path)) return std::string();
  return UpperCase(path.substr(dot + 1));
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  const size_t dot = NameDot(path);
  // Example: ("a/.cfg", "ini") gives "a/.cfg.ini", because a leading dot is not an extension.
  if (dot != std::string::npos && dot > NameStart(path)) return path.substr(0, dot) + "." + extension;
  return path + "." + extension;
}

std::string LowercaseExtension(const std::string& path) {
  return ChangeExtension(path, LowerCase(GetExtensionUpper(path)));
}

std::string AddSuffixToFileName(const std::string& path, const std::string& suffix) {
  const size_t dot = NameDot(path);
  // Without a dot the suffix still gets a trailing dot: ("take", "_x") gives "take_x.".
  if (dot == std::string::npos) return path + suffix + ".";
  return path.substr(0, dot) + suffix + "." + path.substr(dot + 1);
}

std::string GetFolderPart(const std::string& path) {
  size_t sep = path.rfind(kSeparator);
  // A path that ends in '/' has no folder part here, and GetFileNamePart then returns it whole.
  if (sep == std::string::npos || sep + 1 == path.size()) return std::string();
  return path.substr(0, sep + 1);
}

std::string GetFileNamePart(const std::string& path) {
  size_t sep = path.rfind(kSeparator);
  if (sep == std::string::npos || sep + 1 == path.size()) return path;
  return path.substr(sep + 1);
}

std::string MakeDestinationPath(const std::string& path, const std::string& folder) {
  size_t end = folder.size();
  while (end > 0 && (folder[end - 1] == '\r' || folder[end - 1] == '\n' || folder[end - 1] == kSeparator)) --end;
  return folder.substr(0, end) + kSeparator + GetFileNamePart(path);
}

std::string GetPathRoot(const std::string& path) {
  if (path.empty()) return std::string();
  if (path == "/") return path;
  // Everything up to the first separator: "/a/b" gives "/", "rel/x" gives "rel/", and a path with
  // no separator gives "/".
  size_t sep = path.find(kSeparator);
  if (sep != std::string::npos) return path.substr(0, sep + 1);
  return "/";
}

bool IsRootOrEndsWithBackslash(const std::string& path) { return path == "/"; }

std::string ShortenFileNameForDisplay(const std::string& path, int maxLength) {
  std::string name = path;
  size_t sep = name.rfind(kSeparator);
  // The separator stays in the name: "rec/take1.wav" becomes "/take1", six characters counting the
  // slash.
  if (sep != std::string::npos && sep >= 1) name = name.substr(sep);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot >= 1) name.resize(dot);

  const std::vector<size_t> starts = CharacterStarts(name);
  const long long length = static_cast<long long>(starts.size());
  if (length <= maxLength) return name;
  // d may be negative for tiny limits: it then keeps nothing on the left but
  // still counts in the number of characters kept on the right.
  const long long d = (static_cast<long long>(maxLength) - 3) / 2;
  const long long left = d < 0 ? 0 : d;
  long long right = static_cast<long long>(maxLength) - d;
  if (right < 0) right = 0;
  if (right > length) right = length;
  // An empty name is longer than a negative limit too: then only "..." is left.
  std::string result = left == 0 ? std::string() : name.substr(0, starts[static_cast<size_t>(left)]);
  result += "...";
  result += name.substr(right == 0 ? name.size() : starts[static_cast<size_t>(length - right)]);
  return result;
}

std::string BytesToHex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (bytes == nullptr) return out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string HexDump(const uint8_t* bytes, size_t count, bool enabled) {
  std::string out;
  if (!enabled || bytes == nullptr) return out;
  // Lines are rounded up: 20 bytes take two lines.
  const size_t lines = count / 16 + (count % 16 != 0 ? 1 : 0);
  char cell[16];
  for (size_t line = 0; line < lines; ++line) {
    std::string hex;
    std::string chars;
    std::snprintf(cell, sizeof cell, "%04x  ", static_cast<unsigned>(line * 16 & 0xFFFFFFFFu));
    hex += cell;
    for (size_t k = 0; k < 16 && line * 16 + k < count; ++k) {
      const uint8_t b = bytes[line * 16 + k];
      std::snprintf(cell, sizeof cell, "%02x ", static_cast<unsigned>(b));
      hex += cell;
      chars += (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
      // An extra space after the eighth byte splits both columns into halves.
      if (k == 7) {
        hex += ' ';
        chars += ' ';
      }
    }
    // 55 is 6 offset columns, 16 bytes of 3 columns and the gap space, so the text column of a
    // short last line lines up with full lines.
    hex.resize(hex.size() < 55 ? 55 : hex.size(), ' ');
    chars.resize(chars.size() < 17 ? 17 : chars.size(), ' ');
    out += hex;
    out += ' ';
    out += chars;
    out += '\n';
  }
  return out;
}

std::string StripLeadingTimestamp(const std::string& line) {
  // At least 8 UTF-16 units means at least 8 bytes, so out[0] to out[7] exist. Shorter lines are
  // returned unchanged.
  if (Utf16LengthUpTo(line, 8) <= 7) return line;
  std::string out = line;
  if (IsDigit(out[0]) && IsDigit(out[1]) && out[2] == ':' && IsDigit(out[3]) && IsDigit(out[4]) && out[5] == ':' &&
      IsDigit(out[6]) && IsDigit(out[7])) {
    out.erase(0, 8);
  }
  // One leading space is dropped whether or not a timestamp was removed.
  if (!out.empty() && out[0] == ' ') out.erase(0, 1);
  return out;
}

std::string EscapeBlanks(std::string text) {
  // Example: "a@B c" becomes "a@AB@Bc"; unescaping turns "@B" into " " first, then "@A" into "@",
  // giving back "a@B c".
  text = ReplaceAll(text, "@", "@A");
  return ReplaceAll(text, " ", "@B");
}

std::string UnescapeBlanks(std::string text) {
  text = ReplaceAll(text, "@B", " ");
  return ReplaceAll(text, "@A", "@");
}

std::string EscapeFileNameChars(std::string text) {
  // Row 0 ('@') runs first, so no later code has its '@' escaped again.
  for (const auto& e : kEscapes) text = ReplaceAll(text, std::string(1, e.plain), e.code);
  return text;
}

std::string UnescapeFileNameChars(std::string text) {
  // The '@' row is skipped here and applied last, so an "@A" left by escaping is read only after
  // every other code is restored.
  for (size_t i = 1; i < kEscapes.size(); ++i) {
    text = ReplaceAll(text, kEscapes[i].code, std::string(1, kEscapes[i].plain));
    // "@G" is never written but is read as "?", between the "@F" and "@H" rules.
    if (kEscapes[i].plain == ':') text = ReplaceAll(text, "@G", "?");
  }
  return ReplaceAll(text, "@A", "@");
}

}  // namespace velmarod
