// The seven settings dialogs, each described as a table of its controls: the
// setting a control stands for, two distinct values the setting can hold and,
// for a clamped field, its range. From these rows every dialog is opened,
// changed, cancelled and confirmed the same way, so that a control showing or
// storing another control's setting, a Cancel that stores, or a range end
// that cannot be reached is caught in every dialog alike.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "core/Progress.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/UserInterface.h"
#include "support/SettingsDifferences.h"
#include "support/TestEnvironment.h"
#include "ui/WxTestSupport.h"
#include "ui/app/App.h"
#include "ui/options/DlgOptionsBigClicks.h"
#include "ui/options/DlgOptionsDeNoise.h"
#include "ui/options/DlgOptionsFilterFrequencies.h"
#include "ui/options/DlgOptionsNormalize.h"
#include "ui/options/DlgOptionsSmallPops.h"
#include "ui/options/DlgOptionsStereoModifiers.h"
#include "ui/options/SettingsDialogHands.h"

using namespace velmarod;
using namespace velmarod::test;

namespace {

enum class Kind { Field, Box, List };

// One control of a dialog and the setting it shows and stores. `a` and `b`
// are two values the setting can hold, different from each other; across the
// rows of a dialog the numbers of the fields, and of the lists, differ too, so
// that one control showing another's setting cannot show the expected value.
struct Row {
  std::string setting;
  int id;
  Kind kind;
  int32_t a;
  int32_t b;
  // A clamped field: its range and its stepper (0: none; the field is then
  // checked when it loses the focus and clamped by OK).
  std::optional<IntRange> range = std::nullopt;
  int stepper = 0;
  // Settings that follow when the user changes this control from b to a.
  std::vector<std::pair<const char*, int32_t>> follows = {};
};

using Values = std::map<std::string, int32_t>;

struct DialogCase {
  const char* name;
  std::function<wxDialog*()> make;
  std::vector<Row> rows;
  // What the controls show for stored values, where a rule of the dialog
  // overrides the stored value (nullptr: each control shows its own setting).
  void (*shown)(Values& values) = nullptr;
};

// Test names and failure messages name the dialog.
void PrintTo(const DialogCase& dialog, std::ostream* out) { *out << dialog.name; }

// Tape hiss: "Detect and ignore non-tape passages" is ticked exactly when
// Restrict Prediction is off, whatever its own setting holds.
void IgnoreSilentFollowsRestrict(Values& v) {
  v["DeNoise Ignore Silent Passages"] = v["DeNoise Restrict Prediction"] != 0 ? 0 : 1;
}

std::vector<Row> FilterRows() {
  std::vector<Row> rows = {
      // With 60 Hz ticked in b, the harmonics box can be used in every b opening.
      {"Filter Cut 50Hz", 1079, Kind::Box, 1, 0},
      {"Filter Cut 60Hz", 1080, Kind::Box, 0, 1},
      {"Filter Remove Harmonics", 1084, Kind::Box, 1, 0},
      {"Filter LoPass Freq", 1003, Kind::Field, 31, 32},
      {"Filter HiPass Freq", 1004, Kind::Field, 15001, 15002},
      {"Filter LoPass Freq2", 1005, Kind::Field, 2001, 2002},
      {"Filter HiPass Freq2", 1006, Kind::Field, 3001, 3002},
  };
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back({"Filter Rem Freq " + n, 1006 + i, Kind::Field, 100 + i, 200 + i});
    rows.push_back({"Filter DB " + n, 1012 + i, Kind::Field, -10 - i, 20 + i, IntRange{-150, 150}});
    rows.push_back({"Filter Q " + n, 1018 + i, Kind::Field, 40 + i, 50 + i, IntRange{1, 99999}});
  }
  return rows;
}

