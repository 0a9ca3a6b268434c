#include "ui/common/HelpFrame.h"

#include <algorithm>
#include <cstdint>

#include <dlfcn.h>

#include <cmath>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/html/htmlfilt.h>
#include <wx/stream.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include "core/DialogHelpers.h"
#include "core/Translate.h"
#include "ui/common/HeldKeys.h"
#include "ui/common/Layout.h"
#include "ui/common/ToolkitTypes.h"

namespace velmarod {

ScreenRect ToScreenRect(const wxRect& rect) {
  return ScreenRect{rect.GetLeft(), rect.GetTop(), rect.GetLeft() + rect.GetWidth(), rect.GetTop() + rect.GetHeight()};
}

wxRect ToWxRect(const ScreenRect& rect) { return wxRect(rect.left, rect.top, rect.Width(), rect.Height()); }

namespace {

// Reads the help pages as HTML whatever type the desktop's type database
// gives ".htm" (some map it to XHTML, which the HTML view would show as source).
class HelpPageFilter : public wxHtmlFilter {
 public:
  bool CanRead(const wxFSFile& file) const override {
    const wxString location = file.GetLocation().Lower();
    return location.EndsWith(".htm") || location.EndsWith(".html") || file.GetMimeType().Contains("html");
  }
  wxString ReadFile(const wxFSFile& file) const override {
    wxInputStream* in = file.GetStream();
    if (in == nullptr) return wxString();
    std::string bytes;
    char buffer[4096];
    while (!in->Eof()) {
      in->Read(buffer, sizeof buffer);
      const size_t got = in->LastRead();
      if (got == 0) break;
      bytes.append(buffer, got);
    }
    return wxString::FromUTF8(bytes.data(), bytes.size());
  }
};

void AddHelpPageFilterOnce() {
  static bool added = false;
  if (!added) {
    wxHtmlWindow::AddFilter(new HelpPageFilter());  // owned by the HTML view's filter list
    added = true;
  }
}

// Puts the window into a window group of its own. A modal dialog's grab
// holds the windows of its group only (all windows share one group unless
// given another), so the help window then keeps its keys, its mouse, its
// scroll bar and its links while a dialog of the program is open. The
// toolkit's functions are looked up in the running program, which the
// windowing library has loaded, so no toolkit headers are needed here.
void GiveOwnWindowGroup(wxTopLevelWindow* window) {
  using NewGroupFn = void* (*)();
  using AddWindowFn = void (*)(void*, void*);
  using UnrefFn = void (*)(void*);
  static const auto newGroup = reinterpret_cast<NewGroupFn>(dlsym(RTLD_DEFAULT, "gtk_window_group_new"));
  static const auto addWindow = reinterpret_cast<AddWindowFn>(dlsym(RTLD_DEFAULT, "gtk_window_group_add_window"));
  static const auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
  void* const handle = window->GetHandle();
  if (newGroup == nullptr || addWindow == nullptr || unref == nullptr || handle == nullptr) return;
  void* group = newGroup();
  addWindow(group, handle);
  unref(group);  // the window holds the group as long as it is in it
}

// Brings the window to the front of the others without giving it the
// keyboard. The toolkit's Raise() asks the window manager to make it the
// active window too: the help opened beside the main window or a dialog then
// took the keyboard until the window behind was raised again, and keys typed
// meanwhile (or when a busy window manager got to the requests late) went to
// the help instead of Start or the dialog.
void RaiseWithoutKeyboard(wxTopLevelWindow* window) {
  using WindowFn = void* (*)(void*);
  using RaiseFn = void (*)(void*);
  static const auto windowOf = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto raise = reinterpret_cast<RaiseFn>(dlsym(RTLD_DEFAULT, "gdk_window_raise"));
  void* gdkWindow = windowOf != nullptr && window->GetHandle() != nullptr ? windowOf(window->GetHandle()) : nullptr;
  if (raise != nullptr && gdkWindow != nullptr) raise(gdkWindow);
}

// Puts the window just behind `front`, in one request: asked to raise the
// window and then the one in front of it, a window manager that had not yet
// mapped the window (or would not raise the other without the keyboard
// moving) left it on top. The window manager is asked to do it where one
// runs; without one the X server restacks the two itself.
void RestackBehind(wxTopLevelWindow* window, wxTopLevelWindow* front) {
  using WindowFn = void* (*)(void*);
  using RestackFn = void (*)(void*, void*, int);
  static const auto windowOf = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto restack = reinterpret_cast<RestackFn>(dlsym(RTLD_DEFAULT, "gdk_window_restack"));
  if (windowOf == nullptr || restack == nullptr || window->GetHandle() == nullptr || front->GetHandle() == nullptr) {
    return;
  }
  void* gdkWindow = windowOf(window->GetHandle());
  void* gdkFront = windowOf(front->GetHandle());
  if (gdkWindow != nullptr && gdkFront != nullptr) restack(gdkWindow, gdkFront, 0 /* below it */);
}

// Brings the window to the front with the keyboard, asked for with the X
// server's time now. Without a window manager the program itself moves the
// X input focus, and the server ignores a request dated before the focus
// last moved: the toolkit's own stamp, the time of the last key it has read,
// lies before a move the program asked for with no stamp of its own (read by
// the server as its time then) when the program reads the key late on a busy
// desktop, and the keyboard stayed where it was. A window manager is asked
// for the same.
void GiveTheKeyboardTo(wxTopLevelWindow* window) {
  using WindowFn = void* (*)(void*);
  using ServerTimeFn = std::uint32_t (*)(void*);
  using PresentFn = void (*)(void*, std::uint32_t);
  static const auto windowOf = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto serverTime = reinterpret_cast<ServerTimeFn>(dlsym(RTLD_DEFAULT, "gdk_x11_get_server_time"));
  static const auto present = reinterpret_cast<PresentFn>(dlsym(RTLD_DEFAULT, "gtk_window_present_with_time"));
  if (present == nullptr || window->GetHandle() == nullptr) {
    window->Raise();
    return;
  }
  void* gdkWindow = windowOf != nullptr ? windowOf(window->GetHandle()) : nullptr;
  const std::uint32_t now = serverTime != nullptr && IsOfToolkitType(gdkWindow, "gdk_x11_window_get_type")
                                ? serverTime(gdkWindow)
                                : 0 /* the toolkit's own stamp */;
  present(window->GetHandle(), now);
}

}  // namespace

HelpFrame::HelpFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(Translate("Velmarod Help")), wxDefaultPosition,
              wxSize(kHelpDefaultWidth, kHelpDefaultHeight)) {
  // Its events end here: a key or command unhandled in the help must not
  // reach the main window (whose Escape quits the program). It never becomes
  // the owner of a dialog, and its close box works while a dialog is open
  // (the toolkit ignores the close box of other windows while one is).
  SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS | wxWS_EX_TRANSIENT | wxTOPLEVEL_EX_DIALOG);
  AddHelpPageFilterOnce();
  html_ = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO);
  // The window's title follows the page shown, through links and Back too.
  html_->SetRelatedFrame(this, "%s");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(html_, 1, wxEXPAND);
  SetSizer(sizer);
  Bind(wxEVT_CLOSE_WINDOW, &HelpFrame::OnClose, this);
  Bind(wxEVT_CHAR_HOOK, &HelpFrame::OnCharHook, this);
  html_->Bind(wxEVT_HTML_LINK_CLICKED, &HelpFrame::OnLinkClicked, this);
  Bind(wxEVT_MOVE, &HelpFrame::NotePlacingEvent, this);
  Bind(wxEVT_SIZE, &HelpFrame::OnSize, this);
  placedTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnPlacedTimer(); });
  GiveOwnWindowGroup(this);
}

