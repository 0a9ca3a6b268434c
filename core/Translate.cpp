/*
 * Keeps two parallel string vectors in one function-local static, guarded by a shared mutex.
 * Translate and the getters take shared locks so readers run together, while InitTranslationTables
 * and SetTranslationTables lock exclusively to clear or replace both. A source pairs with the
 * translation at the same index.
 */
#include "core/Translate.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace velmarod {
namespace {

// The tables are filled during start-up only; the lock costs nothing then and
// keeps a late reload from racing with readers.
struct Tables {
  std::shared_mutex lock;
  std::vector<std::string> sources;
  std::vector<std::string> translations;
};

Tables& TheTables() {
  static Tables tables;
  return tables;
}

}  // namespace

std::string Translate(const std::string& english) {
  Tables& tables = TheTables();
  std::shared_lock<std::shared_mutex> hold(tables.lock);
  // Linear scan where the first equal source wins, so a later duplicate is never reached. With no
  // match, or an empty table, the English text comes back unchanged.
  for (std::size_t i = 0; i < tables.sources.size(); ++i) {
    if (tables.sources[i] == english) {
      return tables.translations[i];
    }
  }
  return english;
}

void InitTranslationTables() {
  Tables& tables = TheTables();
  std::unique_lock<std::shared_mutex> hold(tables.lock);
  tables.sources.clear();
  tables.translations.clear();
}

std::size_t GetTranslationCount() {
  Tables& tables = TheTables();
  std::shared_lock<std::shared_mutex> hold(tables.lock);
  return tables.sources.size();
}

void SetTranslationTables(std::vector<std::string> sources, std::vector<std::string> translations) {
  Tables& tables = TheTables();
  std::unique_lock<std::shared_mutex> hold(tables.lock);
  // Both vectors are replaced under one lock, so a reader never pairs new sources with old
  // translations.
  tables.sources = std::move(sources);
  tables.translations = std::move(translations);
}

void GetTranslationTables(std::vector<std::string>& sources, std::vector<std::string>& translations) {
  Tables& tables = TheTables();
  std::shared_lock<std::shared_mutex> hold(tables.lock);
  sources = tables.sources;
  translations = tables.translations;
}

}  // namespace velmarod