std::vector<DialogCase> Dialogs() {
  std::vector<DialogCase> cases;
  cases.push_back({"BigClicks",
                   [] { return new CDlgOptionsBigClicks(nullptr); },
                   {{"Big Clicks Slope Trigger", 1003, Kind::Field, 37, 121, IntRange{0, 140}, 1068},
                    {"Big Clicks Filter Below 38 Hz", 1070, Kind::Box, 0, 1},
                    {"Big Clicks Extra Precision", 1129, Kind::List, 0, 1}}});
  cases.push_back({"SmallPops",
                   [] { return new CDlgOptionsSmallPops(nullptr); },
                   {{"DePop Peak Factor", 1003, Kind::Field, 61, 17, IntRange{0, 99}, 1072},
                    {"DePop Time Window", 1128, Kind::List, 4, 0},
                    {"Small Pops Precision", 1129, Kind::List, 3, 1},
                    {"Boost High Frequencies", 1073, Kind::Box, 0, 1},
                    {"Small Pops High Frequencies Only", 1077, Kind::Box, 1, 0},
                    {"Small Pops Pulley Turntable", 1076, Kind::Box, 1, 0}}});
  cases.push_back({"TapeHiss",
                   [] { return new DlgOptionsDeNoise(nullptr); },
                   {{"DeNoise Noise Trigger", 1003, Kind::Field, -37, 12, IntRange{-100, 100}, 1088},
                    {"DeNoise Noise Factor", 1004, Kind::Field, 58, -9, IntRange{-100, 100}, 1089},
                    {"DeNoise Ignore Silent Passages", 1132, Kind::Box, 0, 1},
                    {"DeNoise Restrict Prediction", 1090, Kind::Box, 1, 0, std::nullopt, 0,
                     {{"DeNoise Ignore Silent Passages", 0}}}},
                   IgnoreSilentFollowsRestrict});
  cases.push_back({"FilterFrequencies", [] { return new CDlgOptionsFilterFrequencies(nullptr); }, FilterRows()});
  cases.push_back({"NormalizeFrequency",
                   [] { return new CDlgOptionsNormalizeFrequency(nullptr); },
                   {{"Gain Frequency", 1094, Kind::Field, -7, 9},
                    {"Balance Channels Frequency", 1096, Kind::Box, 0, 1},
                    {"Supress Clipping Frequency", 1097, Kind::Box, 1, 0}}});
  cases.push_back({"NormalizeVolume",
                   [] { return new CDlgOptionsNormalizeVolume(nullptr); },
                   {{"Normalize Vol dB", 1099, Kind::Field, -31, -12},
                    {"Balance Channels", 1096, Kind::Box, 0, 1},
                    {"Supress Clipping", 1097, Kind::Box, 1, 0}}});
  // The two exclusive boxes may both be stored ticked: shown as they are.
  cases.push_back({"StereoModifiers",
                   [] { return new CDlgOptionsStereoModifiers(nullptr); },
                   {{"Stereo Modifiers LF2MN", 1077, Kind::Box, 1, 0},
                    {"Stereo Modifiers Center Only", 1078, Kind::Box, 1, 0},
                    {"Stereo Modifiers Reverse Channels", 1132, Kind::Box, 1, 0}}});
  return cases;
}

int32_t GlobalSettings::*Member(const std::string& name) {
  const SettingDescriptor* setting = FindSetting(name);
  EXPECT_TRUE(setting != nullptr && setting->intMember != nullptr) << "no integer setting \"" << name << "\"";
  return setting != nullptr ? setting->intMember : nullptr;
}

// Every row at a, or at b, with row `only` (when given) at the other value.
Values AllAt(const DialogCase& dialog, bool a, const Row* only = nullptr) {
  Values v;
  for (const Row& row : dialog.rows) v[row.setting] = (&row == only) != a ? row.a : row.b;
  return v;
}

void Store(const Values& values) {
  for (const auto& [name, value] : values) {
    if (auto member = Member(name)) gSettings.*member = value;
  }
}

// What a control shows, in the terms of its setting: a field's number, a box's
// tick (0 or 1), a list's selected position.
std::string Shown(wxDialog* d, const Row& row) {
  wxWindow* control = d->FindWindow(row.id);
  if (control == nullptr) return "(no control " + std::to_string(row.id) + ")";
  switch (row.kind) {
    case Kind::Field:
      return dynamic_cast<wxTextCtrl*>(control)->GetValue().utf8_string();
    case Kind::Box:
      return dynamic_cast<wxCheckBox*>(control)->GetValue() ? "1" : "0";
    case Kind::List:
      return std::to_string(dynamic_cast<wxChoice*>(control)->GetSelection());
  }
  return "";
}

// Sets one control as a user does; false when the control cannot be used now.
bool Change(wxDialog* d, const Row& row, int32_t value) {
  wxWindow* control = d->FindWindow(row.id);
  if (control == nullptr || !control->IsEnabled()) return false;
  switch (row.kind) {
    case Kind::Field:
      Type(d, row.id, std::to_string(value));
      break;
    case Kind::Box:
      Tick(d, row.id, value != 0);
      break;
    case Kind::List: {
      auto* list = dynamic_cast<wxChoice*>(control);
      list->SetSelection(value);
      wxCommandEvent choice(wxEVT_CHOICE, row.id);
      choice.SetInt(value);
      choice.SetEventObject(list);
      list->GetEventHandler()->ProcessEvent(choice);
      break;
    }
  }
  return true;
}

