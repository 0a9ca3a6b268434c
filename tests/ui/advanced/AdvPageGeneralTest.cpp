// The General page of the Advanced Options inside its container: the boxes
// and what they store, the logging rules, the shutdown box, the processor-use
// list, the end-of-run sound, Enable All Screens and Reset Defaults with its
// backup preset, through to the next start with default settings.
#include "ui/advanced/AdvPageGeneral.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "AdvancedOptionsFixture.h"
#include "ui/WxTestSupport.h"
#include "core/AppFolders.h"
#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "services/Shutdown.h"
#include "core/Translate.h"
#include "presets/PresetFiles.h"
#include "support/TestEnvironment.h"
#include "ui/advanced/AdvancedRules.h"
#include "ui/app/App.h"
#include "ui/common/Controls.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;
using velmarod::test::ModalAnswerer;

namespace {

using velmarod::test::PictureFolder;

// Fixture for the General page tests; each test opens its own Advanced Options container on
// settings prepared by the base fixture and by AdjustSettings.
class AdvPageGeneralTest : public velmarod::test::AdvancedOptionsTest {
 protected:
  // Each test gets a fresh, empty presets folder, so the Reset Defaults tests can count what a
  // backup wrote: nothing when the reset is refused, exactly one file after a confirmed backup.
  void AdjustSettings() override { gSettings.presetsDirectory = velmarod::test::MakeTempDir("presets").string(); }

  // Page 0 of the container holds the General page; dynamic_cast gives null if another page type
  // sits there, which the first test asserts against.
  static CDlgAdvancedOptionsGeneral* GeneralOf(CDlgAdvancedOptions& dialog) {
    return dynamic_cast<CDlgAdvancedOptionsGeneral*>(dialog.Page(0));
  }
  // Ticks or unticks a box as a click does: the box changes, then its handler runs.
  static void Click(CDlgAdvancedOptionsGeneral* page, int id) {
    wxCheckBox* box = page->Box(id);
    // The value is flipped before the event is sent, so the handler reads the box's new state, as
    // after a real click; the event's int carries that same new state.
    box->SetValue(!box->GetValue());
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(box->GetValue() ? 1 : 0);
    // ProcessEvent runs the handler before returning, so the dependent boxes can be checked right
    // after Click.
    box->GetEventHandler()->ProcessEvent(event);
  }
};

// The settings are written before the dialog is built, so the page shows these values when it
// opens.
TEST_F(AdvPageGeneralTest, BoxesShowAndStoreTheirSettings) {
  gSettings.deleteAfterProcessing = 1;
  gSettings.rememberDir = 0;
  gSettings.checkForUpdates = 1;
  gSettings.checkDCLevel = 1;
  gSettings.sndPlayAfterProcessing = "/sounds/done.wav";
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = GeneralOf(dialog);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->IsShown());
  EXPECT_TRUE(page->Box(kIdDeleteAfter)->GetValue());
  EXPECT_FALSE(page->Box(kIdRememberDir)->GetValue());
  EXPECT_TRUE(page->Box(kIdCheckUpdates)->GetValue());
  EXPECT_TRUE(page->Box(kIdCheckDC)->GetValue());
  EXPECT_EQ(page->Box(kIdAutoHelp)->GetLabel(), "Enable &auto help");
  EXPECT_EQ(page->Box(kIdWarnLowDisk)->GetLabel(), "&Show \"Low Disk Space\" warning");
  EXPECT_EQ(page->SoundField()->GetValue(), "/sounds/done.wav");
  // The sound field cannot be typed into; it changes only through the browse and clear handlers.
  EXPECT_FALSE(page->SoundField()->IsEditable());

