// The Options dialog and its seven settings dialogs driven as a user does
// (tick, type, leave a field, press a stepper, OK or Cancel), and the main
// window's Options button, dropped files and windowed list-file start.
#include "ui/options/DlgOptions.h"
#include "ui/presets/DlgPreview.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"
#include "ui/options/SettingsDialogHands.h"
#include "core/CommandLine.h"
#include "core/Paths.h"
#include "core/Progress.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "support/FileBytes.h"
#include "support/TestEnvironment.h"
#include "support/WavWriter.h"
#include "ui/app/App.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/options/DlgOptionsBigClicks.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsNormalize.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/options/DlgOptionsStereoModifiers.h"
#include "ui/common/Layout.h"
#include "ui/app/MainWindow.h"
#include "ui/common/MessageBox.h"
#include "ui/common/ToolkitTypes.h"
#include "ui/app/WxUi.h"

using namespace velmarod;
namespace fs = std::filesystem;

namespace {

// A 16-bit stereo tone, as a plain 44-byte-header WAV.
void WriteToneWav(const fs::path& path, double seconds) {
  velmarod::test::WriteStereoTone(path, {.seconds = seconds, .clicks = true});
}

using velmarod::test::PictureFolder;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

using velmarod::test::Click;
using velmarod::test::Find;
using velmarod::test::FieldText;
using velmarod::test::Leave;
using velmarod::test::Spin;
using velmarod::test::Tick;
using velmarod::test::Ticked;
using velmarod::test::Type;

// Answers every modal dialog: those with a driver for their title are shown
// and driven; every other box is noted and answered with OK.
class Desk {
 public:
  Desk()
      : answerer_([this](wxDialog* dialog) {
          const std::string title = dialog->GetTitle().utf8_string();
          auto it = drivers.find(title);
          if (it != drivers.end()) {
            auto drive = it->second;
            dialog->CallAfter([drive, dialog] {
              velmarod::test::RunEventsFor(50);
              drive(dialog);
            });
            return static_cast<int>(wxID_NONE);
          }
          std::string text;
          if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) text = box->GetMessage().utf8_string();
          boxes.push_back({title, text});
          // A run empties the session log once its final dialog is closed.
          logAtLastBox = GetSessionLog();
          return static_cast<int>(wxID_OK);
        }) {}

  std::map<std::string, std::function<void(wxDialog*)>> drivers;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::string logAtLastBox;

  bool SawBox(const std::string& title, const std::string& text = "") const {
    for (const auto& [t, x] : boxes) {
      if (t == title && x.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  velmarod::test::ModalAnswerer answerer_;
};

class OptionsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "Show Auto Help", 0);
    WriteProfileInt(kSettingsSection, "Check For Updates", 0);
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    SetProcessingFlag(0);
    gSettings = GlobalSettings{};
    gSettings.showAutoHelp = 0;
    start_ = fs::current_path();
    folder_ = fs::canonical(velmarod::test::MakeTempDir("Music Folder"));
    fs::current_path(folder_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(start_, ec);
  }

  // Runs the main window as the program does, with body inside its loop.
  int RunMain(CVelmarodDlg* main, std::function<void()> body) {
    GetVelmarodApp().GetWxUi()->SetMainDialog(main);
    main->CallAfter([main, body = std::move(body)] {
      body();
      main->OnQuit();
    });
    const int result = main->DoModal();
    GetVelmarodApp().GetWxUi()->SetMainDialog(nullptr);
    velmarod::test::RunEventsFor(20);
    return result;
  }

  // Only the operation under test is switched on for a run.
  static void OnlySwitches(std::initializer_list<const char*> on) {
    for (const OptionRow& row : OptionRows()) WriteProfileInt(kSettingsSection, row.settingName, 0);
    for (const char* name : on) WriteProfileInt(kSettingsSection, name, 1);
    WriteProfileInt(kSettingsSection, "Remember Dir", 0);
  }

  fs::path start_;
  fs::path folder_;
};

}  // namespace

// The main window's Options button: unticking Small Pops and pressing OK
// leaves it out of the next run; Cancel leaves the switch as it was.
TEST_F(OptionsDialogTest, OptionsFromTheMainWindowDecideTheStepsOfTheNextRun) {
  WriteToneWav(folder_ / "tone.wav", 1.5);
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    OnlySwitches({"Minimize Big Clicks", "Minimize Pops"});
    Desk desk;
    bool driven = false;
    desk.drivers["Velmarod Options"] = [&](wxDialog* options) {
      driven = true;
      EXPECT_TRUE(Ticked(options, 1051));
      Tick(options, 1051, false);
      velmarod::test::SaveWindowPicture(options, PictureFolder() + "options.png");
      Click(options, ok ? wxID_OK : wxID_CANCEL);
    };
    auto* main = new CVelmarodDlg();
    main->SetCommandLine({"velmarod", "tone.wav"}, folder_.string());
    int32_t popsAfterOptions = -1;
    RunMain(main, [&] {
      main->OnOptions();
      popsAfterOptions = gSettings.minimizePops;
      main->OnStart();
    });
    const std::string log = desk.logAtLastBox;
    EXPECT_TRUE(driven);
    EXPECT_EQ(popsAfterOptions, ok ? 0 : 1);
    EXPECT_NE(log.find("Will minimize big clicks"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "Will minimize small pops"), ok ? 0u : 1u);
    EXPECT_TRUE(fs::exists(folder_ / "tone_NEW.wav"));
    fs::remove(folder_ / "tone_NEW.wav");
    // Start saved the switch as the Options dialog left it.
    EXPECT_EQ(GetProfileInt(kSettingsSection, "Minimize Pops", -1), ok ? 0 : 1);
  }
}

