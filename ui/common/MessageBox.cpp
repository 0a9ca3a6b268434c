#include "ui/common/MessageBox.h"

#include <dlfcn.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/arrstr.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>
#include <wx/generic/msgdlgg.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "core/Translate.h"
#include "core/UserInterface.h"
#include "ui/common/Controls.h"
#include "ui/common/DialogHelpers.h"
#include "ui/common/HeldKeys.h"
#include "ui/common/ShownNames.h"
#include "ui/common/ToolkitTypes.h"

namespace velmarod {
namespace {

LayoutRect ToLayout(const wxRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
wxRect ToWx(const LayoutRect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

// The normal rectangle of a top-level window in screen coordinates.
LayoutRect OuterRect(wxWindow* window) { return ToLayout(window->GetScreenRect()); }

// Centred over the parent, then kept on the parent's screen: a box centred
// over a window near the screen's edge would otherwise hang off it.
void MoveOverParent(wxWindow* own, wxWindow* parent) {
  if (parent == nullptr) {
    return;
  }
  const LayoutRect placed = CenterOverParent(OuterRect(own), OuterRect(parent));
  own->Move(placed.left, placed.top);
  KeepOnScreen(own);
}

bool IsMinimized(wxWindow* window) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(window);
  return top != nullptr && top->IsIconized();
}

// The icons of the system message boxes, drawn here: the toolkit's native
// box shows none (its message types only tint it), and an icon theme may
// lack them.
class CMessageBoxIcons : public wxArtProvider {
 protected:
  wxBitmap CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size) override {
    if (client != wxART_MESSAGE_BOX) return wxNullBitmap;
    const int side = size.IsFullySpecified() ? std::max(size.x, 16) : 32;
    if (id == wxART_ERROR) return DrawRound(side, wxColour(204, 0, 0), "X");
    if (id == wxART_QUESTION) return DrawRound(side, wxColour(0, 84, 166), "?");
    if (id == wxART_INFORMATION) return DrawRound(side, wxColour(0, 84, 166), "i");
    if (id == wxART_WARNING) return DrawWarning(side);
    return wxNullBitmap;
  }

 private:
  static void DrawSign(wxDC& dc, int side, const char* sign, const wxColour& colour) {
    dc.SetFont(wxFontInfo(wxSize(0, side * 2 / 3)).Bold());
    dc.SetTextForeground(colour);
    const wxSize extent = dc.GetTextExtent(sign);
    dc.DrawText(sign, (side - extent.x) / 2, (side - extent.y) / 2);
  }
  static wxBitmap Finish(wxBitmap& bitmap) {
    wxImage image = bitmap.ConvertToImage();
    image.SetMaskColour(255, 0, 255);
    return wxBitmap(image);
  }
  static wxBitmap DrawRound(int side, const wxColour& fill, const char* sign) {
    wxBitmap bitmap(side, side, 24);
    {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
      dc.Clear();
      dc.SetPen(wxPen(fill.ChangeLightness(70)));
      dc.SetBrush(wxBrush(fill));
      dc.DrawEllipse(1, 1, side - 2, side - 2);
      DrawSign(dc, side, sign, *wxWHITE);
    }
    return Finish(bitmap);
  }
  static wxBitmap DrawWarning(int side) {
    wxBitmap bitmap(side, side, 24);
    {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
      dc.Clear();
      const wxPoint corners[3] = {wxPoint(side / 2, 1), wxPoint(side - 2, side - 2), wxPoint(1, side - 2)};
      dc.SetPen(wxPen(wxColour(120, 90, 0)));
      dc.SetBrush(wxBrush(wxColour(250, 200, 0)));
      dc.DrawPolygon(3, corners);
      DrawSign(dc, side, "!", *wxBLACK);
    }
    return Finish(bitmap);
  }
};

void UseMessageBoxIcons() {
  static bool pushed = false;
  if (!pushed) {
    wxArtProvider::Push(new CMessageBoxIcons());
    pushed = true;
  }
}

// The toolkit's generic message box lays its message out one line per line
// break, however long the line: this one breaks the lines as the desktop's
// own boxes do, once, at about 60 characters (fewer where the screen is too
// narrow for that), and keeps the box on the screen. The lines are broken by
// their characters, not by a width measured in the font, which would give
// other lines at another scale or with another font. The message itself
// (GetMessage) stays as given.
class CWrappedMessageDialog : public wxGenericMessageDialog {
 public:
  using wxGenericMessageDialog::wxGenericMessageDialog;

  int ShowModal() override {
    if (!laidOut_) {
      laidOut_ = true;
      const wxString given = m_message;
      m_message = BrokenMessage(given);
      // On a screen the toolkit counts as a small one (under 640 pixels
      // across, as 1024 x 768 at double scale), it wraps the text again
      // itself and drops its empty lines, so that paragraphs run together.
      // The lines are broken already: the box is built as on a desktop.
      const wxSystemScreenType screenType = wxSystemSettings::GetScreenType();
      wxSystemSettings::SetScreenType(wxSYS_SCREEN_DESKTOP);
      DoCreateMsgdialog();
      wxSystemSettings::SetScreenType(screenType);
      m_message = given;
      // The toolkit widens a tall box to three halves of its height; the
      // lines are broken already, so that only adds an empty strip beside
      // them. The box is as wide as its text and buttons need.
      Fit();
      Centre(wxBOTH | wxCENTER_FRAME);
      KeepOnScreen(this);
    }
    // The box is built: the dialog's own modal run shows it.
    return wxDialog::ShowModal();  // NOLINT(bugprone-parent-virtual-call)
  }

