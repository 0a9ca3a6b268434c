// The Advanced Options in text-only mode: the launcher's nine buttons, the
// window that holds one page, its OK that saves and checks, Escape that does
// not save, Auto detect that stores the new masks, and the reset relay up to
// the main window.
#include "ui/advanced/DlgTextOnlyOptions.h"

#include <filesystem>
#include <functional>

#include <unistd.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "AdvancedOptionsFixture.h"
#include "ui/WxTestSupport.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/TestEnvironment.h"
#include "ui/advanced/AdvPageAbout.h"
#include "ui/advanced/AdvPageInput.h"
#include "ui/advanced/AdvPageOutput.h"
#include "ui/advanced/AdvPageSuffixes.h"
#include "ui/app/App.h"
#include "ui/options/DlgOptions.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;
using velmarod::test::ModalAnswerer;

namespace {

using velmarod::test::PictureFolder;

// The event carries the control's id and goes synchronously through the control's handler chain,
// so its handler has run before Click returns. Lists take wxEVT_CHOICE instead of the default
// button event.
void Click(wxWindow* control, wxEventType type = wxEVT_BUTTON) {
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  control->GetEventHandler()->ProcessEvent(event);
}

// The tests send Escape to the page or to one of its edit fields and expect the page's window to
// end, so the window that holds the page must act on keys that start at its children.
void PressKey(wxWindow* target, int key) {
  wxKeyEvent event(wxEVT_CHAR_HOOK);
  event.m_keyCode = key;
  event.SetEventObject(target);
  target->GetEventHandler()->ProcessEvent(event);
}

class TextOnlyOptionsTest : public velmarod::test::AdvancedOptionsTest {
 protected:
  // Every test runs with displayGraphics 0, the text-only mode. TearDown puts 1 back after the
  // base teardown so later tests see graphics mode again.
  void AdjustSettings() override { gSettings.displayGraphics = 0; }
  void TearDown() override {
    AdvancedOptionsTest::TearDown();
    gSettings.displayGraphics = 1;
  }

  // Opens page `index` from a launcher; `drive` runs once the page's window
  // shows and must end it. Returns the launcher's result.
  int OpenFromLauncher(int index, std::function<void(CDlgVdAdvancedOptions2*)> drive,
                       std::function<void(CDlgVdAdvancedOptions&)> after = {}) {
    // The answerer sees each dialog as it is shown modally. For the page's window it schedules
    // `drive` with CallAfter, so drive runs inside that window's own modal loop, and it answers
    // wxID_NONE so the window keeps running until drive ends it.
    CDlgVdAdvancedOptions launcher(nullptr);
    ModalAnswerer answer([&](wxDialog* d) {
      if (auto* host = dynamic_cast<CDlgVdAdvancedOptions2*>(d)) {
        host->CallAfter([host, drive] { drive(host); });
      }
      return wxID_NONE;
    });
    // This runs from the launcher's loop: OpenPage returns once the page's window has ended,
    // events are pumped for 30 ms, `after` runs, and the launcher is cancelled if it is still
    // modal so that ShowModal returns.
    launcher.CallAfter([&] {
      launcher.OpenPage(index);
      velmarod::test::RunEventsFor(30);
      if (after) after(launcher);
      if (launcher.IsModal()) launcher.EndModal(wxID_CANCEL);
    });
    return launcher.ShowModal();
  }
};

}  // namespace