namespace {
// How long the window manager must have been quiet before its placing of a
// window just shown counts as done, and how many of its moves and sizes it
// may send before that at most (a user dragging the window at once). A
// manager that has not framed the window yet is waited for, up to a number
// of such quiet spells (a window it never frames keeps its place anyway).
constexpr int kPlacedQuietMs = 500;
constexpr int kPlacingEventsAtMost = 40;
constexpr int kQuietSpellsAtMost = 10;
}  // namespace

bool HelpFrame::Show(bool show) {
  if (!show && IsShown()) {
    // Hidden, the window loses its frame, and the toolkit takes the frame's
    // size off the window's: the rectangle it had on the screen is kept
    // for the next showing.
    kept_ = PlacedRect();
  }
  if (!show) behind_ = nullptr;
  if (show && !IsShown()) {
    // The window manager places the window anew each time it comes on the
    // screen; the rectangle given before that is the one it keeps.
    given_ = kept_.IsEmpty() ? wxFrame::GetRect() : kept_;
    placing_ = true;
    placingEvents_ = 0;
    quietSpells_ = 0;
    placedTimer_.StartOnce(kPlacedQuietMs);
  }
  return wxFrame::Show(show);
}

wxRect HelpFrame::PlacedRect() const { return placing_ ? given_ : GetRect(); }

