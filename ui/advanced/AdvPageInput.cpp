/*
 * Builds the Input page and keeps its controls and gSettings in step. OnInitDialog places the mask
 * field, the Auto detect button, two checkboxes and four decoder radio buttons, whose positions
 * match kMp3DecodingValues. The "Never use GStreamer decoders" box and the decoder buttons write
 * gSettings at once when clicked, while the masks and the "fact" box are stored only by SavePage,
 * which applies the same decoder rule again. Changed masks make the host rebuild its options tree
 * in graphical mode.
 */
#include "ui/advanced/AdvPageInput.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/Settings.h"
#include "core/Translate.h"

namespace velmarod {

namespace {

// Looks up the English text's translation and turns the UTF-8 result into a toolkit string.
wxString Tr(const std::string& english) { return wxString::FromUTF8(Translate(english)); }

// Radio button ids in the order of kMp3DecodingValues.
constexpr int kDecoderIds[4] = {kIdPreferBuiltIn, kIdPreferSystem, kIdPreferTested, kIdPreferHighestPriority};
constexpr const char* kDecoderCaptions[4] = {
    "Prefer built in decoder (recommended for most files)",
    "Prefer the system's GStreamer decoder (Velmarod 3 method)",
    "Prefer tested GStreamer decoders (may require installing them)",
    "Prefer highest priority GStreamer decoder (Velmarod 2 method)",
};

}  // namespace

// The tester is kept for the page's life and handed to each Auto detect run.
CDlgAdvancedOptionsInput::CDlgAdvancedOptionsInput(CAdvancedOptionsHost* host)
    : CDlgAdvancedOptionsChild(host), tester_(DecoderSelfTester()) {}

bool CDlgAdvancedOptionsInput::OnInitDialog() {
  // Unlike the General page, the base initialisation runs first, before any control exists.
  CDlgAdvancedOptionsChild::OnInitDialog();

  wxRect r = DluRect(7, 4, 294, 104);
  new wxStaticBox(this, kIdInputMasksGroup, Tr("Input masks"), r.GetPosition(), r.GetSize());
  r = DluRect(14, 17, 214, 14);
  masks_ = new wxTextCtrl(this, kIdInputMasks, wxString::FromUTF8(gSettings.inputMasks), r.GetPosition(),
                          r.GetSize(), wxTE_PROCESS_ENTER);
  r = DluRect(234, 17, 60, 14);
  autoDetect_ = new wxButton(this, kIdAutoDetect, Tr("Auto detect"), r.GetPosition(), r.GetSize());
  r = DluRect(14, 36, 280, 68);
  explanation_ = new wxStaticText(this, kIdInputExplanation, wxString::FromUTF8(InputPageExplanation()),
                                  r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
  explanation_->Wrap(r.width);

  r = DluRect(7, 112, 294, 10);
  neverDirectShow_ = new wxCheckBox(this, kIdNeverDirectShow, Tr("Never use GStreamer decoders"), r.GetPosition(),
                                    r.GetSize());
  r = DluRect(7, 125, 294, 10);
  ignoreFact_ = new wxCheckBox(this, kIdIgnoreFactChunk, Tr("Ignore \"fact\" chunk (uncompressed wav)"),
                               r.GetPosition(), r.GetSize());

  r = DluRect(7, 138, 294, 62);
  new wxStaticBox(this, kIdMp3Group, Tr("Mp3 input specific settings"), r.GetPosition(), r.GetSize());
  for (int i = 0; i < 4; ++i) {
    r = DluRect(14, 150 + 12 * i, 280, 10);
    decoders_[i] = new wxRadioButton(this, kDecoderIds[i], Tr(kDecoderCaptions[i]), r.GetPosition(), r.GetSize(),
                                     i == 0 ? wxRB_GROUP : 0);
    // i is captured by value, so each button reports its own position.
    decoders_[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) { OnPreferDecoder(i); });
  }
  MakeOkButton(251, 205);

  // A toolkit radio group always has one button on: an unknown value shows
  // the built-in decoder, which is what a save would store for it.
  const int ticked = Mp3DecodingChoiceIndex(gSettings.mp3Decoding);
  TickDecoder(ticked < 0 ? 0 : ticked);
  neverDirectShow_->SetValue(gSettings.neverDirectShow != 0);
  ignoreFact_->SetValue(gSettings.ignoreFactChunk != 0);

  neverDirectShow_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnNeverDirectShow(); });
  autoDetect_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAutoDetect(); });
  return true;
}

