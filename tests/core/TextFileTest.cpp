// UTF-16LE text files: exact bytes written, reading back, appending, and
// the encodings a file may come in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/TextFile.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"

using namespace velmarod;
using velmarod::test::ReadString;
using velmarod::test::WriteBytes;

namespace {

std::string TempFile(const char* name) { return (test::MakeTempDir("text") / name).string(); }

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

const std::string kClef = "\xF0\x9D\x84\x9E";  // U+1D11E, a pair of surrogates in UTF-16
const std::string kEuro = "\xE2\x82\xAC";      // U+20AC
const std::string kEAcute = "\xC3\xA9";        // U+00E9

}  // namespace

TEST(TextFile, WritesMarkCrLfAndSurrogatePairs) {
  const std::string path = TempFile("out.txt");
  ASSERT_TRUE(WriteTextFile(path, "A\n" + kEAcute + kEuro + kClef + "\n"));
  EXPECT_EQ(ReadString(path), B({0xFF, 0xFE, 'A', 0, 0x0D, 0, 0x0A, 0, 0xE9, 0x00, 0xAC, 0x20,
                            0x34, 0xD8, 0x1E, 0xDD, 0x0D, 0, 0x0A, 0}));
}

TEST(TextFile, RoundTripsTextIncludingNonBmpCharacters) {
  const std::string path = TempFile("round.txt");
  const std::string text = "1\tNew File Suffix\t_NEW\n\nname with blanks @ " + kClef + kEuro + "\n" +
                           kEAcute + "\x7F" + " end";
  ASSERT_TRUE(WriteTextFile(path, text));
  std::string back;
  ASSERT_TRUE(ReadTextFile(path, back));
  EXPECT_EQ(back, text);

  std::vector<std::string> lines;
  ASSERT_TRUE(ReadTextFileLines(path, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"1\tNew File Suffix\t_NEW", "",
                                             "name with blanks @ " + kClef + kEuro,
                                             kEAcute + "\x7F" + " end"}));
}

TEST(TextFile, LinesEndWhereTheLineEndsAre) {
  const std::string path = TempFile("lines.txt");
  std::vector<std::string> lines;
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\n\n", {"one", ""}},
      {"\none", {"", "one"}},
      {"a\rb\n", {"a\rb"}},  // a lone CR is part of the line
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteTextFile(path, c.text));
    ASSERT_TRUE(ReadTextFileLines(path, lines));
    EXPECT_EQ(lines, c.lines) << "text: " << c.text;
  }
}

TEST(TextFile, AppendingAddsNoSecondMark) {
  const std::string path = TempFile("log.txt");
  // Appending to a file that does not exist starts it with the mark.
  ASSERT_TRUE(WriteTextFile(path, "first\n", TextFileWriter::Mode::Append));
  ASSERT_TRUE(WriteTextFile(path, "second\n", TextFileWriter::Mode::Append));
  {
    TextFileWriter w;
    ASSERT_TRUE(w.Open(path, TextFileWriter::Mode::Append));
    ASSERT_TRUE(w.WriteLine("third " + kClef));
    ASSERT_TRUE(w.Close());
  }
  const std::string bytes = ReadString(path);
  EXPECT_EQ(bytes.substr(0, 2), B({0xFF, 0xFE}));
  EXPECT_EQ(bytes.find(B({0xFF, 0xFE}), 2), std::string::npos);
  std::string back;
  ASSERT_TRUE(ReadTextFile(path, back));
  EXPECT_EQ(back, "first\nsecond\nthird " + kClef + "\n");

  // An empty existing file also gets its mark.
  const std::string empty = TempFile("empty.txt");
  WriteBytes(empty, "");
  ASSERT_TRUE(WriteTextFile(empty, "x", TextFileWriter::Mode::Append));
  EXPECT_EQ(ReadString(empty), B({0xFF, 0xFE, 'x', 0}));

  // Truncate replaces what was there.
  ASSERT_TRUE(WriteTextFile(path, "new"));
  EXPECT_EQ(ReadString(path), B({0xFF, 0xFE, 'n', 0, 'e', 0, 'w', 0}));
}

