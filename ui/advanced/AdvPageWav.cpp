/*
 * Builds the WAV output page. MakeControls places three labelled lists, the "Match input format"
 * box and two header radio buttons, all created without text. RefreshPage sets the translated
 * captions, refills the lists and restores every control from the stored WAV settings. SavePage
 * gathers the same controls into a WavPageState merged with the stored settings, and OnMatchInput
 * ties the lists and their labels to whether the box is clear.
 */
#include "ui/advanced/AdvPageWav.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "core/Translate.h"
#include "ui/advanced/OutputPageRules.h"

namespace velmarod {

namespace {

wxString Tr(const std::string& english) { return wxString::FromUTF8(Translate(english)); }

// Emptying the list first means a second refresh never doubles its entries; the given position is
// selected after the items are in.
void Fill(wxChoice* list, const std::vector<std::string>& items, int selection) {
  list->Clear();
  for (const std::string& item : items) list->Append(wxString::FromUTF8(item));
  list->SetSelection(selection);
}

}  // namespace

CDlgAdvancedOptionsOutputWav::CDlgAdvancedOptionsOutputWav(CAdvancedOptionsHost* host)
    : CDlgAdvancedOptionsOutputType(host, "WAV") {}

void CDlgAdvancedOptionsOutputWav::MakeControls() {
  MakeTitle();
  wxRect r = DluRect(14, 28, 60, 8);
  rateLabel_ = new wxStaticText(this, kIdWavRateLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  r = DluRect(80, 26, 80, 14);
  rate_ = new wxChoice(this, kIdWavRate, r.GetPosition(), r.GetSize());
  r = DluRect(172, 28, 127, 10);
  matchInput_ = new wxCheckBox(this, kIdWavMatchInput, wxEmptyString, r.GetPosition(), r.GetSize());
  r = DluRect(14, 48, 60, 8);
  channelsLabel_ = new wxStaticText(this, kIdWavChannelsLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  r = DluRect(80, 46, 80, 14);
  channels_ = new wxChoice(this, kIdWavChannels, r.GetPosition(), r.GetSize());
  r = DluRect(14, 68, 60, 8);
  bitsLabel_ = new wxStaticText(this, kIdWavBitsLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  r = DluRect(80, 66, 80, 14);
  bits_ = new wxChoice(this, kIdWavBits, r.GetPosition(), r.GetSize());

  r = DluRect(7, 90, 292, 44);
  headerGroup_ = new wxStaticBox(this, kIdWavHeaderGroup, wxEmptyString, r.GetPosition(), r.GetSize());
  r = DluRect(14, 103, 270, 10);
  // wxRB_GROUP starts a radio group that header46_ joins, so ticking one clears the other.
  header44_ = new wxRadioButton(this, kIdWavHeader44, wxEmptyString, r.GetPosition(), r.GetSize(), wxRB_GROUP);
  r = DluRect(14, 117, 270, 10);
  header46_ = new wxRadioButton(this, kIdWavHeader46, wxEmptyString, r.GetPosition(), r.GetSize());
  MakeNote(142);
  MakeOkButton(249, 187);

  matchInput_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnMatchInput(); });
  header44_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnHeaderWaveFormat(); });
  header46_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { OnHeaderWaveFormatEx(); });
}

void CDlgAdvancedOptionsOutputWav::RefreshPage() {
  const WavPageState page = WavPageFromSettings(ReadWavOutputSettings());
  rateLabel_->SetLabel(Tr("Sample rate:"));
  channelsLabel_->SetLabel(Tr("Channels:"));
  bitsLabel_->SetLabel(Tr("Bits:"));
  matchInput_->SetLabel(Tr("Match input format"));
  headerGroup_->SetLabel(Tr("Output header format"));
  header44_->SetLabel(Tr("Velmarod 2 header"));
  header46_->SetLabel(Tr("Velmarod 3 header"));
  // The lists are refilled on every refresh, so their entries follow what WavRateItems,
  // ChannelItems and WavSampleTypeItems return at that moment.
  Fill(rate_, WavRateItems(), page.rate);
  Fill(channels_, ChannelItems(), page.channels);
  Fill(bits_, WavSampleTypeItems(), page.sampleType);
  // A toolkit radio group always has one button on: a stored value that is
  // neither header shows the one a save would store.
  header44_->SetValue(page.header44);
  header46_->SetValue(!page.header44);
  matchInput_->SetValue(page.matchInput);
  RefreshTitleAndNote();
  // This is called after the box's value is restored, so the enabled state of the lists and labels
  // matches it.
  OnMatchInput();
}

void CDlgAdvancedOptionsOutputWav::OnMatchInput() {
  // All six windows share one state: the opposite of the box's tick.
  const bool enable = !matchInput_->GetValue();
  for (wxWindow* w : {static_cast<wxWindow*>(rate_), static_cast<wxWindow*>(channels_),
                      static_cast<wxWindow*>(bits_), rateLabel_, channelsLabel_, bitsLabel_}) {
    w->Enable(enable);
  }
}

// Sets the clicked button explicitly; the toolkit clears the other one in the group.
void CDlgAdvancedOptionsOutputWav::OnHeaderWaveFormat() { header44_->SetValue(true); }

void CDlgAdvancedOptionsOutputWav::OnHeaderWaveFormatEx() { header46_->SetValue(true); }

void CDlgAdvancedOptionsOutputWav::SavePage() {
  WavPageState page;
  page.header44 = header44_->GetValue();
  // Both buttons are read, because WavPageState has a field for each.
  page.header46 = header46_->GetValue();
  page.matchInput = matchInput_->GetValue();
  page.rate = rate_->GetSelection();
  page.channels = channels_->GetSelection();
  page.sampleType = bits_->GetSelection();
  // The positions and ticks are merged with the settings as currently stored, then the base class
  // finishes the save.
  WriteWavOutputSettings(WavSettingsFromPage(page, ReadWavOutputSettings()));
  CDlgAdvancedOptionsChild::SavePage();
}

}  // namespace velmarod
