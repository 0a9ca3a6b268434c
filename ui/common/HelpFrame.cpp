#include "ui/common/HelpFrame.h"

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/html/htmlfilt.h>
#include <wx/stream.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include "core/DialogHelpers.h"
#include "core/Translate.h"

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

}  // namespace

HelpFrame::HelpFrame(wxWindow* parent)
    : wxFrame(parent, wxID_ANY, wxString::FromUTF8(Translate("Velmarod Help")), wxDefaultPosition,
              wxSize(kHelpDefaultWidth, kHelpDefaultHeight)) {
  AddHelpPageFilterOnce();
  html_ = new wxHtmlWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(html_, 1, wxEXPAND);
  SetSizer(sizer);
  Bind(wxEVT_CLOSE_WINDOW, &HelpFrame::OnClose, this);
  html_->Bind(wxEVT_HTML_LINK_CLICKED, &HelpFrame::OnLinkClicked, this);
}

bool HelpFrame::ShowPage(const std::string& pageFile) {
  const wxFileName file(wxString::FromUTF8(pageFile));
  if (!file.FileExists()) return false;
  if (!html_->LoadFile(file)) return false;
  currentPage_ = pageFile;
  const wxString title = html_->GetOpenedPageTitle();
  if (!title.empty()) SetTitle(title);
  return true;
}

void HelpFrame::OnClose(wxCloseEvent& event) {
  // Kept for the next topic, in the place the user gave it.
  if (event.CanVeto()) {
    event.Veto();
    Hide();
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
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
      if (event.GetEventObject() == frame_) frame_ = nullptr;
      event.Skip();
    });
  }
  if (!frame_->ShowPage(pageFile)) return nullptr;
  frame_->Show();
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

bool WxHelpWindowHost::GetMainWindowRect(ScreenRect& rect) {
  if (main_ == nullptr) return false;
  rect = ToScreenRect(main_->GetRect());
  return true;
}

bool WxHelpWindowHost::GetHelpWindowRect(ScreenRect& rect) {
  if (frame_ == nullptr) return false;
  rect = ToScreenRect(frame_->GetRect());
  return true;
}

bool WxHelpWindowHost::SetHelpWindowRect(const ScreenRect& rect) {
  if (frame_ == nullptr) return false;
  frame_->SetSize(ToWxRect(rect));
  frame_->Show();
  // The help goes just behind the main window, which keeps the focus.
  if (main_ != nullptr && main_->IsShown()) main_->Raise();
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
      if (top->GetRect() != rect) top->SetSize(rect);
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

void WxHelpWindowHost::ShowLaunchFailure() {
  wxMessageBox(wxString::FromUTF8(Translate("Failed to launch help.")), wxString::FromUTF8("Velmarod"),
               wxOK | wxICON_EXCLAMATION, main_);
}

WxHelpWindowHost& InstallWxHelpWindow(wxWindow* mainWindow) {
  static WxHelpWindowHost* host = new WxHelpWindowHost();
  host->SetMainWindow(mainWindow);
  InstallHelpWindowHost(host);
  return *host;
}

}  // namespace velmarod
