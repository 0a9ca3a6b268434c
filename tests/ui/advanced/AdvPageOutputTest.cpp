// The Output, WAV, MP3 and EXT pages inside the Advanced Options container:
// what they show for stored values, what a save stores, their title rule, the
// EXT page's Reset and extension check, and runs made with what they chose.
#include <filesystem>
#include <memory>
#include <sstream>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "AdvancedOptionsFixture.h"
#include "ui/WxTestSupport.h"
#include "batch/BatchTestSupport.h"
#include "batch/Unattended.h"
#include "core/HeadlessUi.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "ui/advanced/AdvPageExt.h"
#include "ui/advanced/AdvPageMp3.h"
#include "ui/advanced/AdvPageOutput.h"
#include "ui/advanced/AdvPageWav.h"
#include "ui/app/App.h"
#include "ui/common/Controls.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;
using velmarod::test::ModalAnswerer;

namespace {

using velmarod::test::PictureFolder;

// Label as UTF-8, used in comparisons and failure messages.
std::string Text(wxWindow* w) { return w->GetLabel().utf8_string(); }
// Gives an empty string when nothing is selected, so no selection can be told apart from any
// entry.
std::string Selected(wxChoice* list) {
  return list->GetSelection() == wxNOT_FOUND ? "" : list->GetStringSelection().utf8_string();
}

// Selects the entry and sends the choice event a user's pick sends, so handlers that store at once
// run.
void Choose(wxChoice* list, int position) {
  list->SetSelection(position);
  wxCommandEvent event(wxEVT_CHOICE, list->GetId());
  event.SetEventObject(list);
  event.SetInt(position);
  list->GetEventHandler()->ProcessEvent(event);
}

// Sends the event without changing the control; callers set a box or radio value first.
void Click(wxWindow* control, wxEventType type) {
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  control->GetEventHandler()->ProcessEvent(event);
}

class AdvPageOutputTest : public velmarod::test::AdvancedOptionsTest {
 protected:
  // Opens the container on the stored settings.
  void Open() {
    dialog_ = std::make_unique<CDlgAdvancedOptions>(nullptr);
    dialog_->Show();
    velmarod::test::RunEventsFor(50);
  }
  // Switches the shown page; leaving a page stores it, which the tests check after Select(0).
  void Select(int index) {
    dialog_->Tree()->SelectItem(dialog_->TreeItem(index));
    velmarod::test::RunEventsFor(20);
  }
  // Pages 2 to 5 are Output, WAV, MP3 and EXT; each getter gives null if another page type is at
  // that index.
  CDlgAdvancedOptionsOutput* Output() { return dynamic_cast<CDlgAdvancedOptionsOutput*>(dialog_->Page(2)); }
  CDlgAdvancedOptionsOutputWav* Wav() { return dynamic_cast<CDlgAdvancedOptionsOutputWav*>(dialog_->Page(3)); }
  CDlgAdvancedOptionsOutputMp3* Mp3() { return dynamic_cast<CDlgAdvancedOptionsOutputMp3*>(dialog_->Page(4)); }
  CDlgAdvancedOptionsOutputExt* Ext() { return dynamic_cast<CDlgAdvancedOptionsOutputExt*>(dialog_->Page(5)); }

  // An unattended run of a.wav made from a 16-bit stereo tone, as the
  // command line starts it; returns the exit status.
  int RunUnattended(const fs::path& folder) {
    // a.wav is written into folder and the working directory is switched because the command line
    // names the file relatively; the old directory is restored afterwards.
    velmarod::test::WriteBytes(folder / "a.wav", velmarod::test::MakeWav(1, 16, 2, 44100, 1.0));
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    std::ostringstream err;
    HeadlessUi headless(err, 0);
    // HeadlessUi sends the run's messages to err; the windowed UI and attended mode are put back
    // so later tests find the usual state.
    InstallUserInterface(&headless);
    const char* argv[] = {"velmarod", "/tbm", "a.wav"};
    const int status = RunFromCommandLine(3, const_cast<char**>(argv), err);
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    fs::current_path(before);
    // Kept for failure messages.
    runText_ = err.str();
    return status;
  }

  std::unique_ptr<CDlgAdvancedOptions> dialog_;
  std::string runText_;
};

}  // namespace