TEST_F(TextOnlyOptionsTest, TheLauncherHasNinePageButtonsAndClose) {
  CDlgVdAdvancedOptions launcher(nullptr);
  EXPECT_EQ(launcher.GetTitle(), "Advanced Options");
  const char* captions[9] = {"General",   "Input",       "Output",   "Out - WAV", "Out - MP3",
                             "Out - EXT", "Directories", "Suffixes", "About"};
  // The ids do not follow the caption order: Directories, Suffixes and About take 1184 to 1186,
  // while the three output sub-pages take 1187 to 1189.
  const int ids[9] = {1181, 1182, 1183, 1187, 1188, 1189, 1184, 1185, 1186};
  for (int i = 0; i < 9; ++i) {
    ASSERT_NE(launcher.PageButton(i), nullptr);
    EXPECT_EQ(launcher.PageButton(i)->GetLabel(), captions[i]);
    EXPECT_EQ(launcher.PageButton(i)->GetId(), ids[i]);
  }
  auto* close = dynamic_cast<wxButton*>(launcher.FindWindow(wxID_CANCEL));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->GetLabel(), "Close");
  launcher.CallAfter([&] {
    velmarod::test::SaveWindowPicture(&launcher, PictureFolder() + "text-only-launcher.png");
    // OnOK acts only on a reset request, and resetRequested is 0 here, so the launcher stays modal
    // until Close ends it with wxID_CANCEL.
    launcher.OnOK();  // no reset asked for: nothing happens
    EXPECT_TRUE(launcher.IsModal());
    Click(close);
  });
  EXPECT_EQ(launcher.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(launcher.resetRequested, 0);
}

TEST_F(TextOnlyOptionsTest, EachButtonOpensItsPageAloneWithItsOwnOk) {
  const char* titles[9] = {"General",
                           "Input",
                           "Output Selection",
                           "Output Settings for WAV",
                           "Output Settings for MP3",
                           "Output Settings for Ext",
                           "Directories",
                           "Suffixes",
                           "About Velmarod"};
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    std::string title;
    bool okShown = false, fits = false;
    OpenFromLauncher(i, [&](CDlgVdAdvancedOptions2* host) {
      title = host->GetTitle().utf8_string();
      wxWindow* ok = host->Page()->FindWindow(wxID_OK);
      okShown = ok != nullptr && ok->IsShown();
      const wxRect page = host->Page()->GetRect();
      // wxRect's right and bottom are the last pixel inside, so "< size + 1" lets the page fill
      // the client area exactly. The OK button must lie within the page's height.
      fits = page.GetLeft() == 0 && page.GetTop() == 0 && page.GetRight() < host->GetClientSize().x + 1 &&
             page.GetBottom() < host->GetClientSize().y + 1 && ok != nullptr &&
             ok->GetRect().GetBottom() < page.GetHeight();
      velmarod::test::SaveWindowPicture(host, PictureFolder() + "text-only-page-" + std::to_string(i) + ".png");
      PressKey(host->Page(), WXK_ESCAPE);
    });
    EXPECT_EQ(title, titles[i]);
    EXPECT_TRUE(okShown);
    EXPECT_TRUE(fits);
  }
}

TEST_F(TextOnlyOptionsTest, TheAboutPageHasNoSeparatorLines) {
  OpenFromLauncher(8, [&](CDlgVdAdvancedOptions2* host) {
    // In text-only mode the About page never creates its two separator controls, so FindWindow
    // finds nothing for their ids.
    EXPECT_EQ(host->Page()->FindWindow(kIdAboutSeparator1), nullptr);
    EXPECT_EQ(host->Page()->FindWindow(kIdAboutSeparator2), nullptr);
    EXPECT_EQ(host->Page()->FindWindow(kIdAboutMail1)->GetLabel(), "support@velmarod.example");
    PressKey(host->Page(), WXK_ESCAPE);
  });
}