TEST_F(OptionsDialogTest, InactiveFilterOrStereoSwitchIsTurnedOffWithAWarning) {
  gSettings.filterFrequencies = 1;
  gSettings.filterRemoveHarmonics = 1;  // does nothing without hum removal
  gSettings.stereoModifiers = 1;
  Desk desk;
  std::vector<bool> openAfterOk;
  desk.drivers["Velmarod Options"] = [&](wxDialog* options) {
    Click(options, wxID_OK);
    openAfterOk.push_back(options->IsModal());
    EXPECT_FALSE(Ticked(options, 1053));
    Click(options, wxID_OK);
    openAfterOk.push_back(options->IsModal());
    EXPECT_FALSE(Ticked(options, 1052));
    Click(options, wxID_OK);
    openAfterOk.push_back(options->IsModal());
  };
  CDlgOptions options(nullptr);
  EXPECT_EQ(options.ShowModal(), wxID_OK);
  EXPECT_EQ(openAfterOk, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(desk.boxes.size(), 2u);
  EXPECT_EQ(desk.boxes[0].first, "Warning");
  EXPECT_NE(desk.boxes[0].second.find("The Filter Frequencies option is checked"), std::string::npos);
  EXPECT_NE(desk.boxes[1].second.find("The Stereo Modifiers option is checked"), std::string::npos);
  EXPECT_EQ(gSettings.filterFrequencies, 0);
  EXPECT_EQ(gSettings.stereoModifiers, 0);
}

// Every Setup button opens its dialog owned by the Options dialog; Cancel
// there changes nothing, and the Filter and Stereo checks still run after it.
TEST_F(OptionsDialogTest, SetupButtonsOpenTheirDialogsAboveTheOptionsDialog) {
  WriteProfileInt(kSettingsSection, "OTM - Tips on Small Pops Usage", 0);
  gSettings.filterFrequencies = 1;
  const GlobalSettings before = gSettings;
  const std::map<int, std::string> titles = {
      {1065, "Big Clicks Settings"},
      {1066, "Small Pops Settings"},
      {1010, "Stereo Modifiers (these options work only with stereo sources)"},
      {1011, "Filter Frequencies Settings"},
      {1012, "Minimize Tape Hiss Settings"},
      {1013, "Normalize Frequency Settings"},
      {1014, "Normalize Volume Settings"}};
  Desk desk;
  wxDialog* optionsWindow = nullptr;
  std::set<std::string> opened;
  for (const auto& [id, title] : titles) {
    desk.drivers[title] = [&, title = title](wxDialog* dialog) {
      opened.insert(title);
      EXPECT_EQ(dialog->GetParent(), optionsWindow) << title;
      std::string file = title.substr(0, title.find(' ')) + title.substr(title.find(' ') + 1, 4);
      velmarod::test::SaveWindowPicture(dialog, PictureFolder() + "settings-" + file + ".png");
      Click(dialog, wxID_CANCEL);
    };
  }
  desk.drivers["Velmarod Options"] = [&](wxDialog* options) {
    optionsWindow = options;
    for (const auto& [id, title] : titles) Click(options, id);
    // The Filter Frequencies check ran when its dialog closed.
    EXPECT_FALSE(Ticked(options, 1053));
    Click(options, wxID_CANCEL);
  };
  CDlgOptions options(nullptr);
  EXPECT_EQ(options.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(opened.size(), titles.size());
  EXPECT_TRUE(desk.SawBox("Warning", "The Filter Frequencies option is checked"));
  // The check turned the switch off; nothing else changed.
  EXPECT_EQ(gSettings.filterFrequencies, 0);
  GlobalSettings expected = before;
  expected.filterFrequencies = 0;
  for (const SettingDescriptor& setting : SettingsTable()) {
    if (setting.intMember != nullptr) {
      EXPECT_EQ(gSettings.*setting.intMember, expected.*setting.intMember) << setting.name;
    }
  }
}

TEST_F(OptionsDialogTest, TapeHissTipWhenTheSwitchIsTicked) {
  Desk desk;
  desk.drivers["Velmarod Options"] = [&](wxDialog* options) {
    Tick(options, 1054, true);
    Tick(options, 1054, false);
    Click(options, wxID_CANCEL);
  };
  CDlgOptions options(nullptr);
  options.ShowModal();
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].first, "Minimize Tape Hiss - Important tip");
  EXPECT_EQ(gSettings.minimizeNoise, 0);  // Cancel stored no switch
}

