#pragma once
// Names of files as a window shows them and as the program reads them back.
// A file system holds names as bytes, and a name made on an older system
// (in Latin-1, say) is no UTF-8, while the toolkit's text controls take
// UTF-8 only: given such a name as it is, a control shows nothing at all,
// not even the names beside it. Such a name is shown with a replacement mark
// for each byte that is not UTF-8, and read back as its own bytes, so that it
// still names its file.
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>
#include <wx/textctrl.h>

namespace velmarod {

// Text of the program that may hold names of files (a report, a progress
// line, a box) as a window shows it: the bytes that are not UTF-8 marked.
wxString LegibleText(const std::string& bytes);

// The names of a list, one a line.
class ShownNames {
 public:
  // The list (lines separated by CR LF, each name in its own bytes) as a
  // window shows it: UTF-8, lines separated by LF. Each name that needs
  // marks to be shown is remembered with its bytes.
  std::string Show(const std::string& list);
  // The text read back from the window (UTF-8, lines separated by LF or
  // CR LF) as a list (CR LF): a line that still reads as a remembered name
  // stands for that name's bytes, the n-th such line for the n-th name shown
  // so; any other line (typed, or changed by hand) is taken as it reads.
  std::string Read(const std::string& shown) const;

 private:
  // As shown and as the file system spells it, in the order of the list.
  std::vector<std::pair<std::string, std::string>> marked_;
};

// A text control that holds names of files, one a line.
class CFileNamesCtrl : public wxTextCtrl {
 public:
  using wxTextCtrl::wxTextCtrl;
  // The names (CR LF between them, in their own bytes), shown.
  void SetNames(const std::string& list);
  // The names as the control holds them now (CR LF between them).
  std::string GetNames() const;

 private:
  ShownNames names_;
};

}  // namespace velmarod