// Brings every control to its value of `target`. A control that is greyed
// until another one changes is set on a second pass; one that already shows
// its value is left alone. Each control must end showing its value.
void ChangeAll(wxDialog* d, const DialogCase& dialog, const Values& target) {
  for (int pass = 0; pass < 2; ++pass) {
    for (const Row& row : dialog.rows) {
      if (Shown(d, row) != std::to_string(target.at(row.setting))) Change(d, row, target.at(row.setting));
    }
  }
  for (const Row& row : dialog.rows) {
    EXPECT_EQ(Shown(d, row), std::to_string(target.at(row.setting))) << "control " << row.id << " for \""
                                                                       << row.setting << "\" could not be set";
  }
}

class SettingsDialogTableTest : public ::testing::TestWithParam<DialogCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartToolkit()) << XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    WriteProfileInt(kSettingsSection, "OTM - Show Splash", 0);
    WriteProfileInt(kSettingsSection, "OTM - Tips on Small Pops Usage", 0);
    GetVelmarodApp().InstallWindowedUi();
    SetUnattendedMode(0);
    SetProcessingFlag(0);
    gSettings = GlobalSettings{};
    gSettings.showAutoHelp = 0;
    start_ = gSettings;
  }

  // Stores the values, shows the dialog modally and runs drive inside it.
  // Every other box that opens meanwhile is noted and answered with OK. A
  // dialog that drive leaves open is closed here, so a failed step never
  // keeps the test waiting. Returns the dialog's result.
  int Show(const Values& stored, const std::function<void(wxDialog*)>& drive) {
    gSettings = start_;
    Store(stored);
    std::unique_ptr<wxDialog> dialog(GetParam().make());
    ModalAnswerer answerer([&](wxDialog* d) {
      if (d != dialog.get()) {
        std::string text;
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(d)) text = box->GetMessage().utf8_string();
        otherBoxes_.push_back(d->GetTitle().utf8_string() + ": " + text);
        return static_cast<int>(wxID_OK);
      }
      d->CallAfter([d, &drive] {
        drive(d);
        if (d->IsModal()) {
          ADD_FAILURE() << "the dialog was still open after the test's last step";
          d->EndModal(wxID_ABORT);
        }
      });
      return static_cast<int>(wxID_NONE);
    });
    return dialog->ShowModal();
  }

  // Expected settings: as the test started, with the values stored over them.
  GlobalSettings Expected(const Values& values) const {
    GlobalSettings expected = start_;
    for (const auto& [name, value] : values) {
      if (auto member = Member(name)) expected.*member = value;
    }
    return expected;
  }

  void ExpectShows(wxDialog* d, Values values) {
    const DialogCase& dialog = GetParam();
    if (dialog.shown != nullptr) dialog.shown(values);
    for (const Row& row : dialog.rows) {
      EXPECT_EQ(Shown(d, row), std::to_string(values.at(row.setting)))
          << "control " << row.id << " should show \"" << row.setting << "\"";
    }
  }

  GlobalSettings start_;
  std::vector<std::string> otherBoxes_;
};

// Opened from values of its own, each control shows its own setting: once
// with every setting at its first value, then with one setting at a time
// apart from all the others.
TEST_P(SettingsDialogTableTest, EachControlShowsItsOwnSetting) {
  const DialogCase& dialog = GetParam();
  std::vector<std::pair<std::string, Values>> openings = {{"every setting at its first value", AllAt(dialog, true)}};
  for (const Row& row : dialog.rows) {
    openings.push_back({"only \"" + row.setting + "\" apart", AllAt(dialog, false, &row)});
  }
  for (const auto& [what, values] : openings) {
    SCOPED_TRACE(what);
    Show(values, [&](wxDialog* d) {
      ExpectShows(d, values);
      Click(d, wxID_CANCEL);
    });
  }
  EXPECT_EQ(otherBoxes_, std::vector<std::string>{});
}

// Every control changed, then Cancel: no setting changes.
TEST_P(SettingsDialogTableTest, CancelAfterChangingEveryControlStoresNothing) {
  const DialogCase& dialog = GetParam();
  const Values first = AllAt(dialog, true);
  const int result = Show(first, [&](wxDialog* d) {
    ChangeAll(d, dialog, AllAt(dialog, false));
    Click(d, wxID_CANCEL);
  });
  EXPECT_EQ(result, wxID_CANCEL);
  const std::string changed = SettingsDifferences(Expected(first), gSettings);
  EXPECT_TRUE(changed.empty()) << "Cancel changed settings:" << changed;
}