  // SetValue sends no event, so no handler runs; SavePage reads the current state of each box.
  page->Box(kIdDeleteAfter)->SetValue(false);
  page->Box(kIdRememberDir)->SetValue(true);
  page->Box(kIdDisableParallel)->SetValue(true);
  page->OnClearWavFile();
  EXPECT_EQ(gSettings.sndPlayAfterProcessing, "/sounds/done.wav");  // only a save stores it
  page->SavePage();
  EXPECT_EQ(gSettings.deleteAfterProcessing, 0);
  EXPECT_EQ(gSettings.rememberDir, 1);
  EXPECT_EQ(gSettings.disableParallelProcessing, 1);
  EXPECT_EQ(gSettings.sndPlayAfterProcessing, "");
  // SavePage also writes the profile store, not only gSettings; the -1 and "?" fallbacks make a
  // missing key fail these checks.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Remember Dir", -1), 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Disable Parallel Processing", -1), 1);
  EXPECT_EQ(GetProfileString(kSettingsSection, "Snd Play After Processing", "?"), "");
}

// The box depends on the platform: where IsWindowsNT() reports nonzero it is enabled and keeps the
// stored tick; elsewhere it is greyed and unticked despite the stored 1, and a save stores 0 even
// if the box was ticked.
TEST_F(AdvPageGeneralTest, ShutdownBoxFollowsWhetherTheMachineCanPowerOff) {
  gSettings.shutDownAfterProcessing = 1;
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = GeneralOf(dialog);
  wxCheckBox* box = page->Box(kIdShutDownAfter);
  if (IsWindowsNT() != 0) {
    EXPECT_TRUE(box->IsEnabled());
    EXPECT_TRUE(box->GetValue());
    EXPECT_EQ(box->GetToolTipText(), "");
    page->SavePage();
    EXPECT_EQ(gSettings.shutDownAfterProcessing, 1);
  } else {
    EXPECT_FALSE(box->IsEnabled());
    EXPECT_FALSE(box->GetValue());
    // Greyed with a word why.
    EXPECT_EQ(box->GetToolTipText().utf8_string(), Translate(kNoPowerOffTip));
    // Besides matching Translate's output, the tip must contain this phrase, so an empty
    // translation cannot pass.
    EXPECT_NE(box->GetToolTipText().Find("no power-off service"), wxNOT_FOUND);
    box->SetValue(true);  // ticked by other means
    page->SavePage();
    EXPECT_EQ(gSettings.shutDownAfterProcessing, 0);
  }
}

// Starts with log files off and the erase and registry settings on, then walks the rules that link
// the four logging boxes.
TEST_F(AdvPageGeneralTest, TickingTheLogFilesBoxAppliesTheLoggingRules) {
  gSettings.createLogFiles = 0;
  gSettings.createLogZippedHtml = 0;
  gSettings.eraseLogB4ClickingStart = 1;
  gSettings.logToRegistry = 1;
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = GeneralOf(dialog);
  // Without log files the three others are disabled and keep their ticks.
  EXPECT_FALSE(page->Box(kIdZippedHtml)->IsEnabled());
  EXPECT_FALSE(page->Box(kIdEraseLog)->IsEnabled());
  EXPECT_FALSE(page->Box(kIdLogToRegistry)->IsEnabled());
  EXPECT_TRUE(page->Box(kIdLogToRegistry)->GetValue());

  // Ticking Create log files ticks and enables zipped HTML, unticks and enables registry logging,
  // and leaves erase-log ticked but locked.
  Click(page, kIdCreateLogFiles);
  EXPECT_TRUE(page->Box(kIdZippedHtml)->GetValue());
  EXPECT_TRUE(page->Box(kIdZippedHtml)->IsEnabled());
  EXPECT_TRUE(page->Box(kIdEraseLog)->GetValue());
  EXPECT_FALSE(page->Box(kIdEraseLog)->IsEnabled());
  EXPECT_FALSE(page->Box(kIdLogToRegistry)->GetValue());
  EXPECT_TRUE(page->Box(kIdLogToRegistry)->IsEnabled());

  // Registry logging and zipped HTML exclude each other: ticking registry unticks and greys zipped
  // HTML, and unticking it brings the tick back.
  Click(page, kIdLogToRegistry);
  EXPECT_FALSE(page->Box(kIdZippedHtml)->GetValue());
  EXPECT_FALSE(page->Box(kIdZippedHtml)->IsEnabled());
  Click(page, kIdLogToRegistry);
  EXPECT_TRUE(page->Box(kIdZippedHtml)->GetValue());
  // Unticking zipped HTML enables the erase-log box, which stayed disabled while zipped HTML was
  // ticked.
  Click(page, kIdZippedHtml);
  EXPECT_TRUE(page->Box(kIdEraseLog)->IsEnabled());

  // Only the save writes the boxes to the settings.
  EXPECT_EQ(gSettings.createLogFiles, 0);
  page->SavePage();
  // After the clicks the boxes read log files 1, zipped 0, erase 1, registry 0, and the save
  // stores exactly that.
  EXPECT_EQ(gSettings.createLogFiles, 1);
  EXPECT_EQ(gSettings.createLogZippedHtml, 0);
  EXPECT_EQ(gSettings.eraseLogB4ClickingStart, 1);
  EXPECT_EQ(gSettings.logToRegistry, 0);

  // Unticking the master box clears and greys all three others; at the start, the disabled boxes
  // kept their ticks instead.
  Click(page, kIdCreateLogFiles);
  for (int id : {kIdZippedHtml, kIdEraseLog, kIdLogToRegistry}) {
    EXPECT_FALSE(page->Box(id)->GetValue()) << id;
    EXPECT_FALSE(page->Box(id)->IsEnabled()) << id;
  }
}

