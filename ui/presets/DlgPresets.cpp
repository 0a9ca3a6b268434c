#include "ui/presets/DlgPresets.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/HelpWindow.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "presets/PresetActions.h"
#include "ui/presets/DlgNewPreset.h"
#include "ui/common/AskedHelp.h"
#include "ui/common/MessageBox.h"

namespace velmarod {

namespace {

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

constexpr int kStopIcon = 0x10;
constexpr int kTimerPeriodMs = 100;
constexpr int kColumnWidth = 226;

bool IsInside(wxWindow* window, wxWindow* ancestor) {
  for (; window != nullptr; window = window->GetParent()) {
    if (window == ancestor) return true;
  }
  return false;
}

}  // namespace

CDlgPresets::CDlgPresets(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Tr("Predefined Settings"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      timer_(this) {
  presets_ = BuildPresetList();

  auto* top = new wxBoxSizer(wxVERTICAL);
  const int introWidth = ConvertDialogToPixels(wxSize(300, 0)).x;
  auto* intro = new wxStaticText(this, kIdPresetsIntro,
                                 Tr("Here you can select predefined groups of settings, or create your own setting "
                                    "from the currently configured options. These presets control the processing "
                                    "options, only. Advanced options are not affected."));
  intro->Wrap(introWidth);
  top->Add(intro, 0, wxALL | wxEXPAND, 10);

  auto* middle = new wxBoxSizer(wxHORIZONTAL);
  list_ = new wxListCtrl(this, kIdPresetsList, wxDefaultPosition, wxDefaultSize,
                         wxLC_REPORT | wxLC_NO_HEADER | wxBORDER_SUNKEN);
  // Wide enough for the longest name, so that no name is cut.
  int column = kColumnWidth;
  for (const SPRESET& preset : presets_) {
    column = std::max(column, list_->GetTextExtent(wxString::FromUTF8(preset.name)).x + 24);
  }
  list_->InsertColumn(0, Tr("Predefined Settings"), wxLIST_FORMAT_LEFT, column);
  // Tall enough for the ten built-in presets and a few of the user's own.
  const int rows = std::max<int>(static_cast<int>(presets_.size()), 13);
  const int rowHeight = list_->GetCharHeight() + 10;
  list_->SetMinSize(wxSize(column + 8, std::min(rows * rowHeight + 8, ConvertDialogToPixels(wxSize(0, 220)).y)));
  middle->Add(list_, 0, wxEXPAND | wxRIGHT, 10);

  // The explanation sits in a sunken frame beside the list.
  auto* frame = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  explanationWidth_ = ConvertDialogToPixels(wxSize(140, 0)).x;
  explanation_ = new wxStaticText(frame, kIdPresetsExplanation, wxEmptyString, wxDefaultPosition,
                                  wxSize(explanationWidth_, -1));
  frameSizer->Add(explanation_, 1, wxALL | wxEXPAND, 8);
  frame->SetSizer(frameSizer);
  frame->SetMinSize(wxSize(explanationWidth_ + 16, -1));
  middle->Add(frame, 1, wxEXPAND);
  top->Add(middle, 1, wxLEFT | wxRIGHT | wxEXPAND, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  use_ = new wxButton(this, kIdPresetsUse, Tr("&Use selected"));
  buttons->Add(use_, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, kIdPresetsNew, Tr("&New preset")), 0, wxRIGHT, 6);
  delete_ = new wxButton(this, kIdPresetsDelete, Tr("&Delete"));
  buttons->Add(delete_, 0, wxRIGHT, 6);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, wxID_CANCEL, Tr("&Cancel")), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_HELP, Tr("&Help")), 0);
  top->Add(buttons, 0, wxALL | wxEXPAND, 10);
  use_->SetDefault();

  FillList();
  ShowExplanation(Tr("Here you have the selected preset explained. Click on one preset name to select it."));
  use_->Disable();
  delete_->Disable();
  SetSizerAndFit(top);
  Centre();

  Bind(wxEVT_BUTTON, &CDlgPresets::OnButton, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgPresets::OnCharHook, this);
  Bind(wxEVT_TIMER, &CDlgPresets::OnTimer, this);
  timer_.Start(kTimerPeriodMs);
  if (gSettings.showAutoHelp != 0) CallAfter([this] { ShowHelp(HelpAsked::ByItself); });
}

CDlgPresets::~CDlgPresets() { timer_.Stop(); }

