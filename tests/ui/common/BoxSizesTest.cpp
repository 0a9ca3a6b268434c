// Every message box, one-time notice and tip of the program, shown with the
// desktop's default font and with a font twice as large: each control lies
// inside the window's client area, buttons and the check box have room for
// their captions, and the whole wrapped text is visible (nothing cut off, no
// scrolling needed).
#include <dlfcn.h>

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "ui/WxTestSupport.h"
#include "core/Translate.h"
#include "ui/common/Controls.h"
#include "ui/app/DlgCountToZero.h"
#include "ui/app/MainWindow.h"
#include "ui/common/MessageBox.h"
#include "ui/options/OptionsRules.h"

using namespace velmarod;

namespace {

// The desktop's font name, for instance "Sans 10", read and written through
// the toolkit's settings object (the toolkit is already loaded).
using GetDefaultFn = void* (*)();
using GetFn = void (*)(void*, const char*, ...);
using SetFn = void (*)(void*, const char*, ...);
using FreeFn = void (*)(void*);

// The symbol is looked up once in the libraries already loaded; if it is absent the result is null
// and the font helpers do nothing.
void* GtkSettings() {
  static auto get = reinterpret_cast<GetDefaultFn>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
  return get != nullptr ? get() : nullptr;
}

std::string DesktopFontName() {
  static auto get = reinterpret_cast<GetFn>(dlsym(RTLD_DEFAULT, "g_object_get"));
  static auto release = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "g_free"));
  char* name = nullptr;
  // The argument list ends with nullptr; for a string property g_object_get hands back a newly
  // allocated copy.
  if (get != nullptr && GtkSettings() != nullptr) get(GtkSettings(), "gtk-font-name", &name, nullptr);
  std::string result = name != nullptr ? name : "";
  // The copy is taken into result first and then released with g_free; a failed lookup leaves the
  // name empty, which SetUp treats as a failure.
  if (name != nullptr && release != nullptr) release(name);
  return result;
}

void SetDesktopFontName(const std::string& name) {
  static auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "g_object_set"));
  // Windows made after this call take the new font; ones already open are not checked.
  if (set != nullptr && GtkSettings() != nullptr) set(GtkSettings(), "gtk-font-name", name.c_str(), nullptr);
}

// "Sans 10" -> "Sans 20".
std::string DoubledFontName(const std::string& name) {
  // The size is the text after the last blank: "DejaVu Sans Book 9" splits into "DejaVu Sans Book"
  // and 9, giving "DejaVu Sans Book 18".
  const size_t blank = name.rfind(' ');
  // No blank means the whole name is the family with size 10, so "Sans" becomes "Sans 20"; a size
  // that reads as 0 or less is also taken as 10.
  const double size = blank == std::string::npos ? 10.0 : std::atof(name.c_str() + blank + 1);
  const std::string family = blank == std::string::npos ? name : name.substr(0, blank);
  // The doubled size is cut to a whole number: "Sans 10.5" gives 21.
  return family + " " + std::to_string(static_cast<int>((size > 0 ? size : 10.0) * 2));
}

// The vertical scroll range of a multi-line text control: upper and page size
// of its scrolled window's adjustment.
bool TextNeedsScrolling(wxTextCtrl* text) {
  using AdjFn = void* (*)(void*);
  using ValueFn = double (*)(void*);
  // Each function is looked up once; if any is missing the check passes instead of failing.
  static auto vadj = reinterpret_cast<AdjFn>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_get_vadjustment"));
  static auto upper = reinterpret_cast<ValueFn>(dlsym(RTLD_DEFAULT, "gtk_adjustment_get_upper"));
  static auto page = reinterpret_cast<ValueFn>(dlsym(RTLD_DEFAULT, "gtk_adjustment_get_page_size"));
  if (vadj == nullptr || upper == nullptr || page == nullptr) return false;
  // The handle is used as a scrolled window whose vertical adjustment holds the range.
  void* adjustment = vadj(text->GetHandle());
  if (adjustment == nullptr) return false;
  // The content needs scrolling when its full height (upper) exceeds the visible page by more than
  // half a pixel, so rounding alone does not count.
  return upper(adjustment) > page(adjustment) + 0.5;
}

// The title, the text, and the width and height passed to CDlgOneTime.
struct Notice {
  std::string title;
  std::string text;
  int width, height;
};

