#include "core/HelpWindow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>

#include "core/AppFolders.h"
#include "core/Paths.h"
#include "core/SessionLog.h"
#include "core/Settings.h"

#ifndef VELMAROD_SOURCE_HELP_DIR
#define VELMAROD_SOURCE_HELP_DIR ""
#endif
#ifndef VELMAROD_INSTALLED_HELP_DIR
#define VELMAROD_INSTALLED_HELP_DIR "../../share/velmarod/help/"
#endif

namespace velmarod {
namespace {

std::atomic<HelpWindowHost*> gHost{nullptr};

std::mutex gStateMutex;
std::string gLastTopic;
bool gFirstCall = true;
std::string gHelpFolderOverride;
// The help while it makes room for a dialog: the rectangle it was given
// beside the dialog, and its own, the one it goes back to and that is
// remembered. A size the user gives it ends that.
bool gYielding = false;
ScreenRect gYieldedRect;
ScreenRect gOwnRect;

// Sizes within this many pixels of each other count as the same: the
// window manager and the toolkit's scaling may round a size given to a
// window by a pixel or two; no user resizes a window by that little.
constexpr int32_t kSizeSlack = 4;

bool FileIsThere(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TakeFirstCall() {
  std::lock_guard<std::mutex> hold(gStateMutex);
  const bool first = gFirstCall;
  gFirstCall = false;
  return first;
}

bool IsPageNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

void InstallHelpWindowHost(HelpWindowHost* host) { gHost.store(host); }
HelpWindowHost* GetHelpWindowHost() { return gHost.load(); }

std::string RememberHelpTopic(const std::string& topic) {
  std::lock_guard<std::mutex> hold(gStateMutex);
  if (!topic.empty()) gLastTopic = topic;
  return gLastTopic;
}

void ResetHelpState() {
  std::lock_guard<std::mutex> hold(gStateMutex);
  gLastTopic.clear();
  gFirstCall = true;
  gYielding = false;
}

ScreenRect OwnHelpRect(const ScreenRect& current) {
  std::lock_guard<std::mutex> hold(gStateMutex);
  if (!gYielding) return current;
  const bool sameSize = std::abs(current.Width() - gYieldedRect.Width()) <= kSizeSlack &&
                        std::abs(current.Height() - gYieldedRect.Height()) <= kSizeSlack;
  if (sameSize) return gOwnRect;
  // Resized by the user since: that size is its own now.
  gYielding = false;
  return current;
}

void NoteHelpYields(const ScreenRect& shown, const ScreenRect& own) {
  std::lock_guard<std::mutex> hold(gStateMutex);
  gYielding = shown != own;
  gYieldedRect = shown;
  gOwnRect = own;
}

void SetHelpFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(gStateMutex);
  gHelpFolderOverride = folder;
  if (!gHelpFolderOverride.empty() && gHelpFolderOverride.back() != '/') gHelpFolderOverride += '/';
}

std::string FindHelpFolder(const std::string& programFile, const std::string& installedFromProgram,
                           const std::string& buildFolder) {
  if (!programFile.empty() && !installedFromProgram.empty()) {
    std::filesystem::path installed = std::filesystem::path(GetFolderPart(programFile)) / installedFromProgram;
    std::string folder = installed.lexically_normal().string();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (FileIsThere(folder + kHelpIndexPage)) return folder;
  }
  if (buildFolder.empty() || buildFolder.back() == '/') return buildFolder;
  return buildFolder + '/';
}

std::string InstalledHelpFolderFromProgram() { return VELMAROD_INSTALLED_HELP_DIR; }

std::string GetHelpFolder() {
  {
    std::lock_guard<std::mutex> hold(gStateMutex);
    if (!gHelpFolderOverride.empty()) return gHelpFolderOverride;
  }
  // An installed program finds its pages in the data folder of its prefix; a
  // program run from its build tree reads those of the source tree.
  return FindHelpFolder(GetProgramFilePath(), InstalledHelpFolderFromProgram(), VELMAROD_SOURCE_HELP_DIR);
}

std::string HelpPagePath(const std::string& topic) {
  const std::string folder = GetHelpFolder();
  if (folder.empty()) return std::string();
  if (topic.empty()) return folder + kHelpIndexPage;
  // Topics name a page as "::/html/us/page.htm"; only the page name counts,
  // and only a plain name: a topic can never reach outside the help folder.
  const size_t slash = topic.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? topic : topic.substr(slash + 1);
  if (name.empty() || name[0] == '.' || !std::all_of(name.begin(), name.end(), IsPageNameChar)) {
    return std::string();
  }
  return folder + name;
}

ScreenRect PlaceHelpRect(ScreenRect help, const ScreenRect& work, bool& placedByDefault) {
  placedByDefault = false;
  if (help.left < work.left || help.left > work.right || help.left >= help.right) {
    help.left = (work.left + work.right) / 2 + kHelpGap / 2;
    help.right = help.left + kHelpDefaultWidth;
    if (help.right > work.right) {
      const int32_t excess = help.right - work.right;
      help.left -= excess;
      help.right -= excess;
    }
    help.left = std::max(help.left, work.left);
    help.right = std::min(help.right, work.right);
    placedByDefault = true;
  }
  if (help.top < work.top || help.top > work.bottom || help.top >= help.bottom) {
    const int32_t centre = (work.top + work.bottom) / 2;
    help.top = std::max(centre - kHelpDefaultHeight / 2, work.top);
    help.bottom = std::min(centre + kHelpDefaultHeight / 2, work.bottom);
    placedByDefault = true;
  }
  return help;
}

ScreenRect FitHelpRect(ScreenRect help, const ScreenRect& work) {
  const int32_t width = help.right - help.left;
  help.top = std::max(help.top, work.top);
  help.bottom = std::min(help.bottom, work.bottom);
  help.right = std::min(help.right, work.right);
  help.left = std::max(help.right - width, work.left);
  return help;
}

HelpBesideDialog PlaceHelpBesideDialog(const ScreenRect& helpIn, const ScreenRect& dialogIn, const ScreenRect& work) {
  HelpBesideDialog placed{helpIn, dialogIn};
  ScreenRect& help = placed.help;
  ScreenRect& dialog = placed.dialog;
  const bool touches = help.left < dialog.right && dialog.left < help.right && help.top < dialog.bottom &&
                       dialog.top < help.bottom;
  if (!touches) return placed;
  const int32_t gap = kHelpGap / 2;
  // A window narrower than this would help no more than one the user moves.
  const int32_t narrowest = kHelpDefaultWidth / 2;
  const int32_t width = help.Width();
  const int32_t roomRight = work.right - dialog.right - gap;
  const int32_t roomLeft = dialog.left - gap - work.left;
  const bool toTheRight = roomRight >= roomLeft;
  if (roomRight >= width) {
    help.left = dialog.right + gap;
    help.right = help.left + width;
  } else if (roomLeft >= width) {
    help.right = dialog.left - gap;
    help.left = help.right - width;
  } else if (std::max(roomLeft, roomRight) >= narrowest) {
    // The page flows into the narrower window.
    if (toTheRight) {
      help.left = dialog.right + gap;
      help.right = work.right;
    } else {
      help.left = work.left;
      help.right = dialog.left - gap;
    }
  } else if (work.Width() - dialog.Width() - gap >= narrowest) {
    // Room for both only when the dialog moves aside, keeping its size, to
    // the edge it is nearer to.
    const int32_t helpWidth = std::min(width, work.Width() - dialog.Width() - gap);
    const int32_t dialogWidth = dialog.Width();
    if (toTheRight) {
      help.right = work.right;
      help.left = help.right - helpWidth;
      dialog.right = help.left - gap;
      dialog.left = dialog.right - dialogWidth;
    } else {
      help.left = work.left;
      help.right = help.left + helpWidth;
      dialog.left = help.right + gap;
      dialog.right = dialog.left + dialogWidth;
    }
  }
  // Otherwise the two cannot stand side by side: the dialog keeps its size
  // and its place in front, and the help lies behind it.
  return placed;
}

ScreenRect PlaceMainBesideHelp(const ScreenRect& help, const ScreenRect& work, const ScreenRect& mainCurrent,
                               const ScreenRect& mainNormal, bool helpPlacedByDefault) {
  ScreenRect rect = mainCurrent;
  if (helpPlacedByDefault) {
    const int32_t width = mainNormal.Width();
    const int32_t height = mainNormal.Height();
    rect.left = std::max(work.left, help.left - kHelpGap / 2 - width);
    rect.right = rect.left + width;
    rect.top = std::max(work.top, (help.top + help.bottom) / 2 - height / 2);
    rect.bottom = rect.top + height;
  }
  const bool hidden = rect.left + kHelpGap > help.left && rect.right - kHelpGap < help.right &&
                      rect.top + kHelpGap / 2 > help.top && rect.top + kHelpGap / 2 < help.bottom;
  if (hidden) {
    const int32_t width = rect.Width();
    const int32_t height = rect.Height();
    const int32_t roomLeft = help.left - work.left;
    const int32_t roomRight = work.right - help.right;
    const int32_t needed = width + kHelpGap;
    int32_t left;
    if (roomLeft > needed) {
      left = help.left - kHelpGap - width;
    } else if (roomRight > needed) {
      left = help.right + kHelpGap;
    } else if (roomLeft > roomRight) {
      left = work.left;
    } else {
      left = work.right - width;
    }
    rect.left = std::max(left, work.left);
    rect.right = std::min(rect.left + width, work.right);
    rect.left = rect.right - width;
    rect.top = std::max(rect.top, work.top);
    rect.bottom = std::min(rect.top + height, work.bottom);
    rect.top = rect.bottom - height;
  }
  return rect;
}

ScreenRect ReadStoredHelpRect() {
  ScreenRect r;
  r.left = GetProfileInt(kSettingsSection, "Help Screen Left", -1);
  r.right = GetProfileInt(kSettingsSection, "Help Screen Right", -1);
  r.top = GetProfileInt(kSettingsSection, "Help Screen Top", -1);
  r.bottom = GetProfileInt(kSettingsSection, "Help Screen Height", -1);
  return r;
}

void WriteStoredHelpRect(const ScreenRect& r) {
  WriteProfileInt(kSettingsSection, "Help Screen Left", r.left);
  WriteProfileInt(kSettingsSection, "Help Screen Right", r.right);
  WriteProfileInt(kSettingsSection, "Help Screen Top", r.top);
  WriteProfileInt(kSettingsSection, "Help Screen Height", r.bottom);
  NoteScreenOfStoredPlaces();
}

ScreenRect ReadStoredMainWindowRect() {
  ScreenRect r;
  r.top = GetProfileInt(kSettingsSection, "Main Window Pos Top", -1);
  r.bottom = GetProfileInt(kSettingsSection, "Main Window Pos Bottom", -1);
  r.left = GetProfileInt(kSettingsSection, "Main Window Pos Left", -1);
  r.right = GetProfileInt(kSettingsSection, "Main Window Pos Right", -1);
  return r;
}

void WriteStoredMainWindowRect(const ScreenRect& r) {
  WriteProfileInt(kSettingsSection, "Main Window Pos Top", r.top);
  WriteProfileInt(kSettingsSection, "Main Window Pos Bottom", r.bottom);
  WriteProfileInt(kSettingsSection, "Main Window Pos Left", r.left);
  WriteProfileInt(kSettingsSection, "Main Window Pos Right", r.right);
  NoteScreenOfStoredPlaces();
}

namespace {
constexpr const char* kPlacesScreenWidth = "Places Screen Width";
constexpr const char* kPlacesScreenHeight = "Places Screen Height";

// All screens together, not a work area: a panel added or moved does not
// make the remembered places meaningless, a new resolution or scale factor
// does. Nor the screen that holds the main window: a window left on a second
// screen is still there when the program starts on the first.
bool CurrentScreenSize(int32_t& width, int32_t& height) {
  HelpWindowHost* host = GetHelpWindowHost();
  ScreenRect screen;
  if (host == nullptr || host->MainWindow() == nullptr || !host->GetAllScreensRect(screen)) return false;
  width = screen.Width();
  height = screen.Height();
  return width > 0 && height > 0;
}
}  // namespace

void ForgetStoredPlaces() {
  for (const char* name : {"Main Window Pos Top", "Main Window Pos Bottom", "Main Window Pos Left",
                           "Main Window Pos Right", "Help Screen Left", "Help Screen Right", "Help Screen Top",
                           "Help Screen Height", "First Placement", kPlacesScreenWidth, kPlacesScreenHeight}) {
    DeleteSettingsValue(kSettingsSection, name);
  }
}

namespace {
std::atomic<bool> gAnotherCopyRuns{false};

// Moved by the offset along one axis, back the other way where that would
// leave [low, high).
int32_t Moved(int32_t start, int32_t length, int32_t low, int32_t high) {
  if (start + kOtherCopyOffset + length <= high) return start + kOtherCopyOffset;
  if (start - kOtherCopyOffset >= low) return start - kOtherCopyOffset;
  return start;
}
}  // namespace

void SetAnotherCopyRuns(bool runs) { gAnotherCopyRuns = runs; }
bool AnotherCopyRuns() { return gAnotherCopyRuns; }

ScreenRect PlaceOfThisCopy(const ScreenRect& rect, const ScreenRect& work) {
  if (!gAnotherCopyRuns || rect.left < 0 || rect.top < 0 || rect.Width() <= 0 || rect.Height() <= 0) return rect;
  const bool bounded = work.Width() > 0 && work.Height() > 0;
  const int32_t left = bounded ? Moved(rect.left, rect.Width(), work.left, work.right) : rect.left + kOtherCopyOffset;
  const int32_t top = bounded ? Moved(rect.top, rect.Height(), work.top, work.bottom) : rect.top + kOtherCopyOffset;
  return ScreenRect{left, top, left + rect.Width(), top + rect.Height()};
}

ScreenRect OnTheWorkArea(const ScreenRect& rect, const ScreenRect& work) {
  if (rect.left < 0 || rect.top < 0 || rect.Width() <= 0 || rect.Height() <= 0) return rect;
  if (work.Width() <= 0 || work.Height() <= 0) return rect;
  const auto onto = [](int32_t start, int32_t length, int32_t low, int32_t high) {
    return std::max(low, std::min(start, high - length));
  };
  const int32_t left = onto(rect.left, rect.Width(), work.left, work.right);
  const int32_t top = onto(rect.top, rect.Height(), work.top, work.bottom);
  return ScreenRect{left, top, left + rect.Width(), top + rect.Height()};
}

void NoteScreenOfStoredPlaces() {
  int32_t width = 0;
  int32_t height = 0;
  if (!CurrentScreenSize(width, height)) return;
  WriteProfileInt(kSettingsSection, kPlacesScreenWidth, width);
  WriteProfileInt(kSettingsSection, kPlacesScreenHeight, height);
}

bool ForgetPlacesOfAnotherScreen() {
  const int32_t storedWidth = GetProfileInt(kSettingsSection, kPlacesScreenWidth, -1);
  const int32_t storedHeight = GetProfileInt(kSettingsSection, kPlacesScreenHeight, -1);
  int32_t width = 0;
  int32_t height = 0;
  if (storedWidth <= 0 || storedHeight <= 0 || !CurrentScreenSize(width, height)) return false;
  if (storedWidth == width && storedHeight == height) return false;
  ForgetStoredPlaces();
  LogLine("Window places remembered on a screen of " + std::to_string(storedWidth) + "x" +
          std::to_string(storedHeight) + " forgotten on this one of " + std::to_string(width) + "x" +
          std::to_string(height));
  return true;
}

UiWindow HtmlHelp(const std::string& topicIn) {
  const std::string topic = RememberHelpTopic(topicIn);

  HelpWindowHost* host = GetHelpWindowHost();
  if (host == nullptr) {
    LogLine("pApp == NULL in ::HtmlHelp(csTopic). No help screen displayed.");
    return nullptr;
  }
  const std::string page = HelpPagePath(topic);
  if (GetHelpFolder().empty()) {
    LogLine("pApp->m_pszHelpFilePath == NULL in ::HtmlHelp(csTopic). No help screen displayed.");
    return nullptr;
  }
  if (host->MainWindow() == nullptr) {
    LogLine("pParent == NULL in ::HtmlHelp(csTopic). No help screen displayed.");
    return nullptr;
  }

  UiWindow help = page.empty() ? nullptr : host->ShowHelpPage(page);
  if (help == nullptr) {
    host->ShowLaunchFailure();
    return nullptr;
  }

  ScreenRect work;
  if (!host->GetWorkArea(work)) {
    LogLine("Failed to get work area in ::HtmlHelp(csTopic)");
    work = ScreenRect{};
    if (!host->GetDesktopRect(work)) {
      LogLine("GetDesktopWindow() failed in ::HtmlHelp(csTopic)");
      work = ScreenRect{};
    }
  }
  if (work.left < 0) {
    LogLine("Cannot get desktop useful area in ::HtmlHelp(csTopic). No help screen displayed.");
    return help;
  }

  ScreenRect mainCurrent;
  if (!host->GetMainWindowRect(mainCurrent)) {
    LogLine("GetWindowRect(hWndKzu,&rd) failed in ::HtmlHelp(csTopic)");
    return help;
  }

  ScreenRect helpRect;
  const bool firstCall = TakeFirstCall();
  if (firstCall) {
    helpRect = ReadStoredHelpRect();
  } else if (!host->GetHelpWindowRect(helpRect)) {
    LogLine("GetWindowRect(hWndHlp,&rh) failed in ::HtmlHelp(csTopic) (1).");
    helpRect = ScreenRect{};
  } else {
    helpRect = OwnHelpRect(helpRect);
  }

  bool placedByDefault = false;
  helpRect = PlaceHelpRect(helpRect, work, placedByDefault);
  // A copy started while another runs does not open its help over the other's.
  if (firstCall) helpRect = PlaceOfThisCopy(helpRect, work);
  WriteStoredHelpRect(helpRect);

  helpRect = FitHelpRect(helpRect, work);
  // Help asked for from a dialog is read beside it, not under it. The room
  // it gives up for the dialog is not its own size: it has its own back at
  // the next request without the dialog, and its own is what is remembered.
  const ScreenRect ownRect = helpRect;
  ScreenRect dialog;
  if (host->GetOpenDialogRect(dialog)) {
    const HelpBesideDialog placed = PlaceHelpBesideDialog(helpRect, dialog, work);
    helpRect = placed.help;
    if (placed.dialog != dialog) host->MoveOpenDialog(placed.dialog);
  }
  if (helpRect.Width() <= 0 || helpRect.Height() <= 0) return help;
  if (!host->SetHelpWindowRect(helpRect)) {
    LogLine("SetWindowPos() failed in ::HtmlHelp(csTopic).");
    return help;
  }
  NoteHelpYields(helpRect, ownRect);
  WriteStoredHelpRect(ownRect);

  WindowPlacementInfo placement;
  if (!host->GetMainWindowPlacement(placement)) {
    LogLine("GetWindowPlacement() failed in ::HtmlHelp(csTopic).");
    return help;
  }
  if (placement.state != WindowShowState::Normal) return help;

  const ScreenRect mainRect = PlaceMainBesideHelp(helpRect, work, mainCurrent, placement.normal, placedByDefault);
  if (mainRect == placement.normal) return help;
  placement.normal = mainRect;
  if (host->SetMainWindowPlacement(placement)) {
    WriteStoredMainWindowRect(mainRect);
  } else {
    LogLine("SetWindowPlacement(hWndKzu,&wpd) failed in ::HtmlHelp(csTopic)");
  }
  return help;
}

int SaveMainWindowPos(const WindowPlacementInfo* placement) {
  HelpWindowHost* host = GetHelpWindowHost();
  if (placement == nullptr || host == nullptr || host->MainWindow() == nullptr) return 0;
  WriteStoredMainWindowRect(placement->normal);
  return host->SetMainWindowPlacement(*placement) ? 1 : 0;
}

}  // namespace velmarod
