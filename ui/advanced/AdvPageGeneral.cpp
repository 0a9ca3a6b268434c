/*
 * Builds the General page, and both reading and saving are driven by the kBoxes table: each row
 * ties a checkbox id and caption to an int32_t member of gSettings, where nonzero means on.
 * OnInitDialog makes the boxes, the sound row, the CPU list and the action buttons, and finds them
 * again later only by id, so each id must name exactly one control of the expected type. The
 * logging boxes take their checked and enabled states from the rules in AdvancedRules, both at
 * start and on each click, while gSettings changes only in SavePage. OnRestoreDefaults changes no
 * option itself: it asks, may save a backup preset, and then flags the host.
 */
#include "ui/advanced/AdvPageGeneral.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/AppFolders.h"
#include "core/SessionLog.h"
#include "core/Settings.h"
#include "services/Shutdown.h"
#include "core/Translate.h"
#include "core/UserInterface.h"
#include "presets/PresetFiles.h"
#include "ui/advanced/AdvancedRules.h"
#include "ui/common/DialogHelpers.h"

namespace velmarod {

namespace {

constexpr int kMbOk = 0x0;
constexpr int kMbYesNo = 0x4;
constexpr int kMbIconExclamation = 0x30;

wxString Tr(const char* english) { return wxString::FromUTF8(Translate(english)); }

// The member pointer lets one loop read every box in OnInitDialog and write every box in SavePage.
struct BoxSetting {
  int id;
  const char* caption;
  int32_t GlobalSettings::*setting;
  bool indented;  // one of the boxes that follow "Create log files"
};

// In tab order; the first nine form the left column.
constexpr BoxSetting kBoxes[] = {
    {kIdAutoHelp, "Enable &auto help", &GlobalSettings::showAutoHelp, false},
    {kIdDeleteAfter, "&Delete original files after processing", &GlobalSettings::deleteAfterProcessing, false},
    {kIdCreateLogFiles, "&Create log files", &GlobalSettings::createLogFiles, false},
    {kIdZippedHtml, "&Zipped html format", &GlobalSettings::createLogZippedHtml, true},
    {kIdEraseLog, "&Erase old log before each Start", &GlobalSettings::eraseLogB4ClickingStart, true},
    {kIdLogToRegistry, "Log to settings store", &GlobalSettings::logToRegistry, true},
    {kIdWarnLowDisk, "&Show \"Low Disk Space\" warning", &GlobalSettings::warnLowDiskSpace, false},
    {kIdOpenBrowser, "O&pen file browse window on start", &GlobalSettings::openBrowserWindowOnStart, false},
    {kIdRememberDir, "Remember last current directory", &GlobalSettings::rememberDir, false},
    {kIdMinimizeAfterStart, "&Minimize Velmarod after clicking Start", &GlobalSettings::minimizeAfterStart, false},
    {kIdRestoreAfter, "Rest&ore Velmarod after processing", &GlobalSettings::restoreAfterProcessing, false},
    {kIdExitAfter, "E&xit Velmarod after processing", &GlobalSettings::exitAfterProcessing, false},
    {kIdShutDownAfter, "Sh&ut down system after processing", &GlobalSettings::shutDownAfterProcessing, false},
    {kIdLowerPriority, "&Lower priority when processing", &GlobalSettings::lowerPriorityWhenProcessing, false},
    {kIdAlwaysCopy, "Al&ways copy temporary files", &GlobalSettings::alwaysCopyTemporaryFiles, false},
    {kIdCheckDC, "Check DC level before processing", &GlobalSettings::checkDCLevel, false},
    {kIdDisableParallel, "Disable parallel processing", &GlobalSettings::disableParallelProcessing, false},
    {kIdDisplayPreset, "Displa&y current preset on main screen", &GlobalSettings::displayCurrentPreset, false},
    {kIdCheckUpdates, "Check for updates on program start", &GlobalSettings::checkForUpdates, false},
};
// Index in kBoxes where the second column starts: entries 0 to 8 (nine boxes) go left, entries 9
// to 18 (ten boxes) go right.
constexpr size_t kLeftColumn = 9;

// The machine can be switched off by the program (a power-off service runs).
bool CanPowerOff() { return IsWindowsNT() != 0; }

}  // namespace

bool CDlgAdvancedOptionsGeneral::OnInitDialog() {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  wxBoxSizer* column = nullptr;
  for (size_t i = 0; i < std::size(kBoxes); ++i) {
    // A new column starts only at indexes 0 and 9; because index 0 always comes first, column is
    // never null when a box is added.
    if (i == 0 || i == kLeftColumn) {
      column = new wxBoxSizer(wxVERTICAL);
      columns->Add(column, 1, wxRIGHT, 8);
    }
    const BoxSetting& b = kBoxes[i];
    auto* box = new wxCheckBox(this, b.id, Tr(b.caption));
    box->SetValue(gSettings.*b.setting != 0);
    // Boxes under "Create log files" get an 18-pixel left margin instead of 2, so they show as its
    // sub-options.
    column->Add(box, 0, wxLEFT, b.indented ? 18 : 2);
    column->AddSpacer(2);
  }
  sizer->Add(columns, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);

  auto* sound = new wxStaticBoxSizer(new wxStaticBox(this, kIdSoundGroup, Tr("Play this wav file after processing:")),
                                     wxHORIZONTAL);
  // The sound row's controls are children of the static box, the parent that wxStaticBoxSizer
  // expects.
  wxWindow* soundBox = sound->GetStaticBox();
  // Read-only: the sound path changes only through Browse and Clear.
  auto* soundFile = new wxTextCtrl(soundBox, kIdSoundFile, wxString::FromUTF8(gSettings.sndPlayAfterProcessing),
                                   wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
  sound->Add(soundFile, 1, wxALIGN_CENTER_VERTICAL | wxALL, 4);
  auto* browse = new wxButton(soundBox, kIdSoundBrowse, Tr("Browse"));
  auto* clear = new wxButton(soundBox, kIdSoundClear, Tr("Clear"));
  sound->Add(browse, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 4);
  sound->Add(clear, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 4);
  sizer->Add(sound, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 7);

  auto* actions = new wxBoxSizer(wxHORIZONTAL);
  actions->Add(new wxStaticText(this, kIdCpuLabel, Tr("CPU Usage:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  auto* cpu = new wxChoice(this, kIdCpuUsage);
  for (const char* item : kCpuUsageItems) {
    cpu->Append(Tr(item));
  }
  // CpuSleepListIndex maps the stored sleep value to a list position; SavePage maps it back with
  // CpuSleepFromListIndex.
  cpu->SetSelection(CpuSleepListIndex(gSettings.cpuSleep));
  actions->Add(cpu, 0, wxALIGN_CENTER_VERTICAL);
  actions->AddStretchSpacer();
  auto* screens = new wxButton(this, kIdEnableScreens, Tr("Enable All Screens"));
  auto* reset = new wxButton(this, kIdResetDefaults, Tr("&Reset Defaults"));
  actions->Add(screens, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  actions->Add(reset, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(actions, 0, wxEXPAND | wxALL, 7);
  sizer->AddStretchSpacer();
  // The OK button is added only when MakeOkButton returns one.
  if (wxButton* ok = MakeOkButton(7, 180)) sizer->Add(ok, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 7);
  SetSizer(sizer);

  // Without a power-off service the shutdown box cannot be used; its tip says why.
  if (!CanPowerOff()) {
    // The box is unchecked as well as disabled, so even a stored 1 shows as off; SavePage also
    // forces the setting to 0.
    Box(kIdShutDownAfter)->SetValue(false);
    Box(kIdShutDownAfter)->Disable();
    Box(kIdShutDownAfter)->SetToolTip(Tr(kNoPowerOffTip));
  }
  // Only the enabled states are applied here; the checked states already came from gSettings in
  // the loop above.
  const LoggingBoxes logging =
      InitialLoggingBoxes(gSettings.createLogFiles != 0, gSettings.createLogZippedHtml != 0,
                          gSettings.eraseLogB4ClickingStart != 0, gSettings.logToRegistry != 0);
  Box(kIdZippedHtml)->Enable(logging.zippedHtml.enabled);
  Box(kIdEraseLog)->Enable(logging.eraseLog.enabled);
  Box(kIdLogToRegistry)->Enable(logging.logToRegistry.enabled);

  Box(kIdCreateLogFiles)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnCreateLogFiles(); });
  Box(kIdZippedHtml)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnZippedHtml(); });
  Box(kIdLogToRegistry)->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnLogToRegistry(); });
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseWavFile(); });
  clear->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClearWavFile(); });
  screens->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnReenableAllScreens(); });
  reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRestoreDefaults(); });
  // The base initialisation runs last, after every control of the page exists.
  return CDlgAdvancedOptionsChild::OnInitDialog();
}