// The first-run note is covered for both values of its argument.
std::vector<Notice> EveryOneTimeNotice() {
  return {
      {"A Small Note From Us", FirstRunNoteText(true), 390, 350},
      {"A Small Note From Us", FirstRunNoteText(false), 390, 350},
      {"Supported File Types", FileTypesTipText(), 280, 180},
      {TapeHissTipTitle(), TapeHissTipText(), 370, 220},
      {SmallPopsTipTitle(), SmallPopsTipText(), 360, 190},
      // The Advanced Options note for screen-reader users and the Auto Help
      // notice, as the Advanced Options dialog shows them.
      {"Note",
       Translate("Note for screen reader users: the Advanced Options screen consists of three panels. The left "
                 "panel works as a menu. Move the selection using the up and down arrow keys and the center panel "
                 "will change accordingly displaying the corresponding options. The right panel contains the OK "
                 "and Help buttons. To jump from one panel to another use the left and right arrow keys. To jump "
                 "from one option to another inside the center panel, use the TAB key, as you normally do with "
                 "the regular options."),
       360, 200},
      {"Auto Help disabled",
       Translate("The help screen will not follow Velmarod screens anymore. You can optionally close the open help "
                 "screen, if you don't need it now. In the future you can click Help (or press F1) in program "
                 "screens or re-enable the Auto Help feature, if you want."),
       290, 150},
  };
}

// The caption, the text, a type number passed both to CDlgMyMessageBox and to GetMessageBoxLayout,
// and a width that most entries leave at -1.
struct Box {
  std::string caption;
  std::string text;
  int type, width;
};

std::vector<Box> EveryMessageBox() {
  // Three paragraphs joined by blank lines, long enough to wrap over several lines.
  const std::string emptyList =
      Translate("Please click the Browse button and choose the files you want to process.") + "\n\n" +
      Translate("If you prefer, you can also drag and drop your audio files to the program main screen.") + "\n\n" +
      Translate("Note: all source audio files must be in the same folder.");
  return {
      {"Empty file list", emptyList, 0, 400},
      {"Stopped", "Aborted by user", 0, -1},
      {"Final Report - Success", "Terminated", 0, -1},
      // The layouts the toolkit's own box cannot show use this box too.
      {"Please Read", emptyList, 2, -1},
      {"Please Read", emptyList, 6, -1},
      {"Question", "Do you want to go on?", 3, -1},
  };
}

// Whether child lies wholly inside the client area of its top-level window.
void ExpectInsideClient(wxWindow* child, const wxSize& client, const std::string& what) {
  const wxRect r = child->GetRect();
  EXPECT_GE(r.x, 0) << what;
  EXPECT_GE(r.y, 0) << what;
  // GetRight is the last pixel inside, so +1 gives the edge compared with the client width: x 10
  // and width 80 give right 89 and edge 90, which fits a client 90 wide.
  EXPECT_LE(r.GetRight() + 1, client.x) << what << ": right edge " << r.GetRight() + 1 << " of " << client.x;
  EXPECT_LE(r.GetBottom() + 1, client.y) << what << ": bottom edge " << r.GetBottom() + 1 << " of " << client.y;
}

// A caption needs its natural size.
void ExpectRoomForCaption(wxWindow* control, const std::string& what) {
  // GetBestSize is the size the control asks for to show its caption in its current font.
  const wxSize best = control->GetBestSize();
  EXPECT_GE(control->GetSize().x, best.x) << what << " is too narrow for its caption";
  EXPECT_GE(control->GetSize().y, best.y) << what << " is too low for its caption";
}

class BoxSizesTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    // The font name in use is kept so TearDown can put it back.
    original_ = DesktopFontName();
    ASSERT_FALSE(original_.empty());
    // At scale 2 the doubled name is set and events are run so the toolkit takes it up; the assert
    // confirms the change took.
    if (GetParam() == 2) {
      SetDesktopFontName(DoubledFontName(original_));
      velmarod::test::RunEventsFor(50);
      ASSERT_NE(DesktopFontName(), original_);
    }
    // Read after any change, so at scale 2 it holds the larger font.
    font_ = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  }
  // Other tests then run with the desktop's font as it was.
  void TearDown() override {
    SetDesktopFontName(original_);
    velmarod::test::RunEventsFor(50);
  }
  std::string original_;
  wxFont font_;
};

}  // namespace

TEST(BoxFontTest, DoubledFontNameDoublesTheSize) {
  EXPECT_EQ(DoubledFontName("Sans 10"), "Sans 20");
  EXPECT_EQ(DoubledFontName("DejaVu Sans Book 9"), "DejaVu Sans Book 18");
}

