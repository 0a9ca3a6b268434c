#include "ui/advanced/DlgTextOnlyOptions.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "core/SessionLog.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "ui/advanced/AdvancedRules.h"
#include "ui/advanced/DlgAdvancedOptions.h"

namespace velmarod {

namespace {

constexpr int kBoxStopIcon = 0x10;

wxString Tr(const std::string& english) { return wxString::FromUTF8(Translate(english)); }

constexpr const char* kButtonCaptions[9] = {"General",     "Input",    "Output", "Out - WAV", "Out - MP3",
                                            "Out - EXT",   "Directories", "Suffixes", "About"};
constexpr const char* kPageTitles[9] = {"General",
                                        "Input",
                                        "Output Selection",
                                        "Output Settings for WAV",
                                        "Output Settings for MP3",
                                        "Output Settings for Ext",
                                        "Directories",
                                        "Suffixes",
                                        "About Velmarod"};

}  // namespace

const char* TextOnlyPageButtonCaption(int index) { return kButtonCaptions[index]; }
const char* TextOnlyPageTitle(int index) { return kPageTitles[index]; }

std::string RefusedPageOkText(int check, int pageIndex) {
  const std::string text = AdvancedCheckText(check);
  // Where the refused value is set: a check on the destination folder reads
  // the Directories page, every other one the Suffixes page (the first of
  // them asks for either).
  constexpr int kDirectories = 6;
  constexpr int kSuffixes = 7;
  const bool destinationCheck = check == 1 || check == 2;
  const bool eitherPage = check == 3;
  if (pageIndex == kSuffixes && !destinationCheck) return text;
  if (pageIndex == kDirectories && (destinationCheck || eitherPage)) return text;
  const std::string destination = Translate("Destination directory (blank if same as source - default)");
  const std::string suffixes = Translate("Suffixes");
  std::string where;
  if (destinationCheck) {
    where = FormatString(Translate("Change \"%s\" on the page \"%s\".").c_str(), destination,
                         Translate(kButtonCaptions[kDirectories]));
  } else if (eitherPage) {
    where = FormatString(Translate("Change \"%s\" on the page \"%s\", or the suffixes on the page \"%s\".").c_str(),
                         destination, Translate(kButtonCaptions[kDirectories]), suffixes);
  } else {
    where = FormatString(Translate("Change the suffixes on the page \"%s\".").c_str(), suffixes);
  }
  return text + "\n\n" + where;
}

// ---- the launcher ----------------------------------------------------------------------

CDlgVdAdvancedOptions::CDlgVdAdvancedOptions(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Tr("Advanced Options"), wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* grid = new wxGridSizer(3, 3, 6, 6);
  for (int i = 0; i < 9; ++i) {
    buttons_[i] = new wxButton(this, kTextOnlyPageButtonIds[i], Tr(kButtonCaptions[i]));
    buttons_[i]->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { OpenPage(i); });
    grid->Add(buttons_[i], 0, wxEXPAND);
  }
  auto* close = new wxButton(this, wxID_CANCEL, Tr("Close"));
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(grid, 0, wxALL | wxEXPAND, 10);
  all->Add(close, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(all);
  SetEscapeId(wxID_CANCEL);
  CentreOnParent();
  buttons_[0]->SetFocus();
}

void CDlgVdAdvancedOptions::OpenPage(int index) {
  CDlgVdAdvancedOptions2 host(this, index);
  host.OnInitDialog();
  host.ShowModal();
  if (resetRequested != 0) {
    // The page's window passed a reset request on: the launcher's OK, once
    // that window's own loop has ended.
    OnOK();
    return;
  }
  buttons_[index]->SetFocus();
}

void CDlgVdAdvancedOptions::OnOK() {
  if (resetRequested == 0) {
    return;
  }
  EndModal(wxID_OK);
}

// ---- the one-page window ---------------------------------------------------------------

CDlgVdAdvancedOptions2::CDlgVdAdvancedOptions2(CDlgVdAdvancedOptions* launcher, int pageIndex)
    : wxDialog(launcher, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxCAPTION),
      launcher_(launcher),
      pageIndex_(pageIndex) {
  SetEscapeId(wxID_NONE);  // Escape is handled below: it must never press the page's OK
  Bind(wxEVT_CHAR_HOOK, &CDlgVdAdvancedOptions2::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgVdAdvancedOptions2::OnClose, this);
}

CDlgVdAdvancedOptions2::~CDlgVdAdvancedOptions2() = default;

bool CDlgVdAdvancedOptions2::OnInitDialog() {
  SetTitle(Tr(kPageTitles[pageIndex_]));
  page_ = CreateAdvancedOptionsPage(pageIndex_, this);
  page_->Create();
  page_->Move(0, 0);
  page_->SetSize(page_->PageMinSize());
  page_->Show();
  SetClientSize(page_->GetSize());
  CentreOnParent();
  page_->SetFocus();
  return true;
}

wxRect CDlgVdAdvancedOptions2::PageArea() const { return wxRect(wxPoint(0, 0), GetClientSize()); }

void CDlgVdAdvancedOptions2::PostHostCommand(int id) {
  CallAfter([this, id] {
    if (id == wxID_OK) {
      OnOK();
    } else if (id == wxID_CANCEL) {
      OnPageOK();
    }
  });
}

void CDlgVdAdvancedOptions2::OnPageOK() {
  if (!IsModal()) {
    return;
  }
  // What was typed counts, as the tree container's OK saves every page; the
  // folders and suffixes get the same checks first, and a refused OK keeps
  // nothing of what the page shows: Escape then leaves the settings as they
  // were, and a run never sees the refused values.
  const GlobalSettings before = gSettings;
  page_->StoreCheckedValues();
  const int failed = FirstFailingAdvancedCheck();
  gSettings = before;
  if (failed != 0) {
    SystemMessageBox(static_cast<wxWindow*>(this), RefusedPageOkText(failed, pageIndex_), Translate("Please Read"),
                     kBoxStopIcon);
    page_->SetFocus();
    return;
  }
  page_->SavePage();
  EndModal(wxID_CANCEL);
}

void CDlgVdAdvancedOptions2::OnOK() {
  if (resetRequested == 0 || !IsModal()) {
    return;
  }
  EndModal(wxID_OK);
  launcher_->resetRequested = 1;
}

void CDlgVdAdvancedOptions2::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
    EndModal(wxID_CANCEL);  // closes without saving the page
    return;
  }
  event.Skip();
}

void CDlgVdAdvancedOptions2::OnClose(wxCloseEvent&) {
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  }
}

}  // namespace velmarod