bool ScreenFrameEdges(const wxTopLevelWindow* window, FrameEdges& edges) {
  using XidFn = unsigned long (*)(void*);
  using WindowFn = void* (*)(void*);
  using DisplayFn = void* (*)(void*);
  using XDisplayFn = void* (*)(void*);
  using AtomFn = unsigned long (*)(void*, const char*, int);
  using PropFn = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*, int*,
                         unsigned long*, unsigned long*, unsigned char**);
  using FreeFn = int (*)(void*);
  static const auto windowOf = reinterpret_cast<WindowFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto xidOf = reinterpret_cast<XidFn>(dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
  static const auto displayOf = reinterpret_cast<DisplayFn>(dlsym(RTLD_DEFAULT, "gdk_window_get_display"));
  static const auto xDisplay = reinterpret_cast<XDisplayFn>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
  static const auto atom = reinterpret_cast<AtomFn>(dlsym(RTLD_DEFAULT, "XInternAtom"));
  static const auto property = reinterpret_cast<PropFn>(dlsym(RTLD_DEFAULT, "XGetWindowProperty"));
  static const auto release = reinterpret_cast<FreeFn>(dlsym(RTLD_DEFAULT, "XFree"));
  if (!windowOf || !xidOf || !displayOf || !xDisplay || !atom || !property || !release) return false;
  void* gdkWindow = window->GetHandle() != nullptr ? windowOf(window->GetHandle()) : nullptr;
  if (!IsOfToolkitType(gdkWindow, "gdk_x11_window_get_type")) return false;
  void* x = xDisplay(displayOf(gdkWindow));
  unsigned long type = 0, items = 0, after = 0;
  int format = 0;
  unsigned char* data = nullptr;
  const bool read = property(x, xidOf(gdkWindow), atom(x, "_NET_FRAME_EXTENTS", 0), 0, 4, 0, 6 /* XA_CARDINAL */,
                             &type, &format, &items, &after, &data) == 0 &&
                    data != nullptr && format == 32 && items == 4;
  if (read) {
    const auto* values = reinterpret_cast<const long*>(data);
    edges = FrameEdges{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                       static_cast<int>(values[3])};
  }
  if (data != nullptr) release(data);
  return read;
}

