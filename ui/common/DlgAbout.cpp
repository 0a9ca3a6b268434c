/*
 * Builds the About box: the program icon, three read-only text lines, a translated "Web site:"
 * label with a link button, and an OK button in one horizontal row. The controls are created with
 * empty texts, and SetAboutTexts fills them by control id once the sizers exist, so the dialog is
 * laid out and fitted again afterwards. The link's click opens whatever caption the link shows.
 * Escape is bound separately because the box has no Cancel button.
 */
#include "ui/common/DlgAbout.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Translate.h"
#include "ui/common/AboutInfo.h"
#include "ui/common/Controls.h"

namespace velmarod {

namespace {

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

void SetLine(wxWindow* window, int id, const std::string& text) {
  // A missing control, or one that is not a text control, is skipped silently; ChangeValue sets
  // the text without sending a text-changed event.
  if (auto* line = dynamic_cast<wxTextCtrl*>(window->FindWindow(id))) {
    line->ChangeValue(wxString::FromUTF8(text));
  }
}

}  // namespace

wxWindow* MakeAboutLine(wxWindow* parent, int id) {
  auto* line = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_READONLY | wxBORDER_NONE);
  // Matching the parent's background makes the borderless read-only field look like a plain label
  // while its text can still be selected.
  line->SetBackgroundColour(parent->GetBackgroundColour());
  // Wide enough for the longest line in any font the desktop uses.
  line->SetMinSize(wxSize(line->GetTextExtent("Velmarod - Version 65535.65535.65535.65535 - 64 bits").x + 16, -1));
  return line;
}

void SetAboutTexts(wxWindow* window) {
  SetLine(window, kIdAboutVersion, ProgramVersionLine());
  SetLine(window, kIdAboutBuild, ProgramBuildLine());
  SetLine(window, kIdAboutMaker, ProgramMakerLine());
  if (wxWindow* label = window->FindWindow(kIdAboutWebLabel)) {
    label->SetLabel(Tr("Web site:"));
  }
}

void OpenLinkCaption(wxWindow* link) {
  if (link != nullptr) {
    // The caption itself is the target, so changing the link's label changes where it leads.
    OpenAboutLink(link->GetLabel().utf8_string());
  }
}

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Velmarod", wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* icon = new wxStaticBitmap(this, wxID_ANY, wxBitmap(MakeVelmarodIcon(32)));
  auto* lines = new wxBoxSizer(wxVERTICAL);
  for (int id : {kIdAboutVersion, kIdAboutBuild, kIdAboutMaker}) {
    lines->Add(MakeAboutLine(this, id), 0, wxEXPAND | wxBOTTOM, 4);
  }
  auto* web = new wxBoxSizer(wxHORIZONTAL);
  web->Add(new wxStaticText(this, kIdAboutWebLabel, wxEmptyString), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  web->Add(new CButtonLink(this, kIdAboutWebLink, kAboutWebSite), 0, wxALIGN_CENTER_VERTICAL);
  lines->Add(web, 0, wxTOP, 6);

  auto* ok = new wxButton(this, wxID_OK, Tr("O&K"));
  ok->SetDefault();
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  body->Add(icon, 0, wxALL, 12);
  body->Add(lines, 1, wxTOP | wxBOTTOM, 12);
  body->Add(ok, 0, wxALL, 12);
  SetSizerAndFit(body);

  // The web label was created empty, so the first fit did not allow for its translated text;
  // Layout and Fit below size the row again.
  SetAboutTexts(this);
  Layout();
  Fit();
  CentreOnParent();
  ok->SetFocus();
  Bind(wxEVT_BUTTON, &CAboutDlg::OnWebSiteLink, this, kIdAboutWebLink);
  // Escape is Cancel, though the box has no Cancel button to press (the
  // toolkit would take its OK instead).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Only an unmodified Escape on a modal box ends it with Cancel; every other key goes on
    // through Skip.
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE && IsModal()) {
      EndModal(wxID_CANCEL);
      return;
    }
    event.Skip();
  });
}

void CAboutDlg::OnWebSiteLink(wxCommandEvent&) { OpenLinkCaption(FindWindow(kIdAboutWebLink)); }

}  // namespace velmarod