 private:
  // Measured before the box's own window exists (it is made with its
  // controls), in the desktop's font, which the box's lines are drawn in.
  wxString BrokenMessage(const wxString& message) {
    const std::string text = message.utf8_string();
    wxString broken = wxString::FromUTF8(BreakLines(text, kMessageLineCharacters));
    // What the box needs beside its text: the icon, the margins and a frame.
    const int icon = wxArtProvider::GetSizeHint(wxART_MESSAGE_BOX).x;
    const int beside = std::max(icon, 32) + 4 * 10 + 16;
    const int room = WorkAreaOf(GetParent()).width - beside;
    wxScreenDC dc;
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    int widest = 0;
    for (const wxString& line : wxSplit(broken, '\n', '\0')) widest = std::max(widest, dc.GetTextExtent(line).x);
    if (room > 0 && widest > room) {
      // Fewer characters a line, all of the text broken afresh: a line that
      // was broken once is not broken again.
      const int characters = std::max(8, static_cast<int>(static_cast<long long>(kMessageLineCharacters) * room / widest));
      broken = wxString::FromUTF8(BreakLines(text, characters));
    }
    return broken;
  }

  bool laidOut_ = false;
};

// GTK draws the ring of the keyboard focus only once a key has been pressed
// in a window: a box opened by a click would show its default button, which
// has the focus, unmarked, and nothing would tell which button Enter presses.
// A box shows its focus from the moment it is on the screen. The toolkit's
// GTK is reached by its symbols, as the program is not built against it.
using GtkWidgetTest = int (*)(void*);
using GtkSetFlag = void (*)(void*, int);
using GSignalConnect = unsigned long (*)(void*, const char*, void (*)(), void*, void (*)(void*, void*), int);

void ShowWindowFocus(void* window, void* /*unused*/) {
  static const auto setVisible = reinterpret_cast<GtkSetFlag>(dlsym(RTLD_DEFAULT, "gtk_window_set_focus_visible"));
  static const auto redraw = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_queue_draw"));
  if (setVisible != nullptr) setVisible(window, 1);
  // The buttons drawn already are drawn again, with the ring.
  if (redraw != nullptr) redraw(window);
}

void ShowFocusOnceMapped(void* window) {
  static const auto isMapped = reinterpret_cast<GtkWidgetTest>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  static const auto connect = reinterpret_cast<GSignalConnect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
  if (window == nullptr || isMapped == nullptr) return;
  if (isMapped(window) != 0) {
    ShowWindowFocus(window, nullptr);
  } else if (connect != nullptr) {
    // Mapping a window hides its focus again: the ring is shown after it.
    constexpr int kConnectAfter = 1;
    connect(window, "map", reinterpret_cast<void (*)()>(&ShowWindowFocus), nullptr, nullptr, kConnectAfter);
  }
}

// A key or a click that comes before a box was on the screen, or so soon
// after that nobody could have read it, was meant for the window under it:
// the Enter that presses a dialog's OK right after a click on one of its
// controls must not answer, unseen, the box that the click opened. While the
// box is still to be shown the toolkit hands it every key pressed in the
// program's windows; those presses and the ones of its first moments on the
// screen are dropped, and the box waits for an answer given to it. So is a
// key that was held down when the box came up, until it is let go: held, it
// repeats, and its repeats would answer the box, and then the box that the
// same key brings up again, over and over.
constexpr int kGdkButtonPress = 4;
constexpr int kGdkDoubleButtonPress = 5;
constexpr int kGdkTripleButtonPress = 6;
constexpr int kGdkKeyPress = 8;
constexpr int kGdkKeyRelease = 9;
constexpr int kGdkMap = 14;
constexpr int kGdkUnmap = 15;
constexpr const char* kGuardKey = "velmarod-box-input-guard";

struct BoxInputGuard {
  bool onScreen = false;
  // The keys (by their key codes) held down since before the box came up.
  std::bitset<256> held;
  // When the box came on the screen, by the X server's clock, which stamps
  // the input events, and by this program's, for events without a stamp.
  bool serverTime = false;
  std::uint32_t shownAt = 0;
  std::chrono::steady_clock::time_point shownAtHere;
  // A box the program shows before any window of its own: the first thing a
  // copy that has just started shows.
  bool first = false;
  // Where the program placed the box, for the boxes it places itself.
  bool placed = false;
  int x = 0;
  int y = 0;
};

void FreeGuard(void* guard) { delete static_cast<BoxInputGuard*>(guard); }

// The guard a box's window carries, or none.
BoxInputGuard* GuardOf(void* window) {
  static const auto getData = reinterpret_cast<void* (*)(void*, const char*)>(dlsym(RTLD_DEFAULT, "g_object_get_data"));
  return window != nullptr && getData != nullptr ? static_cast<BoxInputGuard*>(getData(window, kGuardKey)) : nullptr;
}

// The X server's time now, or nothing when the window is not on an X display.
std::optional<std::uint32_t> ServerTime(void* widget) {
  static const auto windowOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto serverTime = reinterpret_cast<std::uint32_t (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_x11_get_server_time"));
  if (windowOf == nullptr || serverTime == nullptr) return std::nullopt;
  void* window = windowOf(widget);
  if (!IsOfToolkitType(window, "gdk_x11_window_get_type")) return std::nullopt;
  return serverTime(window);
}

bool TooEarlyForTheBox(const BoxInputGuard& guard, std::uint32_t eventTime) {
  if (!guard.onScreen) return true;
  if (guard.serverTime && eventTime != 0) {
    return static_cast<std::int32_t>(eventTime - guard.shownAt) < static_cast<std::int32_t>(kBoxReadingTime.count());
  }
  return std::chrono::steady_clock::now() - guard.shownAtHere < kBoxReadingTime;
}

// The window manager keeps a window that appears while the user works in
// another window behind that window, without the keyboard: a copy of this
// program started meanwhile would seem not to start at all, its question
// hidden. Its first box stays in front of other windows until it is answered,
// and asks for the keyboard as well, stamped with the time it came up; the
// window manager may still leave the keyboard where the user is typing.
void KeepInFront(void* window) {
  static const auto keepAbove = reinterpret_cast<void (*)(void*, int)>(dlsym(RTLD_DEFAULT, "gtk_window_set_keep_above"));
  if (keepAbove != nullptr) keepAbove(window, 1);
}

void BringToFront(void* window, std::uint32_t now) {
  static const auto present = reinterpret_cast<void (*)(void*, std::uint32_t)>(
      dlsym(RTLD_DEFAULT, "gtk_window_present_with_time"));
  if (present != nullptr) present(window, now);
}

// The first window of the program is made before the toolkit knows the size
// of the window manager's frames, and then shown by the toolkit where it was
// made, in the screen's corner, whatever place the program gave it: a system
// box is put where the program placed it once it is on the screen.
void PlaceAgain(void* window, int x, int y) {
  static const auto move = reinterpret_cast<void (*)(void*, int, int)>(dlsym(RTLD_DEFAULT, "gtk_window_move"));
  if (move != nullptr) move(window, x, y);
}

// Whether a window of the program other than this one is on the screen.
bool AnotherWindowShown(void* window) {
  for (const wxWindow* top : wxTopLevelWindows) {
    if (top != nullptr && top->GetHandle() != window && top->IsShown()) return true;
  }
  return false;
}

// The key code of a key event, or -1.
int KeyCodeOf(const void* event) {
  static const auto keycodeOf =
      reinterpret_cast<int (*)(const void*, std::uint16_t*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_keycode"));
  std::uint16_t code = 0;
  if (keycodeOf == nullptr || keycodeOf(event, &code) == 0 || code >= 256) return -1;
  return code;
}

int OnBoxWindowEvent(void* window, void* event, void* /*unused*/) {
  static const auto typeOf = reinterpret_cast<int (*)(const void*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_event_type"));
  static const auto timeOf = reinterpret_cast<std::uint32_t (*)(const void*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_time"));
  BoxInputGuard* guard = GuardOf(window);
  if (typeOf == nullptr || timeOf == nullptr || guard == nullptr) return 0;
  switch (typeOf(event)) {
    case kGdkMap: {
      guard->onScreen = true;
      guard->shownAtHere = std::chrono::steady_clock::now();
      const std::optional<std::uint32_t> now = ServerTime(window);
      guard->serverTime = now.has_value();
      guard->shownAt = now.value_or(0);
      if (guard->placed) PlaceAgain(window, guard->x, guard->y);
      if (guard->first && now) BringToFront(window, *now);
      guard->held = KeysDownNow();
      return 0;
    }
    case kGdkUnmap: guard->onScreen = false; return 0;
    case kGdkKeyPress:
    case kGdkKeyRelease: {
      const int code = KeyCodeOf(event);
      if (code >= 0 && guard->held[code]) {
        // Its repeats are dropped, and its release too, which would end what
        // its press began elsewhere.
        if (typeOf(event) == kGdkKeyRelease) guard->held[code] = false;
        return 1;
      }
      return typeOf(event) == kGdkKeyPress && TooEarlyForTheBox(*guard, timeOf(event)) ? 1 : 0;
    }
    case kGdkButtonPress:
    case kGdkDoubleButtonPress:
    case kGdkTripleButtonPress: return TooEarlyForTheBox(*guard, timeOf(event)) ? 1 : 0;
    default: return 0;
  }
}

void GuardBoxInput(void* window, const wxPoint* placedAt = nullptr) {
  static const auto connect = reinterpret_cast<GSignalConnect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
  static const auto isMapped = reinterpret_cast<GtkWidgetTest>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  static const auto setData = reinterpret_cast<void (*)(void*, const char*, void*, void (*)(void*))>(
      dlsym(RTLD_DEFAULT, "g_object_set_data_full"));
  if (window == nullptr || connect == nullptr || isMapped == nullptr || setData == nullptr) return;
  if (GuardOf(window) != nullptr) return;  // shown before: guarded already
  auto* guard = new BoxInputGuard();
  // A box already on the screen takes its input.
  guard->onScreen = isMapped(window) != 0;
  guard->first = !AnotherWindowShown(window);
  if (placedAt != nullptr) {
    guard->placed = true;
    guard->x = placedAt->x;
    guard->y = placedAt->y;
  }
  if (guard->first) KeepInFront(window);
  setData(window, kGuardKey, guard, &FreeGuard);
  connect(window, "event", reinterpret_cast<void (*)()>(&OnBoxWindowEvent), nullptr, nullptr, 0);
}

// A system box is placed over the window it belongs to by the window
// manager, and one that belongs to no window on the screen (the first
// start's question, asked before the main window shows) where the manager
// places a new window: in the middle of the screen. Without a window manager
// nobody places it, and it stood in the screen's top-left corner: it is put
// in the middle of the work area, by its size, once it is shown.
void CentreIfNobodyPlacesIt(void* box) {
  struct Area {
    int x, y, width, height;
  };
  static const auto ownerOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_transient_for"));
  static const auto isMapped = reinterpret_cast<GtkWidgetTest>(dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
  static const auto screenOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_screen"));
  static const auto managerName =
      reinterpret_cast<const char* (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_x11_screen_get_window_manager_name"));
  static const auto windowOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto displayOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_display"));
  static const auto monitorAt =
      reinterpret_cast<void* (*)(void*, void*)>(dlsym(RTLD_DEFAULT, "gdk_display_get_monitor_at_window"));
  static const auto workArea = reinterpret_cast<void (*)(void*, Area*)>(dlsym(RTLD_DEFAULT, "gdk_monitor_get_workarea"));
  static const auto sizeOf = reinterpret_cast<void (*)(void*, int*, int*)>(dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
  static const auto move = reinterpret_cast<void (*)(void*, int, int)>(dlsym(RTLD_DEFAULT, "gtk_window_move"));
  if (!ownerOf || !isMapped || !screenOf || !managerName || !windowOf || !displayOf || !monitorAt || !workArea ||
      !sizeOf || !move) {
    return;
  }
  void* owner = ownerOf(box);
  if (owner != nullptr && isMapped(owner) != 0) return;
  void* screen = screenOf(box);
  if (!IsOfToolkitType(screen, "gdk_x11_screen_get_type")) return;
  const char* manager = managerName(screen);
  if (manager == nullptr || std::string(manager) != "unknown") return;  // a window manager places it
  void* window = windowOf(box);
  void* monitor = window != nullptr ? monitorAt(displayOf(box), window) : nullptr;
  if (monitor == nullptr) return;
  Area area{0, 0, 0, 0};
  workArea(monitor, &area);
  int width = 0, height = 0;
  sizeOf(box, &width, &height);
  if (area.width <= 0 || area.height <= 0 || width <= 0 || height <= 0) return;
  const LayoutPoint at = CenterInWorkArea({area.x, area.y, area.x + area.width, area.y + area.height}, width, height);
  move(box, std::max(at.x, area.x), std::max(at.y, area.y));
}

// The system's own box makes its window only once its modal run has begun;
// it is watched when the toolkit shows it.
int OnWidgetShown(void* /*hint*/, unsigned /*count*/, const void* values, void* /*unused*/) {
  static const auto objectOf = reinterpret_cast<void* (*)(const void*)>(dlsym(RTLD_DEFAULT, "g_value_get_object"));
  if (objectOf == nullptr) return 0;
  void* widget = objectOf(values);
  if (IsOfToolkitType(widget, "gtk_message_dialog_get_type")) {
    CentreIfNobodyPlacesIt(widget);
    GuardBoxInput(widget);
  }
  return 1;  // stays installed
}

void WatchSystemBoxes() {
  static const auto lookup = reinterpret_cast<unsigned (*)(const char*, std::size_t)>(dlsym(RTLD_DEFAULT, "g_signal_lookup"));
  static const auto widgetType = reinterpret_cast<std::size_t (*)()>(dlsym(RTLD_DEFAULT, "gtk_widget_get_type"));
  using Hook = int (*)(void*, unsigned, const void*, void*);
  static const auto addHook = reinterpret_cast<unsigned long (*)(unsigned, unsigned, Hook, void*, void (*)(void*))>(
      dlsym(RTLD_DEFAULT, "g_signal_add_emission_hook"));
  if (lookup == nullptr || widgetType == nullptr || addHook == nullptr) return;
  const unsigned shown = lookup("show", widgetType());
  if (shown != 0) addHook(shown, 0, &OnWidgetShown, nullptr, nullptr);
}

bool IsMessageBox(wxDialog* dialog) {
  return dynamic_cast<wxMessageDialogBase*>(dialog) != nullptr || dynamic_cast<CDlgMyMessageBox*>(dialog) != nullptr ||
         dynamic_cast<CDlgOneTime*>(dialog) != nullptr || dynamic_cast<CDlgFinalReport*>(dialog) != nullptr ||
         dynamic_cast<CQuestionDialog*>(dialog) != nullptr;
}

class CMessageBoxHook : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    if (IsMessageBox(dialog) && wxTheApp != nullptr) {
      // The box's window exists, and is shown once this returns. A system
      // box has its place by now; the program's own boxes may still take
      // theirs as they open.
      const wxPoint placedAt = dialog->GetPosition();
      const bool placed = dynamic_cast<CWrappedMessageDialog*>(dialog) != nullptr;
      GuardBoxInput(dialog->GetHandle(), placed ? &placedAt : nullptr);
      // The system's own box makes its window once this returns; every box
      // is on the screen when its modal loop first runs queued calls.
      wxWeakRef<wxDialog> box(dialog);
      wxTheApp->CallAfter([box] {
        if (box) ShowFocusOnceMapped(box->GetHandle());
      });
    }
    return wxID_NONE;
  }
  void Exit(wxDialog* /*dialog*/) override {}
};

}  // namespace

bool TakesInputNow(void* window) {
  if (window == nullptr) return false;
  const BoxInputGuard* guard = GuardOf(window);
  if (guard == nullptr) return true;
  return guard->onScreen && std::chrono::steady_clock::now() - guard->shownAtHere >= kBoxReadingTime;
}

void InstallMessageBoxHooks() {
  static CMessageBoxHook* hook = nullptr;
  if (hook == nullptr) {
    hook = new CMessageBoxHook();
    hook->Register();
    WatchSystemBoxes();
  }
}

wxRect DialogUnitsRect(wxWindow* window, int x, int y, int width, int height) {
  const wxPoint pos = window->ConvertDialogToPixels(wxPoint(x, y));
  const wxSize size = window->ConvertDialogToPixels(wxSize(width, height));
  return wxRect(pos, size);
}

void KeepOnlyControlInMargins(wxWindow* window, wxWindow* control, int marginX, int marginY) {
  control->SetMinSize(control->GetSize());
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(control, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, marginX);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row, 1, wxEXPAND | wxTOP | wxBOTTOM, marginY);
  window->SetSizer(column);
  window->Layout();
}

// ---- CDlgMyMessageBox --------------------------------------------------------------

CDlgMyMessageBox::CDlgMyMessageBox(wxWindow* parent, const std::string& text, const std::string& caption,
                                   int type, int width)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(caption), wxDefaultPosition, wxDefaultSize, wxCAPTION),
      type_(type),
      width_(width) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetClientSize(DialogUnitsRect(this, 0, 0, 328, 81).GetSize());

  const wxRect textRect = DialogUnitsRect(this, 12, 12, 303, 42);
  textCtrl_ = new CEditWithColor(this, kBoxTextId, LegibleText(text), textRect.GetPosition(),
                                 textRect.GetSize(),
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_NONE);

  // Places seen from the left: 1, 3, 2.
  const int placeX[4] = {0, 83, 195, 139};
  const MessageBoxLayout layout = GetMessageBoxLayout(type);
  const MessageBoxSlots slots = GetMessageBoxSlots(type);
  const int slotOf[4] = {-1, slots.left, slots.right, slots.middle};
  for (int place = kBoxButton1; place <= kBoxButton3; ++place) {
    const wxRect r = DialogUnitsRect(this, placeX[place], 60, 50, 14);
    buttons_[place] = new wxButton(this, place, "Button", r.GetPosition(), r.GetSize());
    buttons_[place]->Bind(wxEVT_BUTTON, &CDlgMyMessageBox::OnButton, this);
    const int index = slotOf[place];
    if (index >= 0) {
      buttons_[place]->SetLabel(wxString::FromUTF8(layout.buttons[index].caption));
      results_[place] = layout.buttons[index].result;
    }
  }

  // Every button gets room for the longest caption in this desktop's font.
  wxSize buttonSize = buttons_[kBoxButton1]->GetSize();
  for (int place = kBoxButton1; place <= kBoxButton3; ++place) {
    const wxSize best = buttons_[place]->GetBestSize();
    buttonSize.x = std::max(buttonSize.x, best.x);
    buttonSize.y = std::max(buttonSize.y, best.y);
  }
  for (int place = kBoxButton1; place <= kBoxButton3; ++place) {
    buttons_[place]->SetSize(buttonSize);
  }

  // Size the box to its text, then drop the places this type leaves empty.
  const wxSize outer = GetSize();
  const int nonClient = outer.y - GetClientSize().y;
  geometry_.box = OuterRect(this);
  geometry_.text = ToLayout(textCtrl_->GetRect());
  geometry_.button1 = ToLayout(buttons_[kBoxButton1]->GetRect());
  geometry_.button2 = ToLayout(buttons_[kBoxButton2]->GetRect());
  geometry_.button3 = ToLayout(buttons_[kBoxButton3]->GetRect());
  int boxWidth = width > 0 ? width : geometry_.box.Width();
  boxWidth = std::max(boxWidth, MessageBoxWidthForButtons(buttonSize.x, FromDIP(10)));
  // Never wider than the screen's work area.
  const wxRect work = wxDisplay(static_cast<unsigned>(0)).GetClientArea();
  if (work.width > 0) boxWidth = std::min(boxWidth, work.width - 2 * FromDIP(10));
  // The text is 40 narrower than the box, and never reaches past its right edge.
  const int textWidth = std::min(boxWidth - 40, boxWidth - geometry_.text.left - FromDIP(4));
  {
    wxClientDC textDc(textCtrl_);
    textDc.SetFont(textCtrl_->GetFont());
    // The entry keeps a few pixels of margin on each side and may show a
    // scroll bar.
    const int wrapWidth = textWidth - FromDIP(24);
    lines_ = std::max<int>(1, WrapForWidth(textDc, LegibleText(text), wrapWidth).size());
    // The text control is 8/10 of lines x the box's line height: the box's
    // line height is chosen so that this holds every line of the entry's
    // font, and the entry's own padding above and below.
    const int entryLine = textDc.GetCharHeight() + 2;
    const int textHeight = lines_ * entryLine + FromDIP(8);
    lineHeight_ = (textHeight * 10 + lines_ * 8 - 1) / (lines_ * 8);
  }
  geometry_ = FitMessageBoxToText(geometry_, boxWidth, lines_, lineHeight_);
  geometry_.text.right = geometry_.text.left + textWidth;
  // The window's frame is the window manager's: the box's client area holds
  // the text and the buttons with a margin below them.
  const int clientHeight = std::max(geometry_.box.Height() - nonClient, geometry_.button1.bottom + FromDIP(12));
  SetClientSize(geometry_.box.Width(), clientHeight);
  textCtrl_->SetSize(ToWx(geometry_.text));
  buttons_[kBoxButton1]->SetSize(ToWx(geometry_.button1));
  buttons_[kBoxButton2]->SetSize(ToWx(geometry_.button2));
  buttons_[kBoxButton3]->SetSize(ToWx(geometry_.button3));

  if (slots.middle == 0 && slots.left < 0) {
    // Type 0: the single button is button 1 in the middle place.
    buttons_[kBoxButton1]->SetSize(ToWx(geometry_.button3));
    buttons_[kBoxButton1]->SetLabel(wxString::FromUTF8(layout.buttons[0].caption));
    results_[kBoxButton1] = layout.buttons[0].result;
    buttons_[kBoxButton3]->Destroy();
    buttons_[kBoxButton3] = nullptr;
    buttons_[kBoxButton2]->Destroy();
    buttons_[kBoxButton2] = nullptr;
    results_[kBoxButton3] = results_[kBoxButton2] = 0;
  } else {
    if (slots.middle < 0) {
      buttons_[kBoxButton3]->Destroy();
      buttons_[kBoxButton3] = nullptr;
    }
    if (slots.right < 0) {
      buttons_[kBoxButton2]->Destroy();
      buttons_[kBoxButton2] = nullptr;
    }
  }

  int escapePlace = wxID_NONE;
  for (int place = kBoxButton1; place <= kBoxButton3; ++place) {
    if (buttons_[place] != nullptr && layout.escapeResult != 0 && results_[place] == layout.escapeResult) {
      escapePlace = place;
    }
  }
  // A box whose only button is OK closes on Escape with that button's result.
  if (escapePlace == wxID_NONE && buttons_[kBoxButton2] == nullptr && buttons_[kBoxButton3] == nullptr) {
    escapePlace = kBoxButton1;
  }
  SetEscapeId(escapePlace);
  SetAffirmativeId(kBoxButton1);
  buttons_[kBoxButton1]->SetDefault();
  buttons_[kBoxButton1]->SetFocus();

  Bind(wxEVT_PAINT, &CDlgMyMessageBox::OnPaint, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgMyMessageBox::OnClose, this);
  MoveOverParent(this, parent);
  KeepOnScreen(this);
}

wxButton* CDlgMyMessageBox::ButtonAt(int place) const {
  return place >= kBoxButton1 && place <= kBoxButton3 ? buttons_[place] : nullptr;
}

int CDlgMyMessageBox::Run() { return ShowModal(); }

void CDlgMyMessageBox::PressButton(int place) {
  wxButton* button = ButtonAt(place);
  if (button == nullptr) {
    return;
  }
  wxCommandEvent event(wxEVT_BUTTON, place);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

void CDlgMyMessageBox::OnButton(wxCommandEvent& event) {
  const int place = event.GetId();
  if (place >= kBoxButton1 && place <= kBoxButton3 && results_[place] != 0) {
    EndWith(results_[place]);
  }
}

void CDlgMyMessageBox::EndWith(int result) {
  result_ = result;
  if (IsModal()) {
    EndModal(result);
  } else {
    Hide();
  }
}

void CDlgMyMessageBox::OnClose(wxCloseEvent& event) {
  // The window's close button acts as Esc: only where Esc has a button.
  const int escape = GetEscapeId();
  if (escape >= kBoxButton1 && escape <= kBoxButton3 && results_[escape] != 0) {
    EndWith(results_[escape]);
    return;
  }
  event.Veto();
}

void CDlgMyMessageBox::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
}

// ---- CDlgOneTime ---------------------------------------------------------------------

CDlgOneTime::CDlgOneTime(wxWindow* parent, const std::string& text, const std::string& title, int width,
                         int height)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetClientSize(DialogUnitsRect(this, 0, 0, 184, 81).GetSize());
  const wxRect okRect = DialogUnitsRect(this, 8, 60, 50, 14);
  ok_ = new wxButton(this, kBoxButton1, "OK", okRect.GetPosition(), okRect.GetSize());
  // OK and the check box need their natural size in this desktop's font.
  ok_->SetSize(std::max(okRect.width, ok_->GetBestSize().x), std::max(okRect.height, ok_->GetBestSize().y));
  const wxRect checkRect = DialogUnitsRect(this, 72, 63, 108, 10);
  check_ = new CCheckBoxWithColor(this, kBoxCheckId, wxString::FromUTF8(Translate("Do not show this screen again")),
                                  checkRect.GetPosition(), checkRect.GetSize());
  check_->SetSize(std::max(checkRect.width, check_->GetBestSize().x), std::max(checkRect.height, check_->GetBestSize().y));
  const wxRect textRect = DialogUnitsRect(this, 12, 6, 160, 45);
  // The text lies in an area that scrolls where the screen is too small for
  // the whole box.
  textArea_ = new wxScrolledWindow(this, wxID_ANY, textRect.GetPosition(), textRect.GetSize(), wxVSCROLL);
  textArea_->SetBackgroundColour(*wxWHITE);
  textCtrl_ = new CStaticWithColor(textArea_, kBoxTextId, LegibleText(text), wxPoint(0, 0),
                                   textRect.GetSize());

  const wxSize outer = GetSize();
  const int nonClient = outer.y - GetClientSize().y;
  wxSize fullText;
  {
    // The size asked for was meant for a smaller font than many desktops
    // have: the box grows until its text, as the text control draws it, and
    // its OK and check box fit.
    wxClientDC textDc(this);
    textDc.SetFont(GetFont());
    const wxString wxText = LegibleText(text);
    auto fit = [&](int askedWidth) {
      return FitOneTimeDialog(askedWidth, height, outer.x, outer.y, nonClient, ToLayout(check_->GetRect()),
                              ToLayout(ok_->GetRect()), textDc.GetCharHeight(), FromDIP(10),
                              [&textDc, &wxText](int textWidth) {
                                return static_cast<int>(WrapForWidth(textDc, wxText, textWidth).size());
                              });
    };
    geometry_ = fit(width);
    // A box taller than the screen grows wider instead, so that its text
    // takes fewer lines, until it fits or reaches the screen's width.
    const wxSize room = ClientRoomOnScreen(this);
    while (geometry_.height - nonClient > room.y && geometry_.width < room.x) {
      const OneTimeGeometry wider = fit(std::min(room.x, geometry_.width + FromDIP(40)));
      if (wider.width <= geometry_.width) break;
      geometry_ = wider;
    }
    fullText = wxSize(geometry_.text.Width(), geometry_.text.Height());
    if (geometry_.height - nonClient > room.y) {
      // Still too tall: the box takes the screen's height, OK and the check
      // box stay in sight at its bottom and the text scrolls above them, as
      // wide as the scroll bar beside it leaves.
      geometry_ = ShrinkOneTimeDialog(geometry_, room.y, nonClient, ToLayout(check_->GetRect()),
                                      ToLayout(ok_->GetRect()));
      fullText.x -= std::max(0, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
      const int lines = static_cast<int>(WrapForWidth(textDc, wxText, fullText.x).size());
      fullText.y = std::max(geometry_.text.Height(), lines * textDc.GetCharHeight());
      textArea_->SetScrollRate(0, textDc.GetCharHeight());
    }
  }
  // The frame is the window manager's: the layout is the client area's.
  SetClientSize(geometry_.width, geometry_.height - nonClient);
  check_->SetSize(ToWx(geometry_.check));
  ok_->SetSize(ToWx(geometry_.ok));
  textArea_->SetSize(ToWx(geometry_.text));
  textCtrl_->SetSize(fullText);
  textArea_->SetVirtualSize(fullText);

  if (parent == nullptr) {
    // Without a window to stand over, the box stands in the middle of the
    // work area, by the size it has now that its text has room. The first
    // window of the program is sized before the window manager has told the
    // size of its frame: once the toolkit knows it, and the box's whole size
    // grows by it, the box is centred again.
    CentreInWorkArea();
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
      event.Skip();
      if (GetSize() != centredBy_) CentreInWorkArea();
    });
  }

