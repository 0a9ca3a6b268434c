/*
 * Builds the MP3 output page on the shared output-type base. MakeControls places three labelled
 * lists with empty captions, RefreshPage selects their entries from the stored MP3 settings and
 * sets the translated captions, and SavePage turns the three selections back into settings. The
 * rate and bit-rate lists are filled once, when they are made, while the channels list is emptied
 * and refilled on every refresh.
 */
#include "ui/advanced/AdvPageMp3.h"

#include <wx/choice.h>
#include <wx/stattext.h>

#include "core/Translate.h"
#include "ui/advanced/OutputPageRules.h"

namespace velmarod {

namespace {

wxString Tr(const std::string& english) { return wxString::FromUTF8(Translate(english)); }

// Creates a drop-down at the rectangle's position and size and appends the items in order, so an
// item's list position equals its index in items.
wxChoice* MakeList(wxWindow* parent, int id, const wxRect& r, const std::vector<std::string>& items) {
  auto* list = new wxChoice(parent, id, r.GetPosition(), r.GetSize());
  for (const std::string& item : items) list->Append(wxString::FromUTF8(item));
  return list;
}

}  // namespace

CDlgAdvancedOptionsOutputMp3::CDlgAdvancedOptionsOutputMp3(CAdvancedOptionsHost* host)
    : CDlgAdvancedOptionsOutputType(host, "MP3") {}

void CDlgAdvancedOptionsOutputMp3::MakeControls() {
  MakeTitle();
  wxRect r = DluRect(14, 28, 60, 8);
  rateLabel_ = new wxStaticText(this, kIdMp3RateLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  // The rate and bit-rate lists keep the items they are made with.
  rate_ = MakeList(this, kIdMp3Rate, DluRect(80, 26, 80, 14), Mp3RateItems());
  r = DluRect(14, 48, 60, 8);
  channelsLabel_ = new wxStaticText(this, kIdMp3ChannelsLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  channels_ = MakeList(this, kIdMp3Channels, DluRect(80, 46, 80, 14), {});
  r = DluRect(14, 68, 60, 8);
  bitRateLabel_ = new wxStaticText(this, kIdMp3BitRateLabel, wxEmptyString, r.GetPosition(), r.GetSize());
  bitRate_ = MakeList(this, kIdMp3BitRate, DluRect(80, 66, 80, 14), Mp3BitRateItems());
  MakeNote(92);
  MakeOkButton(249, 180);
}

void CDlgAdvancedOptionsOutputMp3::RefreshPage() {
  const Mp3OutputSettings stored = ReadMp3OutputSettings();
  // Rebuilt on every refresh, so its entries follow whatever ChannelItems returns at that moment.
  channels_->Clear();
  for (const std::string& item : ChannelItems()) channels_->Append(wxString::FromUTF8(item));
  // The rate and bit-rate lists are passed their current selections; the channels entry is -1
  // because that list was just cleared and has nothing selected.
  const Mp3PageState page = Mp3PageFromSettings(stored, {rate_->GetSelection(), -1, bitRate_->GetSelection()});
  rate_->SetSelection(page.rate);
  channels_->SetSelection(page.channels);
  bitRate_->SetSelection(page.bitRate);
  RefreshTitleAndNote();
  rateLabel_->SetLabel(Tr("Sample rate:"));
  channelsLabel_->SetLabel(Tr("Channels:"));
  bitRateLabel_->SetLabel(Tr("Data rate:"));
}

void CDlgAdvancedOptionsOutputMp3::SavePage() {
  const Mp3PageState page{rate_->GetSelection(), channels_->GetSelection(), bitRate_->GetSelection()};
  // The three positions are merged with the settings as currently stored before writing, then the
  // base class finishes the save.
  WriteMp3OutputSettings(Mp3SettingsFromPage(page, ReadMp3OutputSettings()));
  CDlgAdvancedOptionsChild::SavePage();
}

}  // namespace velmarod
