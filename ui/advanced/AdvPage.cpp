#include "ui/advanced/AdvPage.h"

#include <dlfcn.h>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "core/HelpWindow.h"
#include "core/Settings.h"
#include "core/SettingsIo.h"
#include "core/Translate.h"
#include "ui/common/Controls.h"
#include "ui/common/DialogHelpers.h"
#include "ui/common/AskedHelp.h"
#include "ui/common/ToolkitTypes.h"

namespace velmarod {

namespace {

// The toolkit's scroll bars lie over the content and show only while the
// pointer moves over it: a page narrowed to make room for the help beside
// the dialog then looked whole while its right part was cut off, reached
// only with Tab. Its scroll bars take their own room and stay on the
// screen whenever the page has less room than it needs. The toolkit's
// function is looked up in the running program, which the windowing library
// has loaded, so no toolkit headers are needed here.
void ShowScrollBarsWhileNeeded(wxWindow* window) {
  using OverlayFn = void (*)(void*, int);
  static const auto setOverlay =
      reinterpret_cast<OverlayFn>(dlsym(RTLD_DEFAULT, "gtk_scrolled_window_set_overlay_scrolling"));
  void* handle = window->GetHandle();
  if (setOverlay != nullptr && IsOfToolkitType(handle, "gtk_scrolled_window_get_type")) setOverlay(handle, 0);
}

}  // namespace

CDlgAdvancedOptionsChild::CDlgAdvancedOptionsChild(CAdvancedOptionsHost* host)
    : wxScrolledWindow(host->HostWindow(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxTAB_TRAVERSAL | wxBORDER_THEME | wxHSCROLL | wxVSCROLL),
      host_(host) {
  // Scroll bars show only where the page has less room than it needs.
  SetScrollRate(FromDIP(8), FromDIP(8));
  ShowScrollBarsWhileNeeded(this);
  // Tab through a page larger than its place: the page follows the focus.
  KeepFocusInSight(this);
  // Any button of the page ends here: its commands never reach the host,
  // whose own OK and Help share their ids with the page's.
  Bind(wxEVT_BUTTON, &CDlgAdvancedOptionsChild::OnButton, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgAdvancedOptionsChild::OnCharHook, this);
}

CDlgAdvancedOptionsChild::~CDlgAdvancedOptionsChild() = default;

bool CDlgAdvancedOptionsChild::IsGraphicalMode() { return gSettings.displayGraphics != 0; }

bool CDlgAdvancedOptionsChild::Create() {
  const bool result = OnInitDialog();
  for (wxWindow* child : GetChildren()) {
    WireArrowKeys(child);
  }
  return result;
}

bool CDlgAdvancedOptionsChild::OnInitDialog() {
  if (IsGraphicalMode()) {
    PlacePage();
  }
  return true;
}

void CDlgAdvancedOptionsChild::PlacePage() { ShowPageIn(host_->PageArea()); }

void CDlgAdvancedOptionsChild::ShowPageIn(const wxRect& rect) {
  // What the page needs is measured with its border, which its scrolled area
  // lies within.
  const wxSize needed = PageMinSize() - GetWindowBorderSize();
  SetSize(rect);
  SetVirtualSize(needed);
  Layout();
}

void CDlgAdvancedOptionsChild::SavePage() { SaveGlobalSettings(); }

void CDlgAdvancedOptionsChild::RefreshPage() {}

bool CDlgAdvancedOptionsChild::HandleArrowKey(const wxKeyEvent& event) {
  if (!IsGraphicalMode() || event.GetEventType() != wxEVT_KEY_UP || !caretAtEdge_) {
    return false;
  }
  int request = 0;
  if (event.GetKeyCode() == WXK_LEFT || event.GetKeyCode() == WXK_NUMPAD_LEFT) {
    request = 2;
  } else if (event.GetKeyCode() == WXK_RIGHT || event.GetKeyCode() == WXK_NUMPAD_RIGHT) {
    request = 3;
  } else {
    return false;
  }
  auto* move = new wxCommandEvent(EVT_ARROW_FOCUS_MOVE, GetId());
  move->SetInt(request);
  move->SetEventObject(this);
  host_->HostWindow()->GetEventHandler()->QueueEvent(move);
  return true;
}

void CDlgAdvancedOptionsChild::OnHelp() {
  const std::string topic = HelpTopic();
  if (!topic.empty()) {
    HtmlHelp("::/html/us/" + topic);
  }
  SetFocus();
}

void CDlgAdvancedOptionsChild::OnHelpAsked() {
  const std::string topic = HelpTopic();
  if (!topic.empty()) ShowHelpFor(this, "::/html/us/" + topic, HelpAsked::ByTheUser);
}

void CDlgAdvancedOptionsChild::OnOK() {
  if (IsGraphicalMode()) {
    return;
  }
  host_->PostHostCommand(wxID_CANCEL);
}

wxSize CDlgAdvancedOptionsChild::PageMinSize() const {
  if (GetSizer() != nullptr) {
    return GetSizer()->GetMinSize();
  }
  // The page's controls are placed by hand: it needs the box around them all.
  // Measured where the controls stand with the page scrolled to its start.
  wxRect all;
  for (const wxWindow* child : GetChildren()) {
    if (child->IsShown()) {
      wxRect r = child->GetRect();
      r.SetPosition(CalcUnscrolledPosition(r.GetPosition()));
      all.Union(r);
    }
  }
  return wxSize(all.GetRight() + 1, all.GetBottom() + 1) + ConvertDialogToPixels(wxSize(7, 7));
}

wxRect CDlgAdvancedOptionsChild::DluRect(int x, int y, int width, int height) const {
  return wxRect(ConvertDialogToPixels(wxPoint(x, y)), ConvertDialogToPixels(wxSize(width, height)));
}

wxButton* CDlgAdvancedOptionsChild::MakeOkButton(int x, int y) {
  // Not made hidden in graphical mode, but not made at all: the toolkit's
  // scrolling moves every child of a scrolled page, hidden ones too, and GTK
  // refuses (with a critical warning at each scroll step) to place a hidden
  // widget.
  if (IsGraphicalMode()) return nullptr;
  const wxRect r = DluRect(x, y, 50, 14);
  return new wxButton(this, wxID_OK, wxString::FromUTF8(Translate("OK")), r.GetPosition(), r.GetSize());
}

wxWindow* CDlgAdvancedOptionsChild::BoxOwner() const { return host_->HostWindow(); }

void CDlgAdvancedOptionsChild::WireArrowKeys(wxWindow* window) {
  window->Bind(wxEVT_KEY_DOWN, &CDlgAdvancedOptionsChild::OnChildKeyDown, this);
  window->Bind(wxEVT_KEY_UP, &CDlgAdvancedOptionsChild::OnChildKeyUp, this);
  for (wxWindow* child : window->GetChildren()) {
    WireArrowKeys(child);
  }
}

void CDlgAdvancedOptionsChild::OnChildKeyDown(wxKeyEvent& event) {
  caretAtEdge_ = true;
  auto* text = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
  if (text != nullptr && text->IsEditable()) {
    long from = 0, to = 0;
    text->GetSelection(&from, &to);
    const int key = event.GetKeyCode();
    if (from != to) {
      caretAtEdge_ = false;  // the arrow first clears the selection
    } else if (key == WXK_LEFT || key == WXK_NUMPAD_LEFT) {
      caretAtEdge_ = text->GetInsertionPoint() == 0;
    } else if (key == WXK_RIGHT || key == WXK_NUMPAD_RIGHT) {
      caretAtEdge_ = text->GetInsertionPoint() == text->GetLastPosition();
    }
  }
  event.Skip();
}

void CDlgAdvancedOptionsChild::OnChildKeyUp(wxKeyEvent& event) {
  const bool handled = HandleArrowKey(event);
  caretAtEdge_ = true;
  if (handled) {
    return;
  }
  event.Skip();
}

void CDlgAdvancedOptionsChild::OnButton(wxCommandEvent& event) {
  if (event.GetId() == wxID_OK) {
    OnOK();
    return;
  }
  if (event.GetId() == wxID_CANCEL) {
    return;  // a page's Cancel does nothing
  }
  if (event.GetId() == wxID_HELP) {
    OnHelpAsked();
    return;
  }
  // A button the page did not handle itself goes no further.
}

void CDlgAdvancedOptionsChild::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F1) {
    OnHelpAsked();
    return;
  }
  const bool enter = event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER;
  if (enter && event.GetModifiers() == wxMOD_NONE &&
      EnterPressesOk(dynamic_cast<const wxWindow*>(event.GetEventObject()))) {
    // Enter is the page's OK wherever the focus is, as in any dialog: it
    // neither ticks a check box nor opens a list nor is lost in a text field.
    OnOK();
    return;
  }
  event.Skip();
}

}  // namespace velmarod