TEST_F(OptionsDialogTest, BigClicksClampsWhatOkStores) {
  gSettings.bigClicksExtraPrecision = 2;  // the third method, not in the list
  Desk desk;
  desk.drivers["Big Clicks Settings"] = [&](wxDialog* d) {
    // Leaving the field clamps it; the stepper stops at the top.
    Type(d, CDlgOptionsBigClicks::kIdSlopeTrigger, "-3");
    Leave(d, CDlgOptionsBigClicks::kIdSlopeTrigger, CDlgOptionsBigClicks::kIdFilterBelow38Hz);
    EXPECT_EQ(FieldText(d, CDlgOptionsBigClicks::kIdSlopeTrigger), "0");
    Type(d, CDlgOptionsBigClicks::kIdSlopeTrigger, "140");
    Spin(d, CDlgOptionsBigClicks::kIdSlopeStepper, 2);
    EXPECT_EQ(FieldText(d, CDlgOptionsBigClicks::kIdSlopeTrigger), "140");
    EXPECT_EQ(Find<wxSpinButton>(d, CDlgOptionsBigClicks::kIdSlopeStepper)->GetValue(), 1);
    Spin(d, CDlgOptionsBigClicks::kIdSlopeStepper, 0);
    EXPECT_EQ(FieldText(d, CDlgOptionsBigClicks::kIdSlopeTrigger), "139");
    EXPECT_EQ(Find<wxChoice>(d, CDlgOptionsBigClicks::kIdPrecision)->GetSelection(), wxNOT_FOUND);
    // 500 typed and confirmed at once (Enter: the field never lost the focus).
    Type(d, CDlgOptionsBigClicks::kIdSlopeTrigger, "500");
    Tick(d, CDlgOptionsBigClicks::kIdFilterBelow38Hz, false);
    Click(d, wxID_OK);
  };
  CDlgOptionsBigClicks dialog(nullptr);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(gSettings.bigClicksSlopeTrigger, 140);
  EXPECT_EQ(gSettings.bigClicksFilterBelow38Hz, 0);
  EXPECT_EQ(gSettings.bigClicksExtraPrecision, 2);
}

TEST_F(OptionsDialogTest, SmallPopsStoresItsFieldsAndOffersItsTipOnce) {
  gSettings.dePopTimeWindow = 7;  // not in the list: kept
  Desk desk;
  int tipShownAtOk = -1;
  desk.drivers["Small Pops Settings"] = [&](wxDialog* d) {
    auto* dialog = static_cast<CDlgOptionsSmallPops*>(d);
    velmarod::test::RunEventsUntil([&] { return dialog->tipShown == 1; }, 3000);
    velmarod::test::RunEventsFor(300);
    tipShownAtOk = dialog->tipShown;
    Type(d, CDlgOptionsSmallPops::kIdPeakFactor, "150");
    Find<wxChoice>(d, CDlgOptionsSmallPops::kIdPrecision)->SetSelection(3);
    Tick(d, CDlgOptionsSmallPops::kIdPulley, true);
    Click(d, wxID_OK);
  };
  CDlgOptionsSmallPops dialog(nullptr);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(tipShownAtOk, 1);
  EXPECT_EQ(CountOf([&] {
              std::string titles;
              for (const auto& box : desk.boxes) titles += box.first + "\n";
              return titles;
            }(),
                    "Some tips on Minimize Small Pops"),
            1u);
  EXPECT_EQ(gSettings.dePopPeakFactor, 99);
  EXPECT_EQ(gSettings.smallPopsPrecision, 3);
  EXPECT_EQ(gSettings.dePopTimeWindow, 7);
  EXPECT_EQ(gSettings.smallPopsPulleyTurntable, 1);
}

