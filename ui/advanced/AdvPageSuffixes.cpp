/*
 * Lays out the Suffixes page with sizers: a framed grid of three rows, each a caption and an edit
 * field that starts from one of the three suffix strings in gSettings. StoreCheckedValues copies
 * the fields back into gSettings exactly as typed, and SavePage does that before the base class's
 * save.
 */
#include "ui/advanced/AdvPageSuffixes.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

bool CDlgAdvancedOptionsOther::OnInitDialog() {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* group = new wxStaticBoxSizer(new wxStaticBox(this, kIdSuffixGroup, ""), wxVERTICAL);
  wxWindow* box = group->GetStaticBox();
  auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
  grid->AddGrowableCol(1);
  // Each row holds a reference to its gSettings string, so the fields show the values current when
  // the page opens.
  const struct {
    int labelId;
    const char* caption;
    int editId;
    const std::string& value;
  } rows[] = {
      {kIdNewSuffixLabel, "After processing, add this suffix to the &new file name:", kIdNewSuffix,
       gSettings.newFileSuffix},
      {kIdOldSuffixLabel, "After processing, add this suffix to the &old file name:", kIdOldSuffix,
       gSettings.oldFileSuffix},
      {kIdTmpSuffixLabel, "Suffix for &temporary file names:", kIdTmpSuffix, gSettings.tmpFileSuffix},
  };
  for (const auto& row : rows) {
    grid->Add(new wxStaticText(box, row.labelId, wxString::FromUTF8(Translate(row.caption))), 0,
              wxALIGN_CENTER_VERTICAL);
    auto* edit = new wxTextCtrl(box, row.editId, wxString::FromUTF8(row.value), wxDefaultPosition,
                                wxSize(ConvertDialogToPixels(wxSize(60, 0)).x, -1));
    grid->Add(edit, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  }
  group->Add(grid, 0, wxEXPAND | wxALL, 6);
  sizer->Add(group, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);
  sizer->AddStretchSpacer();
  // The OK button is added to the layout only when MakeOkButton returns one.
  if (wxButton* ok = MakeOkButton(7, 70)) sizer->Add(ok, 0, wxALIGN_RIGHT | wxALL, 7);
  SetSizer(sizer);
  // Here the base initialisation runs last, after the sizer is set.
  return CDlgAdvancedOptionsChild::OnInitDialog();
}

// Searches the page's descendants by id, since the edit fields are children of the static box, not
// of the page itself.
wxTextCtrl* CDlgAdvancedOptionsOther::Field(int id) const { return dynamic_cast<wxTextCtrl*>(FindWindow(id)); }

void CDlgAdvancedOptionsOther::StoreCheckedValues() {
  gSettings.newFileSuffix = Field(kIdNewSuffix)->GetValue().utf8_string();
  gSettings.oldFileSuffix = Field(kIdOldSuffix)->GetValue().utf8_string();
  gSettings.tmpFileSuffix = Field(kIdTmpSuffix)->GetValue().utf8_string();
}

void CDlgAdvancedOptionsOther::SavePage() {
  StoreCheckedValues();
  CDlgAdvancedOptionsChild::SavePage();
}

}  // namespace velmarod
