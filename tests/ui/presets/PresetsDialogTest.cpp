// The Presets and New Preset dialogs driven as a user drives them.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "core/HelpWindow.h"
#include "core/SettingsBackup.h"
#include "core/SettingsIo.h"
#include "presets/BuiltInPresets.h"
#include "platform/Utf.h"
#include "support/TestEnvironment.h"
#include "ui/presets/DlgNewPreset.h"
#include "ui/options/DlgOptions.h"
#include "ui/app/App.h"
#include "ui/app/MainWindow.h"
#include "ui/app/WxUi.h"
#include "ui/presets/DlgPresets.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

using velmarod::test::PictureFolder;

void WritePresetFile(const fs::path& path, const std::string& text) {
  std::u16string units = u"\uFEFF";
  for (size_t i = 0; i < text.size();) {
    // The loop has no increment of its own, so NextUtf8 must move i past the code point it
    // decodes, or the loop would never end.
    const char32_t cp = NextUtf8(text, i);
    // "a\nb" becomes the units a, CR, LF, b.
    if (cp == U'\n') units += u'\r';
    AppendUtf16(units, cp);
  }
  // Each char16_t unit is two bytes. For example, the BOM followed by "ab\n" gives five units, BOM
  // a b CR LF, which is ten bytes written.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(units.data()), static_cast<std::streamsize>(units.size() * 2));
}

// Each test starts from default settings and a fresh temporary presets folder holding two user
// presets.
class PresetsDialogTest : public ::testing::Test {
 protected:
  // The profile is chosen before DeleteSettingsKey, so the key deleted is the test's own. "Show
  // Auto Help" is written as 0 before LoadGlobalSettings; otherwise the dialogs would record a
  // help topic as they open, as the last test shows when it switches it on.
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    InitSettingsDefaults();
    LoadGlobalSettings();
    folder = velmarod::test::MakeTempDir("presets");
    // The folder is set before the files are written, so the dialogs list exactly these two user
    // presets.
    gSettings.presetsDirectory = folder.string();
    // A user preset that carries a built-in preset's name, with its own values.
    WritePresetFile(folder / "Vinyl,@Bstandard.txt",
                    "Preset@BDescription My own standard\nMinimize@BPops 1\nDePop@BPeak@BFactor 44\n");
    // This preset is listed as "Clean tapes" at index 0, ahead of the user's "Vinyl, standard".
    WritePresetFile(folder / "Clean@Btapes.txt", "Preset@BDescription For clean tapes\nMinimize@BNoise 1\n");
  }
  // Clearing the global means no later test reads this test's temporary folder.
  void TearDown() override { gSettings.presetsDirectory.clear(); }

  // Runs the dialog modally with body running inside; returns its result.
  int RunModal(CDlgPresets& dialog, std::function<void()> body) {
    // The body is queued so it runs from inside the modal loop that ShowModal starts. It must end
    // the dialog itself, through EndModal or a handler such as OnUseSelected, or ShowModal does
    // not return.
    dialog.CallAfter(std::move(body));
    return dialog.ShowModal();
  }
  // The explanation as the user reads it (wrapping turned blanks into line breaks).
  static wxString Shown(CDlgPresets& dialog) {
    wxString label = dialog.Explanation()->GetLabel();
    label.Replace("\n", " ");
    // Every call is also an assertion that the label, with its line breaks undone, matches the
    // text the dialog meant to show.
    EXPECT_EQ(label, dialog.ExplanationText());
    return label;
  }
  static std::string ItemText(CDlgPresets& dialog, long i) { return dialog.List()->GetItemText(i).utf8_string(); }
  // Every item is cleared first, so the selection is exactly the given items. An empty list leaves
  // nothing selected.
  static void Select(CDlgPresets& dialog, std::initializer_list<long> items) {
    wxListCtrl* list = dialog.List();
    for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    for (long i : items) list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  // Waits for the selection timer to show what it should.
  static bool WaitFor(const std::function<bool()>& done) { return velmarod::test::RunEventsUntil(done, 2000); }

  fs::path folder;
};