TEST_F(TextOnlyOptionsTest, OkSavesWhatWasTypedAndEscapeDoesNot) {
  OpenFromLauncher(7, [&](CDlgVdAdvancedOptions2* host) {
    // Page 7 is Suffixes, and 1003 is the edit whose value becomes newFileSuffix. ChangeValue
    // sends no change event, so the typed text reaches the settings only when OK reads the
    // controls.
    auto* edit = dynamic_cast<wxTextCtrl*>(host->Page()->FindWindow(1003));
    ASSERT_NE(edit, nullptr);
    edit->ChangeValue("_ESC");
    PressKey(edit, WXK_ESCAPE);
  });
  // Escape dropped "_ESC", and the suffix is still the fixture's "_NEW".
  EXPECT_EQ(gSettings.newFileSuffix, "_NEW");

  bool closedByOk = false;
  OpenFromLauncher(7, [&](CDlgVdAdvancedOptions2* host) {
    auto* edit = dynamic_cast<wxTextCtrl*>(host->Page()->FindWindow(1003));
    edit->ChangeValue("_CLEAN");
    Click(host->Page()->FindWindow(wxID_OK));
    // The window may end after the click returns, so events are pumped for up to 2000 ms until it
    // is no longer modal.
    closedByOk = velmarod::test::RunEventsUntil([host] { return !host->IsModal(); }, 2000);
  });
  EXPECT_TRUE(closedByOk);
  EXPECT_EQ(gSettings.newFileSuffix, "_CLEAN");
  // OK writes to the profile store as well as to gSettings.
  EXPECT_EQ(GetProfileString(kSettingsSection, "New File Suffix", ""), "_CLEAN");
}

TEST_F(TextOnlyOptionsTest, OkRunsTheContainersChecksAndStaysOpenOnAFailure) {
  std::vector<std::string> told;
  bool stayedOpen = false, closedAfterFix = false;
  OpenFromLauncher(7, [&](CDlgVdAdvancedOptions2* host) {
    auto* temporary = dynamic_cast<wxTextCtrl*>(host->Page()->FindWindow(1005));
    ASSERT_NE(temporary, nullptr);
    // Giving 1005, the temporary files' suffix, the same value as the new files' suffix makes the
    // page's OK check fail.
    temporary->ChangeValue("_NEW");  // the same as the new files' suffix
    {
      // This answerer lives only in this block, so it records and answers just the boxes raised by
      // the first OK.
      ModalAnswerer boxes([&told](wxDialog* d) {
        told.push_back(d->GetTitle().utf8_string());
        return wxID_OK;
      });
      Click(host->Page()->FindWindow(wxID_OK));
      velmarod::test::RunEventsFor(100);
    }
    stayedOpen = host->IsModal();
    temporary->ChangeValue("_TMP");
    Click(host->Page()->FindWindow(wxID_OK));
    closedAfterFix = velmarod::test::RunEventsUntil([host] { return !host->IsModal(); }, 2000);
  });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "Please Read");
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(closedAfterFix);
  EXPECT_EQ(gSettings.tmpFileSuffix, "_TMP");
}

// A refused OK keeps nothing: leaving the page with Escape afterwards finds
// the settings, and the store, as they were before the page opened.
TEST_F(TextOnlyOptionsTest, ARefusedOkStoresNothing) {
  // The store holds "_TMP" first, so any write by the refused OK would show. Field 1004 takes the
  // old-file suffix, and even though it needs no check it must not be stored either.
  WriteProfileString(kSettingsSection, "Tmp File Suffix", "_TMP");
  std::vector<std::string> told;
  bool stayedOpen = false;
  std::string suffixAfterRefusal;
  OpenFromLauncher(7, [&](CDlgVdAdvancedOptions2* host) {
    dynamic_cast<wxTextCtrl*>(host->Page()->FindWindow(1005))->ChangeValue("_NEW");
    dynamic_cast<wxTextCtrl*>(host->Page()->FindWindow(1004))->ChangeValue("_OLD");
    {
      ModalAnswerer boxes([&told](wxDialog* d) {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) told.push_back(box->GetMessage().utf8_string());
        return wxID_OK;
      });
      Click(host->Page()->FindWindow(wxID_OK));
      velmarod::test::RunEventsFor(100);
    }
    stayedOpen = host->IsModal();
    // The settings are read while the page is still open, after the refusal and before Escape.
    suffixAfterRefusal = gSettings.tmpFileSuffix;
    PressKey(host->Page(), WXK_ESCAPE);
  });
  ASSERT_EQ(told.size(), 1u);
  // The value to change is on this page: the check's own text says enough.
  EXPECT_EQ(told[0], "Suffixes for temporary and new files must be different");
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(suffixAfterRefusal, "_TMP");
  EXPECT_EQ(gSettings.tmpFileSuffix, "_TMP");
  EXPECT_EQ(gSettings.oldFileSuffix, "");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Tmp File Suffix", ""), "_TMP");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Old File Suffix", "unset"), "unset");
}