TEST(TextFile, AppendingToAUtf8FileStaysUtf8) {
  const std::string path = TempFile("utf8.txt");
  WriteBytes(path, "\xEF\xBB\xBF" "old\r\n");
  ASSERT_TRUE(WriteTextFile(path, kEuro + "\n", TextFileWriter::Mode::Append));
  EXPECT_EQ(ReadString(path), "\xEF\xBB\xBF" "old\r\n" + kEuro + "\r\n");
  std::string back;
  ASSERT_TRUE(ReadTextFile(path, back));
  EXPECT_EQ(back, "old\n" + kEuro + "\n");
}

TEST(TextFile, ReadsEachEncodingByItsMark) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"UTF-16LE with mark", B({0xFF, 0xFE, 'h', 0, 'i', 0, 0x0D, 0, 0x0A, 0}), "hi\n"},
      {"UTF-16LE without mark", B({'h', 0, 0xE9, 0, 0x34, 0xD8, 0x1E, 0xDD}), "h" + kEAcute + kClef},
      {"UTF-8 with mark", "\xEF\xBB\xBF" "a\r\n" + kEuro, "a\n" + kEuro},
      {"lone high surrogate", B({0xFF, 0xFE, 0x34, 0xD8, 'a', 0}), "\xEF\xBF\xBD" "a"},
      {"lone low surrogate", B({0xFF, 0xFE, 0x1E, 0xDD}), "\xEF\xBF\xBD"},
      {"odd trailing byte", B({0xFF, 0xFE, 'a', 0, 'b'}), "a"},
      {"only the mark", B({0xFF, 0xFE}), ""},
      {"empty file", "", ""},
      {"CR CR LF keeps one CR", B({0xFF, 0xFE, 0x0D, 0, 0x0D, 0, 0x0A, 0}), "\r\n"},
      {"invalid UTF-8 after its mark", "\xEF\xBB\xBF" "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // Written by hand: UTF-8 without a mark, told apart from UTF-16 by the
      // first character's second byte.
      {"UTF-8 without mark", "4\tName\t" + kEuro + "\r\nb\n", "4\tName\t" + kEuro + "\nb\n"},
      {"UTF-8 without mark, one character", "x", "x"},
      // Saved in the other byte order, as some systems' editors do.
      {"UTF-16BE with mark", B({0xFE, 0xFF, 0, '4', 0, 0x09, 0, 0xE9, 0xD8, 0x34, 0xDD, 0x1E, 0, 0x0D, 0, 0x0A}),
       "4\t" + kEAcute + kClef + "\n"},
      {"UTF-16BE lone surrogate", B({0xFE, 0xFF, 0xD8, 0x34, 0, 'a'}), "\xEF\xBF\xBD" "a"},
      {"UTF-16BE odd trailing byte", B({0xFE, 0xFF, 0, 'a', 0}), "a"},
  };
  const std::string path = TempFile("in.txt");
  for (const auto& c : cases) {
    WriteBytes(path, c.bytes);
    std::string text = "stale";
    ASSERT_TRUE(ReadTextFile(path, text)) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(DecodeTextFileBytes(c.bytes), c.text) << c.what;
  }
  // A list file written by hand in UTF-8 gives its lines.
  WriteBytes(path, "take one.wav\r\ntake two.wav\r\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadTextFileLines(path, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"take one.wav", "take two.wav"}));
}