TEST_F(PresetsDialogTest, ListsTheUserPresetsFirstAndFollowsTheSelection) {
  CDlgPresets dialog;
  const int result = RunModal(dialog, [&] {
    EXPECT_EQ(dialog.GetTitle(), "Predefined Settings");
    // The count is asserted first, so the reads up to index 11 cannot run past the end. That is
    // two user presets followed by ten built-in ones.
    ASSERT_EQ(dialog.List()->GetItemCount(), 12);
    EXPECT_EQ(ItemText(dialog, 0), "Clean tapes");
    EXPECT_EQ(ItemText(dialog, 1), "Vinyl, standard");
    EXPECT_EQ(ItemText(dialog, 2), "Vinyl, traditional");
    EXPECT_EQ(ItemText(dialog, 3), "Vinyl, standard");
    EXPECT_EQ(ItemText(dialog, 11), "Vinyl, hi-fi, mono");

    // It opens with nothing selected: the explanation of how to choose, and
    // nothing to use or delete, also once the selection timer has looked.
    const wxString none = "Here you have the selected preset explained. Click on one preset name to select it.";
    // The state is checked at once and again 250 ms later, after the selection timer has had time
    // to fire.
    for (int look = 0; look < 2; ++look) {
      EXPECT_EQ(dialog.List()->GetSelectedItemCount(), 0);
      EXPECT_EQ(Shown(dialog), none);
      EXPECT_FALSE(dialog.UseButton()->IsEnabled());
      EXPECT_FALSE(dialog.DeleteButton()->IsEnabled());
      velmarod::test::RunEventsFor(250);
    }

    // A built-in entry: Use but not Delete, and its own description even
    // though a user preset of the same name stands above it.
    Select(dialog, {3});
    // The buttons follow the selection only when the timer fires, hence the wait instead of an
    // immediate check.
    EXPECT_TRUE(WaitFor([&] { return dialog.UseButton()->IsEnabled(); }));
    EXPECT_FALSE(dialog.DeleteButton()->IsEnabled());
    EXPECT_EQ(Shown(dialog),
              "Minimizes big clicks and small pops with normal precision enabled for both.");
    velmarod::test::RunEventsFor(300);  // let the screen catch up
    velmarod::test::SaveWindowPicture(&dialog, PictureFolder() + "presets-dialog.png");

    // The user preset of that name.
    Select(dialog, {1});
    EXPECT_TRUE(WaitFor([&] { return dialog.DeleteButton()->IsEnabled(); }));
    EXPECT_EQ(Shown(dialog), "My own standard");

    // Nothing selected, then the same entry again.
    Select(dialog, {});
    EXPECT_TRUE(WaitFor([&] { return !dialog.UseButton()->IsEnabled(); }));
    EXPECT_FALSE(dialog.DeleteButton()->IsEnabled());
    EXPECT_EQ(Shown(dialog), none);
    Select(dialog, {1});
    EXPECT_TRUE(WaitFor([&] { return dialog.DeleteButton()->IsEnabled(); }));
    EXPECT_EQ(Shown(dialog), "My own standard");

    // Two selected: the first in list order counts.
    Select(dialog, {5, 0});
    // Item 0 comes first in list order, so "For clean tapes" is shown even though 5 was named
    // first.
    EXPECT_TRUE(WaitFor([&] { return Shown(dialog) == "For clean tapes"; }));
    dialog.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(result, wxID_CANCEL);
}

TEST_F(PresetsDialogTest, UseAppliesTheClickedEntry) {
  gSettings.filterDB1 = 42;  // not named by the preset: kept
  CDlgPresets dialog;
  const int result = RunModal(dialog, [&] {
    Select(dialog, {1});  // the user's "Vinyl, standard", not the built-in one
    // Using a preset closes the dialog with wxID_OK, which is why this body calls no EndModal.
    dialog.OnUseSelected();
  });
  EXPECT_EQ(result, wxID_OK);
  // The 44 comes from the user's file. The profile check on the next line shows the value is
  // stored, not only held in memory.
  EXPECT_EQ(gSettings.dePopPeakFactor, 44);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "DePop Peak Factor", 0), 44);
  EXPECT_EQ(gSettings.filterDB1, 42);
}

