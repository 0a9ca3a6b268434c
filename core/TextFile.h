#pragma once
// UTF-16 text files as the program keeps them (presets, settings backup,
// session log file, list file, language file): UTF-16 little-endian with a
// byte-order mark, every line ending in CR LF. Inside the program the text is
// UTF-8 with "\n" line ends.
//
// Writing works like a text stream: every "\n" becomes CR LF, any other
// character (a lone CR included) is written as it is.
// Reading: a file that begins with a UTF-16 byte-order mark is read as
// UTF-16 in the byte order the mark gives (little-endian FF FE, big-endian
// FE FF, as other systems save it); one that begins with the UTF-8
// byte-order mark is read as UTF-8; without a mark, a file whose second byte
// is zero is UTF-16LE and any other UTF-8. CR LF becomes "\n"; unpaired
// surrogates and invalid bytes become U+FFFD.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/OwnedResources.h"
// The conversions the text files use (Utf8ToUtf16, Utf16ToUtf8...).
#include "platform/Utf.h"

namespace velmarod {

class TextFileWriter {
 public:
  enum class Mode {
    Truncate,  // a new file, byte-order mark first
    Append,    // add to an existing file; a byte-order mark only when it is empty
  };

  TextFileWriter() = default;
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // False with errno ENODATA when the name stands for a pipe, a socket or a
  // folder: nothing is opened then, and nothing waits.
  bool Open(const std::string& path, Mode mode);
  bool IsOpen() const { return static_cast<bool>(file_); }
  // Writes UTF-8 text, "\n" as CR LF. False after any write failure.
  bool Write(std::string_view text);
  // Writes text and a line end.
  bool WriteLine(std::string_view text);
  // Flushes and closes; false when anything written since Open was lost.
  bool Close();

 private:
  OwnedFile file_;
  bool utf8_ = false;  // appending to a file that began with the UTF-8 mark
  bool failed_ = false;
};

// Writes a whole text file (byte-order mark, CR LF).
bool WriteTextFile(const std::string& path, std::string_view text,
                   TextFileWriter::Mode mode = TextFileWriter::Mode::Truncate);
// Reads a whole text file into UTF-8 with "\n" line ends. False when it cannot be read.
bool ReadTextFile(const std::string& path, std::string& text);

// Text files the program reads (settings backups, list files, language
// files) are regular files of at most this size; anything else (a device, a
// pipe, a folder, an audio file given by mistake) is refused before it is read.
inline constexpr int64_t kMaxTextFileBytes = 16 * 1024 * 1024;

// Why the calling thread's last ReadTextFile or ReadTextFileLines failed, in
// words for the user ("not a regular file", "larger than 16 MiB", or the
// system's reason).
std::string GetTextFileReadFailure();
// Reads a text file's lines without their line ends. A final line end does not
// start another (empty) line.
bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines);
// The same, telling for each line whether its bytes were valid text of the
// file's code (UTF-8 or UTF-16): false for a line that held something else
// (a Latin-1 "\xE9", an unpaired surrogate), whose line now holds U+FFFD in
// its place.
bool ReadTextFileLines(const std::string& path, std::vector<std::string>& lines, std::vector<bool>& wellFormed);
// A file that lists file names, one a line, read as ReadTextFileLines reads
// a text file, except that a file written in bytes (UTF-8 or another 8-bit
// code such as Latin-1) keeps the bytes of each line as they stand: a file
// name is a string of bytes, and a line must reach the file its bytes name.
bool ReadFileNameListLines(const std::string& path, std::vector<std::string>& lines);
// The decoding of such a file: UTF-16 text as DecodeTextFileBytes decodes it,
// bytes without a UTF-8 byte-order mark as they are, CR LF as "\n".
std::string DecodeFileNameListBytes(std::string_view bytes);
// UTF-8 text as the bytes of a text file's body: little-endian UTF-16, every
// "\n" as CR LF, no byte-order mark.
std::string EncodeTextFileBytes(std::string_view text);
// Decodes the bytes of a text file (byte-order mark rules above) to UTF-8, CR LF as "\n".
std::string DecodeTextFileBytes(std::string_view bytes);
// For each line DecodeTextFileBytes gives (split at "\n"), whether its bytes
// were valid in the file's code. A final line end adds an entry for the
// empty line after it.
std::vector<bool> TextFileLinesWellFormed(std::string_view bytes);

}  // namespace velmarod