TEST_F(OptionsDialogTest, TapeHissFollowsRestrictPrediction) {
  gSettings.deNoiseIgnoreSilentPassages = 0;
  Desk desk;
  desk.drivers["Minimize Tape Hiss Settings"] = [&](wxDialog* d) {
    EXPECT_TRUE(Ticked(d, DlgOptionsDeNoise::kIdIgnoreSilent));
    Tick(d, DlgOptionsDeNoise::kIdRestrictPrediction, true);
    EXPECT_FALSE(Ticked(d, DlgOptionsDeNoise::kIdIgnoreSilent));
    EXPECT_FALSE(d->FindWindow(DlgOptionsDeNoise::kIdIgnoreSilent)->IsEnabled());
    // Each stepper moves its own field.
    Spin(d, DlgOptionsDeNoise::kIdFactorStepper, 2);
    EXPECT_EQ(FieldText(d, DlgOptionsDeNoise::kIdNoiseFactor), "1");
    EXPECT_EQ(FieldText(d, DlgOptionsDeNoise::kIdNoiseTrigger), "0");
    Type(d, DlgOptionsDeNoise::kIdNoiseTrigger, "-250");
    Click(d, wxID_OK);
  };
  DlgOptionsDeNoise dialog(nullptr);
  EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  EXPECT_EQ(gSettings.deNoiseRestrictPrediction, 1);
  EXPECT_EQ(gSettings.deNoiseIgnoreSilentPassages, 0);
  EXPECT_EQ(gSettings.deNoiseNoiseTrigger, -100);
  EXPECT_EQ(gSettings.deNoiseNoiseFactor, 1);
}