TEST_P(BoxSizesTest, OneTimeNoticesShowTheirWholeTextAndEveryControl) {
  const int scale = GetParam();
  if (scale == 2) {
    // The larger font reaches new windows.
    EXPECT_GT(font_.GetPixelSize().y, 0);
  }
  for (const Notice& notice : EveryOneTimeNotice()) {
    SCOPED_TRACE(notice.title + " at font scale " + std::to_string(scale));
    // Created with new and ended with Destroy, and shown modeless, so the test can inspect it
    // while it is open.
    auto* box = new CDlgOneTime(nullptr, notice.text, notice.title, notice.width, notice.height);
    box->Show();
    // 300 ms of events let the box finish its layout before anything is measured.
    velmarod::test::RunEventsFor(300);
    const wxSize client = box->GetClientSize();
    auto* ok = wxDynamicCast(box->FindWindow(kBoxButton1), wxButton);
    auto* check = wxDynamicCast(box->FindWindow(kBoxCheckId), wxCheckBox);
    wxWindow* text = box->FindWindow(kBoxTextId);
    ASSERT_TRUE(ok != nullptr && check != nullptr && text != nullptr);
    ExpectInsideClient(ok, client, "OK");
    ExpectInsideClient(check, client, "check box");
    ExpectInsideClient(text, client, "text");
    ExpectRoomForCaption(ok, "OK");
    ExpectRoomForCaption(check, "check box");
    EXPECT_FALSE(ok->GetRect().Intersects(check->GetRect())) << "OK and the check box overlap";
    EXPECT_FALSE(text->GetRect().Intersects(check->GetRect())) << "the text runs into the check box";
    EXPECT_FALSE(text->GetRect().Intersects(ok->GetRect())) << "the text runs into OK";
    // The text as the control draws it: wrapped at its width in the box's font.
    wxClientDC dc(text);
    dc.SetFont(box->GetFont());
    // The lines times the character height must fit the control's height: 12 lines of 17 pixels
    // need at least 204.
    const int lines = static_cast<int>(WrapForWidth(dc, wxString::FromUTF8(notice.text), text->GetSize().x).size());
    EXPECT_LE(lines * dc.GetCharHeight(), text->GetSize().y)
        << lines << " lines of " << dc.GetCharHeight() << " pixels in " << text->GetSize().y;
    // Only one picture is saved: the small note at the default font.
    if (scale == 1 && notice.text == FirstRunNoteText(true)) {
      velmarod::test::SaveWindowPicture(box, "box-small-note.png");
    }
    box->Destroy();
    // Running events after Destroy lets the window be deleted before the next box opens.
    velmarod::test::RunEventsFor(20);
  }
}

TEST_P(BoxSizesTest, MessageBoxesShowTheirWholeTextAndEveryButton) {
  const int scale = GetParam();
  for (const Box& spec : EveryMessageBox()) {
    SCOPED_TRACE(spec.caption + " type " + std::to_string(spec.type) + " at font scale " + std::to_string(scale));
    auto* box = new CDlgMyMessageBox(nullptr, spec.text, spec.caption, spec.type, spec.width);
    box->Show();
    velmarod::test::RunEventsFor(300);
    const wxSize client = box->GetClientSize();
    auto* text = wxDynamicCast(box->FindWindow(kBoxTextId), wxTextCtrl);
    ASSERT_NE(text, nullptr);
    ExpectInsideClient(text, client, "text");
    // The text control can lie inside the box and still hide part of its text, which only the
    // scroll range shows.
    EXPECT_FALSE(TextNeedsScrolling(text)) << "the text does not fit: it scrolls";
    int buttons = 0;
    // A place without a button is skipped, and the buttons found are counted.
    for (int place : {kBoxButton1, kBoxButton2, kBoxButton3}) {
      wxButton* button = box->ButtonAt(place);
      if (button == nullptr) continue;
      ++buttons;
      ExpectInsideClient(button, client, "button " + std::to_string(place));
      ExpectRoomForCaption(button, "button " + std::to_string(place));
      EXPECT_FALSE(text->GetRect().Intersects(button->GetRect())) << "the text runs into a button";
    }
    // The count must match the layout for this type, so a missing or extra button fails.
    EXPECT_EQ(buttons, static_cast<int>(GetMessageBoxLayout(spec.type).buttons.size()));
    box->Destroy();
    velmarod::test::RunEventsFor(20);
  }
}

TEST_P(BoxSizesTest, ShutdownCountdownShowsItsWholeLineAndBothButtons) {
  CDlgCountToZero box(10, 60000);
  box.Show();
  velmarod::test::RunEventsFor(300);
  const wxSize client = box.GetClientSize();
  wxTextCtrl* line = box.CountdownLine();
  auto* now = wxDynamicCast(box.FindWindow(wxID_OK), wxButton);
  auto* cancel = wxDynamicCast(box.FindWindow(wxID_CANCEL), wxButton);
  ASSERT_TRUE(now != nullptr && cancel != nullptr);
  ExpectInsideClient(line, client, "countdown line");
  ExpectInsideClient(now, client, "Shut Down Now");
  ExpectInsideClient(cancel, client, "Cancel");
  ExpectRoomForCaption(now, "Shut Down Now");
  ExpectRoomForCaption(cancel, "Cancel");
  EXPECT_FALSE(now->GetRect().Intersects(cancel->GetRect())) << "the buttons overlap";
  // The countdown text, measured in the control's font, must be narrower than the control's client
  // area.
  EXPECT_LT(line->GetTextExtent(line->GetValue()).x, line->GetClientSize().x) << "the countdown line is cut";
  // The box lives on the stack, so hiding it is enough; it goes away at the end of the test.
  box.Hide();
}

// Parameter 1 runs every size test with the desktop's font, 2 with that font doubled.
INSTANTIATE_TEST_SUITE_P(DefaultAndDoubleFont, BoxSizesTest, ::testing::Values(1, 2));
