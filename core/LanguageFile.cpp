#include "core/LanguageFile.h"

#include <string>
#include <utility>
#include <vector>

#include "core/AppFolders.h"
#include "core/FileOps.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/TextFile.h"
#include "core/Translate.h"

namespace velmarod {
namespace {

// Splits the text into its lines, each kept whole however long it is: a cut
// line would shift every later source/translation pair by one.
std::vector<std::string> SplitLanguageLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lineEnd = text.find('\n', pos);
    const std::size_t stop = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
    lines.push_back(text.substr(pos, stop - pos));
    pos = stop;
  }
  return lines;
}

}  // namespace

std::string GetLangFolder() {
  if (!gSettings.languageDirectory.empty()) {
    return gSettings.languageDirectory;
  }
  const std::string documents = GetDocumentsFolder();
  if (documents.empty()) {
    LogLine("Cannot get Documents folder in GetLangFolder()");
    return std::string();
  }
  return documents + std::string(kProfileName) + "/Lang/";
}

bool LoadLanguageFile(const std::string& name) {
  if (gSettings.languageDirectory.empty()) {
    return false;
  }
  const std::string folder = GetLangFolder();
  if (folder.empty()) {
    return false;
  }
  const std::string path = folder + name + ".txt";
  if (!FileExists(path)) {
    return false;
  }
  std::string text;
  if (!ReadTextFile(path, text)) {
    return false;  // the tables keep what they held
  }
  const std::vector<std::string> lines = SplitLanguageLines(text);
  std::vector<std::string> sources;
  std::vector<std::string> translations;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    const std::size_t keep = line.find_last_not_of(" \t\r\n\v\f");
    line.erase(keep == std::string::npos ? 0 : keep + 1);
    (i % 2 == 0 ? sources : translations).push_back(std::move(line));
  }
  // A last source text without its translation is dropped.
  sources.resize(translations.size());
  SetTranslationTables(std::move(sources), std::move(translations));
  return true;
}

}  // namespace velmarod