TEST_F(OptionsDialogTest, FilterFrequenciesStoresOffValuesAndRefusesBadNumbers) {
  gSettings.filterHiPassFreq = 15000;
  Desk desk;
  bool cancelClosed = false;
  desk.drivers["Filter Frequencies Settings"] = [&](wxDialog* d) {
    using D = CDlgOptionsFilterFrequencies;
    EXPECT_EQ(FieldText(d, D::kIdHiPass), "15000");
    EXPECT_FALSE(d->FindWindow(D::kIdRemoveHarmonics)->IsEnabled());
    Tick(d, D::kIdCut50Hz, true);
    EXPECT_TRUE(d->FindWindow(D::kIdRemoveHarmonics)->IsEnabled());
    EXPECT_FALSE(Ticked(d, D::kIdRemoveHarmonics));

    // "1-2" in a dB field is refused when the field is left for another field.
    Type(d, D::kIdFirstNotchDb, "1-2");
    Leave(d, D::kIdFirstNotchDb, D::kIdFirstNotchQ);
    EXPECT_TRUE(desk.SawBox("Not a number", "Please enter a valid number in the dB field of row 1"));
    EXPECT_EQ(FieldText(d, D::kIdFirstNotchDb), "1-2");
    // Valid text is clamped.
    Type(d, D::kIdFirstNotchDb + 1, "-200");
    Leave(d, D::kIdFirstNotchDb + 1, D::kIdFirstNotchQ + 1);
    EXPECT_EQ(FieldText(d, D::kIdFirstNotchDb + 1), "-150");
    // Leaving a bad field for Cancel asks nothing: Cancel must get through.
    const size_t boxes = desk.boxes.size();
    Type(d, D::kIdFirstNotchDb + 2, "-");
    Leave(d, D::kIdFirstNotchDb + 2, wxID_CANCEL);
    EXPECT_EQ(desk.boxes.size(), boxes);

    // A frequency that is not a number (pasted) keeps the dialog open.
    Type(d, D::kIdFirstNotchDb, "3");
    Type(d, D::kIdFirstNotchDb + 2, "-150");
    Type(d, D::kIdLoPass, "12k");
    Click(d, wxID_OK);
    EXPECT_TRUE(d->IsModal());
    EXPECT_EQ(CountOf([&] {
                std::string all;
                for (const auto& box : desk.boxes) all += box.first + "\n";
                return all;
              }(),
                      "Not a number"),
              2u);
    EXPECT_TRUE(desk.SawBox("Not a number", "Please enter a valid number in the \"Remove frequencies below\" field"));
    Type(d, D::kIdLoPass, "");
    Type(d, D::kIdHiPass, "");
    Type(d, D::kIdFirstNotchFreq, "1000");
    // An emptied quality is no number either: refused, named by its column
    // and its row.
    Type(d, D::kIdFirstNotchQ + 3, "");
    Click(d, wxID_OK);
    EXPECT_TRUE(d->IsModal());
    EXPECT_TRUE(desk.SawBox("Not a number", "Please enter a valid number in the Q field of row 4"));
    // 0 is a number, below the quality's range: stored as 1.
    Type(d, D::kIdFirstNotchQ + 3, "0");
    velmarod::test::SaveWindowPicture(d, PictureFolder() + "settings-filter-typed.png");
    Click(d, wxID_OK);
  };
  {
    CDlgOptionsFilterFrequencies dialog(nullptr);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  }
  EXPECT_EQ(gSettings.filterHiPassFreq, kFilterOff);
  EXPECT_EQ(gSettings.filterLoPassFreq, 0);
  EXPECT_EQ(gSettings.filterCut50Hz, 1);
  EXPECT_EQ(gSettings.filterRemFreq1, 1000);
  EXPECT_EQ(gSettings.filterDB1, 3);
  EXPECT_EQ(gSettings.filterDB2, -150);
  EXPECT_EQ(gSettings.filterQ4, 1);

  // Cancel with a refused field still closes, and stores nothing.
  const GlobalSettings before = gSettings;
  desk.drivers["Filter Frequencies Settings"] = [&](wxDialog* d) {
    Type(d, CDlgOptionsFilterFrequencies::kIdFirstNotchDb, "x");
    Leave(d, CDlgOptionsFilterFrequencies::kIdFirstNotchDb, CDlgOptionsFilterFrequencies::kIdHiPass);
    Type(d, CDlgOptionsFilterFrequencies::kIdHiPass, "200");
    Click(d, wxID_CANCEL);
    cancelClosed = !d->IsModal();
  };
  CDlgOptionsFilterFrequencies again(nullptr);
  EXPECT_EQ(again.ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(cancelClosed);
  EXPECT_EQ(gSettings.filterHiPassFreq, before.filterHiPassFreq);
  EXPECT_EQ(gSettings.filterDB1, before.filterDB1);
}

TEST_F(OptionsDialogTest, NormalisationAndStereoDialogs) {
  Desk desk;
  desk.drivers["Normalize Volume Settings"] = [&](wxDialog* d) {
    Spin(d, CDlgOptionsNormalizeVolume::kIdLevelStepper, 0);
    EXPECT_EQ(FieldText(d, CDlgOptionsNormalizeVolume::kIdLevel), "-25");
    Tick(d, CDlgOptionsNormalizeVolume::kIdBalance, false);
    Click(d, wxID_OK);
  };
  desk.drivers["Normalize Frequency Settings"] = [&](wxDialog* d) {
    Type(d, CDlgOptionsNormalizeFrequency::kIdGain, "2147483647");
    Spin(d, CDlgOptionsNormalizeFrequency::kIdGainStepper, 2);
    EXPECT_EQ(FieldText(d, CDlgOptionsNormalizeFrequency::kIdGain), "2147483647");
    Click(d, wxID_OK);
  };
  desk.drivers["Stereo Modifiers (these options work only with stereo sources)"] = [&](wxDialog* d) {
    using D = CDlgOptionsStereoModifiers;
    Tick(d, D::kIdCenterOnly, true);
    Tick(d, D::kIdLowToMono, true);
    EXPECT_FALSE(Ticked(d, D::kIdCenterOnly));
    Tick(d, D::kIdReverse, true);
    EXPECT_TRUE(Ticked(d, D::kIdLowToMono));
    Click(d, wxID_OK);
  };
  CDlgOptionsNormalizeVolume(nullptr).ShowModal();
  CDlgOptionsNormalizeFrequency(nullptr).ShowModal();
  CDlgOptionsStereoModifiers(nullptr).ShowModal();
  EXPECT_EQ(gSettings.normalizeVolDB, -25);
  EXPECT_EQ(gSettings.balanceChannels, 0);
  EXPECT_EQ(gSettings.gainFrequency, INT32_MAX);
  EXPECT_EQ(gSettings.stereoModifiersLF2MN, 1);
  EXPECT_EQ(gSettings.stereoModifiersCenterOnly, 0);
  EXPECT_EQ(gSettings.stereoModifiersReverseChannels, 1);
}

// The rows' buttons carry their plain captions in both modes ("?", or
// "Help" in text-only mode, and "Setup" with or without its letter), and a
// screen reader tells them apart by their accessible names, which name the
// row's operation and the button's Alt key.
TEST_F(OptionsDialogTest, RowButtonsShowTheirPlainCaptionsAndNameTheirRowAloud) {
  struct Row {
    const char* setup;
    const char* setupName;
    const char* helpName;
  };
  const Row rows[] = {
      {"&Setup", "Setup: Minimize Big Clicks (Alt+S)", "Help: Minimize Big Clicks (Alt+1)"},
      {"S&etup", "Setup: Minimize Small Pops (Alt+E)", "Help: Minimize Small Pops (Alt+2)"},
      {"Setup", "Setup: Stereo Modifiers (Alt+D)", "Help: Stereo Modifiers (Alt+3)"},
      {"Setup", "Setup: Filter Frequencies (Alt+L)", "Help: Filter Frequencies (Alt+4)"},
      {"Se&tup", "Setup: Minimize Tape Hiss (Alt+T)", "Help: Minimize Tape Hiss (Alt+5)"},
      {"Set&up", "Setup: Normalize Frequency (Alt+U)", "Help: Normalize Frequency (Alt+6)"},
      // Not "Setu&p": "&Presets" has that letter.
      {"Setup", "Setup: Normalize Volume (Alt+O)", "Help: Normalize Volume (Alt+7)"},
  };
  for (const int32_t graphical : {1, 0}) {
    SCOPED_TRACE(graphical != 0 ? "graphical" : "text-only");
    gSettings.displayGraphics = graphical;
    Desk desk;
    bool shown = false;
    desk.drivers["Velmarod Options"] = [&](wxDialog* options) {
      shown = true;
      for (size_t i = 0; i < OptionRows().size(); ++i) {
        SCOPED_TRACE(rows[i].setupName);
        const OptionRow& row = OptionRows()[i];
        wxWindow* setup = options->FindWindow(row.setupId);
        wxWindow* help = options->FindWindow(row.helpButtonId);
        EXPECT_EQ(setup->GetLabel(), rows[i].setup);
        EXPECT_EQ(help->GetLabel(), graphical != 0 ? "?" : "Help");
        EXPECT_EQ(AccessibleName(setup->GetHandle()), rows[i].setupName);
        EXPECT_EQ(AccessibleName(help->GetHandle()), rows[i].helpName);
      }
      EXPECT_TRUE(options->FindWindow(CDlgOptions::kIdAdvanced)->IsEnabled());
      EXPECT_TRUE(options->FindWindow(CDlgOptions::kIdPresets)->IsEnabled());
      EXPECT_TRUE(options->FindWindow(CDlgOptions::kIdPreview)->IsEnabled());
      Click(options, wxID_CANCEL);
    };
    CDlgOptions(nullptr).ShowModal();
    EXPECT_TRUE(shown);
  }
  gSettings.displayGraphics = 1;
}

TEST_F(OptionsDialogTest, PreviewGetsTheListAndTheSwitchesAsShown) {
  for (const OptionRow& row : OptionRows()) gSettings.*row.member = 0;
  gSettings.minimizeBigClicks = 1;
  Desk desk;
  bool previewed = false;
  desk.drivers["Velmarod Options"] = [&](wxDialog* options) {
    // Ticked on screen but not saved: the preview takes it all the same.
    static_cast<wxCheckBox*>(options->FindWindow(1054))->SetValue(true);
    static_cast<wxCheckBox*>(options->FindWindow(1050))->SetValue(false);
    Click(options, CDlgOptions::kIdPreview);
    EXPECT_TRUE(previewed);
    Click(options, wxID_CANCEL);
  };
  desk.drivers["Preview"] = [&](wxDialog* dialog) {
    auto* preview = dynamic_cast<CDlgPreview*>(dialog);
    ASSERT_NE(preview, nullptr);
    previewed = true;
    EXPECT_EQ(preview->FileList()->GetItemCount(), 2);
    EXPECT_EQ(preview->GetSelectedListFile(), "a.wav");
    EXPECT_EQ(preview->bigClicks, 0);
    EXPECT_EQ(preview->hiss, 1);
    for (int32_t flag : {preview->smallPops, preview->filters, preview->normalizeVolume,
                         preview->normalizeFrequency, preview->stereoModifiers}) {
      EXPECT_EQ(flag, 0);
    }
    Click(dialog, wxID_CANCEL);
  };
  CDlgOptions options(nullptr);
  options.fileList = "a.wav\r\nb.mp3";
  options.ShowModal();
  EXPECT_TRUE(previewed);
  EXPECT_EQ(gSettings.minimizeNoise, 0);  // Cancel kept the switches as they were
}

// ---- The main window's file list ---------------------------------------------------------

namespace {

void Drop(CVelmarodDlg* main, const std::vector<std::string>& paths) { main->OnDropFiles(paths); }

}  // namespace

TEST_F(OptionsDialogTest, DroppedFilesAreListedAndStarted) {
  OnlySwitches({"Normalize Volume"});
  const fs::path source = folder_ / "Side A";
  fs::create_directories(source / "Extras");
  const std::string longName = std::string(240, 'x') + " Take.WAV";
  WriteToneWav(source / "Take One.WAV", 1.2);
  WriteToneWav(source / longName, 1.2);
  fs::create_directories(folder_ / "side a");
  WriteToneWav(folder_ / "side a" / "other.wav", 0.5);
  Desk desk;
  auto* main = new CVelmarodDlg();
  std::string listed, afterMixed, duringRun;
  fs::path cwd;
  std::string log;
  RunMain(main, [&] {
    Drop(main, {(source / "Take One.WAV").string(), (source / "Extras").string(), (source / longName).string()});
    listed = main->GetFileList();
    cwd = fs::current_path();
    // A drop while a run works changes nothing.
    SetProcessingFlag(1);
    Drop(main, {(folder_ / "side a" / "other.wav").string()});
    duringRun = main->GetFileList();
    SetProcessingFlag(0);
    EXPECT_EQ(fs::current_path(), cwd);
    main->OnStart();
    log = desk.logAtLastBox;
    // Two folders that differ in case only are two folders.
    Drop(main, {(source / "Take One.WAV").string(), (folder_ / "side a" / "other.wav").string()});
    afterMixed = main->GetFileList();
  });
  EXPECT_EQ(listed, "Take One.WAV\r\n" + longName);
  EXPECT_EQ(duringRun, listed);
  EXPECT_EQ(cwd, source);
  EXPECT_TRUE(fs::exists(source / "Take One_NEW.wav")) << log;
  EXPECT_TRUE(fs::exists(source / (std::string(240, 'x') + " Take_NEW.wav")));
  EXPECT_EQ(afterMixed, "");
  EXPECT_TRUE(desk.SawBox("Warning", "All sources files must be in the same folder"));
  EXPECT_EQ(GetProfileString(kSettingsSection, "Current Dir", ""), source.string());
}

TEST_F(OptionsDialogTest, WindowedStartWithAllFilesOrAListFile) {
  WriteToneWav(folder_ / "a.wav", 0.2);
  WriteToneWav(folder_ / "B.WAV", 0.2);
  WriteToneWav(folder_ / "c.mp3", 0.2);
  WriteProfileString(kSettingsSection, "Input Masks", "wav;WAV;mp3");
  Desk desk;
  {
    auto* main = new CVelmarodDlg();
    main->SetCommandLine({"velmarod", "/fl=*"}, folder_.string());
    std::string list;
    RunMain(main, [&] { list = main->GetFileList(); });
    // Each file once, though two masks find the WAV files.
    std::vector<std::string> names;
    SplitString(list, names, '\n');
    std::multiset<std::string> seen;
    for (std::string name : names) {
      if (!name.empty() && name.back() == '\r') name.pop_back();
      seen.insert(name);
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"a.wav", "B.WAV", "c.mp3"}));
    EXPECT_TRUE(desk.SawBox("Supported File Types"));
  }
  {
    // An unreadable list file is told to the user; the list keeps the names.
    auto* main = new CVelmarodDlg();
    main->SetCommandLine({"velmarod", "/fl=missing-list.txt", "a.wav"}, folder_.string());
    std::string list;
    RunMain(main, [&] { list = main->GetFileList(); });
    EXPECT_EQ(list, "a.wav");
    EXPECT_TRUE(desk.SawBox("Warning", "Could not read the list file missing-list.txt given with /fl="));
  }
}

