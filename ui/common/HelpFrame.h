#pragma once
// The help window of the windowed program: a frame with an HTML view of the
// program's own help pages, arranged beside the main window by HtmlHelp.
#include <functional>
#include <string>
#include <utility>

#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "core/HelpWindow.h"
#include "ui/common/AskedHelp.h"

namespace velmarod {

struct FrameEdges;

// The edges of the window manager's frame around the window, in the screen's
// pixels, as the manager announces them; false before it has framed it.
bool ScreenFrameEdges(const wxTopLevelWindow* window, FrameEdges& edges);

// It stays usable while a dialog of the program is open: a modal dialog
// holds the keyboard and the mouse only for the windows of its own window
// group, and the help window has a group of its own. Its keys stay in it:
// Escape hides it, Backspace and Alt+Left go back to the previous page.
class HelpFrame : public wxFrame {
 public:
  explicit HelpFrame(wxWindow* parent);
  // Shows a page file; false when it cannot be shown. The page shown now
  // stays as it is, scrolled where the reader left it.
  bool ShowPage(const std::string& pageFile);
  // The page file shown now, also after a link or Back ("" before the first).
  std::string CurrentPage() const;
  wxHtmlWindow* HtmlView() const { return html_; }

  bool Show(bool show = true) override;
  // The window's rectangle: while the window manager places the window just
  // shown, the one the program gave it.
  wxRect PlacedRect() const;
  // True from the window's showing until the window manager has placed it.
  bool IsBeingPlaced() const { return placing_; }
  // Called when the window is hidden while it has the keyboard: without a
  // window manager nobody else would hand the keyboard to another window.
  void SetKeyboardReturn(std::function<void()> giveBack) { keyboardReturn_ = std::move(giveBack); }
  // Puts the window just behind `front` in the stack of windows (nullptr:
  // no such wish), now and again once the window manager has placed the
  // window just shown: a manager that maps it late may stack it on top.
  // Giving this window the keyboard ends the wish.
  void StayBehind(wxTopLevelWindow* front);
  void GiveItTheKeyboard();

 protected:
  void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;

 private:
  void OnClose(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnLinkClicked(wxHtmlLinkEvent& event);
  void OnSize(wxSizeEvent& event);
  // The least room the page view can be laid out in: its scroll bars, shown
  // when the page does not fit, need that much.
  wxSize LeastViewSize() const;
  void NotePlacingEvent(wxEvent& event);
  // True once the window manager has framed the window (the toolkit knows
  // the size of its frame).
  bool Framed() const;
  // The rectangle shortened by what of the framed window would lie past the
  // work area's right and bottom on the screen (a scale factor above 1 counts
  // odd frame edges short).
  wxRect OnTheScreen(const wxRect& rect) const;
  void OnPlacedTimer();
  void EndPlacing();

  wxHtmlWindow* html_ = nullptr;
  std::function<void()> keyboardReturn_;
  bool closingWithEscape_ = false;
  // From the window's showing until the window manager has been quiet for a
  // while, the rectangle the program gave it last is the window's own. A
  // window shown before the manager has told the size of its frame is framed
  // larger than the toolkit reckoned, and the manager may push it aside to
  // keep that frame on the screen: read then and stored, such a place moves
  // a window nobody moved at the next start. Once the manager has placed it,
  // the window goes back to the given rectangle if it is not there.
  bool placing_ = false;
  wxRect given_;
  // The rectangle the window had on the screen when it was hidden, or was
  // given while hidden: the one it comes back at.
  wxRect kept_;
  wxTimer placedTimer_;
  wxWeakRef<wxTopLevelWindow> behind_;
  int placingEvents_ = 0;
  int quietSpells_ = 0;
};

// HelpWindowHost over wxWidgets: one help frame for the whole session, a child
// of the main window so that it goes when the main window goes. Closing the
// frame only hides it, so it keeps its place for the next topic.
class WxHelpWindowHost : public HelpWindowHost {
 public:
  explicit WxHelpWindowHost(wxWindow* mainWindow = nullptr);
  void SetMainWindow(wxWindow* mainWindow);
  HelpFrame* Frame() const { return frame_; }

  UiWindow MainWindow() override;
  UiWindow ShowHelpPage(const std::string& pageFile) override;
  bool GetWorkArea(ScreenRect& area) override;
  bool GetDesktopRect(ScreenRect& area) override;
  bool GetAllScreensRect(ScreenRect& area) override;
  bool GetMainWindowRect(ScreenRect& rect) override;
  bool GetHelpWindowRect(ScreenRect& rect) override;
  bool SetHelpWindowRect(const ScreenRect& rect) override;
  bool GetMainWindowPlacement(WindowPlacementInfo& placement) override;
  bool SetMainWindowPlacement(const WindowPlacementInfo& placement) override;
  void ShowLaunchFailure() override;
  // Brings the help window, when it is shown, to the front with the keyboard.
  void GiveHelpTheKeyboard();
  bool GetOpenDialogRect(ScreenRect& rect) override;
  void MoveOpenDialog(const ScreenRect& rect) override;
  // The keyboard back to the window the user left for the help: the dialog
  // open over the main window, else the main window itself.
  void GiveTheKeyboardBack();

  // The main window tells its rectangle whenever it is neither maximised nor
  // minimised. That is the rectangle it returns to, and the one stored as its
  // position when it is maximised or minimised at the time.
  void NoteMainWindowNormalRect(const wxRect& rect) { normalRect_ = rect; }

 private:
  wxRect normalRect_;  // empty until the current main window tells one
  wxWindow* main_ = nullptr;
  HelpFrame* frame_ = nullptr;
  wxWindow* frameParent_ = nullptr;
};

// Makes the help window follow this main window (creating the one host of the
// program on the first call) and installs it for HtmlHelp.
WxHelpWindowHost& InstallWxHelpWindow(wxWindow* mainWindow);

ScreenRect ToScreenRect(const wxRect& rect);
wxRect ToWxRect(const ScreenRect& rect);

}  // namespace velmarod