// dynamic_cast yields null for an id that is not a checkbox of this page, and callers use the
// result directly, so only ids from kBoxes may be passed.
wxCheckBox* CDlgAdvancedOptionsGeneral::Box(int id) const { return dynamic_cast<wxCheckBox*>(FindWindow(id)); }
wxTextCtrl* CDlgAdvancedOptionsGeneral::SoundField() const {
  return dynamic_cast<wxTextCtrl*>(FindWindow(kIdSoundFile));
}
wxChoice* CDlgAdvancedOptionsGeneral::CpuList() const { return dynamic_cast<wxChoice*>(FindWindow(kIdCpuUsage)); }

void CDlgAdvancedOptionsGeneral::SavePage() {
  // Taken before the loop overwrites showAutoHelp, so a change from on to off can be told apart
  // from a box that was off already.
  const bool autoHelpWasOn = gSettings.showAutoHelp != 0;
  for (const BoxSetting& b : kBoxes) {
    gSettings.*b.setting = Box(b.id)->GetValue() ? 1 : 0;
  }
  if (!CanPowerOff()) {
    gSettings.shutDownAfterProcessing = 0;
  }
  gSettings.sndPlayAfterProcessing = SoundField()->GetValue().utf8_string();
  // The notice appears only on the on-to-off change; its key lives in kSettingsSection, the
  // section from which OnReenableAllScreens deletes names.
  if (autoHelpWasOn && gSettings.showAutoHelp == 0) {
    ShowOneTimeMessage(static_cast<wxWindow*>(BoxOwner()),
                       Translate("The help screen will not follow Velmarod screens anymore. You can optionally close "
                                 "the open help screen, if you don't need it now. In the future you can click Help "
                                 "(or press F1) in program screens or re-enable the Auto Help feature, if you want."),
                       Translate("Auto Help disabled"), kSettingsSection, "Warn Auto Help disabled", 290, 150);
  }
  gSettings.cpuSleep = CpuSleepFromListIndex(CpuList()->GetSelection());
  // The base save runs after all of this page's settings are written.
  CDlgAdvancedOptionsChild::SavePage();
}

