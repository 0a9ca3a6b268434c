// The painted controls: the button face, the link colour, and the arrow keys
// that tell the parent to move the focus.
#include "ui/common/Controls.h"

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
