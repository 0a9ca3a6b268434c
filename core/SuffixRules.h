#pragma once
// The rules the three file-name suffixes ("Old File Suffix", "New File
// Suffix", "Tmp File Suffix") must meet, so that the names a run builds from
// them are real file names that never stand for one another. One function
// for every place a suffix is stored or used: the option pages, the settings
// backup import and the batch run's check before its first file.
#include <string>

namespace velmarod {

enum class SuffixProblem {
  None,
  TemporaryEmpty,     // no suffix for temporary files
  OldEqualsNew,       // old and new suffixes the same (and not empty)
  NewEqualsTemporary,
  OldEqualsTemporary,
  Slash,              // a "/" in one of them
  ControlCharacter,   // a control character in one of them
};

// True when one suffix holds no control character (U+0000 to U+001F, U+007F
// to U+009F) and no "/": a file name can hold it as it is written.
bool IsSuffixTextAllowed(const std::string& suffix);

// The first rule that the three suffixes break, None when they meet all.
SuffixProblem FirstSuffixProblem(const std::string& oldSuffix, const std::string& newSuffix,
                                 const std::string& tmpSuffix);

// The translated explanation of a problem ("" for None).
std::string SuffixProblemText(SuffixProblem problem);

// "Output Ext Cmd Extension" ends each destination's name after a dot of
// the program's own: written with a dot of its own it would name the files
// "take_NEW..flac", and a "/" or "\\" would put them elsewhere.
enum class ExtensionProblem { None, Separator, LeadingDot };
ExtensionProblem ExtCmdExtensionProblem(const std::string& extension);
// The extension a refused one stands for: without a folder before it and
// without its leading dots ("flac" for ".flac" and "out/.flac"); "EXT" when
// nothing is left.
std::string ExtCmdExtensionAsMeant(const std::string& extension);

}  // namespace velmarod