TEST_F(AdvPageOutputTest, TheOutputPagesAreThoseOfTheirEntries) {
  Open();
  ASSERT_NE(Output(), nullptr);
  ASSERT_NE(Wav(), nullptr);
  ASSERT_NE(Mp3(), nullptr);
  ASSERT_NE(Ext(), nullptr);
  // The Output and EXT pages share one help topic.
  EXPECT_EQ(Output()->HelpTopic(), "advancedoptoutput.htm");
  EXPECT_EQ(Ext()->HelpTopic(), "advancedoptoutput.htm");
  // Every control of each page lies inside the page.
  for (int index : {2, 3, 4, 5}) {
    // Each page is selected before measuring, so its shown layout is the one checked.
    Select(index);
    CDlgAdvancedOptionsChild* page = dialog_->Page(index);
    for (wxWindow* child : page->GetChildren()) {
      if (!child->IsShown()) continue;
      EXPECT_LE(child->GetRect().GetRight(), page->GetClientSize().x) << index << " " << Text(child);
      EXPECT_LE(child->GetRect().GetBottom(), page->GetClientSize().y) << index << " " << Text(child);
    }
    velmarod::test::SaveWindowPicture(dialog_.get(), PictureFolder() + "advanced-page-" + std::to_string(index) + ".png");
  }
  dialog_->Hide();
}

TEST_F(AdvPageOutputTest, ChoosingAKindStoresItAtOnceAndTheTitlesFollow) {
  WriteProfileString(kSettingsSection, "Output Format", "mp3");
  Open();
  // The stored lower-case "mp3" still selects the MP3 entry.
  EXPECT_EQ(Selected(Output()->FormatList()), "MP3");
  EXPECT_EQ(Text(Mp3()->Title()), "Output settings for MP3 files (this is NOT the selected output)");
  // rfind at position 0 returning 0 means the note starts with this text.
  EXPECT_EQ(Text(Output()->FindWindow(kIdOutputNote)).rfind("To change settings for an output file type", 0), 0u);

  // Position 2 is EXT; the choice event stores it at once, and only the page of the chosen kind
  // calls itself the selected output.
  Choose(Output()->FormatList(), 2);
  EXPECT_EQ(GetOutputFormat(), "EXT");  // before any OK
  Select(5);
  EXPECT_EQ(Text(Ext()->Title()), "External output converter settings (this is the selected output)");
  EXPECT_EQ(Text(Wav()->Title()), "Output settings for WAV files (this is NOT the selected output)");
  EXPECT_EQ(Text(Mp3()->Title()), "Output settings for MP3 files (this is NOT the selected output)");
  EXPECT_EQ(Text(Wav()->Note()), "To change the selected output file type, click Output on the left panel.");
  dialog_->Hide();
}

// An unknown kind selects nothing; leaving the WAV page keeps "OGG", and every output page says it
// is not the selected one.
TEST_F(AdvPageOutputTest, AnUnknownKindSelectsNothingAndIsKeptWhenSaved) {
  WriteProfileString(kSettingsSection, "Output Format", "OGG");
  Open();
  EXPECT_EQ(Output()->FormatList()->GetSelection(), wxNOT_FOUND);
  Select(3);
  EXPECT_EQ(GetOutputFormat(), "OGG");
  for (auto* title : {Wav()->Title(), Mp3()->Title(), Ext()->Title()}) {
    EXPECT_NE(Text(title).find("(this is NOT the selected output)"), std::string::npos);
  }
  dialog_->Hide();
}