// Advanced opens above the Options dialog; a reset of all settings made there
// closes the Options dialog and ends the program through Quit.
TEST_F(OptionsDialogTest, AResetInTheAdvancedOptionsEndsTheProgram) {
  WriteProfileInt(kSettingsSection, "OTM - Info Advanced Options", 0);
  Desk desk;
  wxDialog* optionsWindow = nullptr;
  bool advancedOwned = false;
  desk.drivers["Velmarod Options"] = [&](wxDialog* options) {
    optionsWindow = options;
    Click(options, CDlgOptions::kIdAdvanced);
  };
  desk.drivers["Advanced Options"] = [&](wxDialog* d) {
    advancedOwned = d->GetParent() == optionsWindow;
    auto* advanced = static_cast<CDlgAdvancedOptions*>(d);
    advanced->resetRequested = 1;
    advanced->OnOK();
  };
  auto* main = new CVelmarodDlg();
  int mainReset = 0;
  RunMain(main, [&] {
    main->OnOptions();
    mainReset = main->resetRequested;
    velmarod::test::RunEventsFor(50);
  });
  EXPECT_TRUE(advancedOwned);
  EXPECT_EQ(mainReset, 1);
  // Quit reset the settings.
  EXPECT_EQ(GetProfileInt(kSettingsSection, "Reset", 0), 1);
}

