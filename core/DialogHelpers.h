#pragma once
// The parts of the dialog helpers that need no window: building file filters,
// turning a file-dialog choice into the text of a file-list control, centring
// a window in the work area, and opening a folder, web address or mail link
// with the desktop's opener (xdg-open, started without a shell).
#include <string>
#include <utility>
#include <vector>

#include "core/HelpWindow.h"

namespace velmarod {

// A filter given as one string whose last character is its separator
// ("Wave files|*.wav|") split into (description, pattern) pairs.
std::vector<std::pair<std::string, std::string>> SplitFileFilter(const std::string& filter);
// A file-chooser glob that matches text in any letter case and takes every
// other character as itself: "Mp3" gives "[mM][pP]3", "a*" gives "[aA][*]".
std::string CaseInsensitiveGlob(const std::string& text);
// The filter of the main window's Browse: Translate("Audio formats (%s)|%s|All files|*.*|")
// filled with the input masks: shown as "*." + the mask in lower case (joined
// by ","), matched as "*." + its case-insensitive glob (joined by ";").
std::string BuildAudioFormatsFilter(const std::vector<std::string>& masks);

// The text written into a file-list control for the chosen files: their bare
// names (no folder), in the given order, separated by CR LF, no final line end.
std::string ChosenFilesText(const std::vector<std::string>& paths);

// The rectangle that centres a window of the given size in the work area
// (integer halves; a window larger than the area starts at its edge, 0).
ScreenRect CenteredRect(const ScreenRect& work, int32_t width, int32_t height);
// True when the work area is usable for placing a window.
bool IsUsableWorkArea(const ScreenRect& work);

// Hands target (an absolute folder, a web address or a "mailto:" link) to the
// desktop's opener without a shell. Returns a value above 32 on success,
// otherwise a reason code for ShellOpenErrorText: 2 the target was not found,
// 3 the path was not found, 5 access denied, 8 out of memory, 31 no
// application for it, or the opener's own failure. A target starting with
// '-' is refused (2), so it can never be read as an option.
int ShellOpenTarget(const std::string& target);
// ShellOpenTarget's reason when nothing on the desktop can open the target.
inline constexpr int kNoOpenerForTarget = 31;

}  // namespace velmarod