TEST_F(AdvPageOutputTest, WavPageShowsFallbacksAndSavesWhatItShows) {
  // 22000 Hz, 8 bits and format 2 are stored; the page shows 44100 Hz, 16 bits and the 46-byte
  // header for them, and leaving it stores 44100, 16 and format 1.
  WriteProfileInt(kSettingsSection, "Output WAV Sample Rate", 22000);
  WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", 8);
  WriteProfileInt(kSettingsSection, "Output WAV Format", 2);
  WriteProfileInt(kSettingsSection, "Output WAV Channels", 1);
  WriteProfileInt(kSettingsSection, "Output WAV Match Input", 0);
  Open();
  auto* wav = Wav();
  EXPECT_EQ(Selected(wav->RateList()), "44100 Hz");
  EXPECT_EQ(wav->RateList()->GetCount(), 11u);
  EXPECT_EQ(Selected(wav->BitsList()), "16 bits");
  EXPECT_EQ(wav->BitsList()->GetCount(), 5u);
  EXPECT_EQ(Selected(wav->ChannelsList()), "Mono");
  // Neither header is stored: the page shows the one a save stores.
  EXPECT_FALSE(wav->Header44()->GetValue());
  EXPECT_TRUE(wav->Header46()->GetValue());
  EXPECT_TRUE(wav->RateList()->IsEnabled());
  Select(0);
  EXPECT_EQ(GetOutputWavSampleRate(), 44100);
  EXPECT_EQ(GetOutputWavBitDepth(), 16);
  EXPECT_EQ(GetOutputWavFormat(), 1);
  EXPECT_EQ(GetOutputWavChannels(), 1);

  // Float with 24 bits shows Float32 and is saved as 32-bit float.
  WriteProfileInt(kSettingsSection, "Output WAV Is Float", 1);
  WriteProfileInt(kSettingsSection, "Output WAV Bit Depth", 24);
  // RefreshPage reads the profile again; float with 24 bits shows Float32, and a save stores depth
  // 32 with float 1.
  wav->RefreshPage();
  EXPECT_EQ(Selected(wav->BitsList()), "Float32");
  wav->SavePage();
  EXPECT_EQ(GetOutputWavBitDepth(), 32);
  EXPECT_EQ(GetOutputWavIsFloat(), 1);

  // Match input disables the lists and their labels but keeps and saves them.
  wav->MatchInputBox()->SetValue(true);
  Click(wav->MatchInputBox(), wxEVT_CHECKBOX);
  for (wxWindow* w : {static_cast<wxWindow*>(wav->RateList()), static_cast<wxWindow*>(wav->ChannelsList()),
                      static_cast<wxWindow*>(wav->BitsList()), wav->FindWindow(kIdWavRateLabel),
                      wav->FindWindow(kIdWavChannelsLabel), wav->FindWindow(kIdWavBitsLabel)}) {
    EXPECT_FALSE(w->IsEnabled());
  }
  // Position 10 of the disabled rate list is still saved, as 192000 Hz.
  wav->RateList()->SetSelection(10);
  wav->SavePage();
  EXPECT_EQ(GetOutputWavMatchInput(), 1);
  EXPECT_EQ(GetOutputWavSampleRate(), 192000);

  // The header choices exclude each other.
  wav->Header44()->SetValue(true);
  Click(wav->Header44(), wxEVT_RADIOBUTTON);
  EXPECT_FALSE(wav->Header46()->GetValue());
  wav->SavePage();
  // The 44-byte header is stored as format 0; the 46-byte header was stored as 1 earlier.
  EXPECT_EQ(GetOutputWavFormat(), 0);
  wav->Header46()->SetValue(true);
  Click(wav->Header46(), wxEVT_RADIOBUTTON);
  EXPECT_FALSE(wav->Header44()->GetValue());
  dialog_->Hide();
}

TEST_F(AdvPageOutputTest, Mp3ListsWithoutAMatchingItemKeepTheStoredValues) {
  WriteProfileInt(kSettingsSection, "Output MP3 Sample Rate", 96000);
  WriteProfileInt(kSettingsSection, "Output MP3 Bit Rate", 3);
  Open();
  auto* mp3 = Mp3();
  // 96000 Hz is not among the nine rates, so nothing is selected and the save keeps 96000; stored
  // bit rate 3 shows 32 kbps, and a save stores 32.
  EXPECT_EQ(mp3->RateList()->GetSelection(), wxNOT_FOUND);
  EXPECT_EQ(Selected(mp3->BitRateList()), "32 kbps");
  EXPECT_EQ(Selected(mp3->ChannelsList()), "Stereo");
  EXPECT_EQ(mp3->RateList()->GetCount(), 9u);
  EXPECT_EQ(mp3->BitRateList()->GetCount(), 15u);
  mp3->SavePage();
  EXPECT_EQ(GetOutputMp3SampleRate(), 96000);  // never 0 Hz
  EXPECT_EQ(GetOutputMp3BitRate(), 32);

  // Positions 4, 0 and 14 give 22050 Hz, mono and 320 kbps, stored when Select(0) leaves the page.
  Choose(mp3->RateList(), 4);
  Choose(mp3->ChannelsList(), 0);
  Choose(mp3->BitRateList(), 14);
  Select(0);
  EXPECT_EQ(GetOutputMp3SampleRate(), 22050);
  EXPECT_EQ(GetOutputMp3Channels(), 1);
  EXPECT_EQ(GetOutputMp3BitRate(), 320);
  dialog_->Hide();
}

