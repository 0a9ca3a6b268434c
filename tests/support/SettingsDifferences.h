#pragma once
// Which settings variables differ between two sets, named as the store names
// them: one line per setting, "" when none differs. For failure messages of
// tests that check that an action changed exactly the settings it should.
#include <sstream>
#include <string>

#include "core/Settings.h"

namespace velmarod::test {

inline std::string SettingsDifferences(const GlobalSettings& expected, const GlobalSettings& actual) {
  std::ostringstream out;
  for (const SettingDescriptor& s : SettingsTable()) {
    if (s.intMember != nullptr && expected.*s.intMember != actual.*s.intMember) {
      out << "\n  \"" << s.name << "\" is " << actual.*s.intMember << ", expected " << expected.*s.intMember;
    }
    if (s.textMember != nullptr && expected.*s.textMember != actual.*s.textMember) {
      out << "\n  \"" << s.name << "\" is \"" << actual.*s.textMember << "\", expected \"" << expected.*s.textMember
          << "\"";
    }
  }
  return out.str();
}

}  // namespace velmarod::test
