// The check boxes and radio buttons of the Advanced Options pages, each page
// described as a table of its boxes and the setting each one stands for. A
// box is shown from its own setting, and a box clicked alone and saved with
// the container's OK changes its own setting and no other, in the settings
// and in the store.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>

#include "AdvancedOptionsFixture.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/SettingsDifferences.h"
#include "ui/WxTestSupport.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/common/Controls.h"

using namespace velmarod;
using velmarod::test::ModalAnswerer;
using velmarod::test::SettingsDifferences;

namespace {

// One check box and its setting. `base` is what the setting holds in every
// opening; the box is clicked to the other state. `follows` are the settings
// that change with it by the page's own rules.
struct BoxRow {
  int id;
  const char* setting;
  int32_t base;
  std::vector<std::pair<const char*, int32_t>> follows = {};
};

struct PageCase {
  const char* name;
  int page;  // the container's page index
  std::vector<BoxRow> boxes;
};

void PrintTo(const PageCase& page, std::ostream* out) { *out << page.name; }

std::vector<PageCase> Pages() {
  return {
      {"General",
       0,
       {{1031, "Show Auto Help", 0},
        {1032, "Delete After Processing", 0},
        // Log files on in every opening, so that the three boxes below it can be used.
        {1034, "Create Log Files", 1},
        // Ticking "Zipped html" or "Log to registry" ticks "Erase old log" with it.
        {1050, "Create Log Zipped Html", 0, {{"Erase Log B4 Clicking Start", 1}}},
        {1051, "Erase Log B4 Clicking Start", 0},
        {1164, "Log To Registry", 0, {{"Erase Log B4 Clicking Start", 1}}},
        {1035, "Warn Low Disk Space", 0},
        {1036, "Open Browser Window On Start", 0},
        {1165, "Remember Dir", 0},
        {1047, "Minimize After Start", 0},
        {1048, "Restore After Processing", 0},
        {1049, "Exit After Processing", 0},
        {1037, "ShutDown After Processing", 0},
        {1133, "Lower Priority When Processing", 0},
        {1132, "Always Copy Temporary Files", 0},
        {1134, "Check DC Level", 0},
        {1166, "Disable Parallel Processing", 0},
        {1141, "Display Current Preset", 0},
        {1167, "Check For Updates", 0}}},
      {"Input", 1, {{1132, "Never DirectShow", 0}, {1180, "Ignore Fact Chunk", 0}}},
      {"Wav", 3, {{1133, "Output WAV Match Input", 0}}},
  };
}

// One radio button and the value its setting takes when it is chosen.
struct RadioRow {
  const char* page;
  int pageIndex;
  int id;
  const char* setting;
  const char* value;
  const char* before;  // the setting's value in the opening (another button's)
};

const RadioRow kRadios[] = {
    {"Input", 1, 1165, "Mp3 decoding", "internal", "tested"},
    {"Input", 1, 1162, "Mp3 decoding", "windows", "internal"},
    {"Input", 1, 1163, "Mp3 decoding", "tested", "highestpriority"},
    {"Input", 1, 1164, "Mp3 decoding", "highestpriority", "windows"},
    {"Wav", 3, 1168, "Output WAV Format", "0", "1"},
    {"Wav", 3, 1169, "Output WAV Format", "1", "0"},
};

// The variable of a setting, or nullptr for one the pages keep in the store
// alone (the output settings).
const SettingDescriptor* Variable(const std::string& name) {
  const SettingDescriptor* setting = FindSetting(name);
  return setting != nullptr && (setting->intMember != nullptr || setting->textMember != nullptr) ? setting : nullptr;
}

// A setting's value as text in the store; integers unless it is a text variable.
std::string Stored(const std::string& name) {
  const SettingDescriptor* s = Variable(name);
  return s != nullptr && s->textMember != nullptr ? GetProfileString(kSettingsSection, name.c_str(), "(none)")
                                                  : std::to_string(GetProfileInt(kSettingsSection, name.c_str(), -99));
}

// Settings as the test sets and expects them: the variables, and the values
// kept in the store alone.
struct Settings {
  GlobalSettings variables;
  std::map<std::string, std::string> storeOnly;

