#pragma once
// The toolkit for the GUI tests: an X display (a private Xvfb when none is
// set), the application object started once per test binary, a loop runner,
// window pictures, a hook that answers modal dialogs and a guard that fails
// and closes a modal dialog that nothing closes.
#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "core/Startup.h"
#include "core/UserInterface.h"
#include "ui/app/App.h"
#include "ui/XvfbDisplay.h"

namespace velmarod::test {

// How long a modal dialog may stay open in a window test before the guard
// below fails the test and closes it. Every test closes its own boxes at once
// (a press queued with CallAfter, or an answer from ModalAnswerer); the
// longest-lived box, a preview that is prepared and played, stays open about
// ten seconds on a busy machine. Only a fault keeps one open this long.
inline constexpr int kModalLimitSeconds = 30;

// Watches every modal dialog of the test binary: one still open after
// kModalLimitSeconds fails the running test with its title and is closed with
// Cancel, so that a box nobody answers ends the test in seconds instead of
// holding it until the CTest time-out. Installed once by StartToolkit and
// registered first, so the tests' own answerers see a dialog before it does.
class ModalTimeGuard : public wxModalDialogHook {
 public:
  explicit ModalTimeGuard(int limitSeconds) : limit_(limitSeconds) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Check(); });
    Register();
  }
  ~ModalTimeGuard() override { Unregister(); }
  void SetLimitSeconds(int seconds) { limit_ = seconds; }
  int LimitSeconds() const { return limit_; }

 protected:
  int Enter(wxDialog* dialog) override {
    open_.push_back({dialog, std::chrono::steady_clock::now() + std::chrono::seconds(limit_)});
    if (!timer_.IsRunning()) timer_.Start(200);
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    std::erase_if(open_, [dialog](const Open& o) { return o.dialog == dialog; });
    if (open_.empty()) timer_.Stop();
  }

 private:
  struct Open {
    wxDialog* dialog;
    std::chrono::steady_clock::time_point deadline;
  };

  void Check() {
    const auto now = std::chrono::steady_clock::now();
    // The innermost dialog first: an outer one cannot end while it runs.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
      if (now < it->deadline) continue;
      wxDialog* dialog = it->dialog;
      it->deadline = now + std::chrono::seconds(limit_);  // one report per dialog and period
      ADD_FAILURE() << "modal dialog \"" << dialog->GetTitle().utf8_string() << "\" was still open after " << limit_
                    << " s; the test closes it with Cancel";
      Close(dialog);
      return;
    }
  }

  // A dialog of the toolkit's own loop ends with EndModal; a GTK message
  // dialog runs GTK's loop, which ends with a response.
  static void Close(wxDialog* dialog) {
    if (dynamic_cast<wxMessageDialogBase*>(dialog) != nullptr) {
      using ResponseFn = void (*)(void*, int);
      static auto respond = reinterpret_cast<ResponseFn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
      constexpr int kGtkResponseCancel = -6;
      if (respond != nullptr && dialog->GetHandle() != nullptr) {
        respond(dialog->GetHandle(), kGtkResponseCancel);
        return;
      }
    }
    dialog->EndModal(wxID_CANCEL);
  }

  int limit_;
  wxTimer timer_;
  std::vector<Open> open_;
};

inline ModalTimeGuard*& ModalGuardSlot() {
  static ModalTimeGuard* guard = nullptr;
  return guard;
}

// The guard of this test binary (null before StartToolkit succeeded).
inline ModalTimeGuard* GetModalTimeGuard() { return ModalGuardSlot(); }

// Starts the toolkit with the program's application object; true when it runs.
inline bool StartToolkit() {
  static int state = 0;  // 0 not tried, 1 running, 2 failed
  if (state != 0) {
    return state == 1;
  }
  state = 2;
  if (!EnsureXDisplay()) {
    return false;
  }
  InitializeCoreServices();
  // A failed toolkit assertion fails the test instead of waiting for a click.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE() << "toolkit assertion " << cond.utf8_string() << " in " << func.utf8_string() << " at "
                  << file.utf8_string() << ":" << line << ": " << msg.utf8_string();
  });
  wxApp::SetInstance(new CVelmarodApp());
  static int argc = 1;
  static char arg0[] = "velmarod-test";
  static char* argv[] = {arg0, nullptr};
  if (!wxEntryStart(argc, argv)) {
    return false;
  }
  if (!wxTheApp->CallOnInit()) {
    return false;
  }
  wxInitAllImageHandlers();
  // Never destroyed: it lives as long as the toolkit, which outlives the tests.
  ModalGuardSlot() = new ModalTimeGuard(kModalLimitSeconds);
  state = 1;
  return true;
}

