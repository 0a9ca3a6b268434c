/*
 * Checks the three file-name suffixes in a fixed order and maps each problem to a translated text.
 * It also judges the external command's extension and derives the extension a refused one stands
 * for. FirstSuffixProblem returns only the first broken rule, so one message appears even when
 * several rules fail.
 */
#include "core/SuffixRules.h"

#include "core/Translate.h"

namespace velmarod {

bool IsSuffixTextAllowed(const std::string& suffix) {
  for (size_t i = 0; i < suffix.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(suffix[i]);
    // The byte is read unsigned, so bytes of 0x80 and above never compare as control characters
    // below 0x20.
    if (c < 0x20 || c == 0x7F || c == '/') return false;
    // U+0080 to U+009F, written in UTF-8 as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < suffix.size()) {
      const unsigned char next = static_cast<unsigned char>(suffix[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

SuffixProblem FirstSuffixProblem(const std::string& oldSuffix, const std::string& newSuffix,
                                 const std::string& tmpSuffix) {
  if (tmpSuffix.empty()) return SuffixProblem::TemporaryEmpty;
  // Two empty old and new suffixes may match; only a non-empty pair counts.
  if (oldSuffix == newSuffix && !oldSuffix.empty()) return SuffixProblem::OldEqualsNew;
  // tmpSuffix is known to be non-empty here, so neither equality can hold between empty strings.
  if (newSuffix == tmpSuffix) return SuffixProblem::NewEqualsTemporary;
  if (oldSuffix == tmpSuffix) return SuffixProblem::OldEqualsTemporary;
  for (const std::string* suffix : {&oldSuffix, &newSuffix, &tmpSuffix}) {
    if (suffix->find('/') != std::string::npos) return SuffixProblem::Slash;
  }
  for (const std::string* suffix : {&oldSuffix, &newSuffix, &tmpSuffix}) {
    if (!IsSuffixTextAllowed(*suffix)) return SuffixProblem::ControlCharacter;
  }
  return SuffixProblem::None;
}

std::string SuffixProblemText(SuffixProblem problem) {
  switch (problem) {
    case SuffixProblem::None: return "";
    case SuffixProblem::TemporaryEmpty: return Translate("You must specify a suffix for temporary files");
    case SuffixProblem::OldEqualsNew: return Translate("Suffixes for old and new files must be different");
    case SuffixProblem::NewEqualsTemporary: return Translate("Suffixes for temporary and new files must be different");
    case SuffixProblem::OldEqualsTemporary: return Translate("Suffixes for old and temporary files must be different");
    case SuffixProblem::Slash: return Translate("File suffixes cannot contain the character \"/\".");
    case SuffixProblem::ControlCharacter:
      return Translate("File suffixes cannot contain control characters (such as tabs, line breaks or NUL).");
  }
  return "";
}

ExtensionProblem ExtCmdExtensionProblem(const std::string& extension) {
  // A separator is reported before a leading dot, so "/.flac" gives Separator.
  if (extension.find_first_of("/\\") != std::string::npos) return ExtensionProblem::Separator;
  if (!extension.empty() && extension[0] == '.') return ExtensionProblem::LeadingDot;
  return ExtensionProblem::None;
}

std::string ExtCmdExtensionAsMeant(const std::string& extension) {
  const size_t separator = extension.find_last_of("/\\");
  std::string meant = separator == std::string::npos ? extension : extension.substr(separator + 1);
  const size_t first = meant.find_first_not_of('.');
  // For "out/.flac" the text after the last "/" is ".flac", whose first non-dot is at index 1,
  // leaving "flac". For "..." everything is erased, which yields "EXT".
  meant.erase(0, first == std::string::npos ? meant.size() : first);
  return meant.empty() ? std::string("EXT") : meant;
}

}  // namespace velmarod
