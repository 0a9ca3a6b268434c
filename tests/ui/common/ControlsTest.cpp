// The painted controls: the button face, the link colour, and the arrow keys
// that tell the parent to move the focus.
#include "ui/common/Controls.h"

#include <cstdlib>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include "ui/WxTestSupport.h"
#include "ui/common/Layout.h"

using namespace velmarod;

namespace {

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmarod::test::StartToolkit()) << velmarod::test::XDisplayError();
    frame_ = new wxFrame(nullptr, wxID_ANY, "Controls", wxPoint(50, 50), wxSize(400, 300));
    frame_->SetBackgroundColour(*wxWHITE);
    frame_->Show();
  }
  void TearDown() override {
    frame_->Destroy();
    velmarod::test::RunEventsFor(20);
  }
  wxFrame* frame_ = nullptr;
};

wxImage PaintButton(CCtrlButton& button) {
  const wxSize size = button.GetClientSize();
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    button.PaintTo(dc);
  }
  return bitmap.ConvertToImage();
}

uint32_t PixelRef(const wxImage& image, int x, int y) {
  return static_cast<uint32_t>(image.GetRed(x, y)) | static_cast<uint32_t>(image.GetGreen(x, y)) << 8 |
         static_cast<uint32_t>(image.GetBlue(x, y)) << 16;
}

void SendKey(wxWindow* window, wxEventType type, int key) {
  wxKeyEvent event(type);
  event.m_keyCode = key;
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST_F(ControlsTest, ButtonFaceColours) {
  CCtrlButton button(frame_, 1, "&Start", wxPoint(10, 10), wxSize(75, 23));
  const wxImage up = PaintButton(button);
  // The outer frame in black, the first gradient row in the highlight colour,
  // the face colour at row H / 2 left of the caption.
  EXPECT_EQ(PixelRef(up, 10, 0), kButtonFrame);
  EXPECT_EQ(PixelRef(up, 0, 10), kButtonFrame);
  EXPECT_EQ(PixelRef(up, 2, 2), kButtonFrame);  // corner pixel
  EXPECT_EQ(PixelRef(up, 8, 11), InterpolateColour(11, 11, 21, kButtonFace, kButtonShadow));
  EXPECT_EQ(PixelRef(up, 8, 6), InterpolateColour(6, 2, 11, kButtonHighlight, kButtonFace));
  // The caption is drawn in black in the middle.
  bool dark = false;
  for (int x = 20; x < 55 && !dark; ++x) {
    for (int y = 5; y < 18 && !dark; ++y) {
      dark = PixelRef(up, x, y) == 0x000000 || (up.GetRed(x, y) < 60 && up.GetGreen(x, y) < 60);
    }
  }
  EXPECT_TRUE(dark);
}

TEST_F(ControlsTest, PressedButtonIsFlatAndShifted) {
  CCtrlButton button(frame_, 1, "", wxPoint(10, 10), wxSize(75, 23));
  button.SetFocus();
  SendKey(&button, wxEVT_KEY_DOWN, WXK_SPACE);
  ASSERT_TRUE(button.IsPressed());
  const wxImage down = PaintButton(button);
  // No gradient: the flat face shows where the gradient was.
  EXPECT_EQ(PixelRef(down, 8, 6), kButtonFlatFace);
  EXPECT_EQ(PixelRef(down, 30, 15), kButtonFlatFace);
  // The outer frame stays; the corner pixel moves to (3, 3).
  EXPECT_EQ(PixelRef(down, 10, 0), kButtonFrame);
  EXPECT_EQ(PixelRef(down, 3, 3), kButtonFrame);
}

TEST_F(ControlsTest, ButtonClicksAndEnabledState) {
  CCtrlButton button(frame_, 77, "&Go", wxPoint(10, 10), wxSize(75, 23));
  int clicks = 0;
  frame_->Bind(wxEVT_BUTTON, [&clicks](wxCommandEvent& e) { clicks += e.GetId() == 77; });
  SendKey(&button, wxEVT_KEY_DOWN, WXK_SPACE);
  SendKey(&button, wxEVT_KEY_UP, WXK_SPACE);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(button.IsPressed());

  EXPECT_FALSE(button.SetEnabled(false));  // it was enabled
  EXPECT_FALSE(button.IsEnabled());
  SendKey(&button, wxEVT_KEY_DOWN, WXK_RETURN);
  SendKey(&button, wxEVT_KEY_UP, WXK_RETURN);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(button.SetEnabled(true));  // it was disabled

  button.SetCaption("&Stop");
  EXPECT_EQ(button.GetLabel(), "&Stop");
}

TEST_F(ControlsTest, CheckBoxStyleButtonToggles) {
  CCtrlButton button(frame_, 5, "Pulley", wxPoint(10, 10), wxSize(75, 23), true);
  EXPECT_FALSE(button.IsPressed());
  SendKey(&button, wxEVT_KEY_DOWN, WXK_SPACE);
  SendKey(&button, wxEVT_KEY_UP, WXK_SPACE);
  EXPECT_TRUE(button.IsChecked());
  EXPECT_TRUE(button.IsPressed());
}

TEST_F(ControlsTest, LinkIsDarkBlue) {
  CButtonLink link(frame_, 9, "www.example.org", wxPoint(10, 60));
  const wxSize size = link.GetBestSize();
  ASSERT_GT(size.x, 0);
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    link.PaintTo(dc);
  }
  const wxImage image = bitmap.ConvertToImage();
  int blue = 0;
  for (int x = 0; x < size.x; ++x) {
    for (int y = 0; y < size.y; ++y) {
      if (PixelRef(image, x, y) == kLinkColour) {
        ++blue;
      }
    }
  }
  EXPECT_GT(blue, 10);
  bool clicked = false;
  frame_->Bind(wxEVT_BUTTON, [&clicked](wxCommandEvent& e) { clicked = e.GetId() == 9; });
  wxMouseEvent up(wxEVT_LEFT_UP);
  link.GetEventHandler()->ProcessEvent(up);
  EXPECT_TRUE(clicked);
}

