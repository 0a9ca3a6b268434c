#pragma once
// Interface-text translation: every caption, message and status text shown to
// the user passes through Translate. The English text is the key.
#include <cstddef>
#include <string>
#include <vector>

namespace velmarod {

// The translation of english, or english itself when the tables hold none.
std::string Translate(const std::string& english);

// Empties the interface-text tables (called by the start-up).
void InitTranslationTables();
std::size_t GetTranslationCount();

// Replaces the tables: source texts and their translations, pair by pair
// (the language file reader fills them; see core/LanguageFile.h).
void SetTranslationTables(std::vector<std::string> sources, std::vector<std::string> translations);
// The tables as they are (a decoder process is handed them).
void GetTranslationTables(std::vector<std::string>& sources, std::vector<std::string>& translations);

}  // namespace velmarod