TEST_F(PresetsDialogTest, DeleteRemovesTheClickedUserPreset) {
  CDlgPresets dialog;
  RunModal(dialog, [&] {
    Select(dialog, {3});
    dialog.OnDelete();  // a built-in preset: nothing happens
    EXPECT_EQ(dialog.List()->GetItemCount(), 12);
    Select(dialog, {1});
    dialog.OnDelete();
    // The item that was at index 2 moves up to index 1.
    EXPECT_EQ(dialog.List()->GetItemCount(), 11);
    EXPECT_EQ(ItemText(dialog, 1), "Vinyl, traditional");
    EXPECT_FALSE(dialog.DeleteButton()->IsEnabled());
    dialog.EndModal(wxID_CANCEL);
  });
  // Only the chosen user preset's file leaves the disk; the other stays.
  EXPECT_FALSE(fs::exists(folder / "Vinyl,@Bstandard.txt"));
  EXPECT_TRUE(fs::exists(folder / "Clean@Btapes.txt"));
}

TEST_F(PresetsDialogTest, NewRefusesAListedNameInAnyCaseAndSavesAFreshOne) {
  gSettings.dePopPeakFactor = 33;
  std::vector<std::pair<std::string, std::string>> boxes;  // caption, text
  bool stayedOpen = false;
  // Each message box is answered OK and its caption and text are recorded. The New Preset dialog
  // is driven through three attempts.
  velmarod::test::ModalAnswerer answer([&](wxDialog* shown) -> int {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(shown)) {
      boxes.emplace_back(box->GetCaption().utf8_string(), box->GetMessage().utf8_string());
      return wxID_OK;
    }
    if (auto* fresh = dynamic_cast<CDlgPresetsNew*>(shown)) {
      fresh->CallAfter([&, fresh] {
        EXPECT_EQ(fresh->GetTitle(), "New Preset");
        velmarod::test::SaveWindowPicture(fresh, PictureFolder() + "new-preset-dialog.png");
        // An empty name gives boxes[0].
        fresh->OnOK();  // no name yet
        fresh->NameCtrl()->SetValue("vinyl, STANDARD");
        // A listed name in other letter case is refused with boxes[1], and the dialog stays modal.
        fresh->OnOK();
        stayedOpen = fresh->IsModal();
        fresh->NameCtrl()->SetValue("My tapes");
        fresh->DescriptionCtrl()->SetValue("Worn tapes\nfrom the attic");
        // A fresh name gives the success box and closes the dialog, letting OnNewPreset return.
        fresh->OnOK();
      });
      return wxID_NONE;
    }
    return wxID_NONE;
  });
  CDlgPresets dialog;
  RunModal(dialog, [&] {
    dialog.OnNewPreset();
    ASSERT_EQ(dialog.List()->GetItemCount(), 13);
    EXPECT_EQ(ItemText(dialog, 1), "My tapes");
    Select(dialog, {1});
    // Shown turns the description's line break into a blank.
    EXPECT_TRUE(WaitFor([&] { return Shown(dialog) == "Worn tapes from the attic"; }));
    EXPECT_TRUE(dialog.DeleteButton()->IsEnabled());
    dialog.EndModal(wxID_CANCEL);
  });
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].first, "No preset name");
  EXPECT_EQ(boxes[0].second, "Please enter a unique preset name before clicking OK, or click Cancel to give up.");
  EXPECT_EQ(boxes[1].first, "Preset name already exists");
  EXPECT_EQ(boxes[2].second, "Success. New preset was created.");
  // The blank in "My tapes" is stored as "@B" in the file name.
  EXPECT_TRUE(fs::exists(folder / "My@Btapes.txt"));
}

