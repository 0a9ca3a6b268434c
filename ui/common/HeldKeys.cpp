#include "ui/common/HeldKeys.h"

#include <dlfcn.h>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/modalhook.h>

#include "ui/common/ToolkitTypes.h"

namespace velmarod {
namespace {

std::bitset<256>& Held() {
  static std::bitset<256> held;
  return held;
}

// Keeps the presses and releases of the held keys from every window of the
// program. The toolkit asks it first about every event; a key's press
// reaches the windows as the "key hook" event before anything else, so a
// press taken here never reaches a control.
class CHeldKeysFilter : public wxEventFilter {
 public:
  int FilterEvent(wxEvent& event) override {
    std::bitset<256>& held = Held();
    if (held.none()) return Event_Skip;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_ACTIVATE) {
      // A key let go while another program had the keyboard sent its
      // release there: what is no longer down is no longer held.
      held &= KeysDownNow();
      return Event_Skip;
    }
    if (type != wxEVT_CHAR_HOOK && type != wxEVT_KEY_DOWN && type != wxEVT_CHAR && type != wxEVT_KEY_UP) {
      return Event_Skip;
    }
    const auto code = static_cast<wxKeyEvent&>(event).GetRawKeyFlags();
    if (code >= held.size() || !held[code]) {
      // Another key: one held before may have been let go unseen.
      held &= KeysDownNow();
      return Event_Skip;
    }
    if (type == wxEVT_KEY_UP) held[code] = false;
    return Event_Processed;
  }
};

class CHeldKeysHook : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* /*dialog*/) override { return wxID_NONE; }
  // Called when the box's loop has ended, before the window behind it gets
  // the next event.
  void Exit(wxDialog* /*dialog*/) override { DropRepeatsOfKeysHeldNow(); }
};

}  // namespace

std::bitset<256> KeysDownNow() {
  static const auto defaultDisplay = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
  static const auto xDisplay = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
  static const auto queryKeymap = reinterpret_cast<int (*)(void*, char*)>(dlsym(RTLD_DEFAULT, "XQueryKeymap"));
  std::bitset<256> down;
  if (defaultDisplay == nullptr || xDisplay == nullptr || queryKeymap == nullptr) return down;
  void* display = defaultDisplay();
  if (!IsOfToolkitType(display, "gdk_x11_display_get_type")) return down;
  char keys[32] = {};
  queryKeymap(xDisplay(display), keys);
  for (int code = 0; code < 256; ++code) down[code] = (keys[code / 8] >> (code % 8) & 1) != 0;
  return down;
}

void DropRepeatsOfKeysHeldNow() { Held() = KeysDownNow(); }

bool IsKeyHeldFromAClosedBox(int keyCode) { return keyCode >= 0 && keyCode < 256 && Held()[keyCode]; }

void InstallHeldKeysGuard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  (new CHeldKeysHook())->Register();
  wxEvtHandler::AddFilter(new CHeldKeysFilter());
}

}  // namespace velmarod
