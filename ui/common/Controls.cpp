/*
 * Provides the shared drawing helpers and the program's painted or recoloured controls. Colours
 * arrive packed as 0xBBGGRR and are unpacked by ColourFromRef. Contrast ratios from relative
 * luminance pick a readable link colour. CCtrlButton and CButtonLink keep a pressed state from a
 * mouse button or from Space or Enter going down, act only when it is released, and then send
 * wxEVT_BUTTON through their own event handling. CButton2 and CTreeCtrl2 queue
 * EVT_ARROW_FOCUS_MOVE to their parent and still let the arrow key through. MakeVelmarodIcon
 * paints the icon into a bitmap.
 */
#include "ui/common/Controls.h"

#include <algorithm>
#include <cmath>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include "ui/common/Layout.h"

namespace velmarod {

wxDEFINE_EVENT(EVT_ARROW_FOCUS_MOVE, wxCommandEvent);

// Greedy wrap: each word joins the current line while the joined text fits width. A line with no
// word yet takes the next word whatever its width, so an overlong word stays whole. Example: if
// "ab cd" fits and "ab cd ef" does not, the lines are "ab cd" and "ef".
std::vector<wxString> WrapForWidth(wxDC& dc, const wxString& text, int width) {
  std::vector<wxString> lines;
  wxString normalised = text;
  // Only "\r\n" becomes a break; a lone "\r" stays inside the text.
  normalised.Replace("\r\n", "\n");
  for (const wxString& paragraph : wxSplit(normalised, '\n', '\0')) {
    wxString current;
    for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
      const wxString candidate = current.empty() ? word : current + " " + word;
      // The empty() test lets the first word of a line in even when it alone is wider than width.
      if (current.empty() || dc.GetTextExtent(candidate).x <= width) {
        current = candidate;
      } else {
        lines.push_back(current);
        current = word;
      }
    }
    // Every paragraph pushes its last line, even an empty one, so "\n\n" yields blank lines and
    // empty text yields one empty line.
    lines.push_back(current);
  }
  return lines;
}

namespace {

// The event is queued rather than processed, so the parent handles it after the key handler has
// returned. A window without a parent sends nothing.
void PostArrowFocusMove(wxWindow* from) {
  wxWindow* parent = from->GetParent();
  if (parent == nullptr) {
    return;
  }
  // The event is created on the heap because QueueEvent takes ownership of it.
  wxCommandEvent* event = new wxCommandEvent(EVT_ARROW_FOCUS_MOVE, from->GetId());
  event->SetInt(1);
  event->SetEventObject(from);
  parent->GetEventHandler()->QueueEvent(event);
}

}  // namespace

// The low byte is red, the next is green and the third is blue; the top byte is ignored. Example:
// 0x0000FF gives (255, 0, 0), red.
wxColour ColourFromRef(uint32_t colourRef) {
  return wxColour(static_cast<unsigned char>(colourRef & 0xFF), static_cast<unsigned char>((colourRef >> 8) & 0xFF),
                  static_cast<unsigned char>((colourRef >> 16) & 0xFF));
}

namespace {

// Each channel is linearised from sRGB and then weighted. White gives 1.0 and black gives 0.
double RelativeLuminance(const wxColour& colour) {
  const auto linear = [](unsigned char channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.Red()) + 0.7152 * linear(colour.Green()) + 0.0722 * linear(colour.Blue());
}

}  // namespace

double ContrastRatio(const wxColour& a, const wxColour& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  // The order of a and b does not matter. Example: white on black gives (1 + 0.05) / (0 + 0.05) =
  // 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour FirstReadableColour(std::initializer_list<wxColour> candidates, const std::vector<wxColour>& backgrounds,
                             double minimum) {
  // If no candidate is valid, the default, invalid wxColour is returned.
  wxColour best;
  double bestWeakest = -1.0;
  for (const wxColour& candidate : candidates) {
    // A candidate that is not Ok, such as a missing theme colour, is passed over.
    if (!candidate.IsOk()) continue;
    // 21 is the largest possible ratio, so with no backgrounds the first valid candidate is
    // returned.
    double weakest = 21.0;
    for (const wxColour& background : backgrounds) weakest = std::min(weakest, ContrastRatio(candidate, background));
    if (weakest >= minimum) return candidate;
    // The strict > keeps the earlier of two candidates with equal weakest contrast.
    if (weakest > bestWeakest) {
      bestWeakest = weakest;
      best = candidate;
    }
  }
  return best;
}