// A page whose OK is refused for a value kept on another page says which
// page and field to change.
TEST_F(TextOnlyOptionsTest, ARefusalForAValueOnAnotherPageNamesThatPage) {
  // Pages 0 and 6 have no suffix fields, so their refusal adds the page "Suffixes" to the message.
  // On page 7, a read-only destination names the field and the page "Directories".
  struct Case {
    int page;
    const char* tmp;
    const char* destination;
    const char* expected;
  };
  const fs::path readOnly = velmarod::test::MakeTempDir("read-only-destination");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  // A process that can still write into the read-only folder would pass the destination check, so
  // that case is only added when the write is actually refused.
  const bool canStillWrite = access(readOnly.c_str(), W_OK) == 0;  // root writes anywhere
  std::vector<Case> cases = {
      {0, "_NEW", "", "Suffixes for temporary and new files must be different\n\n"
                      "Change the suffixes on the page \"Suffixes\"."},
      {6, "_NEW", "", "Suffixes for temporary and new files must be different\n\n"
                      "Change the suffixes on the page \"Suffixes\"."},
  };
  if (!canStillWrite) {
    cases.push_back({7, "_TMP", readOnly.c_str(),
                     "Destination folder is read only or the logged user has no permission to write. \n\n"
                     "Please choose a different folder.\n\n"
                     "Change \"Destination directory (blank if same as source - default)\" on the page "
                     "\"Directories\"."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Setting gSettings directly before the page opens makes the failing value look as if another
    // page had stored it.
    gSettings.tmpFileSuffix = c.tmp;
    gSettings.destinationDirectory = c.destination;
    std::vector<std::string> told;
    OpenFromLauncher(c.page, [&](CDlgVdAdvancedOptions2* host) {
      {
        ModalAnswerer boxes([&told](wxDialog* d) {
          if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) told.push_back(box->GetMessage().utf8_string());
          return wxID_OK;
        });
        Click(host->Page()->FindWindow(wxID_OK));
        velmarod::test::RunEventsFor(100);
      }
      PressKey(host->Page(), WXK_ESCAPE);
    });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], c.expected);
  }
  // Owner rights are restored so the temporary folder can be removed later.
  fs::permissions(readOnly, fs::perms::owner_all);
}

