#pragma once
// Checks made once per press of Start, before the progress window opens:
// that destinations cannot overwrite their sources, that the destination
// folder exists and can be written, and that its volume has room for each
// listed source. Every problem becomes a Yes/No question; the answers decide
// whether the run starts. GUI thread only.
#include <cstdint>
#include <string>

#include "core/UserInterface.h"

namespace velmarod {

// 1 when the run may write its destinations; 0 when "Old File Suffix" and
// "New File Suffix" are both empty and "Destination Directory" is empty or is
// the current folder (as text, both lower-cased, or as the same folder on disk).
int SourceDiffersFromDestination();

// 1 for the empty folder (destinations go next to the sources); 0 for a name
// holding '*' or '?', for the root "/" and for a name ending in '/'; otherwise
// 1 exactly when the name is an existing folder.
int IsValidDestinationFolder(const std::string& folder);

// 1 when the run may start, 0 when the user chose to stop. fileList holds the
// source names, each line ended by CR LF (the last may lack it); folder is the
// cleaned "Destination Directory" ("" for the current folder); warn is
// "Warn Low Disk Space". The boxes are owned by dialog.
int CheckDestinationBeforeStart(UiWindow dialog, const std::string& fileList,
                                const std::string& destinationFolder, int warn);

// Why the last CheckDestinationBeforeStart returned 0 (translated, one line),
// so that the run can name it for each file it did not process; "" after a 1.
std::string GetDestinationCheckRefusal();

// What the last CheckDestinationBeforeStart of an unattended run found too
// little room for, when that refused the run (an empty folder otherwise):
// the folder whose disk was measured, the first listed file without room
// there, the bytes it needs (its temporary file and its restored file) and
// those the disk has free. The run words it with the ways out.
struct LowSpaceFinding {
  std::string folder;
  std::string file;
  uint64_t needed = 0;
  uint64_t available = 0;
};
LowSpaceFinding GetLowSpaceFinding();

}  // namespace velmarod
