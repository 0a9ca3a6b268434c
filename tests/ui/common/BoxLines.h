#pragma once
// The lines of text the program's standard message box shows, read from the
// box while it runs, and how they were broken.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/stattext.h>

#include "ui/WxTestSupport.h"
#include "ui/common/Layout.h"
#include "ui/common/MessageBox.h"
#include "ui/options/OptionsRules.h"

namespace velmarod::test {

namespace box_lines_detail {

inline void CollectLines(wxWindow* window, std::vector<std::pair<int, std::string>>& lines) {
  for (wxWindow* child : window->GetChildren()) {
    if (auto* line = wxDynamicCast(child, wxStaticText)) {
      lines.emplace_back(line->GetScreenPosition().y, line->GetLabel().utf8_string());
    }
    CollectLines(child, lines);
  }
}

// The text's lines without the empty ones (the box shows an empty line as a
// gap, not as a line of its own).
inline std::vector<std::string> NonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace box_lines_detail

// Long messages the program shows in the standard box: one paragraph, and
// one with line breaks of its own.
inline std::vector<std::string> LongMessages() {
  return {
      StereoModifiersInactiveWarning(),
      "You chose not to see the opening screen.\n\nNext time you run the program (not this session), you will be "
      "able to reactivate this screen, if you want, by clicking \"Options\", then \"Advanced\" and then the "
      "\"Enable All Screens\" button.",
  };
}

// The lines the standard box shows for text over parent, top to bottom,
// with an empty line where the box leaves a gap between two lines (more than
// half a line's height beyond the usual step from one line to the next).
inline std::vector<std::string> LinesAndGapsShownByStandardBox(wxWindow* parent, const std::string& text) {
  std::vector<std::pair<int, std::string>> found;
  ModalAnswerer letShow([](wxDialog*) { return static_cast<int>(wxID_NONE); });
  wxTheApp->CallAfter([&found] {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxDialog*>(w);
      if (box == nullptr || !box->IsModal()) continue;
      RunEventsFor(100);
      box_lines_detail::CollectLines(box, found);
      box->EndModal(wxID_OK);
      return;
    }
  });
  RunSystemMessageBox(parent, text, "Warning", 0x30);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::erase_if(found, [](const auto& line) { return line.second.empty() || line.second == " "; });
  int step = 0;
  for (size_t i = 1; i < found.size(); ++i) {
    const int gap = found[i].first - found[i - 1].first;
    if (gap > 0 && (step == 0 || gap < step)) step = gap;
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && step > 0 && found[i].first - found[i - 1].first > step + step / 2) lines.push_back("");
    lines.push_back(found[i].second);
  }
  return lines;
}

// Shows text in the standard box (RunSystemMessageBox) over parent and
// returns its lines as the box shows them, top to bottom; the box is closed.
inline std::vector<std::string> LinesShownByStandardBox(wxWindow* parent, const std::string& text) {
  std::vector<std::pair<int, std::string>> found;
  ModalAnswerer letShow([](wxDialog*) { return static_cast<int>(wxID_NONE); });
  wxTheApp->CallAfter([&found] {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = dynamic_cast<wxDialog*>(w);
      if (box == nullptr || !box->IsModal()) continue;
      RunEventsFor(100);
      box_lines_detail::CollectLines(box, found);
      box->EndModal(wxID_OK);
      return;
    }
  });
  RunSystemMessageBox(parent, text, "Warning", 0x30);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (const auto& [y, label] : found) {
    for (const std::string& line : box_lines_detail::NonEmptyLines(label)) lines.push_back(line);
  }
  return lines;
}

// A number of characters from fewest to most at which breaking text once, at
// spaces, gives exactly these lines; 0 when none does (a line was broken
// twice, or not at a space, or the lines are longer or shorter).
inline int SingleBreakBetween(const std::vector<std::string>& lines, const std::string& text, int fewest, int most) {
  for (int characters = most; characters >= fewest; --characters) {
    if (box_lines_detail::NonEmptyLines(BreakLines(text, characters)) == lines) return characters;
  }
  return 0;
}

}  // namespace velmarod::test
