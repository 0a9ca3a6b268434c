// The Advanced Options on a small high-density screen (1024 x 768 at
// GDK_SCALE=2, which leaves the toolkit 512 x 384 pixels), where the pages
// have less room than their controls need and scroll: the mouse wheel
// scrolls them without a GTK warning, and the keyboard focus never leaves
// sight, Tab after Tab and Shift+Tab after Shift+Tab. Wheel and keys go in
// through the X server, as a mouse and a keyboard send them.
//
// The scale is read once, when the toolkit starts: every test of this binary
// runs at double scale.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/uiaction.h>

#include "ui/WxTestSupport.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "support/ChildProgram.h"
#include "ui/advanced/AdvPage.h"
#include "ui/advanced/AdvancedRules.h"
#include "ui/advanced/DlgAdvancedOptions.h"
#include "ui/common/BoxLines.h"
#include "ui/common/Controls.h"

using namespace velmarod;

namespace {

// A turn of the mouse wheel over the pointer: X buttons 4 (up) and 5 (down).
bool TurnWheel(bool down) {
  using DisplayFn = void* (*)();
  using ButtonFn = int (*)(void*, unsigned, int, unsigned long);
  using FlushFn = int (*)(void*);
  static auto display = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_x11_get_default_xdisplay"));
  static auto button = reinterpret_cast<ButtonFn>(test::xvfb_detail::XlibSymbol("XTestFakeButtonEvent"));
  static auto flush = reinterpret_cast<FlushFn>(test::xvfb_detail::XlibSymbol("XFlush"));
  if (display == nullptr || button == nullptr || flush == nullptr) return false;
  void* x = display();
  const unsigned which = down ? 5 : 4;
  button(x, which, 1, 0);
  button(x, which, 0, 0);
  flush(x);
  return true;
}

std::string Describe(const wxRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// The focused control as the page shows it: from the page's visible origin.
wxRect ShownRect(wxWindow* control, wxWindow* page) {
  return wxRect(page->ScreenToClient(control->GetScreenPosition()), control->GetSize());
}

// In sight along one axis: wholly, or where it is longer than the view, from
// its start, which stands in the first quarter of the view.
bool InSightAlong(int start, int length, int view) {
  if (length <= view) return start >= 0 && start + length <= view;
  return start >= 0 && start <= view / 4;
}

bool InSight(const wxRect& item, const wxSize& view) {
  return InSightAlong(item.x, item.width, view.x) && InSightAlong(item.y, item.height, view.y);
}

bool IsInside(wxWindow* window, wxWindow* ancestor) {
  for (wxWindow* w = window; w != nullptr; w = w->GetParent()) {
    if (w == ancestor) return true;
  }
  return false;
}

class SmallDenseScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("GDK_SCALE", "2", 1);
    test::RequestPrivateScreen(1024, 768, true);
  }
  void SetUp() override {
    ASSERT_TRUE(test::StartToolkit()) << test::XDisplayError();
    SetRegistryProfile(kRegistryKey, kProfileName);
    DeleteSettingsKey();
    InitSettingsDefaults();
    gSettings.displayGraphics = 1;
    gSettings.showAutoHelp = 0;
  }

  // Opens the container, shown and active, on page `index`.
  static void ShowPage(CDlgAdvancedOptions& dialog, int index) {
    dialog.Tree()->SelectItem(dialog.TreeItem(index));
    test::RunEventsUntil([&dialog, index] { return dialog.VisiblePageIndex() == index; }, 3000);
    test::RunEventsFor(50);
  }
};

}  // namespace

TEST_F(SmallDenseScreenTest, TheWheelScrollsEachPageWithoutAGtkWarning) {
  auto* opened = new CDlgAdvancedOptions(nullptr);
  CDlgAdvancedOptions& dialog = *opened;
  dialog.Show();
  ASSERT_TRUE(test::RunEventsUntil([&dialog] { return dialog.IsActive(); }, 5000));
  test::GtkWarningWatch watch;
  ASSERT_TRUE(watch.Watching());

  int scrolledPages = 0;
  for (int index = 0; index < kAdvancedPageCount; ++index) {
    SCOPED_TRACE("page " + std::to_string(index));
    ShowPage(dialog, index);
    CDlgAdvancedOptionsChild* page = dialog.Page(index);
    if (page->GetVirtualSize().y <= page->GetClientSize().y) continue;  // nothing to scroll
    ++scrolledPages;
    page->Scroll(0, 0);
    wxUIActionSimulator mouse;
    const wxRect shown = page->GetScreenRect();
    mouse.MouseMove(shown.x + shown.width / 2, shown.y + shown.height / 2);
    test::RunEventsFor(100);
    for (int step = 0; step < 3; ++step) {
      ASSERT_TRUE(TurnWheel(true));
      test::RunEventsFor(60);
    }
    EXPECT_TRUE(test::RunEventsUntil([page] { return page->GetViewStart().y > 0; }, 3000))
        << "the wheel did not scroll the page down";
    for (int step = 0; step < 6; ++step) {
      ASSERT_TRUE(TurnWheel(false));
      test::RunEventsFor(60);
    }
    EXPECT_TRUE(test::RunEventsUntil([page] { return page->GetViewStart().y == 0; }, 3000))
        << "the wheel did not scroll the page back up";
  }
  // On this screen the General page at least has more than it can show.
  EXPECT_GT(scrolledPages, 0);
  for (const std::string& message : watch.Messages()) ADD_FAILURE() << message;
  dialog.Destroy();
  test::RunEventsFor(50);
}

