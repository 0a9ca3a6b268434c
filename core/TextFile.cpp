#include "core/TextFile.h"


namespace velmarod {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void PutUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Next code point of UTF-8 text; an invalid byte is consumed alone as U+FFFD.
char32_t NextUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len;
  char32_t cp, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void PutUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// UTF-8 text with every "\n" turned into CR LF, as little-endian UTF-16 bytes.
std::string EncodeUtf16Le(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2 + 8);
  auto put = [&bytes](char16_t u) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextUtf8(text, i);
    if (cp == U'\n') put(u'\r');
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      put(static_cast<char16_t>(0xD800 + (v >> 10)));
      put(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return bytes;
}

// Text mode: a CR directly before LF belongs to the line end.
std::string DropCrBeforeLf(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) PutUtf16(out, NextUtf8(utf8, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        PutUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
        ++i;
      } else {
        PutUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      PutUtf8(out, kReplacement);
    } else {
      PutUtf8(out, u);
    }
  }
  return out;
}

std::string DecodeTextFileBytes(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    // UTF-8 with its mark: pass through the validator so that bad bytes become U+FFFD.
    const std::string_view body = bytes.substr(3);
    std::string text;
    for (size_t i = 0; i < body.size();) PutUtf8(text, NextUtf8(body, i));
    return DropCrBeforeLf(std::move(text));
  }
  size_t start = 0;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    start = 2;
  }
  std::u16string units;
  units.reserve((bytes.size() - start) / 2);
  // A trailing odd byte is not a whole unit and is dropped.
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return DropCrBeforeLf(Utf16ToUtf8(units));
}

TextFileWriter::~TextFileWriter() { Close(); }

bool TextFileWriter::Open(const std::string& path, Mode mode) {
  Close();
  failed_ = false;
  utf8_ = false;
  bool needMark = true;
  if (mode == Mode::Append) {
    // Look at what is already there: only an empty file gets a mark, and a
    // file that began as UTF-8 goes on in UTF-8.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
      unsigned char head[3] = {0, 0, 0};
      const size_t n = std::fread(head, 1, 3, probe);
      std::fclose(probe);
      if (n > 0) needMark = false;
      if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) utf8_ = true;
    }
  }
  file_ = std::fopen(path.c_str(), mode == Mode::Append ? "ab" : "wb");
  if (!file_) return false;
  if (needMark && std::fwrite("\xFF\xFE", 1, 2, file_) != 2) failed_ = true;
  return true;
}

bool TextFileWriter::Write(std::string_view text) {
  if (!file_) return false;
  std::string bytes;
  if (utf8_) {
    for (size_t i = 0; i < text.size();) {
      const char32_t cp = NextUtf8(text, i);
      if (cp == U'\n') bytes += '\r';
      PutUtf8(bytes, cp);
    }
  } else {
    bytes = EncodeUtf16Le(text);
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
  return !failed_;
}

bool TextFileWriter::WriteLine(std::string_view text) {
  Write(text);
  return Write("\n");
}

bool TextFileWriter::Close() {
  if (!file_) return false;
  if (std::fflush(file_) != 0) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

bool WriteTextFile(const std::string& path, std::string_view text, TextFileWriter::Mode mode) {
  TextFileWriter writer;
  if (!writer.Open(path, mode)) return false;
  writer.Write(text);
  return writer.Close();
}

bool ReadTextFile(const std::string& path, std::string& text) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  text = DecodeTextFileBytes(bytes);
  return true;
}

bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadTextFile(path, text)) return false;
  lines.clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

}  // namespace velmarod
