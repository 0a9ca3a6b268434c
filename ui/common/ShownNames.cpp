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

}  // namespace

wxString LegibleText(const std::string& bytes) { return wxString::FromUTF8(LegibleUtf8(bytes)); }

std::string ShownNames::Show(const std::string& list) {
  marked_.clear();
  std::string shown;
  bool first = true;
  for (const std::string& name : Lines(list)) {
    if (!first) shown += '\n';
    first = false;
    std::string legible = LegibleUtf8(name);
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