  // Its only button is OK, and Escape presses it too (keeping the tick).
  SetEscapeId(kBoxButton1);
  SetAffirmativeId(kBoxButton1);
  ok_->SetDefault();
  ok_->SetFocus();
  ok_->Bind(wxEVT_BUTTON, &CDlgOneTime::OnOk, this);
  Bind(wxEVT_PAINT, &CDlgOneTime::OnPaint, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgOneTime::OnClose, this);
  KeepOnScreen(this);
}

bool CDlgOneTime::Run() {
  ShowModal();
  return IsBoxTicked();
}

bool CDlgOneTime::IsBoxTicked() const { return check_->IsChecked(); }
void CDlgOneTime::SetBoxTicked(bool ticked) { check_->SetValue(ticked); }

void CDlgOneTime::PressOk() {
  wxCommandEvent event(wxEVT_BUTTON, kBoxButton1);
  event.SetEventObject(ok_);
  ok_->GetEventHandler()->ProcessEvent(event);
}

void CDlgOneTime::OnOk(wxCommandEvent&) {
  if (IsModal()) {
    EndModal(IDOK);
  } else {
    Hide();
  }
}

void CDlgOneTime::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
}

void CDlgOneTime::OnClose(wxCloseEvent& event) { event.Veto(); }

void CDlgOneTime::CentreInWorkArea() {
  centredBy_ = GetSize();
  const wxRect work = WorkAreaOf(this);
  if (work.width <= 0 || work.height <= 0) return;
  const LayoutPoint at = CenterInWorkArea(ToLayout(work), centredBy_.x, centredBy_.y);
  Move(std::max(at.x, work.x), std::max(at.y, work.y));
}

