#pragma once
// The toolkit for the GUI tests: an X display (a private Xvfb when none is
// set), the application object started once per test binary, a loop runner,
// window pictures and a hook that answers modal dialogs.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include "core/Startup.h"
#include "core/UserInterface.h"
#include "ui/App.h"
#include "ui/XvfbDisplay.h"

namespace velmarod::test {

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

// A picture of what the screen shows over the window's rectangle.
inline bool SaveWindowPicture(wxWindow* window, const std::string& path) {
  const wxRect r = window->GetScreenRect();
  if (r.width <= 0 || r.height <= 0) {
    return false;
  }
  wxBitmap bitmap(r.width, r.height, 24);
  {
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  }
  return bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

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
