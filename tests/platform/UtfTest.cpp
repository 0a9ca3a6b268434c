/*
 * Table-driven checks for the UTF-8 and UTF-16 helpers. Decoding must accept only shortest-form
 * scalar values and report length 0 for anything else. Lossy reading replaces each bad byte on its
 * own, encoding writes scalar values or surrogate pairs and replaces everything else, and the
 * length helper measures how many bytes a sequence spans. Each failure is tagged with its row's
 * name or input, so one bad row is easy to find.
 */
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmarod;

namespace {

// One decoding row, always decoded from index 0. cp is compared only when the expected length is
// nonzero, since an invalid sequence leaves no code point to check.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::size_t length;  // 0: invalid at the first byte
  char32_t cp;         // when valid
};

TEST(Utf, DecodeUtf8AcceptsShortestFormsOnly) {
  const DecodeCase cases[] = {
      {"ascii", "A", 1, U'A'},
      {"two bytes", "\xC3\xA9", 2, 0x00E9},
      {"three bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"four bytes", "\xF0\x9D\x84\x9E", 4, 0x1D11E},
      {"largest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"overlong slash", "\xC0\xAF", 0, 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"stray continuation", "\x80", 0, 0},
      {"lead 0xF8", "\xF8\x88\x80\x80\x80", 0, 0},
      {"cut off", "\xE2\x82", 0, 0},
      {"second byte not a continuation", "\xC3(", 0, 0},
  };
  for (const DecodeCase& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, 0, cp), c.length) << c.name;
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp) << c.name;
    }
  }
  // Decoding starts at the given index and does not read past the text.
  char32_t cp = 0;
  // The view holds only "x" and the lead byte, so the two-byte sequence at index 1 is cut off by
  // the view's end and decoding reports 0.
  EXPECT_EQ(DecodeUtf8(std::string_view("x\xC3\xA9y", 2), 1, cp), 0u);
  // On the full text the same index yields both bytes, which shows the failure above comes from
  // the view's bound and not from the start index.
  EXPECT_EQ(DecodeUtf8("x\xC3\xA9y", 1, cp), 2u);
  EXPECT_EQ(cp, 0x00E9u);
}

TEST(Utf, NextUtf8ReplacesEachInvalidByteAlone) {
  // The literal is split so that the hex escape \x82 does not take the following b as one more hex
  // digit.
  const std::string text = "a\xC3\xA9\xE2\x82" "b";  // 'a', U+00E9, a cut-off sequence, 'b'
  std::size_t i = 0;
  std::u32string got;
  while (i < text.size()) got += NextUtf8(text, i);
  // The cut-off sequence gives two replacement characters, one per byte, rather than one for the
  // whole sequence.
  EXPECT_EQ(got, (std::u32string{U'a', 0x00E9, 0xFFFD, 0xFFFD, U'b'}));
  // Each call advances i by at least one byte, so the loop ends exactly at the end of the text.
  EXPECT_EQ(i, text.size());
}

TEST(Utf, LegibleUtf8MarksEachByteThatIsNotUtf8AndKeepsTheRest) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"caf\xE9.wav", "caf\xEF\xBF\xBD.wav"},              // Latin-1
      {"caf\xC3\xA9.wav", "caf\xC3\xA9.wav"},              // UTF-8 stays
      {"\xE9\xE8", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // one mark a byte
      {"a\xE2\x82" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},  // a cut-off sequence
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LegibleUtf8(c.bytes), c.shown) << c.bytes;
}

TEST(Utf, AppendUtf8WritesScalarValuesAndReplacesTheRest) {
  const struct {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x24, "$"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Starting from "<" shows that the bytes are appended after existing text instead of replacing
    // it.
    std::string out = "<";
    AppendUtf8(out, c.cp);
    // The code point is printed in hex so that a failure matches the table's notation.
    EXPECT_EQ(out, "<" + c.bytes) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(Utf, AppendUtf16SplitsAboveTheBasicPlane) {
  std::u16string out;
  AppendUtf16(out, 0xFFFD);
  AppendUtf16(out, 0x10000);
  AppendUtf16(out, 0x1D11E);
  AppendUtf16(out, 0x10FFFF);
  // Worked pair: 0x1D11E minus 0x10000 is 0xD11E. Its top ten bits, 0x34, give 0xD834, and its low
  // ten bits, 0x11E, give 0xDD1E.
  EXPECT_EQ(out, (std::u16string{0xFFFD, 0xD800, 0xDC00, 0xD834, 0xDD1E, 0xDBFF, 0xDFFF}));
}

TEST(Utf, Utf8CharLengthTakesTheContinuationBytesThatFollow) {
  const struct {
    std::string text;
    std::size_t pos;
    std::size_t length;
  } cases[] = {
      {"A\xC3\xA9", 0, 1},
      {"A\xC3\xA9", 1, 2},
      {"\xE2\x82\xAC", 0, 3},
      {"\xF0\x9D\x84\x9E", 0, 4},
      {"\xE2\x82", 0, 2},      // cut off by the end of the text
      {"\xE2" "A", 0, 1},       // no continuation byte follows
      {"\x80\x80", 0, 1},      // a stray continuation byte stands alone
      {"\xC3\xA9\xA9", 0, 2},  // no more than the lead byte announces
  };
  for (const auto& c : cases) {
    // The tag prints the byte count rather than the text, whose bytes may not be valid UTF-8.
    EXPECT_EQ(Utf8CharLength(c.text, c.pos), c.length) << c.pos << " in " << c.text.size() << " bytes";
  }
}

}  // namespace