// ---- CDlgFinalReport -------------------------------------------------------------------

CDlgFinalReport::CDlgFinalReport(wxWindow* parent, const std::string& text, const std::string& title)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX) {
  SetClientSize(DialogUnitsRect(this, 0, 0, 355, 163).GetSize());
  const wxRect okRect = DialogUnitsRect(this, 146, 142, 50, 14);
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8(Translate("O&K")), okRect.GetPosition(),
                          okRect.GetSize());
  const wxRect textRect = DialogUnitsRect(this, 7, 7, 341, 127);
  textCtrl_ = new CEditWithColor(this, kBoxTextId, LegibleText(text), textRect.GetPosition(),
                                 textRect.GetSize(), wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_SUNKEN);
  ok->SetDefault();
  ok->SetFocus();
  SetAffirmativeId(wxID_OK);
  // The report has no Cancel button for the toolkit to press on Escape:
  // Escape ends it as Cancel, wherever the focus is (the text or OK).
  SetEscapeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
      if (IsModal()) {
        EndModal(wxID_CANCEL);
      } else {
        Hide();
      }
      return;
    }
    event.Skip();
  });
  MoveOverParent(this, parent);
  if (parent != nullptr && IsMinimized(parent)) {
    Iconize(true);
  }
}

int CDlgFinalReport::Run() {
  const int code = ShowModal();
  return code == wxID_OK ? IDOK : IDCANCEL;
}