// Each tuple holds the stored cpuSleep, the expected list position and the value after a save; 7
// has none of the four positions, so the list shows position 0 and a save stores 0, while 2 and 3
// map straight to their positions.
TEST_F(AdvPageGeneralTest, CpuListIsReadAndStoredByPosition) {
  for (const auto& [stored, shown, saved] : {std::tuple{2, 2, 2}, std::tuple{7, 0, 0}, std::tuple{3, 3, 3}}) {
    SCOPED_TRACE(stored);
    gSettings.cpuSleep = stored;
    CDlgAdvancedOptions dialog(nullptr);
    auto* page = GeneralOf(dialog);
    ASSERT_EQ(page->CpuList()->GetCount(), 4u);
    EXPECT_EQ(page->CpuList()->GetString(1), "Low");
    EXPECT_EQ(page->CpuList()->GetSelection(), shown);
    page->SavePage();
    EXPECT_EQ(gSettings.cpuSleep, saved);
  }
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = GeneralOf(dialog);
  // Position 1 is the entry labelled Low; the save stores the position itself, both in gSettings
  // and under CPU Sleep.
  page->CpuList()->SetSelection(1);
  page->SavePage();
  EXPECT_EQ(gSettings.cpuSleep, 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "CPU Sleep", -1), 1);
}

// The picker answers with a name as given; the page keeps its full path.
class PickingGeneralPage : public CDlgAdvancedOptionsGeneral {
 public:
  // Replaces the file picker with a fixed answer and records the folder the page asked it to start
  // in.
  PickingGeneralPage(CAdvancedOptionsHost* host, std::string answer)
      : CDlgAdvancedOptionsGeneral(host), answer_(std::move(answer)) {}
  // Start folder passed to the last PickWavFile call; empty until OnBrowseWavFile runs.
  std::string startFolder;

 protected:
  // An empty answer stands for a cancelled picker.
  std::string PickWavFile(const std::string& start) override {
    startFolder = start;
    return answer_;
  }

 private:
  std::string answer_;
};