// Which lines of a file held bytes that are not text of the file's code: a
// Latin-1 line in a UTF-8 file, an unpaired surrogate in UTF-16 of either
// byte order. The other lines, and the count of lines, are as read.
TEST(TextFile, EachLineTellsWhetherItsBytesWereValidText) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<bool> wellFormed;
  };
  const Case cases[] = {
      {"UTF-8, all valid", "a\r\n" + kEuro + "\n", {"a", kEuro}, {true, true}},
      {"a Latin-1 line in UTF-8", "1\tOld\t_caf\xE9\nb\n", {"1\tOld\t_caf\xEF\xBF\xBD", "b"}, {false, true}},
      {"cut sequence at the end", "a\n\xE2\x82", {"a", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {true, false}},
      {"overlong form", "\xC0\xAF\n", {"\xEF\xBF\xBD\xEF\xBF\xBD"}, {false}},
      {"UTF-8 with mark, bad second line", "\xEF\xBB\xBF" "a\n\xFF\n", {"a", "\xEF\xBF\xBD"}, {true, false}},
      {"UTF-16LE lone surrogate", B({0xFF, 0xFE, 'a', 0, 0x0A, 0, 0x34, 0xD8, 0x0A, 0}), {"a", "\xEF\xBF\xBD"},
       {true, false}},
      {"UTF-16LE pair", B({0xFF, 0xFE, 0x34, 0xD8, 0x1E, 0xDD}), {kClef}, {true}},
      {"UTF-16BE lone surrogate", B({0xFE, 0xFF, 0xDD, 0x1E, 0, 0x0A, 0, 'b'}), {"\xEF\xBF\xBD", "b"},
       {false, true}},
      {"empty file", "", {}, {}},
  };
  const std::string path = TempFile("lines.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path, c.bytes);
    std::vector<std::string> lines;
    std::vector<bool> wellFormed;
    ASSERT_TRUE(ReadTextFileLines(path, lines, wellFormed));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(wellFormed, c.wellFormed);
  }
}

// A list of file names keeps the bytes of a line written in an 8-bit code:
// they are the bytes of the file's name. UTF-16 is decoded as any text file.
TEST(TextFile, AFileNameListKeepsTheBytesOfItsLines) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Latin-1, CR LF", "caf\xE9.wav\r\nb.wav\r\n", {"caf\xE9.wav", "b.wav"}},
      {"Latin-1, LF, no final line end", "\xE0 \xFF.wav\nb.wav", {"\xE0 \xFF.wav", "b.wav"}},
      {"UTF-8 with mark", "\xEF\xBB\xBF" "caf\xC3\xA9.wav\r\n", {"caf\xC3\xA9.wav"}},
      {"a lone CR stays in its line", "a\rb.wav\r\n", {"a\rb.wav"}},
      {"UTF-16LE with mark", B({0xFF, 0xFE, 'c', 0, 0xE9, 0, 0x0D, 0, 0x0A, 0}), {"c" + kEAcute}},
      {"UTF-16LE without mark", B({'c', 0, 0xE9, 0}), {"c" + kEAcute}},
      {"empty file", "", {}},
  };
  const std::string path = TempFile("names.txt");
  for (const auto& c : cases) {
    WriteBytes(path, c.bytes);
    std::vector<std::string> lines{"stale"};
    ASSERT_TRUE(ReadFileNameListLines(path, lines)) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
  }
  // Anything but a regular file is refused before it is read, as any text file is.
  std::vector<std::string> lines;
  EXPECT_FALSE(ReadFileNameListLines(TempFile("missing.txt"), lines));
  EXPECT_FALSE(ReadFileNameListLines("/dev/null", lines));
  EXPECT_EQ(GetTextFileReadFailure(), "not a regular file");
}