namespace {
LayoutRect ToLayoutRect(const wxRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
}  // namespace

wxRect HelpFrame::OnTheScreen(const wxRect& rect) const {
  const int scale = static_cast<int>(std::lround(GetContentScaleFactor()));
  FrameEdges screen;
  if (scale <= 1 || !Framed() || !ScreenFrameEdges(this, screen)) return rect;
  const int display = wxDisplay::GetFromWindow(this);
  const wxRect work = wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea();
  const FrameEdges counted{m_decorSize.left, m_decorSize.right, m_decorSize.top, m_decorSize.bottom};
  const LayoutRect r = TrimToWorkAreaOnScreen(ToLayoutRect(rect), ToLayoutRect(work), scale, screen, counted);
  return wxRect(r.left, r.top, r.Width(), r.Height());
}

void HelpFrame::DoSetSize(int x, int y, int width, int height, int sizeFlags) {
  // A whole rectangle given to the framed window lies on the screen to its
  // last screen pixel, also at a scale factor above 1.
  if (IsShown() && x != wxDefaultCoord && y != wxDefaultCoord && width > 0 && height > 0) {
    const wxRect fitted = OnTheScreen(wxRect(x, y, width, height));
    width = fitted.width;
    height = fitted.height;
  }
  wxFrame::DoSetSize(x, y, width, height, sizeFlags);
  // What the program gives while the manager places the window is its
  // rectangle, and what it gives while the window is hidden the one it
  // comes back at.
  if (placing_) given_ = wxFrame::GetRect();
  if (!IsShown()) kept_ = wxFrame::GetRect();
}

wxSize HelpFrame::LeastViewSize() const {
  // Each scroll bar of the toolkit's scrolled window needs its arrows and
  // thumb along it, and the other bar's breadth beside it; when the bars
  // cannot be asked, room for that either way.
  struct Requisition {
    int width;
    int height;
  };
  using BarFn = void* (*)(void*);
  using PreferredFn = void (*)(void*, Requisition*, Requisition*);
  static const auto vertical = reinterpret_cast<BarFn>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_get_vscrollbar"));
  static const auto horizontal = reinterpret_cast<BarFn>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_get_hscrollbar"));
  static const auto preferred = reinterpret_cast<PreferredFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_preferred_size"));
  void* view = html_->GetHandle();
  if (vertical == nullptr || horizontal == nullptr || preferred == nullptr ||
      !IsOfToolkitType(view, "gtk_scrolled_window_get_type")) {
    return html_->FromDIP(wxSize(64, 64));
  }
  Requisition down{0, 0}, across{0, 0};
  if (void* bar = vertical(view)) preferred(bar, &down, nullptr);
  if (void* bar = horizontal(view)) preferred(bar, &across, nullptr);
  return wxSize(std::max(0, across.width) + std::max(0, down.width),
                std::max(0, down.height) + std::max(0, across.height));
}

void HelpFrame::OnSize(wxSizeEvent& event) {
  NotePlacingEvent(event);
  // A window just shown is given a size of a pixel or two until the window
  // manager has framed it; laid out in that, the page's scroll bars get
  // less than no room. The page keeps its size until the window has room.
  const wxSize client = GetClientSize();
  const wxSize least = LeastViewSize();
  if (client.x < least.x || client.y < least.y) event.Skip(false);
}

void HelpFrame::NotePlacingEvent(wxEvent& event) {
  event.Skip();
  if (!placing_) return;
  if (++placingEvents_ < kPlacingEventsAtMost) {
    placedTimer_.StartOnce(kPlacedQuietMs);
  } else {
    EndPlacing();
  }
}

bool HelpFrame::Framed() const {
  return m_decorSize.left != 0 || m_decorSize.right != 0 || m_decorSize.top != 0 || m_decorSize.bottom != 0;
}

void HelpFrame::OnPlacedTimer() {
  // The toolkit learns the size of the frame when the manager has framed
  // the window: until then the manager has not placed it.
  if (placing_ && !Framed() && ++quietSpells_ < kQuietSpellsAtMost) {
    placedTimer_.StartOnce(kPlacedQuietMs);
    return;
  }
  EndPlacing();
}

void HelpFrame::StayBehind(wxTopLevelWindow* front) {
  behind_ = front;
  if (front != nullptr && IsShown() && front->IsShown()) RestackBehind(this, front);
}

void HelpFrame::GiveItTheKeyboard() {
  behind_ = nullptr;
  GiveTheKeyboardTo(this);
  html_->SetFocus();
}

void HelpFrame::EndPlacing() {
  if (!placing_) return;
  placing_ = false;
  placedTimer_.Stop();
  if (!IsShown() || IsIconized() || IsMaximized()) return;
  // Placed: the manager has mapped and stacked the window by now, wherever
  // it put it. A reader who has clicked into it meanwhile keeps it in front.
  if (behind_ != nullptr && behind_->IsShown() && !behind_->IsIconized() && !IsActive()) {
    RestackBehind(this, behind_.get());
  }
  // Framed now: the rectangle as it lies on the screen's last pixels.
  const wxRect target = OnTheScreen(given_);
  if (GetRect() != target) SetSize(target);
}

std::string HelpFrame::CurrentPage() const {
  const wxString opened = html_->GetOpenedPage();
  if (opened.empty()) return std::string();
  return wxFileSystem::URLToFileName(opened).GetFullPath().utf8_string();
}

bool HelpFrame::ShowPage(const std::string& pageFile) {
  const wxFileName file(wxString::FromUTF8(pageFile));
  if (!file.FileExists()) return false;
  if (pageFile == CurrentPage()) return true;
  return html_->LoadFile(file);
}

void HelpFrame::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const int modifiers = event.GetModifiers();
  if (key == WXK_ESCAPE && modifiers == wxMOD_NONE) {
    // Held, its repeats would reach the window behind, whose Escape may
    // quit the program.
    DropRepeatsOfKeysHeldNow(GetHandle());
    // The key reached this window, so it had the keyboard, whether or not
    // the toolkit has told the window so yet on a busy desktop.
    closingWithEscape_ = true;
    Close();  // hides it
    closingWithEscape_ = false;
    return;
  }
  if ((key == WXK_BACK && modifiers == wxMOD_NONE) || (key == WXK_LEFT && modifiers == wxMOD_ALT)) {
    html_->HistoryBack();
    return;
  }
  event.Skip();
}

