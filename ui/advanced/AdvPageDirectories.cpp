/*
 * Shows the destination, presets and log folders above the current directory, all laid out by one
 * vertical sizer. Each folder sits in a group box with a read-only field and Browse, Default and
 * Open buttons. The fields change only through those buttons, and each button writes the settings
 * global and its field together. StoreCheckedValues copies the trimmed fields into the globals for
 * the folder checks, and SavePage does the same before the base writes every setting to the store.
 */
#include "ui/advanced/AdvPageDirectories.h"

#include <unistd.h>

#include <vector>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/AppFolders.h"
#include "services/SessionCheck.h"
#include "core/Settings.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "ui/advanced/AdvancedRules.h"
#include "ui/common/DialogHelpers.h"

namespace velmarod {

namespace {

// Style flags passed together to SystemMessageBox, used only when the Presets folder's Open finds
// no folder.
constexpr int kMbOk = 0x0;
constexpr int kMbIconStop = 0x10;

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

}  // namespace

// The field and the buttons are children of the group's static box rather than of the page, as a
// wxStaticBoxSizer expects of the windows it holds.
void CDlgAdvancedOptionsDirectories::AddRow(wxSizer* page, int groupId, const char* caption, int editId,
                                            const std::string& value, int browseId, int defaultId, int openId) {
  auto* group = new wxStaticBoxSizer(new wxStaticBox(this, groupId, Tr(caption)), wxHORIZONTAL);
  wxWindow* box = group->GetStaticBox();
  // Only Browse and Default change the folder: the field is read-only, on
  // the page's ground rather than the white of a field one can type into,
  // and stays selectable so the folder can be copied. Its frame shows where
  // it is also while it is empty (the default).
  auto* edit = new wxTextCtrl(box, editId, wxString::FromUTF8(value), wxDefaultPosition,
                              wxSize(ConvertDialogToPixels(wxSize(150, 0)).x, -1), wxTE_READONLY | wxBORDER_SUNKEN);
  edit->SetBackgroundColour(box->GetBackgroundColour());
  group->Add(edit, 1, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  const struct {
    int id;
    const char* caption;
  } buttons[] = {{browseId, "Browse"}, {defaultId, "Default"}, {openId, "Open"}};
  for (const auto& b : buttons) {
    auto* button = new wxButton(box, b.id, Tr(b.caption), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    // Each button is its caption's best width plus 12 pixels, but never narrower than 40 dialog
    // units. For example, if 40 units came to 60 pixels, a 30-pixel best width would still give
    // 60.
    button->SetMinSize(wxSize(std::max(button->GetBestSize().x + 12, ConvertDialogToPixels(wxSize(40, 0)).x), -1));
    group->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 4);
  }
  page->Add(group, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
}

bool CDlgAdvancedOptionsDirectories::OnInitDialog() {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  AddRow(sizer, kIdDestinationGroup, "Destination directory (blank if same as source - default)", kIdDestinationEdit,
         gSettings.destinationDirectory, kIdDestinationBrowse, kIdDestinationDefault, kIdDestinationOpen);
  AddRow(sizer, kIdPresetsGroup, "Presets directory (blank if default - recommended)", kIdPresetsEdit,
         gSettings.presetsDirectory, kIdPresetsBrowse, kIdPresetsDefault, kIdPresetsOpen);
  AddRow(sizer, kIdLogGroup, "Log file directory (blank if destination directory - default)", kIdLogEdit,
         gSettings.logDirectory, kIdLogBrowse, kIdLogDefault, kIdLogOpen);

  auto* current = new wxBoxSizer(wxHORIZONTAL);
  current->Add(new wxStaticText(this, kIdCurrentDirLabel, Tr("Current directory:")), 0, wxALIGN_CENTER_VERTICAL);
  // Long paths are shortened in the middle; the tooltip keeps the whole path readable.
  auto* folder = new wxStaticText(this, kIdCurrentDirText, wxString::FromUTF8(GetCurrentFolder()), wxDefaultPosition,
                                  wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
  folder->SetToolTip(folder->GetLabel());
  current->Add(folder, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
  sizer->Add(current, 0, wxEXPAND | wxALL, 7);
  sizer->AddStretchSpacer();
  // MakeOkButton returns null in graphical mode, so only text-only mode gets a button here. The
  // sizer, not the dialog-unit place it is made at, decides where it stands.
  if (wxButton* ok = MakeOkButton(7, 170)) sizer->Add(ok, 0, wxALIGN_RIGHT | wxALL, 7);
  SetSizer(sizer);

  // Each button's handler is bound on the button itself, so its command stops there before
  // reaching the base's panel handler, which would end it unhandled.
  const std::pair<int, void (CDlgAdvancedOptionsDirectories::*)()> handlers[] = {
      {kIdDestinationBrowse, &CDlgAdvancedOptionsDirectories::OnBrowseDestination},
      {kIdPresetsBrowse, &CDlgAdvancedOptionsDirectories::OnBrowsePresets},
      {kIdLogBrowse, &CDlgAdvancedOptionsDirectories::OnBrowseLog},
      {kIdDestinationDefault, &CDlgAdvancedOptionsDirectories::OnSourceDestination},
      {kIdPresetsDefault, &CDlgAdvancedOptionsDirectories::OnDefaultPresets},
      {kIdLogDefault, &CDlgAdvancedOptionsDirectories::OnDefaultLog},
      {kIdDestinationOpen, &CDlgAdvancedOptionsDirectories::OnOpenDestination},
      {kIdPresetsOpen, &CDlgAdvancedOptionsDirectories::OnOpenPresets},
      {kIdLogOpen, &CDlgAdvancedOptionsDirectories::OnOpenLog},
  };
  for (const auto& [id, handler] : handlers) {
    // The init-capture copies the member pointer, since a lambda cannot capture a structured
    // binding before C++20.
    FindWindow(id)->Bind(wxEVT_BUTTON, [this, handler = handler](wxCommandEvent&) { (this->*handler)(); });
  }
  // Placing comes last: the page's size is known only once it holds its controls.
  return CDlgAdvancedOptionsChild::OnInitDialog();
}

wxTextCtrl* CDlgAdvancedOptionsDirectories::Field(int id) const {
  return dynamic_cast<wxTextCtrl*>(FindWindow(id));
}

// Leading and trailing white space is dropped, so a field holding " /music " is stored as "/music"
// and a field of spaces as empty, which the captions call the default.
void CDlgAdvancedOptionsDirectories::StoreCheckedValues() {
  gSettings.destinationDirectory = TrimWhiteSpace(Field(kIdDestinationEdit)->GetValue().utf8_string());
  gSettings.presetsDirectory = TrimWhiteSpace(Field(kIdPresetsEdit)->GetValue().utf8_string());
  gSettings.logDirectory = TrimWhiteSpace(Field(kIdLogEdit)->GetValue().utf8_string());
}

void CDlgAdvancedOptionsDirectories::SavePage() {
  StoreCheckedValues();
  CDlgAdvancedOptionsChild::SavePage();
}

// An empty result from BrowseForFolder is taken as Cancel, leaving both the global and the field
// as they were. Otherwise the global changes at once, before SavePage runs.
void CDlgAdvancedOptionsDirectories::BrowseInto(const char* title, int fieldId, std::string& setting) {
  const std::string folder = BrowseForFolder(Translate(title));
  if (folder.empty()) {
    return;  // cancelled
  }
  setting = folder;
  Field(fieldId)->ChangeValue(wxString::FromUTF8(folder));
}

void CDlgAdvancedOptionsDirectories::OnBrowseDestination() {
  BrowseInto("Select destination folder", kIdDestinationEdit, gSettings.destinationDirectory);
}
void CDlgAdvancedOptionsDirectories::OnBrowsePresets() {
  BrowseInto("Select presets folder", kIdPresetsEdit, gSettings.presetsDirectory);
}
void CDlgAdvancedOptionsDirectories::OnBrowseLog() {
  BrowseInto("Select log folder", kIdLogEdit, gSettings.logDirectory);
}

// Default for the destination empties it, which its caption calls the same folder as the source.
void CDlgAdvancedOptionsDirectories::OnSourceDestination() {
  gSettings.destinationDirectory.clear();
  Field(kIdDestinationEdit)->ChangeValue("");
}
void CDlgAdvancedOptionsDirectories::OnDefaultPresets() {
  gSettings.presetsDirectory.clear();
  Field(kIdPresetsEdit)->ChangeValue("");
}
void CDlgAdvancedOptionsDirectories::OnDefaultLog() {
  gSettings.logDirectory.clear();
  Field(kIdLogEdit)->ChangeValue("");
}

void CDlgAdvancedOptionsDirectories::OnOpenDestination() {
  // Open first copies the field into the global, so the folder opened is the one shown.
  gSettings.destinationDirectory = Field(kIdDestinationEdit)->GetValue().utf8_string();
  OpenFolderInExplorer(static_cast<wxWindow*>(this), gSettings.destinationDirectory);
}

void CDlgAdvancedOptionsDirectories::OnOpenLog() {
  gSettings.logDirectory = Field(kIdLogEdit)->GetValue().utf8_string();
  // Without a log folder the log goes to the destination folder.
  const std::string folder = gSettings.logDirectory.empty() ? gSettings.destinationDirectory : gSettings.logDirectory;
  OpenFolderInExplorer(static_cast<wxWindow*>(this), folder);
}

void CDlgAdvancedOptionsDirectories::OnOpenPresets() {
  gSettings.presetsDirectory = Field(kIdPresetsEdit)->GetValue().utf8_string();
  // When GetCustomPresetsFolder gives an empty result, nothing is opened and a box owned by the
  // host's window reports it.
  const std::string folder = GetCustomPresetsFolder();
  if (folder.empty()) {
    SystemMessageBox(static_cast<wxWindow*>(BoxOwner()), "Cannot open Presets folder", "", kMbOk | kMbIconStop);
    return;
  }
  OpenFolderInExplorer(static_cast<wxWindow*>(this), folder);
}

}  // namespace velmarod