  void Set(const std::string& name, const std::string& value) {
    if (const SettingDescriptor* s = Variable(name)) {
      if (s->intMember != nullptr) {
        variables.*s->intMember = std::stoi(value);
      } else {
        variables.*s->textMember = value;
      }
    } else {
      storeOnly[name] = value;
    }
  }
  std::string Get(const std::string& name) const {
    if (const SettingDescriptor* s = Variable(name)) {
      return s->intMember != nullptr ? std::to_string(variables.*s->intMember) : variables.*s->textMember;
    }
    auto it = storeOnly.find(name);
    return it != storeOnly.end() ? it->second : "(not set)";
  }
  // Makes these the program's settings, before a page opens.
  void Apply() const {
    gSettings = variables;
    for (const auto& [name, value] : storeOnly) WriteProfileInt(kSettingsSection, name.c_str(), std::stoi(value));
  }
  // The program's settings now, for the names this holds in the store.
  Settings Now() const {
    Settings now{gSettings, storeOnly};
    for (auto& [name, value] : now.storeOnly) value = Stored(name);
    return now;
  }
};

// Every setting that differs between the two, by name.
std::string Differences(const Settings& expectedSettings, const Settings& actualSettings) {
  std::ostringstream out;
  for (const auto& [name, value] : expectedSettings.storeOnly) {
    if (actualSettings.Get(name) != value) {
      out << "\n  \"" << name << "\" is " << actualSettings.Get(name) << " in the store, expected " << value;
    }
  }
  out << SettingsDifferences(expectedSettings.variables, actualSettings.variables);
  return out.str();
}

// A click on a check box or radio button: it changes, then its handler runs.
void ClickBox(wxWindow* page, int id) {
  wxWindow* control = page->FindWindow(id);
  ASSERT_NE(control, nullptr) << "control " << id;
  ASSERT_TRUE(control->IsEnabled()) << "control " << id << " is greyed";
  if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
    box->SetValue(!box->GetValue());
    wxCommandEvent click(wxEVT_CHECKBOX, id);
    click.SetInt(box->GetValue() ? 1 : 0);
    click.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(click);
  } else if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
    radio->SetValue(true);
    wxCommandEvent click(wxEVT_RADIOBUTTON, id);
    click.SetInt(1);
    click.SetEventObject(radio);
    radio->GetEventHandler()->ProcessEvent(click);
  } else {
    FAIL() << "control " << id << " is neither a check box nor a radio button";
  }
}

class AdvancedPageBoxesTest : public velmarod::test::AdvancedOptionsTest {
 protected:
  void AdjustSettings() override { opened_.variables = gSettings; }

