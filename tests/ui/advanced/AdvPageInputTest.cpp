// The Input page inside the Advanced Options container: what it shows, the
// decoder choices and "Never use GStreamer decoders" written at the click,
// what a save stores, and Auto detect with the program's own decoder
// self-test, after which a run is not aborted.
#include "ui/advanced/AdvPageInput.h"

#include <filesystem>
#include <memory>
#include <sstream>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "AdvancedOptionsFixture.h"
#include "ui/WxTestSupport.h"
#include "batch/BatchTestSupport.h"
#include "batch/Unattended.h"
#include "codec/DecoderSelfTest.h"
#include "core/HeadlessUi.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/TestEnvironment.h"
#include "ui/app/App.h"
#include "ui/common/Controls.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/common/MessageBox.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;
using velmarod::test::ModalAnswerer;

namespace {

using velmarod::test::PictureFolder;

void Click(wxWindow* control, wxEventType type) {
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  control->GetEventHandler()->ProcessEvent(event);
}

class AdvPageInputTest : public velmarod::test::AdvancedOptionsTest {
 protected:
  void AdjustSettings() override {
    gSettings.inputMasks = "wav;mp3;ogg";
    gSettings.mp3Decoding = "tested";
    gSettings.neverDirectShow = 0;
    gSettings.ignoreFactChunk = 1;
  }
  void SetUp() override {
    AdvancedOptionsTest::SetUp();
    SetUserAbort(0);
  }
  void TearDown() override {
    AdvancedOptionsTest::TearDown();
    SetUserAbort(0);
  }
  void Open() {
    dialog_ = std::make_unique<CDlgAdvancedOptions>(nullptr);
    dialog_->Show();
    velmarod::test::RunEventsFor(50);
    dialog_->Tree()->SelectItem(dialog_->TreeItem(1));
    velmarod::test::RunEventsFor(20);
  }
  CDlgAdvancedOptionsInput* Page() { return dynamic_cast<CDlgAdvancedOptionsInput*>(dialog_->Page(1)); }

  std::unique_ptr<CDlgAdvancedOptions> dialog_;
};

}  // namespace

TEST_F(AdvPageInputTest, ShowsTheStoredInputSettings) {
  Open();
  auto* page = Page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->HelpTopic(), "advancedoptinput.htm");
  EXPECT_EQ(page->MasksEdit()->GetValue(), "wav;mp3;ogg");
  EXPECT_TRUE(page->DecoderButton(2)->GetValue());
  EXPECT_FALSE(page->NeverDirectShowBox()->GetValue());
  EXPECT_TRUE(page->IgnoreFactChunkBox()->GetValue());
  const std::string explanation = page->FindWindow(kIdInputExplanation)->GetLabel().utf8_string();
  EXPECT_NE(explanation.find("These are the file extensions"), std::string::npos);
  for (wxWindow* child : page->GetChildren()) {
    if (!child->IsShown()) continue;
    EXPECT_LE(child->GetRect().GetRight(), page->GetClientSize().x) << child->GetLabel();
    EXPECT_LE(child->GetRect().GetBottom(), page->GetClientSize().y) << child->GetLabel();
  }
  velmarod::test::SaveWindowPicture(dialog_.get(), PictureFolder() + "advanced-page-1.png");
  dialog_->Hide();
}

TEST_F(AdvPageInputTest, DecoderChoicesAndTheDecoderSwitchAreWrittenAtTheClick) {
  Open();
  auto* page = Page();
  page->DecoderButton(3)->SetValue(true);
  Click(page->DecoderButton(3), wxEVT_RADIOBUTTON);
  EXPECT_EQ(gSettings.mp3Decoding, "highestpriority");
  EXPECT_FALSE(page->DecoderButton(2)->GetValue());

  page->NeverDirectShowBox()->SetValue(true);
  Click(page->NeverDirectShowBox(), wxEVT_CHECKBOX);
  EXPECT_EQ(gSettings.neverDirectShow, 1);
  EXPECT_EQ(page->MasksEdit()->GetValue(), "wav;mp3;mp2;mpa");
  EXPECT_TRUE(page->DecoderButton(0)->GetValue());
  EXPECT_EQ(gSettings.mp3Decoding, "highestpriority");  // shown only
  for (wxWindow* w : {static_cast<wxWindow*>(page->MasksEdit()), static_cast<wxWindow*>(page->AutoDetectButton()),
                      static_cast<wxWindow*>(page->DecoderButton(1)), static_cast<wxWindow*>(page->DecoderButton(2)),
                      static_cast<wxWindow*>(page->DecoderButton(3))}) {
    EXPECT_FALSE(w->IsEnabled());
  }
  EXPECT_TRUE(page->DecoderButton(0)->IsEnabled());
  // A save while it is ticked keeps the stored masks and decoder.
  page->SavePage();
  EXPECT_EQ(gSettings.inputMasks, "wav;mp3;ogg");
  EXPECT_EQ(gSettings.mp3Decoding, "highestpriority");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Never DirectShow", "?"), "?");  // an integer value
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Never DirectShow", 0), 1);

  page->NeverDirectShowBox()->SetValue(false);
  Click(page->NeverDirectShowBox(), wxEVT_CHECKBOX);
  EXPECT_EQ(gSettings.neverDirectShow, 0);
  EXPECT_EQ(page->MasksEdit()->GetValue(), "wav;mp3;mp2;mpa;wma");
  EXPECT_TRUE(page->MasksEdit()->IsEnabled());
  EXPECT_TRUE(page->DecoderButton(3)->IsEnabled());
  dialog_->Hide();
}

