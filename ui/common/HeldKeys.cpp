#include "ui/common/HeldKeys.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "ui/common/ToolkitTypes.h"

namespace velmarod {
namespace {

// What the program knows of each key (by its key code) from the key events
// it has had, in their order: whether its press came and its release not
// yet, whether its presses and release are dropped, and the keyboard's time
// of its last press. The events are taken in the order and at the times the
// keyboard sent them, not by asking the keyboard how it is now: on a busy
// machine the repeats of a key already let go still wait in the program's
// queue, and would act once they come out.
struct KeyStates {
  std::bitset<256> down;
  std::bitset<256> dropped;
  std::array<std::uint32_t, 256> lastPress{};
  // For a dropped key already let go when its box closed: the keyboard's
  // time then. Its presses from before that time are repeats still queued,
  // a press from that time on is a new one (0: not let go yet).
  std::array<std::uint32_t, 256> letGoBy{};
};

KeyStates& States() {
  static KeyStates states;
  return states;
}

constexpr int kGdkKeyPress = 8;
constexpr int kGdkKeyRelease = 9;

// The longest time between two presses of a held key: the keyboard's delay
// before it repeats a key, and its time between repeats, as the X server
// has them, with some room. A press later than that after the last one is a
// new press: the release between them went to a window that had gone (the
// box the press closed) and never reached the program.
std::uint32_t LongestRepeatGapMs() {
  static const std::uint32_t gap = [] {
    unsigned delay = 660, interval = 40;  // the X server's defaults
    using RateFn = int (*)(void*, unsigned, unsigned*, unsigned*);
    static const auto rate = reinterpret_cast<RateFn>(dlsym(RTLD_DEFAULT, "XkbGetAutoRepeatRate"));
    static const auto defaultDisplay = reinterpret_cast<void* (*)()>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const auto xDisplay =
        reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
    void* display = defaultDisplay != nullptr ? defaultDisplay() : nullptr;
    if (rate != nullptr && xDisplay != nullptr && IsOfToolkitType(display, "gdk_x11_display_get_type")) {
      constexpr unsigned kUseCoreKeyboard = 0x100;
      unsigned d = 0, i = 0;
      if (rate(xDisplay(display), kUseCoreKeyboard, &d, &i) != 0) {
        delay = d;
        interval = i;
      }
    }
    return static_cast<std::uint32_t>(delay + interval + 200);
  }();
  return gap;
}

// Shift, Control, Alt, the Windows keys, Caps Lock and the other keys that
// change what a key types (their key symbols).
bool IsModifier(unsigned keyval) {
  return (keyval >= 0xffe1 && keyval <= 0xffee) || (keyval >= 0xfe01 && keyval <= 0xfe0f) || keyval == 0xff7e;
}

// Called by the toolkit for every key event of the program before any window
// has it; a non-zero result drops the event.
int SnoopKey(void* /*grabWidget*/, void* event, void* /*data*/) {
  static const auto typeOf = reinterpret_cast<int (*)(const void*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_event_type"));
  static const auto timeOf =
      reinterpret_cast<std::uint32_t (*)(const void*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_time"));
  static const auto keycodeOf =
      reinterpret_cast<int (*)(const void*, std::uint16_t*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_keycode"));
  static const auto keyvalOf =
      reinterpret_cast<int (*)(const void*, unsigned*)>(dlsym(RTLD_DEFAULT, "gdk_event_get_keyval"));
  unsigned keyval = 0;
  std::uint16_t code = 0;
  if (typeOf == nullptr || timeOf == nullptr || keycodeOf == nullptr || keycodeOf(event, &code) == 0 || code >= 256) {
    return 0;
  }
  KeyStates& keys = States();
  switch (typeOf(event)) {
    case kGdkKeyPress: {
      const std::uint32_t now = timeOf(event);
      const std::uint32_t lastPress = keys.lastPress[code];
      keys.lastPress[code] = now;
      if (keys.dropped[code]) {
        // A press of a dropped key is its repeat when it came before the key
        // was found let go, or, while it may still be held, soon after the
        // key's last press.
        if (IsRepeatOfDroppedKey(now, lastPress, keys.letGoBy[code], LongestRepeatGapMs())) return 1;
      }
      keys.dropped[code] = false;
      keys.down[code] = true;
      // The keyboard repeats only the last key pressed: another key (not a
      // modifier, which leaves the repeat going) ends the repeats of a
      // dropped one.
      if (!IsModifier(keyvalOf != nullptr && keyvalOf(event, &keyval) != 0 ? keyval : 0)) {
        const bool self = keys.dropped[code];
        keys.dropped.reset();
        keys.dropped[code] = self;
      }
      return 0;
    }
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

// The X server's time now, asked through a window of the program; 0 when
// it cannot be asked.
std::uint32_t ServerTimeOf(void* widget) {
  static const auto windowOf = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
  static const auto serverTime =
      reinterpret_cast<std::uint32_t (*)(void*)>(dlsym(RTLD_DEFAULT, "gdk_x11_get_server_time"));
  if (windowOf == nullptr || serverTime == nullptr || widget == nullptr) return 0;
  void* window = windowOf(widget);
  if (!IsOfToolkitType(window, "gdk_x11_window_get_type")) return 0;
  return serverTime(window);
}

class CHeldKeysHook : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* /*dialog*/) override { return wxID_NONE; }
  // Called once the box's loop has ended on the event that closed it,
  // before the window behind it has the next event.
  void Exit(wxDialog* dialog) override { DropRepeatsOfKeysHeldNow(dialog != nullptr ? dialog->GetHandle() : nullptr); }
};

}  // namespace

bool IsRepeatOfDroppedKey(std::uint32_t pressTime, std::uint32_t lastPressTime, std::uint32_t letGoBy,
                          std::uint32_t longestRepeatGapMs) {
  // Differences of wrapping times: the signed one tells which came first.
  if (letGoBy != 0) return static_cast<std::int32_t>(pressTime - letGoBy) < 0;
  return pressTime - lastPressTime <= longestRepeatGapMs;
}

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

void DropRepeatsOfKeysHeldNow(void* window) {
  KeyStates& keys = States();
  // Asked in this order: a key found up was let go by the time read after.
  const std::bitset<256> stillDown = KeysDownNow();
  const std::uint32_t now = ServerTimeOf(window);
  for (int code = 0; code < 256; ++code) {
    if (!keys.down[code]) continue;
    keys.dropped[code] = true;
    keys.letGoBy[code] = !stillDown[code] && now != 0 ? now : 0;
  }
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