TEST_F(ControlsTest, ArrowKeysTellTheParent) {
  auto* button = new CButton2(frame_, 11, "OK", wxPoint(10, 100));
  auto* tree = new CTreeCtrl2(frame_, 12, wxPoint(100, 100), wxSize(100, 100));
  std::vector<int> moves;
  frame_->Bind(EVT_ARROW_FOCUS_MOVE, [&moves](wxCommandEvent& e) {
    EXPECT_EQ(e.GetInt(), 1);
    moves.push_back(e.GetId());
  });
  SendKey(button, wxEVT_KEY_UP, WXK_RIGHT);
  SendKey(tree, wxEVT_KEY_UP, WXK_LEFT);
  velmarod::test::RunEventsFor(30);
  EXPECT_TRUE(moves.empty());

  // The button still gets the key after telling its parent.
  wxKeyEvent left(wxEVT_KEY_UP);
  left.m_keyCode = WXK_LEFT;
  left.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(left);
  EXPECT_TRUE(left.GetSkipped());
  SendKey(tree, wxEVT_KEY_UP, WXK_RIGHT);
  velmarod::test::RunEventsUntil([&moves] { return moves.size() == 2; }, 1000);
  EXPECT_EQ(moves, (std::vector<int>{11, 12}));
}

TEST_F(ControlsTest, ColouredTextsAreBlackOnWhite) {
  CEditWithColor edit(frame_, 1003, "text", wxPoint(10, 150), wxSize(100, 40), wxTE_MULTILINE);
  EXPECT_EQ(edit.GetBackgroundColour(), *wxWHITE);
  EXPECT_EQ(edit.GetForegroundColour(), *wxBLACK);
  CStaticWithColor label(frame_, 1004, "Some words that wrap", wxPoint(120, 150), wxSize(60, 60));
  wxBitmap bitmap(60, 60, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxRED_BRUSH);
    dc.Clear();
    label.PaintTo(dc);
  }
  const wxImage image = bitmap.ConvertToImage();
  EXPECT_EQ(PixelRef(image, 59, 59), 0xFFFFFFu);  // filled white
  bool ink = false;
  for (int y = 0; y < 60 && !ink; ++y) {
    for (int x = 0; x < 60 && !ink; ++x) {
      ink = image.GetRed(x, y) < 100;
    }
  }
  EXPECT_TRUE(ink);
}