void DrawFocusMark(wxDC& dc, const wxRect& rect, const wxColour& colour) {
  // The pen and brush are restored afterwards, so the caller's dc state is unchanged.
  const wxPen previousPen = dc.GetPen();
  const wxBrush previousBrush = dc.GetBrush();
  dc.SetPen(wxPen(colour, 1, wxPENSTYLE_DOT));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(rect);
  dc.SetPen(previousPen);
  dc.SetBrush(previousBrush);
}

void DrawLine(wxDC& dc, int x1, int y1, int x2, int y2, uint32_t colour) {
  const wxPen previous = dc.GetPen();
  dc.SetPen(wxPen(ColourFromRef(colour), 1, wxPENSTYLE_SOLID));
  dc.DrawLine(x1, y1, x2, y2);  // the end point is not drawn
  dc.SetPen(previous);
}

// Stroke coordinates are relative to rect and are offset by its origin here.
void DrawGradientPanel(wxDC& dc, const wxRect& rect, int pressed, uint32_t face, uint32_t highlight,
                       uint32_t shadow, uint32_t frame) {
  for (const PanelStroke& s :
       GradientPanelStrokes(rect.width, rect.height, pressed, face, highlight, shadow, frame)) {
    // Single pixels use DrawPoint: DrawLine leaves out the end point, so a line from a point to
    // itself would draw nothing.
    if (s.pixel) {
      const wxPen previous = dc.GetPen();
      dc.SetPen(wxPen(ColourFromRef(s.colour), 1, wxPENSTYLE_SOLID));
      dc.DrawPoint(rect.x + s.x1, rect.y + s.y1);
      dc.SetPen(previous);
    } else {
      DrawLine(dc, rect.x + s.x1, rect.y + s.y1, rect.x + s.x2, rect.y + s.y2, s.colour);
    }
  }
}

// ---- CCtrlButton ---------------------------------------------------------------

CCtrlButton::CCtrlButton(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, bool checkBoxStyle)
    : wxControl(parent, id, pos, size, wxBORDER_NONE | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
      checkBoxStyle_(checkBoxStyle) {
  SetLabel(caption);
  // With paint style, nothing erases the background; PaintTo covers the whole client area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CCtrlButton::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CCtrlButton::OnLeftDown, this);
  // A double click presses again instead of being lost.
  Bind(wxEVT_LEFT_DCLICK, &CCtrlButton::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CCtrlButton::OnLeftUp, this);
  Bind(wxEVT_LEAVE_WINDOW, &CCtrlButton::OnMouseLeave, this);
  Bind(wxEVT_KEY_DOWN, &CCtrlButton::OnKeyDown, this);
  Bind(wxEVT_KEY_UP, &CCtrlButton::OnKeyUp, this);
  Bind(wxEVT_SET_FOCUS, &CCtrlButton::OnFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CCtrlButton::OnFocus, this);
}

void CCtrlButton::SetCaption(const wxString& caption) {
  SetLabel(caption);
  Refresh(true);
  Update();
}

// Returns the earlier disabled state, not the new one.
bool CCtrlButton::SetEnabled(bool enable) {
  const bool wasDisabled = !IsEnabled();
  Enable(enable);
  Refresh(true);
  Update();
  return wasDisabled;
}

void CCtrlButton::SetBackdrop(const wxColour& colour) {
  // Repaints only when the colour actually changes.
  if (backdrop_ != colour) {
    backdrop_ = colour;
    Refresh(false);
  }
}

bool CCtrlButton::IsPressed() const {
  // A two-state button shows its checked state, not the transient press.
  if (checkBoxStyle_) {
    return checked_;
  }
  return mouseDown_ || keyDown_;
}

void CCtrlButton::SetChecked(bool checked) {
  checked_ = checked;
  Refresh(true);
}

wxSize CCtrlButton::DoGetBestSize() const { return FromDIP(wxSize(75, 23)); }

// Paint order: backdrop over everything, the flat face inset by 3 pixels, the gradient strokes,
// the white caption shadow, the caption, then the focus mark.
void CCtrlButton::PaintTo(wxDC& dc) {
  const wxSize size = GetClientSize();
  const int pressed = IsPressed() ? 1 : 0;
  // The parent's background shows in the rounded corners.
  dc.SetPen(*wxTRANSPARENT_PEN);
  wxColour backdrop = backdrop_;
  if (!backdrop.IsOk()) {
    backdrop = GetParent() != nullptr ? GetParent()->GetBackgroundColour()
                                      : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  }
  dc.SetBrush(wxBrush(backdrop));
  dc.DrawRectangle(0, 0, size.x, size.y);
  dc.SetBrush(wxBrush(ColourFromRef(kButtonFlatFace)));
  // The 3-pixel inset leaves the corners to the backdrop.
  dc.DrawRectangle(3, 3, size.x - 6, size.y - 6);
  DrawGradientPanel(dc, wxRect(0, 0, size.x, size.y), pressed, kButtonFace, kButtonHighlight, kButtonShadow,
                    kButtonFrame);
  // White under the caption, one pixel right and down: on a disabled button
  // the grey caption over it looks engraved.
  DrawCaption(dc, pressed + 1, 0xFFFFFF);
  DrawCaption(dc, pressed, CaptionColour());
  // The size test keeps the focus rectangle, size minus 8, above 2 pixels on each side.
  if (focused_ && size.x > 10 && size.y > 10) {
    // The mark shifts by one pixel with the pressed face.
    DrawFocusMark(dc, wxRect(4 + pressed, 4 + pressed, size.x - 8, size.y - 8), *wxBLACK);
  }
}

uint32_t CCtrlButton::CaptionColour() const {
  // Disabled is tested first, so a disabled checked button is grey, not red.
  if (!IsEnabled()) return kButtonDisabledCaption;
  if (checkBoxStyle_ && IsPressed()) return 0x0000FF;
  return 0x000000;
}

void CCtrlButton::DrawCaption(wxDC& dc, int offset, uint32_t colour) {
  const std::string text = StripMnemonics(GetLabel().utf8_string());
  if (text.empty()) {
    return;
  }
  // The caption font is fixed at 8-point Arial, whatever the control's own font is.
  wxFont font(wxFontInfo(8).FaceName("Arial"));
  dc.SetFont(font);
  const wxString caption = wxString::FromUTF8(text);
  const wxSize extent = dc.GetTextExtent(caption);
  const wxSize size = GetClientSize();
  const LayoutPoint at = CaptionPosition(size.x, size.y, dc.GetCharHeight(), offset);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(ColourFromRef(colour));
  // Centred horizontally on the point, drawn from its top, twice over for a
  // slightly heavier stroke.
  dc.DrawText(caption, at.x - extent.x / 2, at.y);
  dc.DrawText(caption, at.x - extent.x / 2, at.y);
}

void CCtrlButton::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PaintTo(dc);
}

