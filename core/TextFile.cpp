#include "core/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/RegularFile.h"

namespace velmarod {
namespace {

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

thread_local std::string tReadFailure;

bool FailRead(std::string why, int err) {
  tReadFailure = std::move(why);
  errno = err;
  return false;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  tReadFailure.clear();
  // Only a regular file, opened without waiting: a pipe with no writer
  // cannot hang the program before it is refused.
  switch (ReadSmallRegularFile(path, FollowLinks::Yes, static_cast<size_t>(kMaxTextFileBytes), bytes)) {
    case SmallFileRead::Read:
      return true;
    case SmallFileRead::NotRegular:
      return FailRead("not a regular file", EINVAL);
    case SmallFileRead::TooLarge:
      return FailRead("larger than 16 MiB", EFBIG);
    case SmallFileRead::CannotOpen:
    case SmallFileRead::ReadFailed:
      break;
  }
  const int err = errno;
  return FailRead(std::strerror(err), err);
}

}  // namespace

namespace {

// What the first bytes of a text file say of the rest.
struct TextFileBody {
  enum class Code { Utf8, Utf16LittleEndian, Utf16BigEndian };
  Code code = Code::Utf8;
  size_t start = 0;  // after the byte-order mark
  bool Utf16() const { return code != Code::Utf8; }
};

TextFileBody FindTextFileBody(std::string_view bytes) {
  const auto byteAt = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
  if (byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) return {TextFileBody::Code::Utf8, 3};
  if (byteAt(0) == 0xFF && byteAt(1) == 0xFE) return {TextFileBody::Code::Utf16LittleEndian, 2};
  // Saved on another system in the other byte order, its mark says so.
  if (byteAt(0) == 0xFE && byteAt(1) == 0xFF) return {TextFileBody::Code::Utf16BigEndian, 2};
  // Without a mark, UTF-16 shows itself by the zero high byte of its first
  // character (every line of these files starts with a plain character);
  // anything else is UTF-8, as a person writes such files by hand.
  if (bytes.size() >= 2 && bytes[1] == '\0') return {TextFileBody::Code::Utf16LittleEndian, 0};
  return {TextFileBody::Code::Utf8, 0};
}

// The UTF-16 units of a UTF-16 body; a trailing odd byte is not a whole
// unit and is dropped.
std::u16string Utf16Units(std::string_view bytes, const TextFileBody& body) {
  const bool big = body.code == TextFileBody::Code::Utf16BigEndian;
  std::u16string units;
  units.reserve((bytes.size() - body.start) / 2);
  for (size_t i = body.start; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(big ? (first << 8) | second : first | (second << 8));
  }
  return units;
}

void SplitTextLines(const std::string& text, std::vector<std::string>& lines) {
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
}

}  // namespace

std::string DecodeTextFileBytes(std::string_view bytes) {
  const TextFileBody body = FindTextFileBody(bytes);
  if (!body.Utf16()) {
    // UTF-8: pass through the validator so that bad bytes become U+FFFD.
    const std::string_view rest = bytes.substr(body.start);
    std::string text;
    for (size_t i = 0; i < rest.size();) AppendUtf8(text, NextUtf8(rest, i));
    return DropCrBeforeLf(std::move(text));
  }
  return DropCrBeforeLf(Utf16ToUtf8(Utf16Units(bytes, body)));
}

std::vector<bool> TextFileLinesWellFormed(std::string_view bytes) {
  std::vector<bool> wellFormed(1, true);
  const TextFileBody body = FindTextFileBody(bytes);
  if (!body.Utf16()) {
    const std::string_view rest = bytes.substr(body.start);
    for (size_t i = 0; i < rest.size();) {
      char32_t cp = 0;
      const size_t length = rest[i] == '\n' ? 0 : DecodeUtf8(rest, i, cp);
      if (rest[i] == '\n') {
        wellFormed.push_back(true);
      } else if (length == 0) {
        wellFormed.back() = false;
      }
      i += length == 0 ? 1 : length;
    }
  } else {
    const std::u16string units = Utf16Units(bytes, body);
    for (size_t i = 0; i < units.size(); ++i) {
      const char16_t u = units[i];
      if (u == u'\n') {
        wellFormed.push_back(true);
      } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                 units[i + 1] <= 0xDFFF) {
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        wellFormed.back() = false;
      }
    }
  }
  return wellFormed;
}

