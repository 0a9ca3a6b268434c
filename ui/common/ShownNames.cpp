#include "ui/common/ShownNames.h"

#include "platform/Utf.h"

namespace velmarod {
namespace {

// The lines of a text separated by LF, each without a CR before its LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// The names of a list: CR LF separates them, and a line feed or carriage
// return alone belongs to the name that holds it.
std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find("\r\n", start);
    names.push_back(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return names;
    start = end + 2;
  }
}

// How a line break inside a name is shown: the replacement character, as
// for a byte that is no UTF-8.
constexpr const char* kLineBreakMark = "\xEF\xBF\xBD";

}  // namespace

wxString LegibleText(const std::string& bytes) { return wxString::FromUTF8(LegibleUtf8(bytes)); }

std::string ShownNames::Show(const std::string& list) {
  marked_.clear();
  std::string shown;
  bool first = true;
  for (const std::string& name : Names(list)) {
    if (!first) shown += '\n';
    first = false;
    std::string legible = LegibleUtf8(name);
    // A line feed or carriage return inside a name would show it as two
    // lines, read back as two names of files nobody meant: it is marked.
    for (std::size_t at; (at = legible.find_first_of("\r\n")) != std::string::npos;) {
      legible.replace(at, 1, kLineBreakMark);
    }
    if (legible != name) marked_.emplace_back(legible, name);
    shown += legible;
  }
  return shown;
}

std::string ShownNames::Read(const std::string& shown) const {
  std::vector<bool> taken(marked_.size(), false);
  std::string list;
  bool first = true;
  for (const std::string& line : Lines(shown)) {
    if (!first) list += "\r\n";
    first = false;
    std::size_t i = 0;
    while (i < marked_.size() && (taken[i] || marked_[i].first != line)) ++i;
    if (i < marked_.size()) {
      taken[i] = true;
      list += marked_[i].second;
    } else {
      list += line;
    }
  }
  return list;
}

void CFileNamesCtrl::SetNames(const std::string& list) { ChangeValue(wxString::FromUTF8(names_.Show(list))); }

std::string CFileNamesCtrl::GetNames() const { return names_.Read(GetValue().utf8_string()); }

}  // namespace velmarod