// Reads the checked and enabled state of all four logging boxes, lets ApplyLoggingClick work out
// the new states, and writes back only the three dependent boxes; the "Create log files" box stays
// as the user clicked it. Any id other than the first two counts as a click on "Log to settings
// store".
void CDlgAdvancedOptionsGeneral::ApplyLoggingRule(int clickedId) {
  auto state = [this](int id) { return BoxState{Box(id)->GetValue(), Box(id)->IsEnabled()}; };
  LoggingBoxes boxes{state(kIdCreateLogFiles), state(kIdZippedHtml), state(kIdEraseLog), state(kIdLogToRegistry)};
  const LoggingClick click = clickedId == kIdCreateLogFiles ? LoggingClick::CreateLog
                             : clickedId == kIdZippedHtml   ? LoggingClick::ZippedHtml
                                                            : LoggingClick::LogToRegistry;
  boxes = ApplyLoggingClick(boxes, click);
  const std::pair<int, BoxState> result[] = {{kIdZippedHtml, boxes.zippedHtml},
                                             {kIdEraseLog, boxes.eraseLog},
                                             {kIdLogToRegistry, boxes.logToRegistry}};
  for (const auto& [id, s] : result) {
    Box(id)->SetValue(s.checked);
    Box(id)->Enable(s.enabled);
  }
}

void CDlgAdvancedOptionsGeneral::OnCreateLogFiles() { ApplyLoggingRule(kIdCreateLogFiles); }
void CDlgAdvancedOptionsGeneral::OnZippedHtml() { ApplyLoggingRule(kIdZippedHtml); }
void CDlgAdvancedOptionsGeneral::OnLogToRegistry() { ApplyLoggingRule(kIdLogToRegistry); }

