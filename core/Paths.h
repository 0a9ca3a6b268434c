#pragma once
// String helpers for file names and folders, case, lists, hexadecimal text
// and the at-sign escapes that make any text safe as one word or as a file
// name. Nothing here touches a file.
//
// Conventions: the folder separator is '/'. A name's extension is the text
// after the last dot of its file name: a dot in a folder's name never counts
// (a dot that starts the file name counts differently per function, as each
// contract says). Extensions are passed without their dot. Case changes touch
// only the ASCII letters A-Z and a-z, so UTF-8 text passes through intact.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmarod {

// ---- case and lists -------------------------------------------------------
std::string LowerCase(std::string text);
std::string UpperCase(std::string text);

// Appends the pieces of `text` cut at each `separator` to `pieces` (which is
// not emptied). "a;;b" gives a, "", b; a separator at the very end adds no
// empty last piece; an empty text adds nothing.
void SplitString(const std::string& text, std::vector<std::string>& pieces, char separator);

// True when the extension (without dot) equals, ignoring case, one of the
// ';'-separated pieces of the "Input Masks" setting.
bool IsInInputMask(const std::string& extension);

// ---- extensions -------------------------------------------------------------
// Index of the last dot when no '/' follows it, else -1. A dot at index 0 gives 0.
int FindExtensionDot(const std::string& path);
// Path without the extension found by FindExtensionDot, when that dot is at index 1 or more.
std::string RemoveExtension(std::string path);
// Text after the last dot of the file name, upper-cased; empty when the name
// has no dot or its only dot starts it (".wav").
std::string GetExtensionUpper(const std::string& path);
// Replaces the text after the last dot of the file name (when that dot does
// not start the name), or appends "." + extension.
std::string ChangeExtension(const std::string& path, const std::string& extension);
// Same name with its extension in lower case ("Song.WAV" -> "Song.wav").
std::string LowercaseExtension(const std::string& path);
// "a.wav" + "_NEW" -> "a_NEW.wav"; a file name without any dot gets
// path + suffix + "." ("rec.d/take1" -> "rec.d/take1_NEW.").
std::string AddSuffixToFileName(const std::string& path, const std::string& suffix);

// ---- folders and names --------------------------------------------------------
// Text up to and including the last '/', when that is not the last character; else "".
std::string GetFolderPart(const std::string& path);
// Text after the last '/', when that is not the last character; else the whole path.
std::string GetFileNamePart(const std::string& path);
// folder (trailing CR, LF and '/' removed) + "/" + GetFileNamePart(path).
std::string MakeDestinationPath(const std::string& path, const std::string& folder);
// The root a path lies under: "/" for absolute paths and bare names, the first
// component with its '/' for relative paths ("Music/a" -> "Music/").
std::string GetPathRoot(const std::string& path);
// True only for the root folder "/", which keeps its trailing separator.
bool IsRootOrEndsWithBackslash(const std::string& path);
// Last name of a path without its extension, cut in the middle with "..." when
// longer than maxLength characters (UTF-8 characters, never bytes).
std::string ShortenFileNameForDisplay(const std::string& path, int maxLength);

// ---- hexadecimal and log text ---------------------------------------------
// Two upper-case hexadecimal digits per byte; "" for a null pointer.
std::string BytesToHex(const uint8_t* bytes, size_t count);
// Offset, hexadecimal and character columns, 16 bytes per line, each line
// ending in '\n'; "" when `enabled` is false.
std::string HexDump(const uint8_t* bytes, size_t count, bool enabled);
// Line without a leading "HH:MM:SS" stamp and without one leading blank.
std::string StripLeadingTimestamp(const std::string& line);

// ---- at-sign escapes --------------------------------------------------------
std::string EscapeBlanks(std::string text);
std::string UnescapeBlanks(std::string text);
std::string EscapeFileNameChars(std::string text);
std::string UnescapeFileNameChars(std::string text);

}  // namespace velmarod