TEST(TextFile, InvalidUtf8IsWrittenAsReplacementCharacter) {
  const std::string path = TempFile("bad.txt");
  ASSERT_TRUE(WriteTextFile(path, "a\xC3" "b\xED\xA0\x80"));  // truncated sequence, encoded surrogate
  std::string back;
  ASSERT_TRUE(ReadTextFile(path, back));
  EXPECT_EQ(back, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextFile, FailuresAreReported) {
  std::string text;
  std::vector<std::string> lines;
  const auto dir = test::MakeTempDir("text-fail");
  EXPECT_FALSE(ReadTextFile((dir / "missing.txt").string(), text));
  EXPECT_FALSE(ReadTextFileLines((dir / "missing.txt").string(), lines));
  EXPECT_FALSE(WriteTextFile((dir / "no" / "such" / "folder.txt").string(), "x"));
  TextFileWriter w;
  EXPECT_FALSE(w.Open((dir / "no" / "x.txt").string(), TextFileWriter::Mode::Truncate));
  EXPECT_FALSE(w.Write("x"));
  EXPECT_FALSE(w.Close());
  // A pipe with nobody at its other end, and a folder: refused at once, where
  // opening the pipe would wait for a reader.
  const auto pipe = dir / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& path : {pipe, dir}) {
    for (const auto mode : {TextFileWriter::Mode::Truncate, TextFileWriter::Mode::Append}) {
      TextFileWriter refused;
      errno = 0;
      EXPECT_FALSE(refused.Open(path.string(), mode)) << path;
      EXPECT_EQ(errno, ENODATA) << path;
    }
  }
  EXPECT_FALSE(WriteTextFile(pipe.string(), "x"));
#ifdef __linux__
  // A full device: the loss must show at the latest when the file is closed.
  TextFileWriter full;
  if (full.Open("/dev/full", TextFileWriter::Mode::Truncate)) {
    full.Write(std::string(100000, 'x'));
    EXPECT_FALSE(full.Close());
  }
#endif
}

TEST(TextFile, ConversionsAgreeWithHandEncodedUnits) {
  EXPECT_EQ(Utf8ToUtf16("A" + kEAcute + kEuro + kClef), (std::u16string{u'A', 0x00E9, 0x20AC, 0xD834, 0xDD1E}));
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'A', 0x00E9, 0x20AC, 0xD834, 0xDD1E}), "A" + kEAcute + kEuro + kClef);
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xDD1E, 0xD834}), "\xEF\xBF\xBD\xEF\xBF\xBD");  // pair in wrong order
  EXPECT_EQ(Utf8ToUtf16("\xF4\x90\x80\x80"), std::u16string(4, 0xFFFD));  // above U+10FFFF: each byte rejected
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), std::u16string(2, 0xFFFD));  // overlong form
}

// Only regular files of at most 16 MiB are read: a device, a pipe, a folder
// or a file too large for a list or a settings backup is refused at once,
// with a reason a user understands.
TEST(TextFile, OnlyRegularFilesOfBoundedSizeAreRead) {
  const std::filesystem::path dir = test::MakeTempDir("bounds");
  std::string text;
  EXPECT_FALSE(ReadTextFile("/dev/zero", text));
  EXPECT_EQ(GetTextFileReadFailure(), "not a regular file");
  EXPECT_FALSE(ReadTextFile(dir.string(), text));
  EXPECT_EQ(GetTextFileReadFailure(), "not a regular file");
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadTextFile(fifo, text));  // no writer: must not wait for one
  EXPECT_EQ(GetTextFileReadFailure(), "not a regular file");
  const std::string big = (dir / "big.txt").string();
  WriteTextFile(big, "a\nb");
  std::filesystem::resize_file(big, static_cast<uintmax_t>(kMaxTextFileBytes) + 1);
  std::vector<std::string> lines;
  EXPECT_FALSE(ReadTextFileLines(big, lines));
  EXPECT_EQ(GetTextFileReadFailure(), "larger than 16 MiB");
  std::filesystem::resize_file(big, static_cast<uintmax_t>(kMaxTextFileBytes));
  EXPECT_TRUE(ReadTextFileLines(big, lines));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "a");
  EXPECT_FALSE(ReadTextFile((dir / "missing.txt").string(), text));
  EXPECT_EQ(GetTextFileReadFailure(), "No such file or directory");
}