void CCtrlButton::OnLeftDown(wxMouseEvent& event) {
  if (!IsEnabled()) {
    return;
  }
  // The button takes the focus so that the keyboard follows the click.
  SetFocus();
  mouseDown_ = true;
  // Capture makes the release arrive here even outside the button; OnLeftUp then decides by
  // position.
  CaptureMouse();
  Refresh(false);
  event.Skip(false);
}

void CCtrlButton::OnLeftUp(wxMouseEvent& event) {
  // A release without a press that began here does nothing.
  if (!mouseDown_) {
    return;
  }
  mouseDown_ = false;
  // wxWidgets treats ReleaseMouse without capture as an error, hence the test.
  if (HasCapture()) {
    ReleaseMouse();
  }
  Refresh(false);
  // Releasing outside the client area cancels the click.
  if (wxRect(GetClientSize()).Contains(event.GetPosition())) {
    Click();
  }
}

void CCtrlButton::OnMouseLeave(wxMouseEvent& event) { event.Skip(); }

namespace {
// The keys that press a button or follow a link: taken on the way down,
// acted on when released.
bool IsPressKey(int key) { return key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER; }
}  // namespace

void CCtrlButton::OnKeyDown(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // A press key only marks the pressed state here; the click waits for the release.
  if (IsPressKey(key)) {
    keyDown_ = true;
    Refresh(false);
    return;
  }
  // wxWANTS_CHARS delivers Tab to the control itself, so focus is moved on by hand.
  if (key == WXK_TAB) {
    Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
    return;
  }
  event.Skip();
}

void CCtrlButton::OnKeyUp(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  // keyDown_ must be set, so releasing a key pressed elsewhere does not click.
  if (IsPressKey(key) && keyDown_) {
    keyDown_ = false;
    Refresh(false);
    Click();
    return;
  }
  event.Skip();
}

void CCtrlButton::OnFocus(wxFocusEvent& event) {
  // One handler serves both events; focused_ is true only on wxEVT_SET_FOCUS.
  focused_ = event.GetEventType() == wxEVT_SET_FOCUS;
  Refresh(false);
  event.Skip();
}