// The Options dialog's Presets button: the switches ticked there go in, and
// the boxes show what the applied preset leaves.
TEST_F(PresetsDialogTest, TheOptionsDialogsPresetsButtonOpensTheList) {
  // Both switches start off, so only the ticks made in the Options dialog can turn them on.
  gSettings.minimizeNoise = 0;
  gSettings.normalizeVolume = 0;
  std::map<std::string, bool> boxesAfter;
  bool presetsShown = false;
  bool noiseSeenByPresets = false;
  velmarod::test::ModalAnswerer answer([&](wxDialog* shown) -> int {
    if (auto* options = dynamic_cast<CDlgOptions*>(shown)) {
      options->CallAfter([&, options] {
        // Ticked but not yet confirmed with OK.
        options->RowCheckBox(4)->SetValue(true);
        options->RowCheckBox(6)->SetValue(true);
        // Opens the presets list modally; the answerer's second branch drives it.
        options->OnPresets();
        // Records every row's box after the preset was applied, keyed by setting name.
        for (size_t row = 0; row < OptionRows().size(); ++row) {
          boxesAfter[OptionRows()[row].settingName] = options->RowCheckBox(static_cast<int>(row))->GetValue();
        }
        options->OnCancel();
      });
      return wxID_NONE;
    }
    if (auto* presets = dynamic_cast<CDlgPresets*>(shown)) {
      presets->CallAfter([&, presets] {
        presetsShown = true;
        // The ticked rows reach gSettings before the list opens; this checks that minimizeNoise
        // was among them.
        noiseSeenByPresets = gSettings.minimizeNoise != 0;
        const PresetList& list = presets->Presets();
        for (size_t i = 0; i < list.size(); ++i) {
          // The entry is found by name, so the check does not depend on its position in the list.
          if (list[i].name == "Vinyl, 78 rpm, after 1930") Select(*presets, {static_cast<long>(i)});
        }
        presets->OnUseSelected();
      });
      return wxID_NONE;
    }
    // Any other dialog shown along the way is answered OK.
    return wxID_OK;
  });
  CDlgOptions(nullptr).ShowModal();
  EXPECT_TRUE(presetsShown);
  EXPECT_TRUE(noiseSeenByPresets);
  const std::map<std::string, bool> expected = {
      {"Minimize Big Clicks", true}, {"Minimize Pops", true},         {"Stereo Modifiers", true},
      {"Filter Frequencies", true},  {"Minimize Noise", false},       {"Normalize Frequency", false},
      {"Normalize Volume", false}};
  EXPECT_EQ(boxesAfter, expected);
  EXPECT_EQ(gSettings.filterHiPassFreq, 6000);
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Stereo Modifiers Center Only", 0), 1);
}

