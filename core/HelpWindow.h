#pragma once
// The help window: pages of our own (HTML in the help folder) shown in a
// window that is arranged beside the main window so that help can stay open
// next to the program. The arithmetic of the arrangement and the remembered
// rectangles live here; the window itself is provided by the user interface
// through HelpWindowHost.
#include <cstdint>
#include <string>

#include "core/UserInterface.h"

namespace velmarod {

// A screen rectangle; -1 in every coordinate means "not known".
struct ScreenRect {
  int32_t left = -1;
  int32_t top = -1;
  int32_t right = -1;
  int32_t bottom = -1;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

enum class WindowShowState { Normal, Maximized, Minimized };

struct WindowPlacementInfo {
  ScreenRect normal;  // the restored rectangle
  WindowShowState state = WindowShowState::Normal;
};

inline constexpr int32_t kHelpGap = 40;
inline constexpr int32_t kHelpDefaultWidth = 586;
inline constexpr int32_t kHelpDefaultHeight = 600;

// What the help code needs of the windows. Installed by the windowed program.
class HelpWindowHost {
 public:
  virtual ~HelpWindowHost() = default;
  // The main window, nullptr when it does not exist.
  virtual UiWindow MainWindow() = 0;
  // Opens (or reuses) the help window on the page file; nullptr when it fails.
  virtual UiWindow ShowHelpPage(const std::string& pageFile) = 0;
  // The work area of the screen of the main window (the desktop without panels).
  virtual bool GetWorkArea(ScreenRect& area) = 0;
  // The whole desktop, used when the work area is unknown.
  virtual bool GetDesktopRect(ScreenRect& area) = 0;
  virtual bool GetMainWindowRect(ScreenRect& rect) = 0;
  virtual bool GetHelpWindowRect(ScreenRect& rect) = 0;
  // Moves and sizes the help window, shows it and keeps it behind the main window.
  virtual bool SetHelpWindowRect(const ScreenRect& rect) = 0;
  virtual bool GetMainWindowPlacement(WindowPlacementInfo& placement) = 0;
  virtual bool SetMainWindowPlacement(const WindowPlacementInfo& placement) = 0;
  // Tells the user that the help window could not be opened.
  virtual void ShowLaunchFailure() = 0;
  // The rectangle of the dialog open over the main window (the one that asks
  // for help), false when none is open.
  virtual bool GetOpenDialogRect(ScreenRect& rect) {
    (void)rect;
    return false;
  }
  // Moves that dialog aside, keeping its size, to make room for the help
  // beside it.
  virtual void MoveOpenDialog(const ScreenRect& rect) { (void)rect; }
  // All screens together, whichever holds the main window: what the
  // remembered places are measured against. The desktop where there is
  // only one screen.
  virtual bool GetAllScreensRect(ScreenRect& area) { return GetDesktopRect(area); }
};

// Installs the host (not owned; nullptr uninstalls).
void InstallHelpWindowHost(HelpWindowHost* host);
HelpWindowHost* GetHelpWindowHost();

// Shows a topic ("::/html/us/options.htm"; "" shows the last topic again) and
// arranges the help window and the main window. Returns the help window, or
// nullptr when none was opened.
UiWindow HtmlHelp(const std::string& topic);

// Writes the placement's normal rectangle into "Main Window Pos Top",
// "... Bottom", "... Left", "... Right" and applies the placement to the main
// window. 0 without a main window or without a placement, else 1 when applied.
int SaveMainWindowPos(const WindowPlacementInfo* placement);

// The folder holding the help pages, ending in '/': the installed pages
// (found from the program file, see FindHelpFolder) when they are there, else
// the pages of the source tree the program was built from.
std::string GetHelpFolder();
// The help folder of a program file: installedFromProgram taken from the
// program's folder (as "../share/velmarod/help/") when it holds the index
// page, else buildFolder. The result ends in '/' unless it is empty.
std::string FindHelpFolder(const std::string& programFile, const std::string& installedFromProgram,
                           const std::string& buildFolder);
// Where an installed program's help pages lie, seen from the program's folder.
std::string InstalledHelpFolderFromProgram();
void SetHelpFolder(const std::string& folder);  // "" returns to the default
// The page file of a topic: the help folder + the topic's file name
// (the index page for an empty topic); "" when the topic names no page of ours.
std::string HelpPagePath(const std::string& topic);
inline constexpr const char* kHelpIndexPage = "index.htm";

// Replaces the last topic with a non-empty topic and returns the topic to show.
std::string RememberHelpTopic(const std::string& topic);
// Starts the process-wide state again (last topic empty, first call pending,
// the help yielding to no dialog); for tests.
void ResetHelpState();

// The arithmetic of the arrangement, without windows.
// The stored or current help rectangle, or its default place when it lies
// outside the work area or is empty in either direction; placedByDefault is
// set when either direction took its default.
ScreenRect PlaceHelpRect(ScreenRect help, const ScreenRect& work, bool& placedByDefault);
// Fits the rectangle into the work area keeping its width where possible.
ScreenRect FitHelpRect(ScreenRect help, const ScreenRect& work);
// Where the help window and a dialog it would cover go: the help right of
// the dialog where the work area has room for its width, else left of it,
// else narrowed into the wider side while that holds half the default width;
// when neither side holds that much, the dialog moves aside (keeping its
// size) to the edge it is nearer to and the help takes the other side. The
// dialog is never made narrower: where even that leaves the help less than
// half its default width, both stay as they are, the dialog in front. Both
// stay as they are too when they do not overlap.
struct HelpBesideDialog {
  ScreenRect help;
  ScreenRect dialog;
};
HelpBesideDialog PlaceHelpBesideDialog(const ScreenRect& help, const ScreenRect& dialog, const ScreenRect& work);

// The help's own rectangle, for the rectangle it has now: while it makes
// room for a dialog (narrowed or moved beside it), the one it had before,
// unless the user has resized it since, which makes the size they gave it
// its own.
ScreenRect OwnHelpRect(const ScreenRect& current);
// The help was just given `shown` where its own rectangle is `own`.
void NoteHelpYields(const ScreenRect& shown, const ScreenRect& own);
// The main window's new rectangle: beside a help window placed by default, or
// moved sideways only when hidden behind the help window.
ScreenRect PlaceMainBesideHelp(const ScreenRect& help, const ScreenRect& work,
                               const ScreenRect& mainCurrent, const ScreenRect& mainNormal,
                               bool helpPlacedByDefault);

// The remembered rectangles ("Help Screen Left/Right/Top/Height", the last
// holding the bottom edge).
ScreenRect ReadStoredHelpRect();
void WriteStoredHelpRect(const ScreenRect& rect);
ScreenRect ReadStoredMainWindowRect();
void WriteStoredMainWindowRect(const ScreenRect& rect);

// The remembered rectangles count in the units of the screen they were taken
// on. Writing them notes that screen's size ("Places Screen Width/Height");
// at start, rectangles noted on a screen of another size (another resolution
// or another scale factor of the desktop) are forgotten, so that the windows
// take their first-start places instead of coming back swapped, shrunken or
// off the screen. Rectangles without a noted size are kept. True when they
// were forgotten.
void NoteScreenOfStoredPlaces();
bool ForgetPlacesOfAnotherScreen();
// Forgets every remembered place (both windows, the first-placement mark and
// the screen they were taken on): the next arrangement is a first start's.
void ForgetStoredPlaces();

// A copy of the program started while another one runs reads the same
// remembered places and would open its windows exactly over the other
// copy's. Such a copy opens them moved by kOtherCopyOffset down and to the
// right (up or to the left where the work area ends), so that both can be
// seen; the places it remembers are where its windows then are.
inline constexpr int32_t kOtherCopyOffset = 48;
void SetAnotherCopyRuns(bool runs);
bool AnotherCopyRuns();
// The place a window of this copy opens at, for the place `rect` it would
// take alone: unchanged when no other copy runs or rect is no place.
ScreenRect PlaceOfThisCopy(const ScreenRect& rect, const ScreenRect& work);

// A remembered place that would put part of the window off the work area
// (the screen shrank, or the window was dragged partly off it) moved back
// onto it, keeping its size; where the window is larger than the area, its
// top-left corner goes to the area's. Unchanged when it lies inside, when
// it is no place, or when there is no work area.
ScreenRect OnTheWorkArea(const ScreenRect& rect, const ScreenRect& work);

}  // namespace velmarod
