#pragma once
// The checks that refuse a whole run before it touches any file: an empty
// list, source and destination folders that are one, file suffixes that
// break the naming rules, output settings that make no destination, and the
// destination checks (which ask the user themselves). A refused run starts
// no progress window and saves no settings.
#include <string>

#include "core/UserInterface.h"

namespace velmarod {

// True when the run is refused: the user was told why, the log says so, the
// report names each listed file with the reason, and the window is ready
// for another Start. outputFormat: the output format the run would use.
bool RefuseRun(UiWindow mainWindow, const std::string& list, const std::string& trimmedFolder,
               const std::string& outputFormat);

}  // namespace velmarod