std::string CDlgFinalReport::ShownText() const { return textCtrl_->GetValue().utf8_string(); }

// ---- CDlgMsgModeless ---------------------------------------------------------------------

CDlgMsgModeless::CDlgMsgModeless(wxWindow* parent, const std::string& caption, const std::string& text)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(caption), wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  SetClientSize(DialogUnitsRect(this, 0, 0, 142, 40).GetSize());
  const wxRect r = DialogUnitsRect(this, 7, 7, 128, 26);
  auto* label = new wxStaticText(this, 1134, LegibleText(text), r.GetPosition(), r.GetSize(),
                                 wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  label->Wrap(r.width);
  KeepOnlyControlInMargins(this, label, r.x, r.y);
  textCtrl_ = label;
  SetEscapeId(wxID_NONE);
  SetAffirmativeId(wxID_NONE);
  Bind(wxEVT_CHAR_HOOK, &CDlgMsgModeless::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgMsgModeless::OnClose, this);
  if (parent != nullptr) {
    MoveOverParent(this, parent);
  } else {
    CentreOnScreen();
  }
}

std::string CDlgMsgModeless::ShownText() const { return textCtrl_->GetLabel().utf8_string(); }

void CDlgMsgModeless::SetShownText(const std::string& text) {
  auto* label = static_cast<wxStaticText*>(textCtrl_);
  label->SetLabel(LegibleText(text));
  label->Wrap(label->GetSize().GetWidth());
  label->Update();
}

