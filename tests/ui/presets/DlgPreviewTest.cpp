// The preview windows under a display: Play previews the selected file and
// the playback window plays it through GStreamer (into a silent output here)
// until OK; Quit during the preparation stops it; the edits keep their range.
#include "ui/presets/DlgPreview.h"

#include <cstdio>
#include <filesystem>
#include <functional>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "ui/WxTestSupport.h"
#include "core/AudioError.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "engine/ChunkScheduler.h"
#include "support/CapturedStandardError.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/app/App.h"
#include "ui/app/WxUi.h"
#include "ui/common/MessageBox.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

using velmarod::test::CapturedStandardError;
using velmarod::test::PictureFolder;
using velmarod::test::ReadBytes;
using velmarod::test::WriteBytes;

// A 5 s 16-bit stereo WAV whose samples tell the file and the place apart.
std::vector<uint8_t> MarkedWav(int16_t mark) {
  const uint32_t frames = 44100 * 5;
  std::vector<int16_t> samples;
  samples.reserve(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>(mark + static_cast<int>(i % 1000) * 10);
    samples.push_back(v);
    samples.push_back(v);
  }
  return velmarod::test::WavFileBytes(1, 2, 44100, 16, velmarod::test::Pcm16Bytes(samples), 18);
}

class DlgPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    LoadGlobalSettings();
    gSettings.showAutoHelp = 0;
    GetVelmarodApp().InstallWindowedUi();
    ui = GetVelmarodApp().GetWxUi();
    ui->SetSoundOutput("fakesink", 60000);  // a busy machine may start slowly
    dir = velmarod::test::MakeTempDir("preview");
    previous = fs::current_path();
    fs::current_path(dir);
    tmp = dir / "tmp";
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    WriteBytes(dir / "one.wav", MarkedWav(100));
    WriteBytes(dir / "two.wav", MarkedWav(-20000));
    SetUserAbort(0);
    SetAudioErrorCode(kAudioErrorNone);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    ui->SetSoundOutput("autoaudiosink");
    fs::current_path(previous);
  }

  WxUi* ui = nullptr;
  fs::path dir, tmp, previous;
};

}  // namespace

