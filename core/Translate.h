#pragma once
// Interface-text translation: every caption, message and status text shown to
// the user passes through Translate. The English text is the key.
#include <cstddef>
#include <string>

namespace velmarod {

// The translation of english, or english itself when the tables hold none.
std::string Translate(const std::string& english);

// Empties the interface-text tables (called by the start-up).
void InitTranslationTables();
std::size_t GetTranslationCount();

// Reads the language file name + ".txt" from the language folder into the
// tables. Returns false at once while "Language Directory" is empty.
bool LoadLanguageFile(const std::string& name);
// "Language Directory" when set, else Documents + "Velmarod4 (64 bits)/Lang/".
std::string GetLangFolder();

}  // namespace velmarod