// The same with the toolkit's own focus changes: one box for one refusal,
// the focus back in the field, and nothing when the focus goes to Cancel.
TEST_F(OptionsDialogTest, RealFocusChangesAskOnceAndLetCancelThrough) {
  using D = CDlgOptionsFilterFrequencies;
  Desk desk;
  wxWindow* focusAfterBox = nullptr;
  wxWindow* dbField = nullptr;
  size_t boxesAfterCancelFocus = 0;
  desk.drivers["Filter Frequencies Settings"] = [&](wxDialog* d) {
    dbField = d->FindWindow(D::kIdFirstNotchDb);
    dbField->SetFocus();
    velmarod::test::RunEventsFor(200);
    Type(d, D::kIdFirstNotchDb, "1-2");
    d->FindWindow(D::kIdFirstNotchQ)->SetFocus();
    velmarod::test::RunEventsFor(400);
    focusAfterBox = wxWindow::FindFocus();
    d->FindWindow(wxID_CANCEL)->SetFocus();
    velmarod::test::RunEventsFor(300);
    boxesAfterCancelFocus = desk.boxes.size();
    Click(d, wxID_CANCEL);
  };
  D dialog(nullptr);
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_EQ(boxesAfterCancelFocus, 1u);
  EXPECT_TRUE(desk.SawBox("Not a number"));
  EXPECT_EQ(focusAfterBox, dbField);
}