void CDlgMsgModeless::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_ESCAPE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    return;  // neither Enter nor Esc closes it
  }
  event.Skip();
}

void CDlgMsgModeless::OnClose(wxCloseEvent& event) {
  if (event.CanVeto()) {
    event.Veto();
    return;
  }
  Destroy();
}

int RunSystemMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, int type) {
  const int buttons = type & 0x0F;
  long style = 0;
  switch (buttons) {
    case 0: style = wxOK; break;
    case 1:
    case 5: style = wxOK | wxCANCEL; break;
    case 3: style = wxYES_NO | wxCANCEL; break;
    case 4: style = wxYES_NO; break;
    default: {
      CDlgMyMessageBox box(parent, text, caption, type, -1);
      return box.Run();
    }
  }
  switch (type & 0xF0) {
    case 0x10: style |= wxICON_ERROR; break;
    case 0x20: style |= wxICON_QUESTION; break;
    case 0x30: style |= wxICON_WARNING; break;
    case 0x40: style |= wxICON_INFORMATION; break;
    default: break;  // no icon
  }
  if ((type & 0x100) != 0) style |= (style & wxYES_NO) != 0 ? wxNO_DEFAULT : wxCANCEL_DEFAULT;

  // A box without a caption of its own is titled with the program's name,
  // as every window on the desktop has a name to find it by.
  const std::string title = caption.empty() ? std::string(kProgramTitle) : caption;
  // The toolkit's native box draws no icon for its type; this one does.
  UseMessageBoxIcons();
  CWrappedMessageDialog box(parent, LegibleText(text), wxString::FromUTF8(title), style);
  if (buttons == 5) box.SetOKCancelLabels("&Retry", "Cancel");
  // Yes and No without Cancel: Escape takes no answer for the user (the
  // toolkit would take Yes, the box's first button, for it).
  if (buttons == 4) box.SetEscapeId(wxID_NONE);
  switch (box.ShowModal()) {
    case wxID_OK: return buttons == 5 ? IDRETRY : IDOK;
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    default:
      // Closed without a button: what Esc gives in each layout.
      if (buttons == 0) return IDOK;
      if (buttons == 4) return IDNO;
      return IDCANCEL;
  }
}

}  // namespace velmarod
