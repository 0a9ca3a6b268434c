#pragma once
// Help asked for by the user, and help that follows the windows by itself.
#include <string>

class wxWindow;

namespace velmarod {

// After a topic the user asked for (Help, F1, a "?" button) has been shown:
// the help takes the keyboard, so that its keys act on it (Escape closes it)
// and not on the window that asked, whose Escape quits the program or
// cancels a dialog with what the user changed in it. When the help closes,
// the keyboard goes back to that window.
void GiveAskedHelpTheKeyboard();

// Shows a topic ("::/html/us/options.htm") for a window. Asked for by the
// user, the help takes the keyboard (GiveAskedHelpTheKeyboard); shown by
// itself (with "Show Auto Help"), the keyboard stays in the window.
enum class HelpAsked { ByTheUser, ByItself };
void ShowHelpFor(wxWindow* window, const std::string& topic, HelpAsked asked);

}  // namespace velmarod
