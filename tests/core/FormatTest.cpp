// Formatting of the program's own format strings. Expected texts are
// written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/Format.h"

using namespace velmarod;

namespace {

// `got` is formatted when the list is built, before any comparison.
struct Row {
  std::string got;
  std::string expected;
};

// `i` is the 0-based position in the list, printed with a failing row to identify it.
void ExpectRows(std::initializer_list<Row> rows) {
  int i = 0;
  for (const Row& r : rows) EXPECT_EQ(r.got, r.expected) << "row " << i++;
}

}  // namespace

// Windows-style conversions such as %S, %I64u and %ld are accepted next to the standard ones. For
// example, "%.1lf" of 12.345 gives 12.3, and "%c" with '%' gives a literal percent sign.
TEST(Format, ConversionsOfTheProgramsMessages) {
  const std::string name = "C:/music/side a.wav";
  ExpectRows({
      {Format("ParseDS<%s>", "short"), "ParseDS<short>"},
      {Format("%S", name), name},
      {Format("%d files", 12), "12 files"},
      {Format("%ld", int32_t{-150}), "-150"},
      {Format("%u", 4000000000u), "4000000000"},
      {Format("%lu", uint32_t{7}), "7"},
      {Format("%I64u bytes", uint64_t{5000000000ULL}), "5000000000 bytes"},
      {Format("%I64d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Format("%lld", int64_t{-3}), "-3"},
      {Format("%c", 'A'), "A"},
      {Format("%x", 255), "ff"},
      {Format("%X", 48879), "BEEF"},
      {Format("%08x", 0x1234), "00001234"},
      {Format("%2x", 5), " 5"},
      {Format("%04x", 0xABC), "0abc"},
      {Format("%02d:%02d:%02d", 9, 5, 0), "09:05:00"},
      {Format("%03d", 7), "007"},
      {Format("%02u", 3u), "03"},
      {Format("%0d", 42), "42"},
      {Format("%.1lf%c samples exceeded max level", 12.345, '%'), "12.3% samples exceeded max level"},
      {Format("%.1lf", -0.06), "-0.1"},
      {Format("%f", 1.5), "1.500000"},
      {Format("%g", 0.0001), "0.0001"},
      {Format("%g", 1e20), "1e+20"},
      {Format("%e", 12345.0), "1.234500e+04"},
      {Format("%.2f", 2), "2.00"},  // an integer for a floating conversion is converted
      {Format("100%% done"), "100% done"},
      {Format("% d|%+d|%-4d|%5d", 7, 7, 7, -7), " 7|+7|7   |   -7"},
      {Format("%#x %#o", 255, 8), "0xff 010"},
  });
}

// Without h or hh, the argument's own width decides: -1 as an int is 4294967295 under %u, but as
// int64 it is 2^64 - 1. %hd narrows 65535 to 16 bits, giving -1, and %hhu takes 257 mod 256,
// giving 1.
TEST(Format, IntegersUseTheirOwnWidthUnlessNarrowed) {
  ExpectRows({
      {Format("%u", -1), "4294967295"},
      {Format("%u", int64_t{-1}), "18446744073709551615"},
      {Format("%d", uint32_t{0xFFFFFFFFu}), "-1"},
      {Format("%d", int64_t{5000000000LL}), "5000000000"},  // never cut to 32 bits
      {Format("%ld", int64_t{5000000000LL}), "5000000000"},
      {Format("%I64u", -1), "18446744073709551615"},
      {Format("%x", -1), "ffffffff"},
      {Format("%x", int64_t{-1}), "ffffffffffffffff"},
      {Format("%hd", 65535), "-1"},
      {Format("%hu", -1), "65535"},
      {Format("%hhu", 257), "1"},
      {Format("%d", int16_t{-5}), "-5"},
      {Format("%u", uint8_t{200}), "200"},
      {Format("%d", 'A'), "65"},
      {Format("%d", true), "1"},
      {Format("%zu", size_t{12}), "12"},
  });
}

// Width and precision count UTF-8 code points. "é" is two bytes but one character, so "%-5s" pads
// it with four spaces. %c encodes a code point as UTF-8 and gives U+FFFD for a surrogate or for
// anything above 0x10FFFF.
TEST(Format, TextWidthsCountCharactersNotBytes) {
  const std::string e = "\xC3\xA9";       // é
  const std::string clef = "\xF0\x9D\x84\x9E";
  ExpectRows({
      {Format("[%5s]", "ab"), "[   ab]"},
      {Format("[%-5s]", e), "[" + e + "    ]"},
      {Format("[%3s]", clef), "[  " + clef + "]"},
      {Format("[%.2s]", e + e + e), "[" + e + e + "]"},
      {Format("[%.0s]", "abc"), "[]"},
      {Format("[%2s]", "long"), "[long]"},
      {Format("%c", 0xE9), e},
      {Format("%c", char32_t{0x1D11E}), clef},
      {Format("%c", 0xD800), "\xEF\xBF\xBD"},   // a lone surrogate is no character
      {Format("%c", 0x110000), "\xEF\xBF\xBD"},
      {Format("[%3c]", 'x'), "[  x]"},
      {Format("%s", static_cast<const char*>(nullptr)), "(null)"},
  });
}

// A negative star width left-aligns, and a negative star precision falls back to the default of
// six digits. A text where a star number belongs leaves the whole conversion as written.
TEST(Format, StarWidthAndPrecisionComeFromArguments) {
  ExpectRows({
      {Format("[%*d]", 5, 42), "[   42]"},
      {Format("[%-*d]", 4, 7), "[7   ]"},
      {Format("[%*d]", -4, 7), "[7   ]"},
      {Format("[%.*f]", 2, 3.14159), "[3.14]"},
      {Format("[%.*f]", -1, 0.5), "[0.500000]"},
      {Format("[%*.*s]", 6, 3, "abcdef"), "[   abc]"},
      {Format("[%*d]", "x", 7), "[%*d]"},  // a text where the width belongs
  });
}

// Text passed as an argument is copied verbatim, never read as a format.
TEST(Format, UserTextIsNeverAFormat) {
  const std::string hostile = "%s%n%d%x%%%99999999s";
  EXPECT_EQ(Format("%s", hostile), hostile);
  EXPECT_EQ(Format("[%s] [%d]", hostile, 5), "[" + hostile + "] [5]");
}

// A conversion whose argument is missing or of the wrong kind is copied as written, yet still uses
// up its argument. So in "%s then %d" with 5 and 6, the 5 is spent on %s and the 6 goes to %d.
TEST(Format, MismatchesAreCopiedAsTheyStand) {
  ExpectRows({
      {Format("%d", "text"), "%d"},
      {Format("%s", 5), "%s"},
      {Format("%d", 1.5), "%d"},
      {Format("%c", "x"), "%c"},
      {Format("%f", "1.5"), "%f"},
      {Format("%p", 5), "%p"},
      {Format("%d and %s"), "%d and %s"},
      {Format("%d %d", 1), "1 %d"},
      {Format("%s then %d", 5, 6), "%s then 6"},  // the misfit still uses up its argument
      {Format("x", 1, "surplus"), "x"},
      {Format("%n", 1), "%n"},
      {Format("%y", 1), "%y"},
      {Format("100%"), "100%"},
      {Format("%5"), "%5"},
      {Format("%.3l"), "%.3l"},
      {Format("%100001d", 1), "%100001d"},  // widths beyond reason are refused
  });
  // A width of 300 is accepted and pads to 300 characters, while 100001 is refused.
  EXPECT_EQ(Format("%300d", 1).size(), 300u);
  // A null format gives an empty string.
  EXPECT_EQ(Format(nullptr, 1), "");
}

// The translation is used only when its conversion sequence matches the English one; %i counts as
// %d and %S as %s.
TEST(Format, LocalizedFormatOnlyWhenItAsksForTheSameArguments) {
  EXPECT_EQ(FormatLocalized("%d files of %s", "%d Dateien von %s", 3, "a"), "3 Dateien von a");
  EXPECT_EQ(FormatLocalized("%d files of %s", "%i Dateien von %S", 3, "a"), "3 Dateien von a");
  // Swapped, missing or extra conversions fall back to the English text.
  EXPECT_EQ(FormatLocalized("%d files of %s", "%s: %d Dateien", 3, "a"), "3 files of a");
  EXPECT_EQ(FormatLocalized("%d files of %s", "Dateien", 3, "a"), "3 files of a");
  EXPECT_EQ(FormatLocalized("%d files", "%d Dateien %s", 3), "3 files");
  // Each conversion becomes its letter: %02d gives d, %I64u gives u, %.1lf gives f. "%%" adds
  // nothing, and the star conversion appears as "%*d".
  EXPECT_EQ(FormatConversions("%02d:%I64u %s %.1lf%c%% %*d"), "dusfc%*d");
}