  // Opens the container from `settings` with the page of `pageIndex` chosen in
  // the tree, runs act on that page, then presses the container's OK. Every
  // box that opens meanwhile is noted and answered with OK; a container that
  // stays open is closed here so that a failed step never keeps the test
  // waiting.
  void OpenActAndOk(const Settings& settings, int pageIndex, const std::function<void(wxWindow*)>& act) {
    settings.Apply();
    CDlgAdvancedOptions dialog(nullptr);
    ModalAnswerer answerer([&](wxDialog* d) {
      if (d == &dialog) return static_cast<int>(wxID_NONE);
      std::string text;
      if (auto* box = dynamic_cast<wxMessageDialog*>(d)) text = box->GetMessage().utf8_string();
      boxes_.push_back(d->GetTitle().utf8_string() + ": " + text);
      return static_cast<int>(wxID_OK);
    });
    dialog.CallAfter([&] {
      dialog.Tree()->SelectItem(dialog.TreeItem(pageIndex));
      velmarod::test::RunEventsFor(20);
      EXPECT_EQ(dialog.VisiblePageIndex(), pageIndex);
      act(dialog.Page(pageIndex));
      dialog.OnOK();
      velmarod::test::RunEventsFor(20);
      if (dialog.IsModal()) {
        ADD_FAILURE() << "the Advanced Options stayed open after OK";
        dialog.EndModal(wxID_ABORT);
      }
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
  }

  // The settings of an opening where every box of the page holds its base.
  Settings Base(const PageCase& page) const {
    Settings settings = opened_;
    for (const BoxRow& box : page.boxes) settings.Set(box.setting, std::to_string(box.base));
    return settings;
  }

  // What OK stores when nothing is touched, after checking that each box kept
  // its own setting.
  Settings SavedUntouched(const PageCase& page) {
    const Settings base = Base(page);
    OpenActAndOk(base, page.page, [](wxWindow*) {});
    const Settings saved = base.Now();
    for (const BoxRow& box : page.boxes) {
      EXPECT_EQ(saved.Get(box.setting), std::to_string(box.base))
          << "an untouched save changed \"" << box.setting << "\"";
    }
    return saved;
  }

  Settings opened_;
  std::vector<std::string> boxes_;
};

class PageBoxesTest : public AdvancedPageBoxesTest, public ::testing::WithParamInterface<PageCase> {};

// Opened with one setting apart from the others, only its own box differs.
TEST_P(PageBoxesTest, EachBoxShowsItsOwnSetting) {
  const PageCase& page = GetParam();
  for (const BoxRow& apart : page.boxes) {
    SCOPED_TRACE(std::string("only \"") + apart.setting + "\" apart");
    Settings settings = Base(page);
    settings.Set(apart.setting, std::to_string(1 - apart.base));
    OpenActAndOk(settings, page.page, [&](wxWindow* shown) {
      for (const BoxRow& box : page.boxes) {
        auto* control = dynamic_cast<wxCheckBox*>(shown->FindWindow(box.id));
        ASSERT_NE(control, nullptr) << "box " << box.id;
        // Where the machine cannot be switched off by the program, the
        // shutdown box stays unticked and greyed.
        if (page.page == 0 && box.id == 1037 && !control->IsEnabled()) {
          EXPECT_FALSE(control->GetValue());
          continue;
        }
        EXPECT_EQ(control->GetValue(), (&box == &apart ? 1 - box.base : box.base) != 0)
            << "box " << box.id << " should show \"" << box.setting << "\"";
      }
    });
  }
}

// Each box clicked alone and saved changes its own setting, in the settings
// and in the store, and nothing else.
TEST_P(PageBoxesTest, EachBoxClickedAloneChangesOnlyItsOwnSetting) {
  const PageCase& page = GetParam();
  const Settings untouched = SavedUntouched(page);
  for (const BoxRow& box : page.boxes) {
    SCOPED_TRACE(std::string("box ") + std::to_string(box.id) + " \"" + box.setting + "\" clicked");
    bool usable = true;
    OpenActAndOk(Base(page), page.page, [&](wxWindow* shown) {
      wxWindow* control = shown->FindWindow(box.id);
      ASSERT_NE(control, nullptr);
      usable = control->IsEnabled();
      // Only the shutdown box may be greyed: where the machine cannot be
      // switched off by the program.
      if (!usable) {
        EXPECT_TRUE(box.id == 1037 && page.page == 0) << "box " << box.id << " is greyed";
        return;
      }
      ClickBox(shown, box.id);
    });
    Settings expected = untouched;
    if (usable) {
      expected.Set(box.setting, std::to_string(1 - box.base));
      for (const auto& [name, value] : box.follows) expected.Set(name, std::to_string(value));
    }
    const std::string wrong = Differences(expected, untouched.Now());
    EXPECT_TRUE(wrong.empty()) << "saved:" << wrong;
    EXPECT_EQ(Stored(box.setting), expected.Get(box.setting)) << "in the store";
  }
  EXPECT_EQ(boxes_, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Pages, PageBoxesTest, ::testing::ValuesIn(Pages()),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// Each radio button chosen alone and saved gives its setting its own value,
// in the settings and in the store, and changes nothing else.
TEST_F(AdvancedPageBoxesTest, EachRadioButtonStoresItsOwnChoice) {
  for (const RadioRow& radio : kRadios) {
    SCOPED_TRACE(std::string(radio.page) + " button " + std::to_string(radio.id));
    Settings settings = opened_;
    settings.Set(radio.setting, radio.before);
    OpenActAndOk(settings, radio.pageIndex, [](wxWindow*) {});
    Settings expected = settings.Now();
    EXPECT_EQ(expected.Get(radio.setting), radio.before) << "an untouched save changed the choice";
    expected.Set(radio.setting, radio.value);
    OpenActAndOk(settings, radio.pageIndex, [&](wxWindow* shown) {
      auto* control = dynamic_cast<wxRadioButton*>(shown->FindWindow(radio.id));
      ASSERT_NE(control, nullptr);
      EXPECT_FALSE(control->GetValue()) << "shown chosen while \"" << radio.setting << "\" is " << radio.before;
      ClickBox(shown, radio.id);
    });
    const std::string wrong = Differences(expected, settings.Now());
    EXPECT_TRUE(wrong.empty()) << "saved:" << wrong;
    EXPECT_EQ(Stored(radio.setting), radio.value) << "in the store";
  }
  EXPECT_EQ(boxes_, std::vector<std::string>{});
}

}  // namespace