TEST_F(AdvPageOutputTest, ExtResetWritesTheDefaultsAndASeparatorInTheExtensionIsRefused) {
  WriteProfileString(kSettingsSection, "Output External Command", "lame \"%src\" \"%dst\"");
  WriteProfileString(kSettingsSection, "Output Ext Cmd Extension", "mp3");
  Open();
  auto* ext = Ext();
  EXPECT_EQ(ext->CommandEdit()->GetValue(), "lame \"%src\" \"%dst\"");
  EXPECT_EQ(ext->ExtensionEdit()->GetValue(), "mp3");
  EXPECT_EQ(Text(ext->ResetButton()), "Reset");

  // Reset writes both defaults to the profile at the click and fills both fields with them.
  Click(ext->ResetButton(), wxEVT_BUTTON);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Output External Command", ""), kDefaultOutputExternalCommand);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Output Ext Cmd Extension", ""), kDefaultOutputExtCmdExtension);
  EXPECT_EQ(ext->CommandEdit()->GetValue(), kDefaultOutputExternalCommand);
  EXPECT_EQ(ext->ExtensionEdit()->GetValue(), kDefaultOutputExtCmdExtension);

  // A pasted separator is refused at the save: the user is told, the stored
  // extension stays and comes back into the field; the command is stored.
  ext->CommandEdit()->ChangeValue("flac -o \"%dst\" \"%src\"");
  // The extension holds a path separator, so the save shows one box titled Please Read.
  ext->ExtensionEdit()->ChangeValue("../flac");
  std::string told;
  {
    ModalAnswerer answer([&told](wxDialog* d) {
      told = d->GetTitle().utf8_string();
      return wxID_OK;
    });
    ext->SavePage();
    // count is the number of modal dialogs the answerer replied to.
    EXPECT_EQ(answer.count, 1);
  }
  EXPECT_EQ(told, "Please Read");
  EXPECT_EQ(GetOutputExtCmdExtension(), kDefaultOutputExtCmdExtension);
  EXPECT_EQ(ext->ExtensionEdit()->GetValue(), kDefaultOutputExtCmdExtension);
  EXPECT_EQ(GetOutputExternalCommand(), "flac -o \"%dst\" \"%src\"");

  ext->ExtensionEdit()->ChangeValue("flac");
  ext->SavePage();
  EXPECT_EQ(GetOutputExtCmdExtension(), "flac");
  dialog_->Hide();
}

TEST_F(AdvPageOutputTest, ChoosingMp3ThenRunningAWavUnattendedMakesAnMp3) {
  Open();
  // Position 1 is MP3, stored at the choice event, so the dialog is destroyed without OK and the
  // run still makes a_NEW.mp3 and no WAV.
  Choose(Output()->FormatList(), 1);
  dialog_->Hide();
  dialog_.reset();
  const fs::path folder = velmarod::test::MakeTempDir("mp3run");
  EXPECT_EQ(RunUnattended(folder), 0) << runText_;
  ASSERT_TRUE(fs::exists(folder / "a_NEW.mp3")) << runText_;
  const std::vector<uint8_t> mp3 = velmarod::test::ReadBytes(folder / "a_NEW.mp3");
  ASSERT_GT(mp3.size(), 1000u);
  // The first frame's sync word, after any tag.
  size_t at = 0;
  while (at + 1 < mp3.size() && !(mp3[at] == 0xFF && (mp3[at + 1] & 0xE0) == 0xE0)) ++at;
  // The sync must start within the first 4096 bytes, which leaves room for a leading tag.
  EXPECT_LT(at, 4096u);
  EXPECT_FALSE(fs::exists(folder / "a_NEW.wav"));
}

TEST_F(AdvPageOutputTest, TheLegacyHeaderChoiceGivesA44ByteDestination) {
  Open();
  auto* wav = Wav();
  wav->Header44()->SetValue(true);
  Click(wav->Header44(), wxEVT_RADIOBUTTON);
  // The 44-byte header is chosen, then OK through ShowModal stores format 0 before the run.
  dialog_->CallAfter([this] { dialog_->OnOK(); });
  EXPECT_EQ(dialog_->ShowModal(), wxID_OK);
  dialog_.reset();
  EXPECT_EQ(GetOutputWavFormat(), 0);
  const fs::path folder = velmarod::test::MakeTempDir("wav44");
  EXPECT_EQ(RunUnattended(folder), 0) << runText_;
  const std::vector<uint8_t> source = velmarod::test::ReadBytes(folder / "a.wav");
  const std::vector<uint8_t> out = velmarod::test::ReadBytes(folder / "a_NEW.wav");
  ASSERT_GE(out.size(), 44u) << runText_;
  EXPECT_EQ(velmarod::test::Le32(out, 16), 16u);  // a 16-byte format chunk
  EXPECT_EQ(std::string(out.begin() + 36, out.begin() + 40), "data");
  // The size at offset 40 plus the 44 header bytes equals the file size, so the data runs straight
  // to the end.
  EXPECT_EQ(velmarod::test::Le32(out, 40) + 44, out.size());
  // The output has exactly the source file's size.
  EXPECT_EQ(out.size(), source.size());
}
