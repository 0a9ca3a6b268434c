#pragma once
// UTF-8 and UTF-16 conversions. Text inside the program is UTF-8; UTF-16 is
// what the text files hold and what lengths limited in UTF-16 characters are
// counted in.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmarod {

inline constexpr char32_t kUnicodeReplacement = 0xFFFD;

// Appends cp as UTF-8; a surrogate or a value above U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// Appends cp as UTF-16 (a surrogate pair from U+10000 on).
void AppendUtf16(std::u16string& out, char32_t cp);

// Decodes the UTF-8 sequence that starts at s[i] into cp and returns its
// length in bytes; 0 when it is not valid UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, above U+10FFFF, cut off by
// the end of s).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);

// The code point at s[i], advancing i past it; an invalid byte is consumed
// alone and gives U+FFFD.
char32_t NextUtf8(std::string_view s, std::size_t& i);

// Bytes of the character that starts at text[pos], as far as the text goes:
// its lead byte and the continuation bytes after it, at most as many as the
// lead byte announces. Never 0 inside the text, so a loop always advances.
std::size_t Utf8CharLength(std::string_view text, std::size_t pos);

// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD (a name from an older system, in Latin-1 say): what a window can
// show of it. Valid UTF-8 comes back unchanged.
std::string LegibleUtf8(std::string_view bytes);

// Whole-text conversions; invalid units become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace velmarod