TEST_F(DlgPreviewTest, PlaysTheSelectedFileAndOkStopsTheSound) {
  gSettings.previewStart = 1;
  gSettings.previewDuration = 2;
  const std::vector<uint8_t> two = ReadBytes(dir / "two.wav");
  int previewings = 0;
  std::vector<uint8_t> heard;
  bool playingWhileOpen = false;
  std::string pictures = PictureFolder();

  CDlgPreview preview(nullptr, "one.wav\r\ntwo.wav\r\n");
  preview.bigClicks = 0;
  velmarod::test::ModalAnswerer answerer([&](wxDialog* d) -> int {
    auto* playing = dynamic_cast<CDlgPreviewing*>(d);
    if (playing == nullptr) return wxID_NONE;
    ++previewings;
    // Let it open, look while it plays, then press its OK.
    playing->CallAfter([&, playing] {
      velmarod::test::RunEventsFor(300);
      playingWhileOpen = playing->IsPlaying() && ui->Player() != nullptr && ui->Player()->IsPlaying();
      if (ui->Player() != nullptr) heard = ReadBytes(ui->Player()->Path());
      velmarod::test::SaveWindowPicture(playing, pictures + "previewing.png");
      playing->PressOk();
    });
    return wxID_NONE;
  });
  preview.CallAfter([&] {
    ASSERT_EQ(preview.FileList()->GetItemCount(), 2);
    EXPECT_EQ(preview.FileList()->GetItemText(1), "two.wav");
    EXPECT_EQ(preview.StartEdit()->GetValue(), "1");
    EXPECT_EQ(preview.LengthEdit()->GetValue(), "2");
    EXPECT_EQ(preview.GetSelectedListFile(), "one.wav");  // nothing selected: the first
    preview.FileList()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(preview.GetSelectedListFile(), "two.wav");
    velmarod::test::RunEventsFor(300);
    velmarod::test::SaveWindowPicture(&preview, pictures + "preview.png");
    preview.OnPlay();
    EXPECT_EQ(preview.LastOutcome(), PreviewOutcome::Played);
    EXPECT_FALSE(ui->Player()->IsPlaying()) << "OK stops the sound";
    preview.OnQuit();
  });
  EXPECT_EQ(preview.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(previewings, 1);
  EXPECT_TRUE(playingWhileOpen);
  // What played: two.wav from 1 s to 3 s.
  ASSERT_EQ(heard.size(), kWavHeaderBytes + 2u * 44100 * 4);
  EXPECT_TRUE(std::equal(heard.begin() + kWavHeaderBytes, heard.end(), two.begin() + kWavHeaderBytes + 44100 * 4));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(GetPreviewModeFlag(), 0);
  EXPECT_EQ(gSettings.previewStart, 1);
  EXPECT_EQ(gSettings.previewDuration, 2);
}

TEST_F(DlgPreviewTest, QuitWhilePreparingStopsItAndASecondPlayStartsNothing) {
  gSettings.previewStart = 0;
  gSettings.previewDuration = 4;
  std::vector<std::string> boxes;
  int previewings = 0;
  velmarod::test::ModalAnswerer answerer([&](wxDialog* d) -> int {
    if (dynamic_cast<CDlgPreviewing*>(d) != nullptr) {
      ++previewings;
      return wxID_OK;
    }
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) {
      boxes.push_back(box->GetMessage().utf8_string());
      return wxID_OK;
    }
    return wxID_NONE;
  });
  CDlgPreview preview(nullptr, "one.wav\r\ntwo.wav");
  preview.bigClicks = 1;
  preview.smallPops = 1;
  std::vector<bool> preparingSeen;
  preview.CallAfter([&] {
    // Both clicks arrive through the pumps of the preparation.
    preview.CallAfter([&] {
      preparingSeen.push_back(preview.IsPreparing());
      preview.OnPlay();  // refused: one is being prepared
      preview.OnQuit();  // stops it; the window closes afterwards
    });
    preview.OnPlay();
  });
  EXPECT_EQ(preview.ShowModal(), wxID_CANCEL);
  ASSERT_EQ(preparingSeen.size(), 1u);
  EXPECT_TRUE(preparingSeen[0]);
  EXPECT_EQ(previewings, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "Preview cancelled");
  EXPECT_EQ(preview.LastOutcome(), PreviewOutcome::Cancelled);
  EXPECT_EQ(GetUserAbort(), 0);
  EXPECT_EQ(GetPreviewModeFlag(), 0);
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(DlgPreviewTest, EditsKeepTheirRangeAndAnEmptyListDisablesPlay) {
  gSettings.previewStart = 30;
  gSettings.previewDuration = 10;
  {
    CDlgPreview preview(nullptr, "");
    preview.CallAfter([&] {
      EXPECT_EQ(preview.FileList()->GetItemCount(), 0);
      EXPECT_FALSE(preview.PlayButton()->IsEnabled());
      EXPECT_FALSE(preview.StartEdit()->IsEnabled());
      EXPECT_FALSE(preview.LengthEdit()->IsEnabled());
      EXPECT_FALSE(preview.FindWindow(kIdPreviewStartSpin)->IsEnabled());
      EXPECT_FALSE(preview.FindWindow(kIdPreviewLengthSpin)->IsEnabled());
      EXPECT_TRUE(preview.FindWindow(wxID_CANCEL)->IsEnabled());
      EXPECT_TRUE(preview.FindWindow(wxID_HELP)->IsEnabled());
      EXPECT_EQ(preview.StartEdit()->GetValue(), "30");
      // Where the list would be, the window says where files come from.
      EXPECT_FALSE(preview.FileList()->IsShown());
      wxStaticText* note = preview.EmptyListNote();
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->IsShownOnScreen());
      const std::string said = note->GetLabel().utf8_string();
      EXPECT_NE(said.find("list of the main window"), std::string::npos) << said;
      EXPECT_TRUE(preview.FileList()->GetRect().Contains(note->GetRect().GetTopLeft())) << said;
      // Its lines are as wide as the list at most, and it ends above Start.
      EXPECT_LE(note->GetSize().x, preview.FileList()->GetSize().x);
      EXPECT_LT(note->GetRect().GetBottom(), preview.StartEdit()->GetRect().GetTop());
      preview.OnPlay();  // nothing to play: nothing happens
      EXPECT_EQ(GetPreviewModeFlag(), 0);
      preview.OnQuit();
    });
    EXPECT_EQ(preview.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(gSettings.previewStart, 30);
    EXPECT_EQ(gSettings.previewDuration, 10);
  }
  CDlgPreview preview(nullptr, "one.wav");
  preview.CallAfter([&] {
    // A list with a file shows the list and no note.
    EXPECT_TRUE(preview.FileList()->IsShown());
    EXPECT_EQ(preview.EmptyListNote(), nullptr);
    struct Typed {
      const char* text;
      const char* after;
    };
    for (const Typed t : {Typed{"1200", "999"}, Typed{"-5", "0"}, Typed{"abc", "0"}, Typed{"42", "42"}}) {
      preview.StartEdit()->ChangeValue(t.text);
      preview.OnKillFocusStart();
      EXPECT_EQ(preview.StartEdit()->GetValue(), t.after) << t.text;
      preview.LengthEdit()->ChangeValue(t.text);
      preview.OnKillFocusLength();
      EXPECT_EQ(preview.LengthEdit()->GetValue(), t.after) << t.text;
    }
    preview.StartEdit()->ChangeValue("999");
    preview.SpinClick(kIdPreviewStartSpin, true);
    EXPECT_EQ(preview.StartEdit()->GetValue(), "999");
    preview.SpinClick(kIdPreviewStartSpin, false);
    EXPECT_EQ(preview.StartEdit()->GetValue(), "998");
    preview.LengthEdit()->ChangeValue("0");
    preview.SpinClick(kIdPreviewLengthSpin, false);
    EXPECT_EQ(preview.LengthEdit()->GetValue(), "0");
    preview.SpinClick(kIdPreviewLengthSpin, true);
    EXPECT_EQ(preview.LengthEdit()->GetValue(), "1");
    // Typed and not confirmed: Quit stores it as it stands.
    preview.StartEdit()->ChangeValue("-7");
    preview.OnQuit();
  });
  EXPECT_EQ(preview.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(gSettings.previewStart, -7);
  EXPECT_EQ(gSettings.previewDuration, 1);
}

// When the excerpt cannot be played the playback window says so; once it is
// closed from the keyboard, the preview dialog has the focus back and its own
// keys work at once: Escape quits it.
TEST_F(DlgPreviewTest, AfterTheCannotBePlayedMessageEscapeQuitsThePreview) {
  gSettings.previewStart = 0;
  gSettings.previewDuration = 1;
  ui->SetSoundOutput("nosuchaudiooutput");
  std::string said;
  velmarod::test::ModalAnswerer answerer([&](wxDialog* d) -> int {
    auto* playing = dynamic_cast<CDlgPreviewing*>(d);
    if (playing == nullptr) return wxID_NONE;
    playing->CallAfter([&said, playing] {
      velmarod::test::RunEventsFor(100);
      said = playing->ShownText();
      // Closed with Enter, from the window's OK as the keyboard has it.
      wxKeyEvent enter(wxEVT_CHAR_HOOK);
      enter.m_keyCode = WXK_RETURN;
      wxWindow* focus = wxWindow::FindFocus();
      wxWindow* from = focus != nullptr ? focus : playing;
      enter.SetEventObject(from);
      from->GetEventHandler()->ProcessEvent(enter);
    });
    return wxID_NONE;
  });
  CDlgPreview preview(nullptr, "one.wav");
  bool keyReachedTheDialog = false;
  preview.CallAfter([&] {
    velmarod::test::RunEventsFor(100);
    // Play pressed from the keyboard: the button has the focus.
    preview.PlayButton()->SetFocus();
    velmarod::test::RunEventsFor(50);
    preview.OnPlay();
    velmarod::test::RunEventsFor(200);
    wxWindow* focus = wxWindow::FindFocus();
    if (focus == nullptr || wxGetTopLevelParent(focus) != &preview || !focus->IsEnabled()) {
      ADD_FAILURE() << "no enabled control of the preview has the focus";
      preview.EndModal(wxID_ABORT);
      return;
    }
    keyReachedTheDialog = true;
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(focus);
    focus->GetEventHandler()->ProcessEvent(escape);
    if (!velmarod::test::RunEventsUntil([&preview] { return !preview.IsModal(); }, 3000)) {
      preview.EndModal(wxID_ABORT);
    }
  });
  EXPECT_EQ(preview.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(keyReachedTheDialog);
  EXPECT_NE(said.find("The preview cannot be played:"), std::string::npos) << said;
  EXPECT_EQ(preview.LastOutcome(), PreviewOutcome::Played);
}

// The one-line notices keep their text off their edges: the line lies
// inside the window with the template's margin on each side.
TEST_F(DlgPreviewTest, TheNoticesKeepTheirTextOffTheEdges) {
  struct Case {
    const char* name;
    std::function<wxDialog*()> make;
    int lineId;
  };
  const Case cases[] = {
      {"Please wait",
       [] {
         auto* wait = new CDlgPreviewInfo(nullptr);
         wait->SetLine(PreviewStepText(0, 3));
         return wait;
       },
       kIdPreviewInfoLine},
      {"busy notice", [] { return new CDlgMsgModeless(nullptr, "Please wait", "Closing the processing threads"); },
       1134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxDialog* box = c.make();
    box->Show();
    velmarod::test::RunEventsUntil([box] { return box->IsShownOnScreen(); }, 5000);
    velmarod::test::RunEventsFor(200);
    wxWindow* line = box->FindWindow(c.lineId);
    ASSERT_NE(line, nullptr);
    const int margin = DialogUnitsRect(box, 7, 7, 0, 0).x;
    const wxRect placed = line->GetRect();
    const wxSize client = box->GetClientSize();
    EXPECT_GE(placed.x, margin) << "the text starts at the window's left edge";
    EXPECT_LE(placed.GetRight() + 1, client.x - margin) << "the text runs to the window's right edge";
    EXPECT_GT(placed.y, 0);
    EXPECT_LT(placed.GetBottom() + 1, client.y);
    velmarod::test::SaveWindowPicture(box, velmarod::test::PictureFolder() + "notice-" +
                                               std::to_string(&c - cases) + ".png");
    box->Destroy();
    velmarod::test::RunEventsFor(50);
  }
}

// Each label's Alt letter, typed on the keyboard, puts the keyboard into the
// field beside it (the file list, Start, Length), without a warning of the
// toolkit.
TEST_F(DlgPreviewTest, EachLabelsAltLetterPutsTheKeyboardInItsField) {
  CDlgPreview dialog(nullptr, "one.wav\r\ntwo.wav");
  struct Case {
    char letter;
    std::function<wxWindow*()> field;
  };
  const Case cases[] = {
      {'F', [&] { return static_cast<wxWindow*>(dialog.FileList()); }},
      {'S', [&] { return static_cast<wxWindow*>(dialog.StartEdit()); }},
      {'L', [&] { return static_cast<wxWindow*>(dialog.LengthEdit()); }},
  };
  const auto inside = [](wxWindow* window, wxWindow* field) {
    for (; window != nullptr; window = window->GetParent()) {
      if (window == field) return true;
    }
    return false;
  };
  std::vector<std::string> reached, warnings;
  dialog.CallAfter([&] {
    velmarod::test::RunEventsUntil([&] { return dialog.IsActive(); }, 5000);
    for (const Case& c : cases) {
      dialog.PlayButton()->SetFocus();
      velmarod::test::RunEventsUntil([&] { return wxWindow::FindFocus() == dialog.PlayButton(); }, 3000);
      CapturedStandardError captured;
      wxUIActionSimulator().Char(c.letter, wxMOD_ALT);
      const bool there = velmarod::test::RunEventsUntil([&] { return inside(wxWindow::FindFocus(), c.field()); }, 3000);
      velmarod::test::RunEventsFor(100);
      reached.push_back(std::string(1, c.letter) + (there ? " reached its field" : " did not reach its field"));
      warnings.push_back(captured.Text());
    }
    dialog.EndModal(wxID_CANCEL);
  });
  dialog.ShowModal();
  for (size_t i = 0; i < reached.size(); ++i) {
    EXPECT_NE(reached[i].find(" reached"), std::string::npos) << reached[i];
    EXPECT_EQ(warnings[i], "") << reached[i];
  }
  EXPECT_EQ(reached.size(), 3u);
}

// With no file to preview the list is hidden: its label's Alt letter leaves
// the keyboard where it is, the window stays open, and the toolkit warns of
// nothing.
TEST_F(DlgPreviewTest, AnEmptyListsAltLetterLeavesTheKeyboardWhereItIs) {
  CDlgPreview dialog(nullptr, "");
  wxWindow* before = nullptr;
  wxWindow* after = nullptr;
  bool stillShown = false;
  std::string warnings;
  dialog.CallAfter([&] {
    velmarod::test::RunEventsUntil([&] { return dialog.IsActive() && wxWindow::FindFocus() != nullptr; }, 5000);
    before = wxWindow::FindFocus();
    {
      CapturedStandardError captured;
      wxUIActionSimulator().Char('F', wxMOD_ALT);
      velmarod::test::RunEventsFor(300);
      warnings = captured.Text();
    }
    after = wxWindow::FindFocus();
    stillShown = dialog.IsShown();
    dialog.EndModal(wxID_CANCEL);
  });
  dialog.ShowModal();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(stillShown);
  EXPECT_EQ(warnings, "");
}