void CCtrlButton::Click() {
  if (!IsEnabled()) {
    return;
  }
  if (checkBoxStyle_) {
    // The state is toggled before sending, so the event's int carries the new state.
    checked_ = !checked_;
    Refresh(false);
  }
  wxCommandEvent event(wxEVT_BUTTON, GetId());
  event.SetEventObject(this);
  event.SetInt(checked_ ? 1 : 0);
  // The event is processed synchronously, before Click returns.
  ProcessWindowEvent(event);
}

// ---- CButtonLink -----------------------------------------------------------------

namespace {

// Room between a link's letters and its edges, where the focus frame is drawn
// around them: one pixel of frame and two of gap.
constexpr int kLinkMargin = 3;

}  // namespace

// Example: pos (20, 10) puts the control at (17, 7); the text, drawn at the margin, then starts at
// (20, 10). The default position is passed unchanged.
CButtonLink::CButtonLink(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                         const wxSize& size)
    // The letters stand where pos says; the control reaches beyond them by
    // its margin.
    : wxControl(parent, id, pos == wxDefaultPosition ? pos : pos - wxPoint(kLinkMargin, kLinkMargin), size,
                wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
  SetLabel(text);
  SetCursor(wxCursor(wxCURSOR_HAND));
  Bind(wxEVT_PAINT, &CButtonLink::OnPaint, this);
  Bind(wxEVT_LEFT_UP, &CButtonLink::OnLeftUp, this);
  Bind(wxEVT_KEY_DOWN, &CButtonLink::OnKeyDown, this);
  Bind(wxEVT_KEY_UP, &CButtonLink::OnKeyUp, this);
  Bind(wxEVT_SET_FOCUS, &CButtonLink::OnFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CButtonLink::OnFocus, this);
  // Without a size given, the control is sized to its text.
  if (size == wxDefaultSize) {
    SetInitialSize(DoGetBestSize());
  }
}

wxFont CButtonLink::LinkFont() const {
  // 8 points, bold, Arial, fixed pitch.
  return wxFont(wxFontInfo(8).Family(wxFONTFAMILY_TELETYPE).FaceName("Arial").Bold());
}

wxSize CButtonLink::DoGetBestSize() const {
  // wxClientDC needs a non-const window.
  wxClientDC dc(const_cast<CButtonLink*>(this));
  dc.SetFont(LinkFont());
  // Example: a 40 by 13 text gives a 46 by 19 control.
  return dc.GetTextExtent(GetLabel()) + wxSize(2 * kLinkMargin, 2 * kLinkMargin);
}

wxColour CButtonLink::BackdropColour() const {
  return GetParent() != nullptr ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
}

wxColour CButtonLink::TextColour() const {
  // Dark blue as long as it can be read on the background; on a dark theme
  // the theme's own link colour, lightened if need be, or its text colour.
  const wxColour themeLink = wxSystemSettings::GetColour(wxSYS_COLOUR_HOTLIGHT);
  // The candidates are tried in order: the fixed link colour, the theme link colour, that colour
  // lightened, then the theme's button text. If none reaches 4.5 against the backdrop, the one
  // with the best contrast is used.
  return FirstReadableColour({ColourFromRef(kLinkColour), themeLink, themeLink.ChangeLightness(150),
                              wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)},
                             {BackdropColour()}, kReadableTextContrast);
}

void CButtonLink::PaintTo(wxDC& dc) {
  dc.SetFont(LinkFont());
  const wxColour colour = TextColour();
  dc.SetTextForeground(colour);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Drawn at the margin, leaving room for the focus frame.
  dc.DrawText(GetLabel(), kLinkMargin, kLinkMargin);
  if (focused_) {
    // Around the letters, in the margin, never across them.
    DrawFocusMark(dc, wxRect(GetClientSize()), colour);
  }
}

void CButtonLink::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PaintTo(dc);
}

void CButtonLink::OnLeftUp(wxMouseEvent&) { Click(); }

void CButtonLink::OnKeyDown(wxKeyEvent& event) {
  // Taken here, or the dialog would take Enter as its default button's.
  const int key = event.GetKeyCode();
  if (IsPressKey(key)) {
    keyDown_ = true;
    return;
  }
  event.Skip();
}

void CButtonLink::OnKeyUp(wxKeyEvent& event) {
  // Only a key pressed here: the release of a key that closed a box above
  // this window opens nothing.
  const int key = event.GetKeyCode();
  if (IsPressKey(key) && keyDown_) {
    keyDown_ = false;
    Click();
    return;
  }
  event.Skip();
}

void CButtonLink::OnFocus(wxFocusEvent& event) {
  focused_ = event.GetEventType() == wxEVT_SET_FOCUS;
  // Clearing keyDown_ on either focus change means a key pressed before the focus left cannot
  // click after it returns.
  keyDown_ = false;
  Refresh();
  event.Skip();
}