// A click on OK straight from a field: the press moves the focus to OK and
// the release presses it before the toolkit is idle again. Every field with
// a focus-loss rule gets it first, as when the field is left with Tab: a
// refused number shows its box, the focus goes back into the field and the
// dialog stays open; a clamped number is stored clamped.
TEST_F(OptionsDialogTest, ClickOnOkFromAFieldRunsTheFieldsFocusLossRule) {
  struct Case {
    const char* name;
    std::function<wxDialog*()> make;
    int field;
    const char* typed;
    bool refused;
    std::function<int()> stored;  // the setting the field fills (when not refused)
    int expected;
  };
  using F = CDlgOptionsFilterFrequencies;
  std::vector<Case> cases;
  for (int row : {0, 5}) {
    cases.push_back({"dB field", [] { return new F(nullptr); }, F::kIdFirstNotchDb + row, "x-5", true, {}, 0});
    cases.push_back({"Q field", [] { return new F(nullptr); }, F::kIdFirstNotchQ + row, "", true, {}, 0});
  }
  cases.push_back({"dB field, valid", [] { return new F(nullptr); }, F::kIdFirstNotchDb, "400", false,
                   [] { return gSettings.filterDB1; }, 150});
  cases.push_back({"slope trigger", [] { return new CDlgOptionsBigClicks(nullptr); }, CDlgOptionsBigClicks::kIdSlopeTrigger,
                   "500", false, [] { return gSettings.bigClicksSlopeTrigger; }, 140});
  cases.push_back({"peak factor", [] { return new CDlgOptionsSmallPops(nullptr); }, CDlgOptionsSmallPops::kIdPeakFactor,
                   "-7", false, [] { return gSettings.dePopPeakFactor; }, 0});
  cases.push_back({"noise trigger", [] { return new DlgOptionsDeNoise(nullptr); }, DlgOptionsDeNoise::kIdNoiseTrigger,
                   "250", false, [] { return gSettings.deNoiseNoiseTrigger; }, 100});
  cases.push_back({"noise factor", [] { return new DlgOptionsDeNoise(nullptr); }, DlgOptionsDeNoise::kIdNoiseFactor,
                   "-250", false, [] { return gSettings.deNoiseNoiseFactor; }, -100});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gSettings = GlobalSettings{};
    gSettings.showAutoHelp = 0;
    const GlobalSettings before = gSettings;
    Desk desk;
    bool openAfterClick = false;
    wxWindow* focusAfterBox = nullptr;
    wxWindow* field = nullptr;
    auto drive = [&](wxDialog* d) {
      field = d->FindWindow(c.field);
      field->SetFocus();
      velmarod::test::RunEventsFor(200);
      Type(d, c.field, c.typed);
      d->FindWindow(wxID_OK)->SetFocus();
      Click(d, wxID_OK);
      velmarod::test::RunEventsFor(200);
      openAfterClick = d->IsModal();
      focusAfterBox = wxWindow::FindFocus();
      if (openAfterClick) Click(d, wxID_CANCEL);
    };
    std::unique_ptr<wxDialog> dialog(c.make());
    desk.drivers[dialog->GetTitle().utf8_string()] = drive;
    const int result = dialog->ShowModal();
    if (c.refused) {
      EXPECT_TRUE(openAfterClick);
      EXPECT_TRUE(desk.SawBox("Not a number"));
      EXPECT_EQ(focusAfterBox, field);
      EXPECT_EQ(result, wxID_CANCEL);
      EXPECT_EQ(gSettings.filterDB1, before.filterDB1);
      EXPECT_EQ(gSettings.filterDB6, before.filterDB6);
      EXPECT_EQ(gSettings.filterQ1, before.filterQ1);
      EXPECT_EQ(gSettings.filterQ6, before.filterQ6);
    } else {
      EXPECT_FALSE(openAfterClick);
      EXPECT_FALSE(desk.SawBox("Not a number"));
      EXPECT_EQ(result, wxID_OK);
      EXPECT_EQ(c.stored(), c.expected);
    }
  }
}

// The tips were given sizes for a smaller font than this desktop's: the box
// grows until every line of its text fits above OK.
TEST_F(OptionsDialogTest, TipBoxesGrowToShowTheirWholeText) {
  for (const auto& [text, title, width, height] :
       {std::tuple{TapeHissTipText(), TapeHissTipTitle(), 370, 220},
        std::tuple{SmallPopsTipText(), SmallPopsTipTitle(), 360, 190}}) {
    SCOPED_TRACE(title);
    CDlgOneTime box(nullptr, text, title, width, height);
    wxClientDC dc(&box);
    dc.SetFont(box.GetFont());
    const OneTimeGeometry& g = box.Geometry();
    const int lines = CountWrappedLines(text, g.text.Width(), [&dc](const std::string& piece) {
      return dc.GetTextExtent(wxString::FromUTF8(piece)).x;
    });
    EXPECT_GE(g.text.Height(), lines * dc.GetCharHeight());
    EXPECT_LE(g.text.bottom, box.FindWindow(kBoxButton1)->GetRect().GetTop());
    EXPECT_GE(box.GetSize().y, height);
  }
}