// The title names the preset the settings match, also when a settings file
// given on the command line changed them at the start.
TEST_F(PresetsDialogTest, TheMainWindowsTitleNamesThePresetTheSettingsMatch) {
  PresetList builtIns;
  BuildBuiltInPresets(builtIns);
  auto store = [&](const std::string& name) {
    // The dereference requires the name to be a built-in preset.
    for (const SPRESETITEM& item : FindPresetByName(builtIns, name)->items) {
      WriteProfileInt(kSettingsSection, item.key, item.value);
    }
  };
  WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
  WriteProfileInt(kSettingsSection, "Check For Updates", 0);
  WriteProfileInt(kSettingsSection, "Display Current Preset", 1);
  // The backup is exported while the stored settings match "Vinyl, hi-fi, mono". After the copy,
  // the stored settings are switched to "Vinyl, standard", so only the /cfg file can explain the
  // expected title.
  store("Vinyl, hi-fi, mono");
  ExportSettingsBackup();
  const fs::path saved = folder / "saved.rgk";
  fs::copy_file(GetSettingsBackupPath(), saved);
  store("Vinyl, standard");

  GetVelmarodApp().InstallWindowedUi();
  auto* main = new CVelmarodDlg();
  main->SetCommandLine({"velmarod", "/cfg=" + saved.string()}, folder.string());
  // Registered before OnInitDialog, which reads the /cfg file and sets the title.
  GetVelmarodApp().GetWxUi()->SetMainDialog(main);
  main->Show();
  main->OnInitDialog();
  EXPECT_EQ(main->GetTitle(), "Velmarod - Vinyl, hi-fi, mono");
  gSettings.displayCurrentPreset = 0;
  // With displayCurrentPreset at 0, the title loses the preset's name.
  main->UpdateMainTitle();
  EXPECT_EQ(main->GetTitle(), "Velmarod");
  // Unregistered first, so the ui holds no pointer to the window being destroyed.
  GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
  main->Destroy();
  velmarod::test::RunEventsFor(20);
}

// Help, F1 and auto help open each dialog's own topic.
TEST_F(PresetsDialogTest, HelpOpensEachDialogsTopic) {
  HelpWindowHost* host = GetHelpWindowHost();
  InstallHelpWindowHost(nullptr);  // the topic is remembered; no window opens
  // With key set, an F1 char-hook event goes to the dialog; otherwise a Help button click is sent.
  auto press = [](wxDialog* dialog, bool key) {
    if (key) {
      wxKeyEvent f1(wxEVT_CHAR_HOOK);
      f1.m_keyCode = WXK_F1;
      f1.SetEventObject(dialog);
      dialog->GetEventHandler()->ProcessEvent(f1);
    } else {
      wxCommandEvent click(wxEVT_BUTTON, wxID_HELP);
      click.SetEventObject(dialog->FindWindow(wxID_HELP));
      dialog->GetEventHandler()->ProcessEvent(click);
    }
  };
  std::vector<std::string> topics;
  auto lastTopic = [] {
    // Reads the remembered topic, then clears it, so the next read cannot return this one.
    const std::string topic = RememberHelpTopic("");
    ResetHelpState();
    return topic;
  };
  // The button is tried first and F1 second, each on both dialogs, giving four of the six topics
  // in that order.
  for (bool key : {false, true}) {
    ResetHelpState();
    CDlgPresets dialog;
    RunModal(dialog, [&] {
      press(&dialog, key);
      topics.push_back(lastTopic());
      dialog.EndModal(wxID_CANCEL);
    });
    CDlgPresetsNew fresh;
    fresh.CallAfter([&] {
      press(&fresh, key);
      topics.push_back(lastTopic());
      fresh.EndModal(wxID_CANCEL);
    });
    fresh.ShowModal();
  }
  // With "Show Auto Help" both show their topic as they open.
  gSettings.showAutoHelp = 1;
  {
    CDlgPresets dialog;
    RunModal(dialog, [&] {
      // The 50 ms lets auto help record its topic once the dialog is open.
      velmarod::test::RunEventsFor(50);
      topics.push_back(lastTopic());
      dialog.EndModal(wxID_CANCEL);
    });
    CDlgPresetsNew fresh;
    fresh.CallAfter([&] {
      velmarod::test::RunEventsFor(50);
      topics.push_back(lastTopic());
      fresh.EndModal(wxID_CANCEL);
    });
    fresh.ShowModal();
  }
  gSettings.showAutoHelp = 0;
  // The saved host is put back so later tests get their help window again.
  InstallHelpWindowHost(host);
  const std::string presets = "::/html/us/presets.htm", fresh = "::/html/us/presetsnew.htm";
  EXPECT_EQ(topics, (std::vector<std::string>{presets, fresh, presets, fresh, presets, fresh}));
}

}  // namespace