namespace {

// How many pixels of two pictures of one size differ.
int DifferingPixels(const wxImage& a, const wxImage& b) {
  int n = 0;
  for (int x = 0; x < a.GetWidth(); ++x) {
    for (int y = 0; y < a.GetHeight(); ++y) n += PixelRef(a, x, y) != PixelRef(b, x, y);
  }
  return n;
}

bool Dark(const wxImage& image, int x, int y) {
  return image.GetRed(x, y) < 70 && image.GetGreen(x, y) < 70 && image.GetBlue(x, y) < 70;
}

// Pixels within 24 of a grey level in every channel, inside rect.
int GreyPixels(const wxImage& image, const wxRect& rect, int level) {
  int n = 0;
  for (int x = rect.GetLeft(); x <= rect.GetRight(); ++x) {
    for (int y = rect.GetTop(); y <= rect.GetBottom(); ++y) {
      n += std::abs(image.GetRed(x, y) - level) <= 24 && std::abs(image.GetGreen(x, y) - level) <= 24 &&
           std::abs(image.GetBlue(x, y) - level) <= 24;
    }
  }
  return n;
}

void Focus(wxWindow* window, bool gets) {
  wxFocusEvent event(gets ? wxEVT_SET_FOCUS : wxEVT_KILL_FOCUS, window->GetId());
  event.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(event);
}

wxImage PaintLink(CButtonLink& link) {
  const wxSize size = link.GetSize();
  wxBitmap bitmap(size.x, size.y, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    link.PaintTo(dc);
  }
  return bitmap.ConvertToImage();
}

}  // namespace

// The keyboard focus shows on a painted button as a dotted frame inside the
// bevel, clear of the frame and the caption's middle; a disabled button draws
// its caption grey over its white shadow, an enabled one black.
TEST_F(ControlsTest, PaintedButtonShowsFocusAndDisabledState) {
  CCtrlButton button(frame_, 1, "&Browse", wxPoint(10, 10), wxSize(75, 23));
  const wxImage plain = PaintButton(button);
  const wxRect caption(5, 4, 65, 15);
  EXPECT_GT(GreyPixels(plain, caption, 0), 20);
  Focus(&button, true);
  const wxImage focused = PaintButton(button);
  EXPECT_GT(DifferingPixels(plain, focused), 40);
  // The dotted line runs along row 4 and column 4, inside the bevel.
  int dotsOnRow = 0;
  for (int x = 6; x < 69; ++x) dotsOnRow += Dark(focused, x, 4);
  EXPECT_GT(dotsOnRow, 20);
  EXPECT_EQ(PixelRef(focused, 10, 0), kButtonFrame);
  Focus(&button, false);
  EXPECT_EQ(DifferingPixels(plain, PaintButton(button)), 0);

  button.SetEnabled(false);
  const wxImage disabled = PaintButton(button);
  EXPECT_GT(GreyPixels(disabled, caption, 0x80), 20);
  // No black caption pixel is left; the frame stays black.
  EXPECT_EQ(GreyPixels(disabled, caption, 0), 0);
  EXPECT_EQ(PixelRef(disabled, 10, 0), kButtonFrame);
}

// A link takes the focus, shows it, and opens on Space or Enter as on a click;
// a black-on-white text is read, never tabbed to.
TEST_F(ControlsTest, LinkShowsFocusAndOpensFromTheKeyboard) {
  CButtonLink link(frame_, 9, "www.example.org", wxPoint(10, 60));
  EXPECT_TRUE(link.AcceptsFocus());
  const wxImage plain = PaintLink(link);
  Focus(&link, true);
  EXPECT_GT(DifferingPixels(plain, PaintLink(link)), 20);
  int clicks = 0;
  frame_->Bind(wxEVT_BUTTON, [&clicks](wxCommandEvent& e) { clicks += e.GetId() == 9; });
  for (int key : {WXK_SPACE, WXK_RETURN}) {
    SendKey(&link, wxEVT_KEY_DOWN, key);
    SendKey(&link, wxEVT_KEY_UP, key);
  }
  SendKey(&link, wxEVT_KEY_DOWN, 'A');
  SendKey(&link, wxEVT_KEY_UP, 'A');
  // The release of a key pressed elsewhere (one that closed a box) opens nothing.
  SendKey(&link, wxEVT_KEY_UP, WXK_RETURN);
  EXPECT_EQ(clicks, 2);

  CStaticWithColor text(frame_, wxID_ANY, "Read me", wxPoint(10, 100), wxSize(100, 20));
  EXPECT_FALSE(text.AcceptsFocus());
}