// OK stores each control into its own setting and nothing else: every
// control changed at once, then each control changed alone.
TEST_P(SettingsDialogTableTest, OkStoresEachControlIntoItsOwnSetting) {
  const DialogCase& dialog = GetParam();
  struct Round {
    std::string what;
    Values opened, typed, stored;
  };
  std::vector<Round> rounds = {
      {"every control changed", AllAt(dialog, true), AllAt(dialog, false), AllAt(dialog, false)}};
  for (const Row& row : dialog.rows) {
    Round round{"only the control of \"" + row.setting + "\" changed", AllAt(dialog, false),
                AllAt(dialog, false, &row), AllAt(dialog, false, &row)};
    for (const auto& [name, value] : row.follows) round.typed[name] = round.stored[name] = value;
    rounds.push_back(round);
  }
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    const int result = Show(round.opened, [&](wxDialog* d) {
      ChangeAll(d, dialog, round.typed);
      Click(d, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    const std::string wrong = SettingsDifferences(Expected(round.stored), gSettings);
    EXPECT_TRUE(wrong.empty()) << "OK stored:" << wrong;
  }
  EXPECT_EQ(otherBoxes_, std::vector<std::string>{});
}

// Both ends of every clamped field: a number beyond an end is brought back to
// it when the field is left, the stepper (where there is one) stops there
// and steps back from it, and OK stores the end itself.
using ClampedFieldsTest = SettingsDialogTableTest;

TEST_P(ClampedFieldsTest, BothEndsOfEveryClampedFieldAreReachedAndHeld) {
  const DialogCase& dialog = GetParam();
  std::vector<const Row*> clamped;
  for (const Row& row : dialog.rows) {
    if (row.range) clamped.push_back(&row);
  }
  ASSERT_FALSE(clamped.empty());
  // Some other control of the dialog takes the focus from the field.
  const int elsewhere = dialog.rows.front().id != clamped.front()->id ? dialog.rows.front().id : dialog.rows.back().id;

  for (const bool top : {true, false}) {
    SCOPED_TRACE(top ? "maximum" : "minimum");
    Values stored = AllAt(dialog, true);
    const int result = Show(stored, [&](wxDialog* d) {
      for (const Row* row : clamped) {
        SCOPED_TRACE(row->setting);
        const int64_t end = top ? row->range->max : row->range->min;
        const int64_t beyond = top ? end + 1 : end - 1;
        Type(d, row->id, std::to_string(beyond));
        Leave(d, row->id, elsewhere);
        EXPECT_EQ(FieldText(d, row->id), std::to_string(end)) << "field " << row->id << " left holding " << beyond;
        if (row->stepper != 0) {
          Spin(d, row->stepper, top ? 2 : 0);  // outward: stays at the end
          EXPECT_EQ(FieldText(d, row->id), std::to_string(end));
          Spin(d, row->stepper, top ? 0 : 2);  // inward: one step
          EXPECT_EQ(FieldText(d, row->id), std::to_string(top ? end - 1 : end + 1));
        }
        Type(d, row->id, std::to_string(end));
        Leave(d, row->id, elsewhere);
        EXPECT_EQ(FieldText(d, row->id), std::to_string(end));
      }
      Click(d, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    for (const Row* row : clamped) stored[row->setting] = top ? row->range->max : row->range->min;
    const std::string wrong = SettingsDifferences(Expected(stored), gSettings);
    EXPECT_TRUE(wrong.empty()) << "OK stored:" << wrong;
  }
  EXPECT_EQ(otherBoxes_, std::vector<std::string>{});
}

// The refusal of a field, which names it: by the label before it, in
// quotes, the band's two ends as its first and second, and a field of the
// table by its column's head and its row.
std::string RefusalOf(const std::string& setting) {
  static const std::map<std::string, std::string> byLabel = {
      {"Big Clicks Slope Trigger", "\"Slope Trigger\""},
      {"DePop Peak Factor", "\"Trigger\""},
      {"DeNoise Noise Trigger", "\"Noise Trigger (-100 to 100)\""},
      {"DeNoise Noise Factor", "\"Factor (-100 to 100)\""},
      {"Filter LoPass Freq", "\"Remove frequencies below\""},
      {"Filter HiPass Freq", "\"Remove frequencies above\""},
      {"Filter LoPass Freq2", "first \"Remove frequencies between\""},
      {"Filter HiPass Freq2", "second \"Remove frequencies between\""},
      {"Gain Frequency", "\"Gain (dB)\""},
      {"Normalize Vol dB", "\"Level (dB)\""},
  };
  const std::string start = "Please enter a valid number in the ";
  if (auto it = byLabel.find(setting); it != byLabel.end()) return start + it->second + " field";
  for (const char* head : {"Hz", "dB", "Q"}) {
    const std::string prefix =
        std::string(head) == "Hz" ? "Filter Rem Freq " : (std::string(head) == "dB" ? "Filter DB " : "Filter Q ");
    if (setting.starts_with(prefix)) return start + head + " field of row " + setting.substr(prefix.size());
  }
  ADD_FAILURE() << "no name for the field of \"" << setting << "\"";
  return "";
}

// Enter typed while the focus is in the field, as the toolkit delivers the
// key to the dialog.
void PressEnterIn(wxWindow* field) {
  wxKeyEvent enter(wxEVT_CHAR_HOOK);
  enter.m_keyCode = WXK_RETURN;
  enter.SetEventObject(field);
  field->GetEventHandler()->ProcessEvent(enter);
}

// A field that must hold a number and holds something else is refused alike
// by Enter typed in it and by OK: a "Not a number" box naming the field, the
// dialog still open, the focus back in the field and nothing stored. Each
// field is tried alone, the others holding numbers.
using NumberFieldsTest = SettingsDialogTableTest;

TEST_P(NumberFieldsTest, ANonNumberIsRefusedByEnterAndByOk) {
  const DialogCase& dialog = GetParam();
  const Values stored = AllAt(dialog, true);
  const int result = Show(stored, [&](wxDialog* d) {
    for (const Row& row : dialog.rows) {
      if (row.kind != Kind::Field) continue;
      auto* field = Find<wxTextCtrl>(d, row.id);
      // Frequencies may be left empty (off); every other number may not.
      std::vector<std::string> bad = {"x", "1-2", "12k", "-"};
      if (!row.setting.starts_with("Filter Rem Freq") && row.setting.find("Pass") == std::string::npos) {
        bad.push_back("");
      }
      for (const std::string& text : bad) {
        for (const bool enter : {true, false}) {
          SCOPED_TRACE(row.setting + " holding \"" + text + "\", " + (enter ? "Enter" : "OK"));
          otherBoxes_.clear();
          Type(d, row.id, text);
          if (enter) {
            field->SetFocus();
            PressEnterIn(field);
          } else {
            Click(d, wxID_OK);
          }
          ASSERT_TRUE(d->IsModal()) << "the dialog closed";
          EXPECT_EQ(otherBoxes_, std::vector<std::string>{"Not a number: " + RefusalOf(row.setting)});
          EXPECT_EQ(wxWindow::FindFocus(), field);
          EXPECT_EQ(FieldText(d, row.id), text) << "the refused text is kept as typed";
        }
      }
      Type(d, row.id, std::to_string(row.a));
    }
    otherBoxes_.clear();
    Click(d, wxID_CANCEL);
  });
  EXPECT_EQ(result, wxID_CANCEL);
  const std::string changed = SettingsDifferences(Expected(stored), gSettings);
  EXPECT_TRUE(changed.empty()) << "a refused OK stored settings:" << changed;
}

std::string CaseName(const ::testing::TestParamInfo<DialogCase>& info) { return info.param.name; }

std::vector<DialogCase> DialogsWithNumberFields() {
  std::vector<DialogCase> with;
  for (const DialogCase& dialog : Dialogs()) {
    for (const Row& row : dialog.rows) {
      if (row.kind == Kind::Field) {
        with.push_back(dialog);
        break;
      }
    }
  }
  return with;
}

std::vector<DialogCase> DialogsWithClampedFields() {
  std::vector<DialogCase> with;
  for (const DialogCase& dialog : Dialogs()) {
    for (const Row& row : dialog.rows) {
      if (row.range) {
        with.push_back(dialog);
        break;
      }
    }
  }
  return with;
}

INSTANTIATE_TEST_SUITE_P(Dialogs, SettingsDialogTableTest, ::testing::ValuesIn(Dialogs()), CaseName);
INSTANTIATE_TEST_SUITE_P(Dialogs, ClampedFieldsTest, ::testing::ValuesIn(DialogsWithClampedFields()), CaseName);
INSTANTIATE_TEST_SUITE_P(Dialogs, NumberFieldsTest, ::testing::ValuesIn(DialogsWithNumberFields()), CaseName);

}  // namespace
