#pragma once
// The About box of the window menu: the program's icon, its version, build
// and maker lines and the link to its web site.
#include <wx/dialog.h>

namespace velmarod {

// Control ids shared by the About box and the About page.
inline constexpr int kIdAboutVersion = 1012;
inline constexpr int kIdAboutBuild = 1018;
inline constexpr int kIdAboutMaker = 1013;
inline constexpr int kIdAboutWebLabel = 1145;
inline constexpr int kIdAboutWebLink = 1146;

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow* parent);

 private:
  void OnWebSiteLink(wxCommandEvent& event);
};

// Fills the version, build and maker lines and the "Web site:" label of a
// window holding the controls above (the About box and the About page). The
// version line stays empty when the program's version cannot be read.
void SetAboutTexts(wxWindow* window);

// Opens the target a link shows (its caption) through the desktop's opener.
void OpenLinkCaption(wxWindow* link);

// The read-only, borderless line of text the About screens use.
wxWindow* MakeAboutLine(wxWindow* parent, int id);

}  // namespace velmarod
