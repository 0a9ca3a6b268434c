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
  bool utf16 = false;
  size_t start = 0;  // after the byte-order mark
};

TextFileBody FindTextFileBody(std::string_view bytes) {
  const bool utf8Mark = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
  const bool utf16Mark =
      bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE;
  // Without a mark, UTF-16 shows itself by the zero high byte of its first
  // character (every line of these files starts with a plain character);
  // anything else is UTF-8, as a person writes such files by hand.
  const bool unmarkedUtf16 = !utf8Mark && !utf16Mark && bytes.size() >= 2 && bytes[1] == '\0';
  if (utf8Mark) return {false, 3};
  if (utf16Mark) return {true, 2};
  return {unmarkedUtf16, 0};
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
  if (!body.utf16) {
    // UTF-8: pass through the validator so that bad bytes become U+FFFD.
    const std::string_view rest = bytes.substr(body.start);
    std::string text;
    for (size_t i = 0; i < rest.size();) AppendUtf8(text, NextUtf8(rest, i));
    return DropCrBeforeLf(std::move(text));
  }
  const size_t start = body.start;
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

std::string DecodeFileNameListBytes(std::string_view bytes) {
  const TextFileBody body = FindTextFileBody(bytes);
  if (body.utf16) return DecodeTextFileBytes(bytes);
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
