#pragma once
// printf-style formatting for the program's own format strings, type-safe.
//
//   Format("%s: %I64u bytes, %.1lf%c", name, size, percent, '%')
//
// Conversions: d i u x X o c s S e E f F g G a A p and %%, with the flags
// "-+ #0", a width and a precision (a number or '*' taken from an int
// argument), and the length prefixes hh h l ll L q j z t w I I32 I64, which
// are accepted and do not change how an argument is read: every argument
// carries its own type. Integers are shown at the width of their own type
// (at least 32 bits), narrowed only by h or hh; %u and %x of a negative value
// show its two's complement at that width, as printf does. %s takes UTF-8
// text; width and precision count characters, not bytes. %c takes a
// character code (any integer type) and writes it in UTF-8.
//
// Nothing is undefined: a conversion whose argument is missing or of a kind
// that does not fit (text for %d, a number for %s) and an unknown or
// malformed conversion are copied to the result as they stand; surplus
// arguments are ignored. %n is never honoured.
//
// The format is always the program's own text; user text (file names,
// translated texts) goes in as an argument. FormatLocalized lets a
// translated format be used only when it asks for exactly the conversions
// of the English one.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmarod {

namespace format_detail {

struct Arg {
  enum class Kind { Signed, Unsigned, Floating, Text, Character, Pointer };
  Kind kind = Kind::Signed;
  int bits = 32;  // width of an integer argument's own type
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0.0;
  std::string_view text;
  const void* pointer = nullptr;
};

template <class T>
Arg MakeArg(const T& value) {
  using U = std::remove_cv_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = Arg::Kind::Signed;
    a.s = value ? 1 : 0;
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, char8_t>) {
    // A plain char is a character code for %c and a number for %d.
    a.kind = Arg::Kind::Character;
    a.bits = 8;
    a.s = static_cast<unsigned char>(value);
    a.u = static_cast<unsigned char>(value);
  } else if constexpr (std::is_same_v<U, wchar_t> || std::is_same_v<U, char16_t> ||
                       std::is_same_v<U, char32_t>) {
    a.kind = Arg::Kind::Character;
    a.bits = static_cast<int>(sizeof(U) * 8);
    a.s = static_cast<int64_t>(value);
    a.u = static_cast<uint64_t>(value);
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = Arg::Kind::Signed;
    a.bits = static_cast<int>(sizeof(U) * 8);
    a.s = static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = Arg::Kind::Unsigned;
    a.bits = static_cast<int>(sizeof(U) * 8);
    a.u = static_cast<uint64_t>(value);
  } else if constexpr (std::is_enum_v<U>) {
    return MakeArg(static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = Arg::Kind::Floating;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    a.kind = Arg::Kind::Text;
    a.text = std::string_view(value);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.kind = Arg::Kind::Pointer;
  } else if constexpr (std::is_pointer_v<U>) {
    a.kind = Arg::Kind::Pointer;
    a.pointer = static_cast<const void*>(value);
  } else {
    static_assert(sizeof(U) == 0, "Format: unsupported argument type");
  }
  return a;
}

// A C string argument: null becomes "(null)".
inline Arg MakeArg(const char* value) {
  Arg a;
  a.kind = Arg::Kind::Text;
  a.text = value ? std::string_view(value) : std::string_view("(null)");
  return a;
}
inline Arg MakeArg(char* value) { return MakeArg(static_cast<const char*>(value)); }

std::string FormatArgs(std::string_view fmt, std::span<const Arg> args);

}  // namespace format_detail

template <class... Args>
std::string Format(const char* fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return format_detail::FormatArgs(fmt ? std::string_view(fmt) : std::string_view(), {});
  } else {
    const format_detail::Arg list[] = {format_detail::MakeArg(args)...};
    return format_detail::FormatArgs(fmt ? std::string_view(fmt) : std::string_view(), list);
  }
}

// The conversions a format asks for, in order, as their conversion letters
// ("%d of %s" gives "ds"; %% and '*' widths count too, '*' as '*').
std::string FormatConversions(std::string_view fmt);

// Formats with the translated format when it asks for the same conversions as
// the English one, otherwise with the English one.
template <class... Args>
std::string FormatLocalized(const char* english, const std::string& translated, const Args&... args) {
  if (FormatConversions(translated) == FormatConversions(english ? english : "")) {
    return Format(translated.c_str(), args...);
  }
  return Format(english, args...);
}

}  // namespace velmarod