// Contrast by relative luminance, against figures worked out by hand.
TEST_F(ControlsTest, ContrastRatioAndTheFirstReadableColour) {
  EXPECT_NEAR(ContrastRatio(*wxBLACK, *wxWHITE), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(*wxWHITE, *wxBLACK), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(wxColour(0x77, 0x77, 0x77), wxColour(0x77, 0x77, 0x77)), 1.0, 1e-9);
  // #777777: channel 0.4667 -> ((0.4667 + 0.055) / 1.055)^2.4 = 0.1845; (1.05) / (0.2345) = 4.48.
  EXPECT_NEAR(ContrastRatio(wxColour(0x77, 0x77, 0x77), *wxWHITE), 4.478, 0.005);
  // Pure blue 0x96: 0.0722 x ((0.5882 + 0.055) / 1.055)^2.4 = 0.0722 x 0.3050 = 0.0220.
  EXPECT_NEAR(ContrastRatio(ColourFromRef(kLinkColour), *wxWHITE), 1.05 / 0.0720, 0.01);

  const wxColour darkGrey(0x35, 0x35, 0x35);
  EXPECT_EQ(FirstReadableColour({ColourFromRef(kLinkColour), *wxWHITE}, {*wxWHITE}, 4.5), ColourFromRef(kLinkColour));
  EXPECT_EQ(FirstReadableColour({ColourFromRef(kLinkColour), *wxWHITE}, {darkGrey}, 4.5), *wxWHITE);
  // No candidate reaches 4.5 on both white and #353535: the one with the
  // best weakest contrast, #999999 (2.85 on white, 4.3 on the grey).
  const wxColour midGrey(0x99, 0x99, 0x99);
  EXPECT_EQ(FirstReadableColour({*wxBLACK, *wxWHITE, midGrey}, {*wxWHITE, darkGrey}, 4.5), midGrey);
}

// The focus frame of a link is drawn around its letters, not across them:
// no pixel of the frame falls inside the box that the letters' ink fills,
// and the letters stay where they were.
TEST_F(ControlsTest, LinkFocusFrameLiesAroundTheLetters) {
  CButtonLink link(frame_, 9, "www.example.org/help", wxPoint(10, 60));
  const wxImage plain = PaintLink(link);
  wxRect ink;
  for (int y = 0; y < plain.GetHeight(); ++y) {
    for (int x = 0; x < plain.GetWidth(); ++x) {
      if (PixelRef(plain, x, y) != 0xFFFFFF) ink.Union(wxRect(x, y, 1, 1));
    }
  }
  ASSERT_FALSE(ink.IsEmpty());
  Focus(&link, true);
  const wxImage focused = PaintLink(link);
  int framePixels = 0, onTheLetters = 0;
  for (int y = 0; y < focused.GetHeight(); ++y) {
    for (int x = 0; x < focused.GetWidth(); ++x) {
      if (PixelRef(focused, x, y) == PixelRef(plain, x, y)) continue;
      ++framePixels;
      onTheLetters += ink.Contains(x, y);
    }
  }
  EXPECT_GT(framePixels, 20);
  EXPECT_EQ(onTheLetters, 0) << "of the frame's pixels, on the letters that fill " << ink.x << "," << ink.y << " "
                             << ink.width << "x" << ink.height << " of " << focused.GetWidth() << "x"
                             << focused.GetHeight();
  // The letters start where the link was placed, give or take their bearing.
  const wxPoint letters = link.GetPosition() + ink.GetTopLeft();
  EXPECT_NEAR(letters.x, 10, 2);
  EXPECT_NEAR(letters.y, 60, 6);
}