void CDlgPresets::FillList() {
  list_->DeleteAllItems();
  for (size_t i = 0; i < presets_.size(); ++i) {
    list_->InsertItem(static_cast<long>(i), wxString::FromUTF8(presets_[i].name));
  }
  lastShown_ = -1;
}

void CDlgPresets::Rebuild() {
  presets_ = BuildPresetList();
  FillList();
}

int CDlgPresets::FirstSelected() const {
  return static_cast<int>(list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void CDlgPresets::ShowExplanation(const wxString& text) {
  if (shownText_ == text) return;
  shownText_ = text;
  explanation_->SetLabel(text);
  explanation_->Wrap(explanationWidth_);
  Layout();
}

void CDlgPresets::UpdateSelectionView() {
  const int selected = FirstSelected();
  if (selected >= 0 && selected == lastShown_) return;
  const PresetSelectionView view = DescribeSelection(presets_, selected);
  ShowExplanation(wxString::FromUTF8(view.explanation));
  use_->Enable(view.useEnabled);
  delete_->Enable(view.deleteEnabled);
  lastShown_ = selected;
}

void CDlgPresets::OnTimer(wxTimerEvent&) { UpdateSelectionView(); }

void CDlgPresets::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdPresetsUse: OnUseSelected(); break;
    case kIdPresetsNew: OnNewPreset(); break;
    case kIdPresetsDelete: OnDelete(); break;
    case wxID_HELP: ShowHelp(HelpAsked::ByTheUser); break;
    default: event.Skip(); break;
  }
}

void CDlgPresets::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F1) {
    ShowHelp(HelpAsked::ByTheUser);
    return;
  }
  // The list keeps Enter to itself once it has a current item (a click
  // gives it one): there Enter is "Use selected", as everywhere but on the
  // other buttons.
  const int key = event.GetKeyCode();
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && event.GetModifiers() == wxMOD_NONE &&
      IsInside(wxWindow::FindFocus(), list_)) {
    OnUseSelected();
    return;
  }
  // Space selects the entry that has the keyboard's ring. Left to the list
  // it turned a selected entry off, leaving nothing selected under the ring
  // (Ctrl+Space still does that, for whoever means it).
  if (key == WXK_SPACE && event.GetModifiers() == wxMOD_NONE && IsInside(wxWindow::FindFocus(), list_)) {
    const long marked = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (marked >= 0) list_->SetItemState(marked, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    return;
  }
  // The list opens with nothing selected and its ring on the first entry:
  // there the first Up or Down selects the entry under the ring, which the
  // list would step past (Down) or leave unselected (Up).
  if ((key == WXK_UP || key == WXK_DOWN) && event.GetModifiers() == wxMOD_NONE &&
      IsInside(wxWindow::FindFocus(), list_) && FirstSelected() < 0 && list_->GetItemCount() > 0) {
    long marked = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (marked < 0) marked = 0;
    list_->SetItemState(marked, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list_->EnsureVisible(marked);
    return;
  }
  event.Skip();
}

void CDlgPresets::ShowHelp(HelpAsked asked) { ShowHelpFor(this, kPresetsHelpTopic, asked); }

void CDlgPresets::OnUseSelected() {
  const int selected = FirstSelected();
  if (selected < 0 || selected >= static_cast<int>(presets_.size())) return;
  std::string message;
  if (!ApplyPreset(presets_[static_cast<size_t>(selected)], message)) {
    RunSystemMessageBox(this, message, "", kStopIcon);
  }
  EndModal(wxID_OK);
}

void CDlgPresets::OnDelete() {
  std::string message;
  switch (DeleteUserPreset(presets_, FirstSelected(), message)) {
    case DeletePresetResult::Nothing:
      break;
    case DeletePresetResult::Refused:
      RunSystemMessageBox(this, message, "", kStopIcon);
      break;
    case DeletePresetResult::Deleted:
      FillList();
      UpdateSelectionView();
      // Delete is disabled now that nothing is selected; the keys must not
      // be left with it (a disabled button takes no key, not even Escape).
      list_->SetFocus();
      break;
  }
}

void CDlgPresets::OnNewPreset() {
  {
    CDlgPresetsNew dialog(this);
    dialog.SetListedNames(PresetNames(presets_));
    dialog.ShowModal();
  }
  Rebuild();
  UpdateSelectionView();
  if (gSettings.showAutoHelp != 0) CallAfter([this] { ShowHelp(HelpAsked::ByItself); });
}

}  // namespace velmarod