TEST_F(TextOnlyOptionsTest, AutoDetectStoresTheNewMasksAndClosesThePage) {
  gSettings.inputMasks = "wav;aiff";
  bool closed = false;
  OpenFromLauncher(1, [&](CDlgVdAdvancedOptions2* host) {
    auto* input = dynamic_cast<CDlgAdvancedOptionsInput*>(host->Page());
    ASSERT_NE(input, nullptr);
    // SetFileTypeTester sets the function that auto detect calls for each type. Here ogg alone
    // reports works = 1 and aiff alone returns 0, and the masks expected afterwards drop aiff and
    // end with ogg after mp3, mp2 and mpa.
    input->SetFileTypeTester([](const std::string& type, int& works, std::string& log) {
      log += "Will test file type = " + type + "\n";
      works = type == "ogg" ? 1 : 0;
      return type == "aiff" ? 0 : 1;
    });
    {
      ModalAnswerer boxes([](wxDialog*) { return wxID_OK; });
      Click(input->AutoDetectButton());
      // Every box is answered OK, and the page's window ends by itself within 3000 ms, without an
      // OK click.
      closed = velmarod::test::RunEventsUntil([host] { return !host->IsModal(); }, 3000);
    }
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(gSettings.inputMasks, "wav;mp3;mp2;mpa;ogg");
  EXPECT_EQ(GetProfileString(kSettingsSection, "Input Masks", ""), "wav;mp3;mp2;mpa;ogg");
}

TEST_F(TextOnlyOptionsTest, TheOutputKindIsStoredAtOnceEvenWhenThePageIsLeftWithEscape) {
  OpenFromLauncher(2, [&](CDlgVdAdvancedOptions2* host) {
    auto* output = dynamic_cast<CDlgAdvancedOptionsOutput*>(host->Page());
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->FindWindow(kIdOutputNote)->GetLabel(), "");
    // SetSelection sends no event, so the wxEVT_CHOICE click delivers what a user's pick would,
    // and its handler writes the format right away, which Escape does not undo.
    output->FormatList()->SetSelection(1);
    Click(output->FormatList(), wxEVT_CHOICE);
    PressKey(host->Page(), WXK_ESCAPE);
  });
  EXPECT_EQ(GetOutputFormat(), "MP3");
}

TEST_F(TextOnlyOptionsTest, AnOkWithoutAResetRequestLeavesThePageOpen) {
  bool open = false;
  OpenFromLauncher(8, [&](CDlgVdAdvancedOptions2* host) {
    // Without resetRequested set, an OK posted to the page's window leaves it modal even after 50
    // ms of events.
    host->PostHostCommand(wxID_OK);
    velmarod::test::RunEventsFor(50);
    open = host->IsModal();
    PressKey(host->Page(), WXK_ESCAPE);
  });
  EXPECT_TRUE(open);
}

// A reset asked for on a page travels: the page's window, the launcher, the
// Options dialog and the main window, which ends the program with the reset.
TEST_F(TextOnlyOptionsTest, AResetTravelsUpToTheMainWindow) {
  // Graphics off routes Options to the text-only launcher and the splash is off. Minimize Pops is
  // set to 1 so that its later default of 0 shows every setting was deleted.
  WriteProfileInt(kSettingsSection, "Display Graphics", 0);
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  std::vector<std::string> others;
  // Each dialog is driven to the next: Options clicks Advanced, the launcher opens General, and
  // the page's window asks for a reset and posts OK. Any other dialog is recorded and answered OK,
  // and the list is printed on failure.
  ModalAnswerer answer([&](wxDialog* d) {
    if (dynamic_cast<CDlgOptions*>(d) != nullptr) {
      d->CallAfter([d] { Click(d->FindWindow(CDlgOptions::kIdAdvanced)); });
    } else if (auto* launcher = dynamic_cast<CDlgVdAdvancedOptions*>(d)) {
      launcher->CallAfter([launcher] { Click(launcher->PageButton(0)); });
    } else if (auto* host = dynamic_cast<CDlgVdAdvancedOptions2*>(d)) {
      host->CallAfter([host] {
        // What the General page does once the user confirmed its reset.
        host->resetRequested = 1;
        host->PostHostCommand(wxID_OK);
      });
    } else {
      others.push_back(d->GetTitle().utf8_string());
      return wxID_OK;
    }
    return wxID_NONE;
  });
  auto* main = new CVelmarodDlg();
  // The main window is registered with the UI so the reset can reach it, and it is unregistered
  // before the final events are pumped.
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  int mainReset = 0;
  main->CallAfter([&] {
    main->OnOptions();
    // resetRequested is read as soon as OnOptions returns and before any events are pumped,
    // because the main window then ends the program with the reset.
    mainReset = main->resetRequested;
    velmarod::test::RunEventsFor(100);
  });
  main->DoModal();
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  velmarod::test::RunEventsFor(20);
  EXPECT_EQ(mainReset, 1) << testing::PrintToString(others);
  // "Reset" is stored as 1, and Minimize Pops reads its default of 0 because the whole key was
  // deleted.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Reset", 0), 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Pops", 0), 0);  // every setting deleted
}