void CButtonLink::Click() {
  // This event carries no int state.
  wxCommandEvent event(wxEVT_BUTTON, GetId());
  event.SetEventObject(this);
  ProcessWindowEvent(event);
}

// ---- Coloured texts ------------------------------------------------------------------

CEditWithColor::CEditWithColor(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxTextCtrl(parent, id, text, pos, size, style) {
  // The default member initialisers, black on white, are already set when the body runs.
  SetBackgroundColour(ColourFromRef(backgroundColour_));
  SetForegroundColour(ColourFromRef(textColour_));
}

CStaticWithColor::CStaticWithColor(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                                   const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
  SetLabel(text);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CStaticWithColor::OnPaint, this);
}

void CStaticWithColor::PaintTo(wxDC& dc) {
  const wxSize size = GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  // The background is filled first, so an invalid font or empty text still leaves a painted box.
  dc.SetBrush(wxBrush(ColourFromRef(backgroundColour_)));
  dc.DrawRectangle(0, 0, size.x, size.y);
  const wxFont font = GetParent() != nullptr ? GetParent()->GetFont() : GetFont();
  if (!font.IsOk()) {
    return;
  }
  wxString text = GetLabel();
  // Trailing whitespace is removed; text of only spaces draws nothing.
  text.Trim(true);
  if (text.empty()) {
    return;
  }
  dc.SetFont(font);
  dc.SetTextForeground(ColourFromRef(textColour_));
  dc.SetTextBackground(ColourFromRef(backgroundColour_));
  const int lineHeight = dc.GetCharHeight();
  int y = 0;
  for (const wxString& line : WrapForWidth(dc, text, size.x)) {
    // Lines that start at or below the bottom are dropped; the last one that starts above it may
    // be cut.
    if (y >= size.y) {
      break;
    }
    dc.DrawText(line, 0, y);
    y += lineHeight;
  }
}

void CStaticWithColor::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  PaintTo(dc);
}

CCheckBoxWithColor::CCheckBoxWithColor(wxWindow* parent, wxWindowID id, const wxString& text,
                                       const wxPoint& pos, const wxSize& size)
    : wxCheckBox(parent, id, text, pos, size) {
  SetBackgroundColour(*wxWHITE);
  SetForegroundColour(*wxBLACK);
}

// ---- Arrow-key controls ------------------------------------------------------------

CButton2::CButton2(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size)
    : wxButton(parent, id, caption, pos, size) {
  Bind(wxEVT_KEY_UP, &CButton2::OnKeyUp, this);
}

void CButton2::OnKeyUp(wxKeyEvent& event) {
  // The event is queued first, and the Skip below still lets the button handle the key.
  if (event.GetKeyCode() == WXK_LEFT) {
    PostArrowFocusMove(this);
  }
  event.Skip();  // the button still receives the key
}

CTreeCtrl2::CTreeCtrl2(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxTreeCtrl(parent, id, pos, size, style) {
  Bind(wxEVT_KEY_UP, &CTreeCtrl2::OnKeyUp, this);
}

void CTreeCtrl2::OnKeyUp(wxKeyEvent& event) {
  // Same pattern as CButton2, but for the right arrow.
  if (event.GetKeyCode() == WXK_RIGHT) {
    PostArrowFocusMove(this);
  }
  event.Skip();
}

wxIcon MakeVelmarodIcon(int size) {
  wxBitmap bitmap(size, size, 24);
  {
    wxMemoryDC dc(bitmap);
    for (int y = 0; y < size; ++y) {
      // The blue falls from 192 at the top toward 96. Example: for size 32, row 0 is 192 and row
      // 31 is 192 - 93 = 99.
      dc.SetPen(wxPen(wxColour(0, 0, static_cast<unsigned char>(192 - y * 96 / size))));
      dc.DrawLine(0, y, size, y);
    }
    const int c = size / 2;
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    // The circle radii are 7/16, 5/16 and 1/7 of size; for size 32 that gives 14, 10 and 4.
    dc.DrawCircle(c, c, size * 7 / 16);
    dc.SetPen(wxPen(wxColour(70, 70, 70)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawCircle(c, c, size * 5 / 16);
    dc.SetPen(*wxWHITE_PEN);
    dc.SetBrush(wxBrush(wxColour(230, 60, 40)));
    dc.DrawCircle(c, c, size / 7);
  }
  wxIcon icon;
  icon.CopyFromBitmap(bitmap);
  return icon;
}

}  // namespace velmarod
