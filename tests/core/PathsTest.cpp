/*
 * Table-driven checks of the string and path helpers: ASCII-only case changes, splitting on a
 * separator, matching an extension against the input masks setting, finding and changing
 * extensions, splitting folder from name, building destination paths, roots, shortening names for
 * display, hex output, timestamp stripping and the two '@' escape schemes. Each row pairs an input
 * with its expected result, and the input is streamed into the failure message so a failing row
 * names itself. Only '/' separates folders; a colon or a backslash is an ordinary character. The
 * input-mask test changes the global settings and puts them back before it ends.
 */
#include "core/Paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Settings.h"

using namespace velmarod;

namespace {

// Row for the tables whose function takes one string and returns one string.
struct OneArgCase {
  const char* input;
  const char* expected;
};

// Only ASCII letters change case; the two-byte sequences pass through byte for byte, so a
// non-ASCII letter keeps its case.
TEST(PathsTest, CaseChangesTouchOnlyAsciiLetters) {
  EXPECT_EQ(LowerCase("AbC-Z_09 \xC3\x89t\xC3\xA9"), "abc-z_09 \xC3\x89t\xC3\xA9");
  EXPECT_EQ(UpperCase("aBc-z_09 \xC3\xA9t\xC3\xA9"), "ABC-Z_09 \xC3\xA9T\xC3\xA9");
}

TEST(PathsTest, SplitStringTable) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  // A trailing separator adds no empty piece, but a leading or doubled one does, so ";" gives one
  // empty piece and "" gives none.
  const Case cases[] = {
      {"a;b;c", {"a", "b", "c"}}, {"a;;b", {"a", "", "b"}}, {";a", {"", "a"}},
      {"a;", {"a"}},              {"", {}},                 {"wav;mp3;", {"wav", "mp3"}},
      {";", {""}},                {"abc", {"abc"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    SplitString(c.text, pieces, ';');
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  // The array is appended to, not replaced.
  std::vector<std::string> pieces{"keep"};
  SplitString("x/y", pieces, '/');
  EXPECT_EQ(pieces, (std::vector<std::string>{"keep", "x", "y"}));
}

TEST(PathsTest, InputMaskComparesWholePiecesWithoutCase) {
  // gSettings is global, so the masks are saved and restored; EXPECT rather than ASSERT means a
  // failing check still reaches the restore.
  const std::string saved = gSettings.inputMasks;
  gSettings.inputMasks = "wav;Mp3";
  EXPECT_TRUE(IsInInputMask("MP3"));
  EXPECT_TRUE(IsInInputMask("wav"));
  // Pieces are compared whole: the prefix "mp" and the longer "mp3x" both fail, while the case of
  // "Mp3" is ignored.
  EXPECT_FALSE(IsInInputMask("mp"));
  EXPECT_FALSE(IsInInputMask("mp3x"));
  EXPECT_FALSE(IsInInputMask(""));
  gSettings.inputMasks = "wav;;ogg";
  EXPECT_TRUE(IsInInputMask(""));  // an empty piece matches an empty extension
  gSettings.inputMasks = saved;
}

TEST(PathsTest, FindExtensionDotTable) {
  struct Case {
    const char* path;
    int index;
  };
  // The index is that of the last dot in the part after the last '/': "/m/a.b.c" gives 6, the
  // second dot, and "dir.d/" gives -1 because that part is empty; a dot at index 0 still counts
  // here.
  const Case cases[] = {
      {"song.wav", 4}, {"/a.b/song", -1}, {".wav", 0}, {"song", -1}, {"/m/a.b.c", 6}, {"dir.d/", -1}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindExtensionDot(c.path), c.index) << c.path;
}

TEST(PathsTest, ExtensionFunctionsTable) {
  // Unlike FindExtensionDot, a dot that starts the name is not an extension, so ".wav" stays
  // whole; only the last extension goes, "a.b.c" becoming "a.b".
  const OneArgCase removeCases[] = {
      {"/a.b/song", "/a.b/song"}, {".wav", ".wav"}, {"/m/song.wav", "/m/song"}, {"a.b.c", "a.b"}, {"song", "song"},
  };
  for (const auto& c : removeCases) EXPECT_EQ(RemoveExtension(c.input), c.expected) << c.input;

  const OneArgCase upperCases[] = {
      {"/m/song.wav", "WAV"}, {".wav", ""}, {"song.", ""}, {"song", ""}, {"x.Mp3", "MP3"},
      // A dot in a folder's name is no extension of the file.
      {"/a.b/song", ""}, {"./take1", ""}, {"rec.d/take1", ""}, {"rec.d/.wav", ""}, {"rec.d/a.flac", "FLAC"},
  };
  for (const auto& c : upperCases) EXPECT_EQ(GetExtensionUpper(c.input), c.expected) << c.input;

  // A name with no extension gets a bare dot appended, and ".WAV" counts as having none, so it
  // becomes ".WAV.".
  const OneArgCase lowerExt[] = {
      {"Song.WAV", "Song.wav"}, {"Song", "Song."}, {".WAV", ".WAV."}, {"/Dir.X/Name", "/Dir.X/Name."},
      {"/Dir.X/Name.WAV", "/Dir.X/Name.wav"},
  };
  for (const auto& c : lowerExt) EXPECT_EQ(LowercaseExtension(c.input), c.expected) << c.input;
}

TEST(PathsTest, ChangeExtensionAndSuffixTable) {
  struct Case {
    const char* path;
    const char* arg;
    const char* expected;
  };
  // An existing extension is replaced, a trailing dot is filled, and a name that starts with a dot
  // keeps it and gains the new extension; the case of the argument is kept.
  const Case change[] = {
      {"song", "wav", "song.wav"}, {".wav", "mp3", ".wav.mp3"}, {"song.", "wav", "song.wav"},
      {"x.mp3", "wav", "x.wav"},     {"a/b.c/d", "wav", "a/b.c/d.wav"}, {"./take1", "wav", "./take1.wav"},
      {"rec.d/take1.", "WAV", "rec.d/take1.WAV"}, {"rec.d/.wav", "mp3", "rec.d/.wav.mp3"},
  };
  for (const auto& c : change) EXPECT_EQ(ChangeExtension(c.path, c.arg), c.expected) << c.path;

  // The suffix goes before the last dot of the name: "/d/a.b.wav" with "_1" gives "/d/a.b_1.wav";
  // a name without an extension gets the suffix plus a bare dot, and "rec.d/.wav" gives
  // "rec.d/_x.wav".
  const Case suffix[] = {
      {"a.wav", "_NEW", "a_NEW.wav"}, {"song", "_NEW", "song_NEW."}, {".wav", "_x", "_x.wav"},
      {"a.wav", "", "a.wav"},         {"song", "", "song."},         {"/d/a.b.wav", "_1", "/d/a.b_1.wav"},
      {"./take1", "_NEW", "./take1_NEW."}, {"rec.d/take1", "_OLD", "rec.d/take1_OLD."},
      {"rec.d/.wav", "_x", "rec.d/_x.wav"},
  };
  for (const auto& c : suffix) EXPECT_EQ(AddSuffixToFileName(c.path, c.arg), c.expected) << c.path;
}

TEST(PathsTest, FolderAndNamePartsTable) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // The folder part keeps its trailing '/'; a path ending in '/' has an empty folder part and the
  // whole path as its name part.
  const Case cases[] = {
      {"/music/song.wav", "/music/", "song.wav"},
      {"/music/", "", "/music/"},
      {"song.wav", "", "song.wav"},
      {"/song.wav", "/", "song.wav"},
      {"12:30 take.wav", "", "12:30 take.wav"},  // a colon is an ordinary character
      {"a\\b.wav", "", "a\\b.wav"},              // and so is a backslash
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetFolderPart(c.path), c.folder) << c.path;
    EXPECT_EQ(GetFileNamePart(c.path), c.name) << c.path;
  }
}

TEST(PathsTest, MakeDestinationPathTable) {
  struct Case {
    const char* path;
    const char* folder;
    const char* expected;
  };
  // Trailing '/', CR and LF are stripped from the folder, then exactly one '/' joins it to the
  // name part: "/out//\r\n" gives "/out" + "/" + "song.wav", and an empty folder gives the root.
  const Case cases[] = {
      {"/in/song.wav", "/out/", "/out/song.wav"},
      {"/in/song.wav", "/out", "/out/song.wav"},
      {"/in/song.wav", "/", "/song.wav"},
      {"/in/song.wav", "", "/song.wav"},
      {"/in/song.wav", "/out//\r\n", "/out/song.wav"},
      {"song.wav", "/out", "/out/song.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeDestinationPath(c.path, c.folder), c.expected) << c.folder;
}

TEST(PathsTest, PathRootAndRootTest) {
  // An absolute path, even one starting "//", gives "/"; "music/a" gives its first folder
  // "music/", while "song.wav", with no '/', gives "/".
  const OneArgCase roots[] = {
      {"", ""}, {"/", "/"}, {"/music/a.wav", "/"}, {"music/a", "music/"}, {"song.wav", "/"}, {"//server/x", "/"},
  };
  for (const auto& c : roots) EXPECT_EQ(GetPathRoot(c.input), c.expected) << c.input;

  // Only the exact text "/" passes; "//" and "C:\\" fail despite the function's name.
  EXPECT_TRUE(IsRootOrEndsWithBackslash("/"));
  for (const char* p : {"", "//", "/music/", "/music", "C:\\", "music/"}) {
    EXPECT_FALSE(IsRootOrEndsWithBackslash(p)) << p;
  }
}

TEST(PathsTest, ShortenFileNameForDisplayTable) {
  struct Case {
    const char* path;
    int max;
    const char* expected;
  };
  // The folder goes and the extension is dropped, keeping the last '/'; a longer text keeps d =
  // (max - 3) / 2 characters, truncated toward zero, then "...", then max - d from the end. For
  // max 10 on "/abcdefghijklmnopqrstuvwxyz": d = 3 gives "/ab", then "...", then the last 7,
  // "tuvwxyz".
  const Case cases[] = {
      {"/music/abcdefghijklmnopqrstuvwxyz.wav", 10, "/ab...tuvwxyz"},
      {"/music/short.wav", 62, "/short"},
      {"song.wav", 62, "song"},
      {"/song.wav", 62, "/song"},  // the only separator is the first character: kept whole
      {".hidden", 62, ".hidden"},  // a dot at index 0 is not cut
      {"abcdefgh", 8, "abcdefgh"},
      {"abcdefgh", 7, "ab...defgh"},
      {"abcdefgh", 2, "...gh"},
      {"abcdefgh", 1, "...gh"},  // d = -1: nothing on the left, M - d = 2 on the right
      {"abcdefgh", -5, "..."},   // a negative limit keeps nothing on either side
      {"", 0, ""},
      {"", -1, "..."},           // an empty name is still longer than a negative limit
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenFileNameForDisplay(c.path, c.max), c.expected) << c.path << " " << c.max;
}

TEST(PathsTest, ShortenCountsCharactersNotBytes) {
  // Ten two-byte characters: shortening must not cut one in half.
  std::string name;
  for (int i = 0; i < 10; ++i) name += "\xC3\xA9";
  const std::string shortened = ShortenFileNameForDisplay(name, 7);
  // d = 2: two characters, "...", five characters.
  EXPECT_EQ(shortened, "\xC3\xA9\xC3\xA9...\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  // Ten characters held in twenty bytes are not longer than a limit of 10, so the name comes back
  // unchanged.
  EXPECT_EQ(ShortenFileNameForDisplay(name, 10), name);
}

TEST(PathsTest, BytesToHex) {
  // Two uppercase digits per byte, a leading zero kept, no separators; a null pointer or a zero
  // count gives an empty string.
  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(BytesToHex(bytes, 4), "000FA5FF");
  EXPECT_EQ(BytesToHex(bytes + 2, 1), "A5");
  EXPECT_EQ(BytesToHex(nullptr, 4), "");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
}

TEST(PathsTest, HexDumpLayout) {
  // Bytes 3 to 5 are overwritten with values the text column shows as dots.
  uint8_t bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(0x41 + i);
  bytes[3] = 0x7F;
  bytes[4] = 0x1F;
  bytes[5] = 0xFF;
  const std::string dump = HexDump(bytes, 17, true);
  const std::string line1 =
      "0000  41 42 43 7f 1f ff 47 48  49 4a 4b 4c 4d 4e 4f 50  ABC...GH IJKLMNOP\n";
  // Padding keeps each line at 74 characters: 46 blanks stand for the 15 missing "xx " slots and
  // the middle gap, and the text column is padded to 17.
  const std::string line2 = std::string("0010  51 ") + std::string(46, ' ') + " Q" + std::string(16, ' ') + "\n";
  EXPECT_EQ(dump, line1 + line2);
  EXPECT_EQ(line1.size(), 74u);
  EXPECT_EQ(line2.size(), 74u);
  EXPECT_EQ(HexDump(bytes, 17, false), "");
  EXPECT_EQ(HexDump(bytes, 0, true), "");
  EXPECT_EQ(HexDump(bytes, 16, true), line1);
}

TEST(PathsTest, StripLeadingTimestampTable) {
  // Per the rows, a two-digit "hh:mm:ss" stamp goes with one following blank; otherwise a text of
  // eight or more characters that starts with a blank loses that blank, and a shorter text is
  // unchanged.
  const OneArgCase cases[] = {
      {"12:34:56 Will process", "Will process"},
      {" abcdefgh", "abcdefgh"},
      {"1:2:3 x", "1:2:3 x"},
      {" short", " short"},  // 6 characters: unchanged
      {"12:34:56", ""},
      {"12:34:56  two", " two"},
      {"12-34-56 text", "12-34-56 text"},
      {"ab:cd:ef text", "ab:cd:ef text"},
      // Lengths are counted in characters, not bytes: five characters (nine
      // bytes) stay as they are, eight characters lose the leading blank.
      {" \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", " \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {" \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
       " \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {" \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripLeadingTimestamp(c.input), c.expected) << c.input;
}

TEST(PathsTest, EscapeExamples) {
  // Each escape is '@' and one code character; EscapeBlanks handles only the blank and '@' itself,
  // so '?' passes it unchanged while EscapeFileNameChars escapes it.
  EXPECT_EQ(EscapeFileNameChars("a b@c"), "a@Bb@Ac");
  EXPECT_EQ(EscapeFileNameChars("a?b"), "a@Cb");
  EXPECT_EQ(EscapeFileNameChars("\\/:\"'<>|%#$&!*+-^)({}[]"),
            "@D@E@F@H@I@J@K@L@M@N@O@P@Q@R@S@T@U@V@W@X@Y@Z@0");
  EXPECT_EQ(EscapeFileNameChars("tab\there"), "tab\there");
  EXPECT_EQ(EscapeBlanks("a b@c?"), "a@Bb@Ac?");
  EXPECT_EQ(UnescapeBlanks("a@Bb@Ac?"), "a b@c?");
  EXPECT_EQ(UnescapeFileNameChars("x@Gy"), "x?y");
  EXPECT_EQ(UnescapeFileNameChars(EscapeBlanks("p @q")), "p @q");
}

TEST(PathsTest, EscapesAreExactInverses) {
  // Inputs that already look like escapes, such as "@A" or "@@B@A", must still come back
  // unchanged, since '@' is itself escaped.
  const char* texts[] = {
      "", "@", "@@", "@A", "@B", "@AB", "a@Bb", "@@B@A", "@ ", "plain", "a b@c?d\\e/f:g",
      "@0]@Z[", "x@Gy@", "@@@@AAAA", "tab\tand\nnewline", "\xC3\xA9t\xC3\xA9 @ 100%",
  };
  for (const char* t : texts) {
    const std::string text = t;
    EXPECT_EQ(UnescapeFileNameChars(EscapeFileNameChars(text)), text) << text;
    EXPECT_EQ(UnescapeBlanks(EscapeBlanks(text)), text) << text;
  }
  // Every printable ASCII pair and triple round-trips and never leaves a
  // character that file names may not hold.
  std::string all;
  // 95 printable characters squared times the four closing characters make 36100 triples; ASSERT
  // stops at the first failure instead of printing thousands.
  for (int c = 32; c < 127; ++c) all += static_cast<char>(c);
  for (char a : all) {
    for (char b : all) {
      for (char c : std::string("@AB ")) {
        const std::string text{a, b, c};
        const std::string escaped = EscapeFileNameChars(text);
        ASSERT_EQ(UnescapeFileNameChars(escaped), text) << text;
        ASSERT_EQ(escaped.find_first_of("\\/:*?\"<>|"), std::string::npos) << text;
        ASSERT_EQ(UnescapeBlanks(EscapeBlanks(text)), text) << text;
      }
    }
  }
}

}  // namespace