TextFileWriter::~TextFileWriter() { Close(); }

bool TextFileWriter::Open(const std::string& path, Mode mode) {
  Close();
  failed_ = false;
  utf8_ = false;
  // A pipe under the name would hold both the look at its start and the
  // open for writing until another program came to its other end; a socket
  // or a folder takes no text file either. ENODATA, as for the files the
  // program reads for itself. A device is written as asked.
  if (struct stat st {};
      ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode))) {
    errno = ENODATA;
    return false;
  }
  bool needMark = true;
  if (mode == Mode::Append) {
    // Look at what is already there: only an empty file gets a mark, and a
    // file that began as UTF-8 goes on in UTF-8.
    if (const OwnedFile probe(path, "rb"); probe) {
      unsigned char head[3] = {0, 0, 0};
      const size_t n = std::fread(head, 1, 3, probe.get());
      if (n > 0) needMark = false;
      if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) utf8_ = true;
    }
  }
  file_ = OwnedFile(path, mode == Mode::Append ? "ab" : "wb");
  if (!file_) return false;
  if (needMark && std::fwrite("\xFF\xFE", 1, 2, file_.get()) != 2) failed_ = true;
  return true;
}

bool TextFileWriter::Write(std::string_view text) {
  if (!file_) return false;
  std::string bytes;
  if (utf8_) {
    for (size_t i = 0; i < text.size();) {
      const char32_t cp = NextUtf8(text, i);
      if (cp == U'\n') bytes += '\r';
      AppendUtf8(bytes, cp);
    }
  } else {
    bytes = EncodeTextFileBytes(text);
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) failed_ = true;
  return !failed_;
}

bool TextFileWriter::WriteLine(std::string_view text) {
  Write(text);
  return Write("\n");
}

bool TextFileWriter::Close() {
  if (!file_) return false;
  if (std::fflush(file_.get()) != 0) failed_ = true;
  if (!file_.Close()) failed_ = true;
  return !failed_;
}

bool WriteTextFile(const std::string& path, std::string_view text, TextFileWriter::Mode mode) {
  TextFileWriter writer;
  if (!writer.Open(path, mode)) return false;
  writer.Write(text);
  return writer.Close();
}

std::string GetTextFileReadFailure() { return tReadFailure; }

bool ReadTextFile(const std::string& path, std::string& text) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  text = DecodeTextFileBytes(bytes);
  return true;
}

bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadTextFile(path, text)) return false;
  SplitTextLines(text, lines);
  return true;
}

bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines, std::vector<bool>& wellFormed) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  SplitTextLines(DecodeTextFileBytes(bytes), lines);
  wellFormed = TextFileLinesWellFormed(bytes);
  // A final line end starts no line of its own.
  wellFormed.resize(lines.size(), true);
  return true;
}

std::string DecodeFileNameListBytes(std::string_view bytes) {
  const TextFileBody body = FindTextFileBody(bytes);
  if (body.Utf16()) return DecodeTextFileBytes(bytes);
  return DropCrBeforeLf(std::string(bytes.substr(body.start)));
}

bool ReadFileNameListLines(const std::string& path, std::vector<std::string>& lines) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  SplitTextLines(DecodeFileNameListBytes(bytes), lines);
  return true;
}

std::string EncodeTextFileBytes(std::string_view text) {
  std::u16string units;
  units.reserve(text.size() + 4);
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = NextUtf8(text, i);
    if (cp == U'\n') units += u'\r';
    AppendUtf16(units, cp);
  }
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

}  // namespace velmarod