// Tab walks the focus through each page, then Shift+Tab walks it back; after
// every key the control that has the focus is in sight in the page.
TEST_F(SmallDenseScreenTest, TabAndShiftTabKeepTheFocusInSightOnEveryPage) {
  auto* opened = new CDlgAdvancedOptions(nullptr);
  CDlgAdvancedOptions& dialog = *opened;
  dialog.Show();
  ASSERT_TRUE(test::RunEventsUntil([&dialog] { return dialog.IsActive(); }, 5000));
  test::GtkWarningWatch watch;

  bool scrolledDown = false, scrolledRight = false;
  for (int index = 0; index < kAdvancedPageCount; ++index) {
    SCOPED_TRACE("page " + std::to_string(index));
    ShowPage(dialog, index);
    CDlgAdvancedOptionsChild* page = dialog.Page(index);
    page->Scroll(0, 0);
    // The page's first control takes the focus, as the right arrow from the
    // tree gives it.
    page->SetFocus();
    if (!test::RunEventsUntil([page] { return IsInside(wxWindow::FindFocus(), page); }, 3000)) continue;

    for (const bool back : {false, true}) {
      // The walk goes round: through the page, the container's OK and Help
      // and its tree, and into the page again.
      wxWindow* start = wxWindow::FindFocus();
      for (int press = 0; press < 60; ++press) {
        wxWindow* before = wxWindow::FindFocus();
        wxUIActionSimulator keyboard;
        keyboard.Char(WXK_TAB, back ? wxMOD_SHIFT : wxMOD_NONE);
        test::RunEventsUntil([before] { return wxWindow::FindFocus() != before; }, 2000);
        test::RunEventsFor(30);
        wxWindow* focus = wxWindow::FindFocus();
        if (focus == nullptr) continue;
        if (IsInside(focus, page)) {
          const wxRect item = ShownRect(focus, page);
          EXPECT_TRUE(InSight(item, page->GetClientSize()))
              << (back ? "Shift+Tab" : "Tab") << " " << press + 1 << ": \""
              << wxControl::RemoveMnemonics(focus->GetLabel()).utf8_string() << "\" at " << Describe(item)
              << " of a page showing " << page->GetClientSize().x << "x" << page->GetClientSize().y << " of "
              << page->GetVirtualSize().x << "x" << page->GetVirtualSize().y;
          scrolledDown = scrolledDown || page->GetViewStart().y > 0;
          scrolledRight = scrolledRight || page->GetViewStart().x > 0;
        }
        if (focus == start) break;
      }
    }
  }
  // The walks needed the pages to follow, downwards and to the right.
  EXPECT_TRUE(scrolledDown);
  EXPECT_TRUE(scrolledRight);
  for (const std::string& message : watch.Messages()) ADD_FAILURE() << message;
  dialog.Destroy();
  test::RunEventsFor(50);
}

// At double scale on this screen the standard box still breaks a long
// message once, at about 60 characters (fewer only where the screen is too
// narrow for them), never a line again into a word left alone.
TEST_F(SmallDenseScreenTest, TheStandardBoxBreaksLongLinesOnceAtAboutSixtyCharacters) {
  for (const std::string& text : test::LongMessages()) {
    SCOPED_TRACE(text);
    const std::vector<std::string> lines = test::LinesShownByStandardBox(nullptr, text);
    ASSERT_FALSE(lines.empty());
    std::string shown;
    for (const std::string& line : lines) shown += "[" + line + "]\n";
    EXPECT_NE(test::SingleBreakBetween(lines, text, 45, 60), 0) << shown;
  }
}

// A message of two paragraphs (the box refusing an Advanced Options page)
// keeps the blank line between them at double scale, as at normal scale.
TEST_F(SmallDenseScreenTest, TheStandardBoxKeepsTheBlankLineBetweenParagraphs) {
  const std::string text = AdvancedCheckText(3);
  const std::vector<std::string> lines = test::LinesAndGapsShownByStandardBox(nullptr, text);
  std::string shown;
  for (const std::string& line : lines) shown += "[" + line + "]\n";
  ASSERT_EQ(std::count(lines.begin(), lines.end(), ""), 1) << shown;
  const auto gap = std::find(lines.begin(), lines.end(), "");
  ASSERT_NE(gap + 1, lines.end()) << shown;
  EXPECT_TRUE((gap + 1)->starts_with("Please define a fixed destination")) << shown;
}

// The key table of every window, walked at double scale on this small
// screen (the table's own binary again, with the scale set before its
// toolkit starts): every key does what it does at normal scale, and GTK
// prints no critical message and no warning.
TEST(KeyTableAtDoubleScale, EveryWalkPassesAndGtkPrintsNoWarning) {
  test::RequestPrivateScreen(1024, 768, true);
  ASSERT_TRUE(test::EnsureXDisplay()) << test::XDisplayError();
  const std::filesystem::path table =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "test_ui_WindowKeysTest";
  ASSERT_TRUE(std::filesystem::exists(table)) << table;
  int status = 0;
  std::string output;
  ASSERT_TRUE(test::RunTestsAgain(table, "WindowKeysTest.*OnEachKindOfControl:WindowKeysTest.*OnEachControl",
                                  {{"GDK_SCALE", "2"}}, std::chrono::seconds(180), status, output))
      << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 4 tests"), std::string::npos) << output;
  for (const char* complaint : {"-CRITICAL", "-WARNING"}) {
    EXPECT_EQ(output.find(complaint), std::string::npos) << output;
  }
}
