#pragma once
// The program's own message boxes: a box of up to three buttons sized to its
// text, the one-time notice with its "Do not show this screen again" box, the
// final report and a small modeless notice without buttons.
#include <chrono>
#include <string>

#include <wx/dialog.h>

#include "ui/common/Layout.h"

class wxButton;
class wxScrolledWindow;

namespace velmarod {

class CEditWithColor;
class CStaticWithColor;
class CCheckBoxWithColor;

// The title of a box that has no caption of its own.
inline constexpr const char* kProgramTitle = "Velmarod";

// Button ids of the boxes: the places left (1), right (2) and middle (3).
inline constexpr int kBoxButton1 = 1;
inline constexpr int kBoxButton2 = 2;
inline constexpr int kBoxButton3 = 3;
inline constexpr int kBoxTextId = 1003;
inline constexpr int kBoxCheckId = 1132;

// The toolkit's standard message box for a system message-box type: the
// buttons in the low four bits, the icon in bits 4-7, 0x100 for the second
// button as default. Returns the button's result code (IDOK, IDYES, ...).
// Layouts the standard box cannot show (2 and 6) use the program's own box.
int RunSystemMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, int type);

// Every message box, the program's own and the system's, shows the focus
// ring on the button that has the keyboard focus, its default button, from
// the moment it opens; takes no key or click that came before it was on the
// screen or in its first moments there; and, shown before any other window of
// the program, stays in front of other windows. Installed once with the
// windowed interface.
void InstallMessageBoxHooks();

// How long a box is on the screen before it takes a key or a click: quicker
// than anyone reads it, so what comes sooner was meant for the window under it.
inline constexpr std::chrono::milliseconds kBoxReadingTime{300};

// Whether the window (the toolkit's own handle of a top-level window) takes
// keys and clicks now: any window but a box that came up a moment ago.
bool TakesInputNow(void* window);

// A dialog of the program that puts a question as a box does, with buttons
// of its own: the boxes' rules above hold for it too.
class CQuestionDialog : public wxDialog {
 public:
  using wxDialog::wxDialog;
};

class CDlgMyMessageBox : public wxDialog {
 public:
  // type: its low four bits choose the buttons; width <= 0 keeps the
  // standard width.
  CDlgMyMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, int type,
                   int width);

  // The code of the button that ended the box (IDOK, IDCANCEL, ...).
  int Run();
  // Presses the button at a place (kBoxButton1/2/3) as a click would; a place
  // without a button does nothing.
  void PressButton(int place);

  const MessageBoxGeometry& Geometry() const { return geometry_; }
  int TextLines() const { return lines_; }
  int LineHeight() const { return lineHeight_; }
  wxButton* ButtonAt(int place) const;

 private:
  void OnButton(wxCommandEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnClose(wxCloseEvent& event);
  void EndWith(int result);

  int type_;
  int width_;
  int result_ = 0;
  int results_[4] = {0, 0, 0, 0};  // by place id
  wxButton* buttons_[4] = {nullptr, nullptr, nullptr, nullptr};
  CEditWithColor* textCtrl_ = nullptr;
  MessageBoxGeometry geometry_;
  int lines_ = 1;
  int lineHeight_ = kDefaultLineHeight;
};

class CDlgOneTime : public wxDialog {
 public:
  // width / height <= 0 keep the standard size. Without a parent the box is
  // centred in the work area.
  CDlgOneTime(wxWindow* parent, const std::string& text, const std::string& title, int width, int height);

  // Runs the box; true when it was closed with the box ticked.
  bool Run();
  bool IsBoxTicked() const;
  void SetBoxTicked(bool ticked);
  void PressOk();

  const OneTimeGeometry& Geometry() const { return geometry_; }

 private:
  void OnOk(wxCommandEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnClose(wxCloseEvent& event);
  // Without a parent: in the middle of the work area by the box's whole
  // size, its frame included as far as the toolkit knows it.
  void CentreInWorkArea();

  wxScrolledWindow* textArea_ = nullptr;
  wxSize centredBy_;  // the whole size the box was centred by
  CStaticWithColor* textCtrl_ = nullptr;
  CCheckBoxWithColor* check_ = nullptr;
  wxButton* ok_ = nullptr;
  OneTimeGeometry geometry_;
};

class CDlgFinalReport : public wxDialog {
 public:
  CDlgFinalReport(wxWindow* parent, const std::string& text, const std::string& title);
  int Run();
  std::string ShownText() const;

 private:
  CEditWithColor* textCtrl_ = nullptr;
};

// A small window without buttons that stays up while the program is busy;
// Enter and Esc do not close it. Its user destroys it.
class CDlgMsgModeless : public wxDialog {
 public:
  CDlgMsgModeless(wxWindow* parent, const std::string& caption, const std::string& text);
  std::string ShownText() const;
  void SetShownText(const std::string& text);

 private:
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  wxWindow* textCtrl_ = nullptr;
};

// The rectangle of a template item given in dialog units, in pixels of
// window's font.
wxRect DialogUnitsRect(wxWindow* window, int x, int y, int width, int height);

// Keeps the only control of a notice window inside the window's margins
// (marginX left and right, marginY above and below), at its present size at
// least. A window with one child and no sizer stretches that child over its
// whole client area, and its text then touches the window's edges.
void KeepOnlyControlInMargins(wxWindow* window, wxWindow* control, int marginX, int marginY);

}  // namespace velmarod
