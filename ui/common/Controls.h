#pragma once
// The program's own controls: the main window's painted push buttons, the
// dark-blue link buttons, black-on-white texts and check box for the message
// boxes, and a button and a tree that tell their parent when the left or right
// arrow key is released. Where GTK cannot have a native control painted by the
// program (text entries, check boxes), the native control is given the colours
// instead.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/control.h>
#include <wx/dc.h>
#include <wx/icon.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

namespace velmarod {

// Sent to the parent (a wxCommandEvent with int 1) when the left arrow key is
// released on a CButton2 or the right arrow key on a CTreeCtrl2.
wxDECLARE_EVENT(EVT_ARROW_FOCUS_MOVE, wxCommandEvent);

wxColour ColourFromRef(uint32_t colourRef);

// The contrast ratio of two colours by their relative luminance, from 1 (the
// same) to 21 (black on white). Text needs 4.5 to be read with ease, a line
// or frame 3 to be seen.
double ContrastRatio(const wxColour& a, const wxColour& b);
inline constexpr double kReadableTextContrast = 4.5;
inline constexpr double kVisibleLineContrast = 3.0;
// The first of the candidates whose contrast against every one of the
// backgrounds reaches minimum; when none does, the candidate whose weakest
// contrast is the highest.
wxColour FirstReadableColour(std::initializer_list<wxColour> candidates, const std::vector<wxColour>& backgrounds,
                             double minimum);

// The program's icon, drawn by the program: a record on a blue square.
wxIcon MakeVelmarodIcon(int size);

// The lines of text word-wrapped at width with dc's font, as the black-on-white
// text draws them ("\n" also breaks; a word wider than the line stays whole).
std::vector<wxString> WrapForWidth(wxDC& dc, const wxString& text, int width);

// A one-pixel line in colour from (x1, y1) to (x2, y2), the end point left out.
void DrawLine(wxDC& dc, int x1, int y1, int x2, int y2, uint32_t colour);
// A button face over rect (see GradientPanelStrokes).
void DrawGradientPanel(wxDC& dc, const wxRect& rect, int pressed, uint32_t face, uint32_t highlight,
                       uint32_t shadow, uint32_t frame);

// The caption colour of a disabled painted button: the system's grey text.
inline constexpr uint32_t kButtonDisabledCaption = 0x808080;

// A push button (or, with checkBoxStyle, a two-state button) painted with a
// vertical gradient and a rounded frame. It sends wxEVT_BUTTON with its id
// when clicked or when Space or Enter is released on it.
class CCtrlButton : public wxControl {
 public:
  CCtrlButton(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
              const wxSize& size, bool checkBoxStyle = false);

  // Sets the caption and repaints at once.
  virtual void SetCaption(const wxString& caption);
  // Enables or disables and repaints at once; returns whether the button was
  // disabled before. A disabled button shows its caption greyed.
  virtual bool SetEnabled(bool enable);

  bool IsPressed() const;
  bool IsChecked() const { return checked_; }
  void SetChecked(bool checked);

  // Paints the button into dc (also used for pictures of it). While the
  // button has the keyboard focus a dotted frame runs inside its bevel.
  void PaintTo(wxDC& dc);
  // The colour of the caption as drawn now: black, red for a pressed
  // two-state button, grey when disabled.
  uint32_t CaptionColour() const;
  bool ShowsFocus() const { return focused_; }
  // The colour that shows in the rounded corners (the parent's background
  // there); the parent's background colour until set.
  void SetBackdrop(const wxColour& colour);

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnMouseLeave(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnFocus(wxFocusEvent& event);
  void Click();
  void DrawCaption(wxDC& dc, int offset, uint32_t colour);

  bool checkBoxStyle_;
  wxColour backdrop_;
  bool checked_ = false;
  bool mouseDown_ = false;
  bool keyDown_ = false;
  bool focused_ = false;
};

// The dotted frame that marks the control with the keyboard focus, drawn
// inside rect in colour.
void DrawFocusMark(wxDC& dc, const wxRect& rect, const wxColour& colour);

// A link: its text drawn in bold dark blue on the parent's background (in the
// theme's link colour where dark blue cannot be read on it); a click, or
// Space or Enter while it has the focus, sends wxEVT_BUTTON with its id.
class CButtonLink : public wxControl {
 public:
  CButtonLink(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);
  void PaintTo(wxDC& dc);
  // The colour the text is drawn in, and the background it lies on.
  wxColour TextColour() const;
  wxColour BackdropColour() const;
  bool ShowsFocus() const { return focused_; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  wxFont LinkFont() const;
  void OnPaint(wxPaintEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnFocus(wxFocusEvent& event);
  void Click();

  bool focused_ = false;
  bool keyDown_ = false;  // Space or Enter went down with the focus here
};

// A read-only or editable multi-line text in black on white (native entry
// with those colours).
class CEditWithColor : public wxTextCtrl {
 public:
  CEditWithColor(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                 const wxSize& size, long style);
  uint32_t TextColour() const { return textColour_; }
  uint32_t BackgroundColour() const { return backgroundColour_; }

 private:
  uint32_t textColour_ = 0x000000;
  uint32_t backgroundColour_ = 0xFFFFFF;
};

// A static text painted black on white with word wrap, in the parent's font.
class CStaticWithColor : public wxControl {
 public:
  CStaticWithColor(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                   const wxSize& size);
  void PaintTo(wxDC& dc);
  // A text to read, never a stop of the Tab key.
  bool AcceptsFocus() const override { return false; }

 private:
  void OnPaint(wxPaintEvent& event);

  uint32_t textColour_ = 0x000000;
  uint32_t backgroundColour_ = 0xFFFFFF;
};

// A check box in black on white (native check box with those colours).
class CCheckBoxWithColor : public wxCheckBox {
 public:
  CCheckBoxWithColor(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos,
                     const wxSize& size);
};

// A push button that tells its parent when the left arrow key is released.
class CButton2 : public wxButton {
 public:
  CButton2(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos = wxDefaultPosition,
           const wxSize& size = wxDefaultSize);

 private:
  void OnKeyUp(wxKeyEvent& event);
};

// A tree that tells its parent when the right arrow key is released.
class CTreeCtrl2 : public wxTreeCtrl {
 public:
  CTreeCtrl2(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxTR_DEFAULT_STYLE);

 private:
  void OnKeyUp(wxKeyEvent& event);
};

}  // namespace velmarod
