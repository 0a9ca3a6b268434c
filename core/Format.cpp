#include "core/Format.h"

#include <cstdio>

#include "platform/Utf.h"

namespace velmarod {
namespace format_detail {
namespace {

constexpr int kMaxWidth = 100000;  // larger widths or precisions are treated as malformed

// One parsed conversion; start..end is its text in the format.
struct Spec {
  size_t start = 0, end = 0;
  std::string flags;
  bool widthStar = false, precisionStar = false;
  int width = -1, precision = -1;
  int lengthBits = 0;  // 0: none / l / I32 / w; 8: hh; 16: h; 64: ll L q j z t I I64
  char conv = 0;       // 0 when the conversion is malformed
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses a conversion that starts at fmt[i] == '%'; always advances past it.
Spec Parse(std::string_view fmt, size_t i) {
  Spec s;
  s.start = i++;
  auto fail = [&](size_t at) {
    s.conv = 0;
    s.end = at;
    return s;
  };
  while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) s.flags += fmt[i++];
  if (i < fmt.size() && fmt[i] == '*') {
    s.widthStar = true;
    ++i;
  } else {
    while (i < fmt.size() && IsDigit(fmt[i])) {
      s.width = (s.width < 0 ? 0 : s.width) * 10 + (fmt[i++] - '0');
      if (s.width > kMaxWidth) return fail(i);
    }
  }
  if (i < fmt.size() && fmt[i] == '.') {
    ++i;
    s.precision = 0;
    if (i < fmt.size() && fmt[i] == '*') {
      s.precisionStar = true;
      ++i;
    } else {
      while (i < fmt.size() && IsDigit(fmt[i])) {
        s.precision = s.precision * 10 + (fmt[i++] - '0');
        if (s.precision > kMaxWidth) return fail(i);
      }
    }
  }
  auto rest = fmt.substr(i);
  if (rest.starts_with("I64")) {
    s.lengthBits = 64, i += 3;
  } else if (rest.starts_with("I32")) {
    i += 3;
  } else if (rest.starts_with("hh")) {
    s.lengthBits = 8, i += 2;
  } else if (rest.starts_with("ll")) {
    s.lengthBits = 64, i += 2;
  } else if (!rest.empty() && std::string_view("LqjztI").find(rest[0]) != std::string_view::npos) {
    s.lengthBits = 64, ++i;
  } else if (!rest.empty() && rest[0] == 'h') {
    s.lengthBits = 16, ++i;
  } else if (!rest.empty() && (rest[0] == 'l' || rest[0] == 'w')) {
    ++i;
  }
  if (i >= fmt.size()) return fail(i);
  const char c = fmt[i++];
  if (std::string_view("diuxXocCsSeEfFgGaAp%").find(c) == std::string_view::npos) return fail(i);
  s.conv = c;
  s.end = i;
  return s;
}

// The kind of argument a conversion letter takes, as used to compare formats.
char ConversionClass(char conv) {
  switch (conv) {
    case 'd': case 'i': return 'd';
    case 'u': case 'x': case 'X': case 'o': return 'u';
    case 'c': case 'C': return 'c';
    case 's': case 'S': return 's';
    case 'p': return 'p';
    case '%': return '%';
    case 0: return '?';
    default: return 'f';
  }
}

// Byte length of the first n characters of UTF-8 text (continuation bytes
// belong to the character before them).
size_t PrefixBytes(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size()) {
    if (count == n) break;
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return i;
}

size_t CharCount(std::string_view s) {
  size_t count = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void Pad(std::string& out, std::string_view body, size_t chars, int width, bool left) {
  const size_t fill = width > 0 && static_cast<size_t>(width) > chars ? static_cast<size_t>(width) - chars : 0;
  if (!left) out.append(fill, ' ');
  out.append(body);
  if (left) out.append(fill, ' ');
}

// Formats one number with the C library, from a format built here only.
template <class T>
void AppendPrintf(std::string& out, const Spec& s, int width, int precision, const char* length, T value) {
  // Only flags that are defined for the conversion reach the C library.
  std::string f = "%";
  for (char flag : s.flags) {
    if (s.conv == 'p' && flag != '-') continue;
    if (flag == '#' && std::string_view("diu").find(s.conv) != std::string_view::npos) continue;
    f += flag;
  }
  if (width >= 0) f += std::to_string(width);
  if (precision >= 0) f += "." + std::to_string(precision);
  f += length;
  f += s.conv == 'C' ? 'c' : s.conv;
  char small[128];
  const int n = std::snprintf(small, sizeof small, f.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
  }
}

bool IsInteger(const Arg& a) {
  return a.kind == Arg::Kind::Signed || a.kind == Arg::Kind::Unsigned || a.kind == Arg::Kind::Character;
}

// Appends one conversion; false when its argument does not fit it.
bool Convert(std::string& out, const Spec& s, int width, int precision, const Arg& a) {
  const bool left = s.flags.find('-') != std::string::npos;
  switch (s.conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
      if (!IsInteger(a)) return false;
      const uint64_t raw = a.kind == Arg::Kind::Signed ? static_cast<uint64_t>(a.s) : a.u;
      int bits = s.lengthBits != 0 ? s.lengthBits : (a.bits > 32 ? a.bits : 32);
      const uint64_t mask = bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
      uint64_t value = raw & mask;
      if (s.conv == 'd' || s.conv == 'i') {
        if (bits < 64 && (value >> (bits - 1)) != 0) value |= ~mask;  // sign-extend
        AppendPrintf(out, s, width, precision, "ll", static_cast<long long>(value));
      } else {
        AppendPrintf(out, s, width, precision, "ll", static_cast<unsigned long long>(value));
      }
      return true;
    }
    case 'c': case 'C': {
      if (!IsInteger(a)) return false;
      // A code that is not a Unicode scalar value comes out as U+FFFD.
      const uint64_t code = a.kind == Arg::Kind::Signed ? static_cast<uint64_t>(a.s) : a.u;
      std::string ch;
      AppendUtf8(ch, code > 0x10FFFF ? kUnicodeReplacement : static_cast<char32_t>(code));
      Pad(out, ch, 1, width, left);
      return true;
    }
    case 's': case 'S': {
      if (a.kind != Arg::Kind::Text) return false;
      std::string_view text = a.text;
      if (precision >= 0) text = text.substr(0, PrefixBytes(text, static_cast<size_t>(precision)));
      Pad(out, text, CharCount(text), width, left);
      return true;
    }
    case 'p': {
      if (a.kind != Arg::Kind::Pointer) return false;
      AppendPrintf(out, s, width, -1, "", a.pointer);
      return true;
    }
    default: {  // e E f F g G a A
      double d;
      if (a.kind == Arg::Kind::Floating) {
        d = a.d;
      } else if (a.kind == Arg::Kind::Signed) {
        d = static_cast<double>(a.s);
      } else if (a.kind == Arg::Kind::Unsigned) {
        d = static_cast<double>(a.u);
      } else {
        return false;
      }
      AppendPrintf(out, s, width, precision, "", d);
      return true;
    }
  }
}

}  // namespace

std::string FormatArgs(std::string_view fmt, std::span<const Arg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < fmt.size();) {
    if (fmt[i] != '%') {
      const size_t pct = fmt.find('%', i);
      const size_t stop = pct == std::string_view::npos ? fmt.size() : pct;
      out.append(fmt.substr(i, stop - i));
      i = stop;
      continue;
    }
    const Spec s = Parse(fmt, i);
    const std::string_view literal = fmt.substr(s.start, s.end - s.start);
    i = s.end;
    if (s.conv == 0) {
      out.append(literal);
      continue;
    }
    if (s.conv == '%') {
      out += '%';
      continue;
    }
    int width = s.width, precision = s.precision;
    bool ok = true;
    // Every conversion consumes its arguments ('*' ones first) even when they
    // do not fit, so that the conversions after it keep their own arguments.
    auto takeInt = [&](int& target) {
      if (next >= args.size()) {
        ok = false;
        return;
      }
      const Arg& a = args[next++];
      if (!IsInteger(a)) {
        ok = false;
        return;
      }
      const int64_t v = a.kind == Arg::Kind::Signed ? a.s : static_cast<int64_t>(a.u & 0x7FFFFFFF);
      target = v > kMaxWidth ? kMaxWidth : (v < -kMaxWidth ? -kMaxWidth : static_cast<int>(v));
    };
    if (s.widthStar) takeInt(width);
    if (s.precisionStar) takeInt(precision);
    Spec adjusted = s;
    if (s.widthStar && width < 0) {  // a negative '*' width means left-justified
      adjusted.flags += '-';
      width = -width;
    }
    if (s.precisionStar && precision < 0) precision = -1;  // as if not given
    const Arg* arg = next < args.size() ? &args[next++] : nullptr;
    if (!ok || arg == nullptr || !Convert(out, adjusted, width, precision, *arg)) out.append(literal);
  }
  return out;
}

}  // namespace format_detail

std::string FormatConversions(std::string_view fmt) {
  std::string classes;
  for (size_t i = 0; i < fmt.size();) {
    if (fmt[i] != '%') {
      ++i;
      continue;
    }
    const format_detail::Spec s = format_detail::Parse(fmt, i);
    if (s.widthStar) classes += '*';
    if (s.precisionStar) classes += '*';
    classes += format_detail::ConversionClass(s.conv);
    i = s.end;
  }
  return classes;
}

}  // namespace velmarod
