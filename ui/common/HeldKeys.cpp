#include "ui/common/HeldKeys.h"

#include <dlfcn.h>

#include <cstdint>

#include <wx/app.h>
#include <wx/modalhook.h>

#include "ui/common/ToolkitTypes.h"

namespace velmarod {
namespace {

// What the program knows of each key (by its key code) from the key events
// it has had, in their order: whether its press came and its release not
// yet, and whether its presses and release are dropped. The events are
// taken in the order the keyboard sent them, not by asking the keyboard how
// it is now: on a busy machine the repeats of a key already let go still
// wait in the program's queue, and would act once they come out.
struct KeyStates {
  std::bitset<256> down;
  std::bitset<256> dropped;
};

KeyStates& States() {
  static KeyStates states;
  return states;
}

constexpr int kGdkKeyPress = 8;
constexpr int kGdkKeyRelease = 9;

// Called by the toolkit for every key event of the program before any window
// has it; a non-zero result drops the event.
int SnoopKey(void* /*grabWidget*/, void* event, void* /*data*/) {
  static const auto typeOf = reinterpret_cast<int (*)(const void*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_event_type"));
  static const auto keycodeOf =
      reinterpret_cast<int (*)(const void*, std::uint16_t*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_keycode"));
  std::uint16_t code = 0;
  if (typeOf == nullptr || keycodeOf == nullptr || keycodeOf(event, &code) == 0 || code >= 256) return 0;
  KeyStates& keys = States();
  switch (typeOf(event)) {
    case kGdkKeyPress:
      // A press of a dropped key that has not been let go is its repeat.
      if (keys.dropped[code]) return 1;
      keys.down[code] = true;
      return 0;
    case kGdkKeyRelease:
      keys.down[code] = false;
      if (keys.dropped[code]) {
        // Its release goes too: it would end what its press began elsewhere.
        keys.dropped[code] = false;
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

class CHeldKeysHook : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* /*dialog*/) override { return wxID_NONE; }
  // Called once the box's loop has ended on the event that closed it,
  // before the window behind it has the next event.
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

void DropRepeatsOfKeysHeldNow() {
  KeyStates& keys = States();
  keys.dropped |= keys.down;
}


void InstallHeldKeysGuard() {
  static bool installed = false;
  if (installed) return;
  using Snooper = int (*)(void*, void*, void*);
  static const auto install =
      reinterpret_cast<unsigned (*)(Snooper, void*)>(dlsym(RTLD_DEFAULT, "gtk_key_snooper_install"));
  if (install == nullptr) return;
  installed = true;
  install(&SnoopKey, nullptr);
  (new CHeldKeysHook())->Register();
}

}  // namespace velmarod