TEST_F(AdvPageGeneralTest, TheEndSoundIsKeptWithItsFullPathAndTheCurrentFolderStays) {
  const fs::path current = fs::current_path();
  // canonical removes links from the temp path, so the final start-folder check compares paths in
  // the same form.
  const fs::path sounds = fs::canonical(velmarod::test::MakeTempDir("sounds"));
  struct Case {
    std::string answer, expected;
  };
  const Case cases[] = {
      {(sounds / "done.wav").string(), (sounds / "done.wav").string()},
      {"bell.wav", (current / "bell.wav").string()},
      {"", "/before/ding.wav"},  // cancelled: nothing changes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    gSettings.sndPlayAfterProcessing = "/before/ding.wav";
    PickingGeneralPage* page = nullptr;
    // Page factory: index 0 builds the picking page and stores it in page, which is captured by
    // reference so it is set while the dialog is built; other indices get the normal pages.
    CDlgAdvancedOptions dialog(nullptr, [&](int index, CAdvancedOptionsHost* host) -> CDlgAdvancedOptionsChild* {
      if (index == 0) return page = new PickingGeneralPage(host, c.answer);
      return CreateAdvancedOptionsPage(index, host);
    });
    page->OnBrowseWavFile();
    EXPECT_EQ(page->startFolder, current.string());  // the old sound's folder does not exist
    EXPECT_EQ(page->SoundField()->GetValue().utf8_string(), c.expected);
    // Browsing must leave the process working directory unchanged; the bare-name case resolves
    // against it.
    EXPECT_EQ(fs::current_path(), current);
    page->SavePage();
    EXPECT_EQ(gSettings.sndPlayAfterProcessing, c.expected);
  }
  // The picker starts beside a sound that exists.
  gSettings.sndPlayAfterProcessing = (sounds / "done.wav").string();
  PickingGeneralPage* page = nullptr;
  CDlgAdvancedOptions dialog(nullptr, [&](int index, CAdvancedOptionsHost* host) -> CDlgAdvancedOptionsChild* {
    if (index == 0) return page = new PickingGeneralPage(host, "");
    return CreateAdvancedOptionsPage(index, host);
  });
  page->OnBrowseWavFile();
  // With an existing sound, the picker starts in that file's parent folder.
  EXPECT_EQ(page->startFolder, sounds.string());
}

// Keys starting with "OTM - " are deleted and read back as the -1 fallback, while Minimize Pops,
// which lacks that prefix, keeps its value.
TEST_F(AdvPageGeneralTest, EnableAllScreensDeletesEveryOneTimeFlag) {
  WriteProfileInt(kSettingsSection, "OTM - Info Advanced Options", 0);
  WriteProfileInt(kSettingsSection, "OTM - Warn Auto Help disabled", 0);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  CDlgAdvancedOptions dialog(nullptr);
  std::string message;
  // Records the confirmation box's text and answers OK; any other dialog gets OK too.
  ModalAnswerer answer([&](wxDialog* d) {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) message = box->GetMessage().utf8_string();
    return static_cast<int>(wxID_OK);
  });
  GeneralOf(dialog)->OnReenableAllScreens();
  EXPECT_EQ(message, "Screens enabled");
  EXPECT_EQ(GetProfileInt(kSettingsSection, "OTM - Info Advanced Options", -1), -1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "OTM - Warn Auto Help disabled", -1), -1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Pops", -1), 1);
}

// Two saves with auto help unticked must raise exactly one note, so the second save shows nothing.
TEST_F(AdvPageGeneralTest, UntickingAutoHelpShowsItsNoteOnce) {
  gSettings.showAutoHelp = 1;
  CDlgAdvancedOptions dialog(nullptr);
  auto* page = GeneralOf(dialog);
  std::vector<std::string> titles;
  ModalAnswerer answer([&](wxDialog* d) {
    titles.push_back(d->GetTitle().utf8_string());
    return static_cast<int>(wxID_OK);
  });
  page->Box(kIdAutoHelp)->SetValue(false);
  page->SavePage();
  page->SavePage();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], "Auto Help disabled");
}

// The answers of Reset Defaults' questions, in order: the reset question,
// the backup question and, when the backup fails, the question whether to go on.
struct ResetAnswers {
  // answers[i] is the reply to the i-th message box; boxes beyond the list get wxID_OK.
  std::vector<int> answers;
  // Title and text of every message box, in the order they appear.
  std::vector<std::string> captions, messages;
};

