/*
 * Builds the About page by hand in dialog units: an icon, three information lines, two underscore
 * separators, three labelled links and two mail links, with an OK button only in text-only mode.
 * The labels are made empty and get their text in FillAboutInfo, which runs after the separators
 * have been removed in text-only mode. Each link's click is bound on the link itself, so the
 * base's panel handler, which ends every button command it receives, never sees it.
 */
#include "ui/advanced/AdvPageAbout.h"

#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "core/Translate.h"
#include "ui/common/AboutInfo.h"
#include "ui/common/DlgAbout.h"
#include "ui/common/Controls.h"

namespace velmarod {

namespace {

wxString Tr(const std::string& english) { return wxString::FromUTF8(Translate(english)); }

}  // namespace

bool CDlgAdvancedOptionsAbout::OnInitDialog() {
  // The base runs first, as every page's override must. This page has no sizer, so its size comes
  // from the box around its hand-placed controls.
  CDlgAdvancedOptionsChild::OnInitDialog();
  wxRect r = DluRect(7, 7, 21, 20);
  new wxStaticBitmap(this, wxID_ANY, wxBitmap(MakeVelmarodIcon(32)), r.GetPosition());
  const int lineIds[3] = {kIdAboutVersion, kIdAboutBuild, kIdAboutMaker};
  // The three lines stand 12 dialog units apart: version at y 7, build at y 19 and maker at y 31.
  for (int i = 0; i < 3; ++i) {
    r = DluRect(40, 7 + 12 * i, 250, 11);
    wxWindow* line = MakeAboutLine(this, lineIds[i]);
    line->SetSize(r);
  }
  const wxString underscores(wxT('_'), 51);
  r = DluRect(7, 44, 292, 9);
  new wxStaticText(this, kIdAboutSeparator1, underscores, r.GetPosition());

  // Each row is a label at x 7 and its link at x 80, 14 units below the last, so the FAQ row sits
  // at y 90. A zero size given to DluRect is used only for its position.
  const struct {
    int labelId, linkId, y;
    const char* target;
  } rows[] = {
      {kIdAboutWebLabel, kIdAboutWebLink, 62, kAboutWebSite},
      {kIdAboutNewestLabel, kIdAboutNewestLink, 76, kAboutNewestVersion},
      {kIdAboutFaqLabel, kIdAboutFaqLink, 90, kAboutFaq},
  };
  for (const auto& row : rows) {
    r = DluRect(7, row.y, 70, 9);
    new wxStaticText(this, row.labelId, wxEmptyString, r.GetPosition(), r.GetSize());
    new CButtonLink(this, row.linkId, row.target, DluRect(80, row.y, 0, 0).GetPosition());
  }
  r = DluRect(7, 102, 292, 9);
  new wxStaticText(this, kIdAboutSeparator2, underscores, r.GetPosition());
  r = DluRect(7, 120, 70, 9);
  new wxStaticText(this, kIdAboutMailLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  new CButtonLink(this, kIdAboutMail1, kAboutMail1, DluRect(80, 120, 0, 0).GetPosition());
  new CButtonLink(this, kIdAboutMail2, kAboutMail2, DluRect(80, 134, 0, 0).GetPosition());
  MakeOkButton(249, 182);

  if (!IsGraphicalMode()) {
    // Lines of underscores mean nothing read aloud.
    FindWindow(kIdAboutSeparator1)->Destroy();
    FindWindow(kIdAboutSeparator2)->Destroy();
  }
  FillAboutInfo();

  FindWindow(kIdAboutWebLink)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnWebSiteLink(); });
  FindWindow(kIdAboutNewestLink)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNewestVersionLink(); });
  FindWindow(kIdAboutFaqLink)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFaqLink(); });
  FindWindow(kIdAboutMail1)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEmailLink1(); });
  FindWindow(kIdAboutMail2)->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEmailLink2(); });
  return true;
}

void CDlgAdvancedOptionsAbout::FillAboutInfo() {
  SetAboutTexts(this);
  FindWindow(kIdAboutNewestLabel)->SetLabel(Tr("Newest version:"));
  FindWindow(kIdAboutFaqLabel)->SetLabel(Tr("FAQ:"));
  FindWindow(kIdAboutMailLabel)->SetLabel(Tr("E-mails:"));
}

void CDlgAdvancedOptionsAbout::OnWebSiteLink() { OpenLinkCaption(FindWindow(kIdAboutWebLink)); }
void CDlgAdvancedOptionsAbout::OnNewestVersionLink() { OpenLinkCaption(FindWindow(kIdAboutNewestLink)); }
void CDlgAdvancedOptionsAbout::OnFaqLink() { OpenLinkCaption(FindWindow(kIdAboutFaqLink)); }
// A mail link opens the target that MailLinkTarget makes from the link's shown caption. The other
// three links pass their caption window straight to OpenLinkCaption.
void CDlgAdvancedOptionsAbout::OnEmailLink1() {
  OpenAboutLink(MailLinkTarget(FindWindow(kIdAboutMail1)->GetLabel().utf8_string()));
}
void CDlgAdvancedOptionsAbout::OnEmailLink2() {
  OpenAboutLink(MailLinkTarget(FindWindow(kIdAboutMail2)->GetLabel().utf8_string()));
}

}  // namespace velmarod
