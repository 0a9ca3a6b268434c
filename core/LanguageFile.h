#pragma once
// The language file: the interface texts of another language, read from the
// language folder into the translation tables. Kept apart from the tables
// themselves, which the error and file helpers use: reading a file needs
// those helpers in turn.
#include <string>

namespace velmarod {

// Reads the language file name + ".txt" from the language folder into the
// tables. Returns false at once while "Language Directory" is empty.
bool LoadLanguageFile(const std::string& name);
// "Language Directory" when set, else Documents + "Velmarod4 (64 bits)/Lang/".
std::string GetLangFolder();

}  // namespace velmarod