// Returns wxID_NONE for except, the container itself, and wxID_CANCEL for any other dialog that is
// not a message box; message boxes are recorded and answered from r.answers. r is captured by
// reference, so it must outlive the returned answerer.
std::unique_ptr<ModalAnswerer> AnswerBoxes(ResetAnswers& r, wxDialog* except) {
  return std::make_unique<ModalAnswerer>([&r, except](wxDialog* d) {
    if (d == except) return static_cast<int>(wxID_NONE);
    auto* box = dynamic_cast<wxMessageDialogBase*>(d);
    if (box == nullptr) return static_cast<int>(wxID_CANCEL);
    r.captions.push_back(box->GetTitle().utf8_string());
    r.messages.push_back(box->GetMessage().utf8_string());
    // Index of this box in the sequence; for example, the third box takes answers[2].
    const size_t at = r.captions.size() - 1;
    return at < r.answers.size() ? r.answers[at] : static_cast<int>(wxID_OK);
  });
}

// No at the first box ends the reset: one caption only, no reset flag, and nothing written to the
// empty presets folder.
TEST_F(AdvPageGeneralTest, ResetRefusedAtTheFirstQuestionChangesNothing) {
  CDlgAdvancedOptions dialog(nullptr);
  ResetAnswers r{{wxID_NO}, {}, {}};
  auto answer = AnswerBoxes(r, &dialog);
  GeneralOf(dialog)->OnRestoreDefaults();
  // Events are pumped so any queued follow-up would have run before the checks.
  velmarod::test::RunEventsFor(20);
  EXPECT_EQ(r.captions, std::vector<std::string>{"Velmarod reset"});
  EXPECT_EQ(dialog.resetRequested, 0);
  EXPECT_TRUE(fs::is_empty(gSettings.presetsDirectory));
}

// At the third box, No leaves the container open, so the queued code sees it still modal and
// closes it; Yes goes on to the closing notice and sets resetRequested.
TEST_F(AdvPageGeneralTest, AFailedBackupIsShownAndTheUserDecides) {
  // A presets folder that is a file: no preset can be written there.
  const fs::path blocker = velmarod::test::MakeTempDir("blocked") / "not-a-folder";
  { std::ofstream(blocker) << "x"; }
  gSettings.presetsDirectory = blocker.string();
  for (const int goOn : {wxID_NO, wxID_YES}) {
    SCOPED_TRACE(goOn);
    CDlgAdvancedOptions dialog(nullptr);
    ResetAnswers r{{wxID_YES, wxID_YES, goOn}, {}, {}};
    auto answer = AnswerBoxes(r, &dialog);
    int result = 0;
    // The reset runs inside ShowModal's loop through CallAfter; ShowModal returns once the
    // container closes, either through the reset or through the OnOK below.
    dialog.CallAfter([&] {
      GeneralOf(dialog)->OnRestoreDefaults();
      velmarod::test::RunEventsFor(50);
      if (dialog.IsModal()) {
        result = -1;  // still open
        dialog.resetRequested = 0;
        gSettings.presetsDirectory = blocker.string();
        // Before OnOK closes the still-open container, the reset flag is cleared and the blocked
        // presets path is put back.
        dialog.OnOK();
      }
    });
    dialog.ShowModal();
    // Reset, backup and failure question come first; the failure text must say the preset could
    // not be saved.
    ASSERT_GE(r.captions.size(), 3u);
    EXPECT_EQ(r.captions[2], "Optional backup preset");
    EXPECT_NE(r.messages[2].find("could not be saved"), std::string::npos) << r.messages[2];
    if (goOn == wxID_NO) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(r.captions.size(), 3u);
    } else {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(r.captions.size(), 4u);
      EXPECT_EQ(r.captions[3], "Velmarod will close");
      EXPECT_EQ(dialog.resetRequested, 1);
    }
  }
}