void CDlgAdvancedOptionsGeneral::OnBrowseWavFile() {
  // The picker starts beside the sound chosen before, else in the current
  // folder, and leaves the current folder as it is: the file list's names are
  // relative to it.
  std::string start = GetCurrentFolder();
  const std::string chosen = SoundField()->GetValue().utf8_string();
  // An empty field means no sound was chosen, so the picker starts in the current folder.
  if (!chosen.empty()) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(chosen).parent_path();
    // The chosen sound's folder is used only if it still exists; the error_code overload makes a
    // failed check return false instead of throwing.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
      start = folder.string();
    }
  }
  std::string path = PickWavFile(start);
  // Cancelling leaves the field as it was.
  if (path.empty()) {
    return;
  }
  // The full path: a run that ends in another folder still finds the sound.
  if (path[0] != '/') {
    path = (std::filesystem::path(GetCurrentFolder()) / path).lexically_normal().string();
  }
  SoundField()->ChangeValue(wxString::FromUTF8(path));
}

std::string CDlgAdvancedOptionsGeneral::PickWavFile(const std::string& startFolder) {
  wxFileDialog picker(BoxOwner(), Tr("Choose one wav file"), wxString::FromUTF8(startFolder), wxEmptyString,
                      "Wave files|*.wav", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  KeepChooserOnScreen(picker);
  // Returns an empty string when the user cancels.
  return picker.ShowModal() == wxID_OK ? picker.GetPath().utf8_string() : std::string();
}

// An empty field is saved as an empty sndPlayAfterProcessing, meaning no sound.
void CDlgAdvancedOptionsGeneral::OnClearWavFile() { SoundField()->ChangeValue(""); }

// Deletes every collected name from kSettingsSection, so each one-time screen shows again, then
// confirms in a box.
void CDlgAdvancedOptionsGeneral::OnReenableAllScreens() {
  std::vector<std::string> names;
  CollectOneTimeMessageFlags(names);
  for (const std::string& name : names) {
    DeleteSettingsValue(kSettingsSection, name);
  }
  SystemMessageBox(static_cast<wxWindow*>(BoxOwner()), Translate("Screens enabled"), "", kMbOk);
}

// Three steps, each able to stop the reset: a confirmation, an optional backup preset, and a final
// notice. The page itself resets nothing; it only sets the host's resetRequested flag and closes
// through the host.
void CDlgAdvancedOptionsGeneral::OnRestoreDefaults() {
  wxWindow* owner = BoxOwner();
  const std::string question =
      Translate("This will reset ALL program options to their defaults and will close Velmarod.") + "\n\n" +
      Translate("You will be prompted to optionally save your current settings for the Options screen (but not the "
                "Advanced Options screen) to a backup preset.") +
      "\n\n" + Translate("Are you sure you want to do this?");
  // Any answer other than Yes cancels with nothing changed.
  if (SystemMessageBox(owner, question, Translate("Velmarod reset"), kMbYesNo | kMbIconExclamation) != IDYES) {
    return;
  }
  if (SystemMessageBox(owner,
                       Translate("Do you want to create a backup preset with your current settings for Minimize Big "
                                 "Clicks, Minimize Small Pops, Stereo Modifiers, Filter Frequencies, Minimize Tape "
                                 "Hiss and normalizers?"),
                       "Optional backup preset", kMbYesNo) == IDYES) {
    // The local time of the backup is turned into the preset name by BackupPresetName; localtime_r
    // fills the caller's struct instead of shared storage.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = BackupPresetName(local);
    const std::string description =
        Translate("Preset created before resetting the entire program to its defaults, on the specified date and "
                  "time (formatted as year-month-day hour:minute:second).");
    std::string message;
    const bool saved = CreatePresetFile(name, description, message);
    // The message from CreatePresetFile is logged whether or not the preset was saved.
    LogLine(message);
    // A backup the user asked for and did not get is not passed over in
    // silence: the reset goes on only when the user still wants it.
    if (!saved) {
      const std::string failed = message + "\n\n" +
                                 Translate("The backup preset could not be saved. Do you want to reset all program "
                                           "options anyway?");
      if (SystemMessageBox(owner, failed, "Optional backup preset", kMbYesNo | kMbIconExclamation) != IDYES) {
        return;
      }
    }
  }
  SystemMessageBox(owner, Translate("Velmarod will close now. Open Velmarod again to use the default settings."),
                   "Velmarod will close", kMbOk);
  // The flag is set before the command is posted, so the host sees it when it handles wxID_OK.
  Host()->resetRequested = 1;
  Host()->PostHostCommand(wxID_OK);
}

}  // namespace velmarod