void HelpFrame::OnClose(wxCloseEvent& event) {
  // Kept for the next topic, in the place the user gave it.
  if (event.CanVeto()) {
    event.Veto();
    wxWindow* focus = wxWindow::FindFocus();
    const bool hadKeyboard =
        closingWithEscape_ || IsActive() || (focus != nullptr && wxGetTopLevelParent(focus) == this);
    Hide();
    if (hadKeyboard && keyboardReturn_) keyboardReturn_();
    return;
  }
  event.Skip();
}

void HelpFrame::OnLinkClicked(wxHtmlLinkEvent& event) {
  const std::string href(event.GetLinkInfo().GetHref().utf8_str());
  // Pages of the help stay in this window; addresses outside it go to the desktop.
  if (href.rfind("http://", 0) == 0 || href.rfind("https://", 0) == 0 || href.rfind("mailto:", 0) == 0) {
    ShellOpenTarget(href);
    return;
  }
  event.Skip();
}

WxHelpWindowHost::WxHelpWindowHost(wxWindow* mainWindow) : main_(mainWindow) {}

void WxHelpWindowHost::SetMainWindow(wxWindow* mainWindow) {
  if (mainWindow != main_) normalRect_ = wxRect();
  main_ = mainWindow;
}

UiWindow WxHelpWindowHost::MainWindow() { return main_; }

UiWindow WxHelpWindowHost::ShowHelpPage(const std::string& pageFile) {
  if (frame_ != nullptr && frameParent_ != main_) {
    // The window belongs to an earlier main window; start a new one.
    frame_->Destroy();
    frame_ = nullptr;
  }
  if (frame_ == nullptr) {
    frame_ = new HelpFrame(main_);
    frameParent_ = main_;
    frame_->SetKeyboardReturn([this] { GiveTheKeyboardBack(); });
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
      if (event.GetEventObject() == frame_) frame_ = nullptr;
      event.Skip();
    });
  }
  if (!frame_->ShowPage(pageFile)) return nullptr;
  // Only who asks for the help gives it the keyboard (GiveHelpTheKeyboard).
  if (!frame_->IsShown()) frame_->ShowWithoutActivating();
  return static_cast<wxWindow*>(frame_);
}