void CDlgAdvancedOptionsInput::TickDecoder(int position) { decoders_[position]->SetValue(true); }

void CDlgAdvancedOptionsInput::EnableDecoderControls(bool enable) {
  masks_->Enable(enable);
  autoDetect_->Enable(enable);
  // The loop starts at 1: the built-in decoder button stays enabled, as it is the one ticked when
  // decoders are never used.
  for (int i = 1; i < 4; ++i) decoders_[i]->Enable(enable);
}

// Writes neverDirectShow at once and swaps the mask field between kMasksWithoutDecoders and
// kMasksDefault; masks typed earlier are not brought back when the box is cleared.
void CDlgAdvancedOptionsInput::OnNeverDirectShow() {
  gSettings.neverDirectShow = neverDirectShow_->GetValue() ? 1 : 0;
  if (gSettings.neverDirectShow != 0) {
    masks_->ChangeValue(kMasksWithoutDecoders);
    TickDecoder(0);  // shown only: "Mp3 decoding" keeps its value
    EnableDecoderControls(false);
  } else {
    masks_->ChangeValue(kMasksDefault);
    EnableDecoderControls(true);
  }
}

void CDlgAdvancedOptionsInput::OnPreferDecoder(int position) {
  // position is 0 to 3 and indexes kMp3DecodingValues in the order of kDecoderIds.
  gSettings.mp3Decoding = kMp3DecodingValues[static_cast<size_t>(position)];
  TickDecoder(position);
}

void CDlgAdvancedOptionsInput::SavePage() {
  // Kept so a change in the stored masks can be detected after InputMasksToStore runs.
  const std::string remembered = gSettings.inputMasks;
  gSettings.ignoreFactChunk = ignoreFact_->GetValue() ? 1 : 0;
  gSettings.neverDirectShow = neverDirectShow_->GetValue() ? 1 : 0;
  // With decoders never used, neither the masks nor mp3Decoding are stored; gSettings keeps their
  // earlier values.
  if (gSettings.neverDirectShow != 0) {
    masks_->ChangeValue(kMasksWithoutDecoders);
    TickDecoder(0);
    EnableDecoderControls(false);
  } else {
    EnableDecoderControls(true);
    gSettings.inputMasks = InputMasksToStore(masks_->GetValue().utf8_string());
    // Only a real change rebuilds the options tree, and the field then shows the masks in the form
    // InputMasksToStore stored.
    if (IsGraphicalMode() && gSettings.inputMasks != remembered) {
      Host()->BuildOptionsTree();
      masks_->ChangeValue(wxString::FromUTF8(gSettings.inputMasks));
    }
    // first is the ticked button's position, or -1 when none is ticked, in which case
    // Mp3DecodingForChoice receives -1 and the built-in button is ticked.
    int first = -1;
    for (int i = 0; i < 4 && first < 0; ++i) {
      if (decoders_[i]->GetValue()) first = i;
    }
    gSettings.mp3Decoding = Mp3DecodingForChoice(first);
    TickDecoder(first < 0 ? 0 : first);
  }
  CDlgAdvancedOptionsChild::SavePage();
}

void CDlgAdvancedOptionsInput::OnAutoDetect() {
  // The detected masks replace the field's text but are stored only by a later save.
  const std::string masks =
      RunFormatAutoDetect(static_cast<wxWindow*>(BoxOwner()), masks_->GetValue().utf8_string(), tester_);
  masks_->ChangeValue(wxString::FromUTF8(masks));
  // The page's OK rule: in text-only mode the host saves the page and closes.
  OnOK();
}

}  // namespace velmarod