// Runs the toolkit's events until done() is true or timeoutMs has passed;
// returns done()'s last answer. Inside a running loop it dispatches through
// that loop, otherwise through a loop of its own.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  wxEventLoopBase* active = wxEventLoopBase::GetActive();
  wxGUIEventLoop own;
  wxEventLoopBase* loop = active != nullptr ? active : &own;
  wxEventLoopActivator activate(loop);
  while (true) {
    while (loop->Pending()) {
      loop->Dispatch();
    }
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (done()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline void RunEventsFor(int ms) {
  RunEventsUntil([] { return false; }, ms);
}

// A picture of what the screen shows over the window's rectangle, read from
// the X server through GDK (already loaded by the toolkit), so that nothing of
// the toolkit's own drawing state is involved.
// Where GUI tests leave pictures of their windows for a person to look at:
// "ui-pictures" beside the test executable, made if missing; ends in '/'.
inline std::string PictureFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path folder = (ec ? std::filesystem::current_path() : exe.parent_path()) / "ui-pictures";
  std::filesystem::create_directories(folder, ec);
  return folder.string() + "/";
}

// Reads what the screen shows over rect (screen coordinates) into image.
inline bool GrabScreen(const wxRect& rect, wxImage& image) {
  using RootFn = void* (*)();
  using GrabFn = void* (*)(void*, int, int, int, int);
  using IntFn = int (*)(const void*);
  using PixelsFn = unsigned char* (*)(const void*);
  using UnrefFn = void (*)(void*);
  static auto root = reinterpret_cast<RootFn>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
  static auto grab = reinterpret_cast<GrabFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
  static auto width = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_width"));
  static auto height = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_height"));
  static auto stride = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
  static auto channels = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
  static auto pixels = reinterpret_cast<PixelsFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
  static auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
  if (!root || !grab || !width || !height || !stride || !channels || !pixels || !unref) {
    return false;
  }
  if (rect.width <= 0 || rect.height <= 0) {
    return false;
  }
  void* pixbuf = grab(root(), rect.x, rect.y, rect.width, rect.height);
  if (pixbuf == nullptr) {
    return false;
  }
  const int w = width(pixbuf), h = height(pixbuf), rowStride = stride(pixbuf), n = channels(pixbuf);
  image.Create(w, h);
  const unsigned char* data = pixels(pixbuf);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = data + y * rowStride + x * n;
      image.SetRGB(x, y, p[0], p[1], p[2]);
    }
  }
  unref(pixbuf);
  return true;
}

inline bool SaveWindowPicture(wxWindow* window, const std::string& path) {
  wxImage image;
  return GrabScreen(window->GetScreenRect(), image) && image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

// Records every warning and critical message GTK and the libraries under it
// (GDK, GLib, GObject) log while it lives, instead of letting them go to
// standard error unseen by the test. Reached through the toolkit's libraries,
// which the test binary loads.
class GtkWarningWatch {
 public:
  GtkWarningWatch() {
    using SetFn = unsigned (*)(const char*, int, void (*)(const char*, int, const char*, void*), void*);
    static auto set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "g_log_set_handler"));
    if (set == nullptr) return;
    for (const char* domain : kDomains) handlers_.push_back(set(domain, kLevels, &GtkWarningWatch::Record, this));
  }
  ~GtkWarningWatch() {
    using RemoveFn = void (*)(const char*, unsigned);
    static auto remove = reinterpret_cast<RemoveFn>(dlsym(RTLD_DEFAULT, "g_log_remove_handler"));
    if (remove == nullptr) return;
    for (size_t i = 0; i < handlers_.size(); ++i) remove(kDomains[i], handlers_[i]);
  }
  GtkWarningWatch(const GtkWarningWatch&) = delete;
  GtkWarningWatch& operator=(const GtkWarningWatch&) = delete;

  // True when the watch could be installed.
  bool Watching() const { return handlers_.size() == std::size(kDomains); }
  // "Gtk-CRITICAL: ..." lines, in the order they came.
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib", "GLib-GObject", "GLib-GIO", "Pango"};
  // G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING
  static constexpr int kLevels = (1 << 3) | (1 << 4);

  static void Record(const char* domain, int level, const char* message, void* self) {
    const char* kind = (level & (1 << 3)) != 0 ? "CRITICAL" : "WARNING";
    static_cast<GtkWarningWatch*>(self)->messages_.push_back(std::string(domain != nullptr ? domain : "?") + "-" +
                                                             kind + ": " + (message != nullptr ? message : ""));
  }

  std::vector<unsigned> handlers_;
  std::vector<std::string> messages_;
};

// Answers every modal dialog that opens while it lives: answer() returns the
// dialog's result, or wxID_NONE to let the dialog show.
class ModalAnswerer : public wxModalDialogHook {
 public:
  explicit ModalAnswerer(std::function<int(wxDialog*)> answer) : answer_(std::move(answer)) { Register(); }
  ~ModalAnswerer() override { Unregister(); }
  int count = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    ++count;
    return answer_(dialog);
  }
  void Exit(wxDialog*) override {}

 private:
  std::function<int(wxDialog*)> answer_;
};

}  // namespace velmarod::test