namespace {
int DisplayIndexOf(wxWindow* window) {
  int index = window != nullptr ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
  if (index == wxNOT_FOUND) index = 0;
  return index < static_cast<int>(wxDisplay::GetCount()) ? index : wxNOT_FOUND;
}

// One rectangle (the work area or the whole screen) of the display that
// holds the window; false when there is none or it is empty.
bool DisplayRectOf(wxWindow* window, wxRect (wxDisplay::*which)() const, ScreenRect& area) {
  const int index = DisplayIndexOf(window);
  if (index == wxNOT_FOUND) return false;
  const wxRect rect = (wxDisplay(static_cast<unsigned>(index)).*which)();
  if (rect.GetWidth() <= 0 || rect.GetHeight() <= 0) return false;
  area = ToScreenRect(rect);
  return true;
}
}  // namespace

bool WxHelpWindowHost::GetWorkArea(ScreenRect& area) {
  return DisplayRectOf(main_, &wxDisplay::GetClientArea, area);
}

bool WxHelpWindowHost::GetDesktopRect(ScreenRect& area) {
  return DisplayRectOf(main_, &wxDisplay::GetGeometry, area);
}

bool WxHelpWindowHost::GetAllScreensRect(ScreenRect& area) {
  wxRect all;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) all.Union(wxDisplay(i).GetGeometry());
  if (all.GetWidth() <= 0 || all.GetHeight() <= 0) return false;
  area = ToScreenRect(all);
  return true;
}

bool WxHelpWindowHost::GetMainWindowRect(ScreenRect& rect) {
  if (main_ == nullptr) return false;
  rect = ToScreenRect(main_->GetRect());
  return true;
}

bool WxHelpWindowHost::GetHelpWindowRect(ScreenRect& rect) {
  if (frame_ == nullptr) return false;
  rect = ToScreenRect(frame_->PlacedRect());
  return true;
}

namespace {
// The dialog the user works in: the last one opened that is still shown
// (dialogs open over the one that opened them). The main window is a
// dialog too, and is not one of them.
wxDialog* OpenDialogOver(wxWindow* mainWindow) {
  for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
    auto* dialog = wxDynamicCast(*it, wxDialog);
    if (dialog != nullptr && dialog != mainWindow && dialog->IsShown() && !dialog->IsBeingDeleted()) return dialog;
  }
  return nullptr;
}
}  // namespace

bool WxHelpWindowHost::GetOpenDialogRect(ScreenRect& rect) {
  wxDialog* dialog = OpenDialogOver(main_);
  if (dialog == nullptr) return false;
  rect = ToScreenRect(dialog->GetRect());
  return true;
}

void WxHelpWindowHost::MoveOpenDialog(const ScreenRect& rect) {
  wxDialog* dialog = OpenDialogOver(main_);
  if (dialog == nullptr) return;
  dialog->Move(rect.left, rect.top);
}

bool WxHelpWindowHost::SetHelpWindowRect(const ScreenRect& rect) {
  if (frame_ == nullptr) return false;
  frame_->SetSize(ToWxRect(rect));
  if (!frame_->IsShown()) frame_->ShowWithoutActivating();
  // Asked for again, the help comes to the front. Beside an open dialog it
  // stays in front of the program's windows (it was placed clear of the
  // dialog, or lies behind it where the screen has no room beside it), and
  // the dialog keeps the focus; otherwise it goes just behind
  // the main window, which keeps the focus: where the screen cannot hold
  // the two side by side, the main window lies over part of the help.
  auto* main = wxDynamicCast(main_, wxTopLevelWindow);
  if (wxDialog* dialog = OpenDialogOver(main_)) {
    frame_->StayBehind(nullptr);
    RaiseWithoutKeyboard(frame_);
    dialog->Raise();
  } else if (main != nullptr && main->IsShown()) {
    frame_->StayBehind(main);
    main->Raise();
  } else {
    frame_->StayBehind(nullptr);
    RaiseWithoutKeyboard(frame_);
  }
  return true;
}