TEST_F(AdvPageInputTest, SaveStoresTheMasksAsTypedAndEmptyMasksAsWav) {
  Open();
  auto* page = Page();
  page->MasksEdit()->ChangeValue(" WAV;Flac ");
  page->IgnoreFactChunkBox()->SetValue(false);
  page->SavePage();
  EXPECT_EQ(gSettings.inputMasks, " WAV;Flac ");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Input Masks", ""), " WAV;Flac ");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Ignore Fact Chunk", 1), 0);
  EXPECT_EQ(dialog_->Tree()->GetCount(), 9u);  // the rebuilt tree

  page->MasksEdit()->ChangeValue("");
  dialog_->Tree()->SelectItem(dialog_->TreeItem(0));
  velmarod::test::RunEventsFor(30);
  EXPECT_EQ(gSettings.inputMasks, "wav");
  EXPECT_EQ(page->MasksEdit()->GetValue(), "wav");
  EXPECT_EQ(gSettings.mp3Decoding, "tested");
  dialog_->Hide();
}

// Auto detect with the program's own self-test: the masks become the four
// types the program always decodes followed by the types whose decoders
// this machine has; a Stop pressed meanwhile does not abort the next run.
TEST_F(AdvPageInputTest, AutoDetectRewritesTheMasksAndTheNextRunIsNotAborted) {
  // What the self-test says of each probed type, one at a time.
  std::string expected = "wav;mp3;mp2;mpa";
  bool anyMissing = false;
  for (const char* type : {"flac", "aac", "m4a", "ogg", "wma"}) {
    int works = 0;
    std::string log;
    const int ran = TestFileTypeDecoding(type, works, log);
    if (ran != 0 && works != 0) {
      expected += std::string(";") + type;
    } else {
      anyMissing = true;
    }
  }
  gSettings.inputMasks = "wav;mp3";
  Open();
  auto* page = Page();
  // The user confirms Stop in the progress window during the second test.
  int tested = 0;
  const FileTypeTester real = DecoderSelfTester();
  page->SetFileTypeTester([&](const std::string& type, int& works, std::string& log) {
    if (++tested == 2) SetUserAbort(1);
    return real(type, works, log);
  });
  std::vector<std::string> shown;
  {
    ModalAnswerer answer([&shown](wxDialog* d) {
      shown.push_back(d->GetTitle().utf8_string());
      return wxID_OK;
    });
    Click(page->AutoDetectButton(), wxEVT_BUTTON);
  }
  EXPECT_EQ(tested, 6);  // the type the Stop came in is tested again
  EXPECT_EQ(page->MasksEdit()->GetValue().utf8_string(), expected);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "Test completed");
  EXPECT_EQ(shown.size(), anyMissing ? 2u : 1u);
  EXPECT_EQ(GetUserAbort(), 0);
  // Graphical mode: the new masks wait for the next save.
  EXPECT_EQ(gSettings.inputMasks, "wav;mp3");
  EXPECT_TRUE(dialog_->IsShown());
  dialog_->Hide();
  dialog_.reset();
  EXPECT_TRUE(velmarod::test::RunEventsUntil([] { return !IsProgressWindowAlive(); }, 3000));

  // A run made afterwards is not aborted.
  const fs::path folder = velmarod::test::MakeTempDir("afterdetect");
  velmarod::test::WriteBytes(folder / "a.wav", velmarod::test::MakeWav(1, 16, 2, 44100, 1.0));
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  std::ostringstream err;
  HeadlessUi headless(err, 0);
  InstallUserInterface(&headless);
  const char* argv[] = {"velmarod", "/tbm", "a.wav"};
  const int status = RunFromCommandLine(3, const_cast<char**>(argv), err);
  GetVelmarodApp().InstallWindowedUi();
  SetUnattendedMode(0);
  fs::current_path(before);
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_TRUE(fs::exists(folder / "a_NEW.wav")) << err.str();
}