// Seeds values that differ from the defaults, runs Reset Defaults through the window menu with a
// backup, then checks the backup file and what the next start loads.
TEST_F(AdvPageGeneralTest, ResetWithABackupFromTheWindowMenuEndsWithDefaultSettingsAtTheNextStart) {
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
  WriteProfileInt(kSettingsSection, "Minimize Pops", 1);
  WriteProfileInt(kSettingsSection, "DePop Peak Factor", 31);
  WriteProfileString(kSettingsSection, "Presets Directory", gSettings.presetsDirectory);
  const fs::path presets = gSettings.presetsDirectory;
  // The main window is registered with the UI so its system command can open the Advanced Options
  // over it.
  auto* main = new CVelmarodDlg();
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  ResetAnswers r{{wxID_YES, wxID_YES, wxID_OK}, {}, {}};
  // before and after bracket the seconds in which the backup preset could have been named.
  const std::time_t before = std::time(nullptr);
  // When the container opens, a click on its Reset Defaults button is queued and the container is
  // left to run; the message boxes get Yes, Yes and OK in turn, and other dialogs get OK.
  ModalAnswerer answer([&](wxDialog* d) {
    if (auto* advanced = dynamic_cast<CDlgAdvancedOptions*>(d)) {
      advanced->CallAfter([advanced] {
        auto* page = dynamic_cast<CDlgAdvancedOptionsGeneral*>(advanced->Page(0));
        wxCommandEvent click(wxEVT_BUTTON, kIdResetDefaults);
        wxWindow* button = page->FindWindow(kIdResetDefaults);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
      });
      return static_cast<int>(wxID_NONE);
    }
    auto* box = dynamic_cast<wxMessageDialogBase*>(d);
    if (box == nullptr) return static_cast<int>(wxID_OK);
    r.captions.push_back(box->GetTitle().utf8_string());
    const size_t at = r.captions.size() - 1;
    return at < r.answers.size() ? r.answers[at] : static_cast<int>(wxID_OK);
  });
  // Opens the Advanced Options as the window menu does once the main loop runs; after the
  // confirmed reset, the main dialog ends with kMainResultCancel.
  main->CallAfter([main] { main->OnSysCommand(kIdSysAdvancedOptions); });
  EXPECT_EQ(main->DoModal(), kMainResultCancel);
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  velmarod::test::RunEventsFor(20);
  const std::time_t after = std::time(nullptr);

  EXPECT_EQ(r.captions,
            (std::vector<std::string>{"Velmarod reset", "Optional backup preset", "Velmarod will close"}));
  // The backup preset is named after the moment it was made.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(presets)) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  bool named = false;
  // Tries every second from before to after, since the name comes from the local time when the
  // backup was made; a run spanning two seconds tries two names. The profile and presets folder
  // are set before each lookup.
  for (std::time_t t = before; t <= after; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    SetRegistryProfile(kRegistryKey, kProfileName);
    gSettings.presetsDirectory = presets.string();
    named = named || fs::path(GetPresetFilePath(BackupPresetName(local))).filename() == names[0];
  }
  EXPECT_TRUE(named) << names[0];
  // The settings are gone and the next start takes the defaults.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Reset", 0), 1);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Pops", -5), -5);
  // Loading after the reset is compared with loading from a deleted key, a profile never used;
  // equal values show the defaults apply, for example DePop Peak Factor goes from the stored 31 to
  // 24.
  InitSettingsDefaults();
  LoadGlobalSettings();
  const GlobalSettings afterReset = gSettings;
  DeleteSettingsKey();  // a profile never used
  InitSettingsDefaults();
  LoadGlobalSettings();
  EXPECT_EQ(afterReset.minimizePops, gSettings.minimizePops);
  EXPECT_EQ(afterReset.dePopPeakFactor, gSettings.dePopPeakFactor);
  EXPECT_EQ(afterReset.dePopPeakFactor, 24);
}

// Lets the modal container lay out, saves a picture of the General page and ends ShowModal with
// OnOK.
TEST_F(AdvPageGeneralTest, Picture) {
  CDlgAdvancedOptions dialog(nullptr);
  dialog.CallAfter([&] {
    velmarod::test::RunEventsFor(200);
    velmarod::test::SaveWindowPicture(&dialog, PictureFolder() + "advanced-general.png");
    dialog.OnOK();
  });
  dialog.ShowModal();
}

}  // namespace
