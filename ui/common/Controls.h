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
  // disabled before. The drawing does not depend on the enabled state.
  virtual bool SetEnabled(bool enable);

  bool IsPressed() const;
  bool IsChecked() const { return checked_; }
  void SetChecked(bool checked);

  // Paints the button into dc (also used for pictures of it).
  void PaintTo(wxDC& dc);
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
};

// A link: its text drawn in bold dark blue on the parent's background; a click
// sends wxEVT_BUTTON with its id.
class CButtonLink : public wxControl {
 public:
  CButtonLink(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);
  void PaintTo(wxDC& dc);

 protected:
  wxSize DoGetBestSize() const override;

 private:
  wxFont LinkFont() const;
  void OnPaint(wxPaintEvent& event);
  void OnLeftUp(wxMouseEvent& event);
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