bool WxHelpWindowHost::GetMainWindowPlacement(WindowPlacementInfo& placement) {
  auto* top = wxDynamicCast(main_, wxTopLevelWindow);
  if (top == nullptr) return false;
  placement.state = top->IsIconized()    ? WindowShowState::Minimized
                    : top->IsMaximized() ? WindowShowState::Maximized
                                         : WindowShowState::Normal;
  const bool useNoted = placement.state != WindowShowState::Normal && !normalRect_.IsEmpty();
  placement.normal = ToScreenRect(useNoted ? normalRect_ : top->GetRect());
  return true;
}

bool WxHelpWindowHost::SetMainWindowPlacement(const WindowPlacementInfo& placement) {
  auto* top = wxDynamicCast(main_, wxTopLevelWindow);
  if (top == nullptr) return false;
  switch (placement.state) {
    case WindowShowState::Normal: {
      if (top->IsIconized()) top->Iconize(false);
      if (top->IsMaximized()) top->Maximize(false);
      const wxRect rect = ToWxRect(placement.normal);
      if (top->GetRect() != rect) {
        top->SetSize(rect);
        // A window given a new place lays itself out again, which keeps it
        // off the screen's top and left edges, also when only its place
        // changed and no size event follows. Posted, so that the caller
        // has stored the place before the window checks it: otherwise a
        // place first corrected at the next start moves a window nobody moved.
        top->PostSizeEvent();
      }
      break;
    }
    case WindowShowState::Maximized:
      // The size of a maximised or minimised window is the desktop's business:
      // setting it here would undo the state and lose the restored size.
      if (!top->IsMaximized()) top->Maximize(true);
      break;
    case WindowShowState::Minimized:
      if (!top->IsIconized()) top->Iconize(true);
      break;
  }
  return true;
}

void WxHelpWindowHost::GiveHelpTheKeyboard() {
  if (frame_ == nullptr || !frame_->IsShown()) return;
  frame_->GiveItTheKeyboard();
}

void WxHelpWindowHost::GiveTheKeyboardBack() {
  wxWindow* back = OpenDialogOver(main_);
  if (back == nullptr) back = main_;
  auto* top = wxDynamicCast(back, wxTopLevelWindow);
  if (top == nullptr || !top->IsShown() || top->IsIconized()) return;
  // The request follows the help's hiding on the same connection, so the
  // X server hands the keyboard over once the help is off the screen. The
  // window comes back with the control that had it last.
  GiveTheKeyboardTo(top);
}

void WxHelpWindowHost::ShowLaunchFailure() {
  wxMessageBox(wxString::FromUTF8(Translate("Failed to launch help.")), wxString::FromUTF8("Velmarod"),
               wxOK | wxICON_EXCLAMATION, main_);
}

void GiveAskedHelpTheKeyboard() {
  if (auto* host = dynamic_cast<WxHelpWindowHost*>(GetHelpWindowHost())) host->GiveHelpTheKeyboard();
}

void ShowHelpFor(wxWindow* window, const std::string& topic, HelpAsked asked) {
  HtmlHelp(topic);
  if (asked == HelpAsked::ByTheUser) {
    GiveAskedHelpTheKeyboard();
  } else if (window != nullptr) {
    window->SetFocus();
  }
}

WxHelpWindowHost& InstallWxHelpWindow(wxWindow* mainWindow) {
  static WxHelpWindowHost* host = new WxHelpWindowHost();
  host->SetMainWindow(mainWindow);
  InstallHelpWindowHost(host);
  return *host;
}

}  // namespace velmarod
