#pragma once
// Dialog helpers of the windowed program: the open-file dialog whose choice
// goes into a text control, the folder picker, centring a window in the work
// area, the selected text of a combo box, and the "Log data recovered" notice.
#include <string>

#include <wx/gdicmn.h>
#include <wx/window.h>

class wxPanel;
class wxScrolledWindow;
class wxTopLevelWindow;

#include "core/DialogHelpers.h"
#include "services/SessionCheck.h"

namespace velmarod {

// Shows the open-file dialog (title, filter as SplitFileFilter takes it, wx
// file-dialog style flags such as wxFD_MULTIPLE) starting in the current
// folder, and writes the bare name(s) chosen into the text control with that
// id (CR LF between names). The current folder becomes the chosen files'
// folder. Returns 1 when a choice was written, 0 on cancel.
int BrowseFileIntoDlgItem(wxWindow* dialog, int controlId, const std::string& title,
                          const std::string& filter, long flags);

// Keeps the system's file or folder chooser, made but not yet shown, on the
// work area of its screen whenever it is placed or sized: it opens at a size
// of its own, which may be larger than a small screen.
void KeepChooserOnScreen(wxWindow& picker);

// The folder picker; the chosen folder's full path without a trailing '/'
// (except "/"), or "" on cancel. The current folder is left as it was.
std::string BrowseForFolder(const std::string& title);

// Moves and shows window centred in the work area and stores its new rectangle
// in out; caller completes the log lines of failures.
void CenterWindowInWorkArea(wxWindow* window, ScreenRect& out, const std::string& caller);

// The work area of the display that shows window (the first display when it
// shows none yet, or window is null).
wxRect WorkAreaOf(const wxWindow* window);

// Makes a top-level window lie wholly on the work area of its display: a
// window larger than the area shrinks to it, not below its own minimum size
// (so a window whose content scrolls gives its minimum small enough), and
// the window moves as little as that takes.
void KeepOnScreen(wxWindow* window);

// The largest client area a top-level window can have and still lie wholly
// in the work area of its display, its frame included (a frame not known yet,
// before the window was first shown, is allowed for).
wxSize ClientRoomOnScreen(const wxWindow* window);

// Makes a scrolled area follow the keyboard focus: a control inside it that
// takes the focus (Tab, Shift+Tab, a mnemonic) is scrolled into sight, up or
// down, left or right; of a control wider or taller than the area its start
// is shown. The toolkit's own following leaves such a control where it is.
void KeepFocusInSight(wxScrolledWindow* area);

// The holder of a window whose controls are placed by hand: a panel, on
// which the controls go, inside an area that fills the window's client area
// and scrolls where the screen is too small for the whole panel. The panel
// has a window of its own: scrolling moves it alone, never controls that are
// hidden on it, which GTK refuses to place.
struct PlacedArea {
  wxScrolledWindow* area = nullptr;
  wxPanel* panel = nullptr;
};
PlacedArea MakePlacedArea(wxTopLevelWindow* window);

// Gives the panel its full size and the window the client area the screen
// leaves it (at most the full size, and room for a scroll bar where the other
// way is cut), follows the keyboard focus in the area, and keeps the window
// on the screen.
void FitPlacedArea(wxTopLevelWindow* window, const PlacedArea& placed, const wxSize& full);

// Makes every dialog laid out by sizers fit the screen it opens on: one that
// is larger than the room there shows its controls in a scrolled area, sized
// to the room, above its row of buttons, which stay in view. Once, at start.
void FitSizedDialogsToScreen();

// The text of the selected item of the combo box (or choice) with that id, ""
// when nothing is selected.
std::string GetComboSelectedText(wxWindow* dialog, int controlId);

// Whether Enter pressed with the keyboard focus on `focus` is its window's OK:
// everywhere but on a button or link (Enter presses the one that has the
// focus) and in a text field of several lines (where it starts a new line).
// A check box is not ticked by it and a list does not open.
bool EnterPressesOk(const wxWindow* focus);

// The "Log data recovered" notice as a modal dialog: Enter closes it, Escape
// does not, "Open" opens the folder.
void ShowCrashLogDialogWx(const CrashLogDialogTexts& texts);

// Makes CheckPreviousSession show its notice through ShowCrashLogDialogWx.
void InstallWxDialogHelpers();

}  // namespace velmarod
