#pragma once
// The checks of a run's whole list, made before any file is touched, while
// every listed file still has its listed name: which entries would write
// over another listed file, and which recording each entry stands for.
#include <cstddef>
#include <string>
#include <unordered_map>

#include "batch/EntryNames.h"

namespace velmarod {

// The names of a listed entry under the settings of this run.
EntryNames NamesOfEntry(const std::string& entry, const std::string& outputFormat, const std::string& trimmedFolder);

// Every entry's destination and temporary name against every listed file
// (under its listed name and its source name, by name and, for files that
// exist, by identity, so that letter cases count as the file system counts
// them). An entry that would write over another listed file, which may be
// the only copy of another recording, is refused before the run touches
// any file. Returns the reason for each refused entry, by the position
// where the entry starts in the list.
std::unordered_map<size_t, std::string> ListedFilesInTheWay(const std::string& list, const std::string& outputFormat,
                                                            const std::string& trimmedFolder);

// The recording a listed entry stands for. The same name listed twice, two
// links to one file, a file and a link to it, or two hard links of one file
// are one recording (the file's identity, links followed, tells it):
// processed at once, one entry would rename or delete the file under the
// other, and each would then be told of a file that is not what it seems;
// one after the other, the recording would be restored twice, or the later
// name would lead to a file the earlier entry took away.
struct ListedRecording {
  std::string recording;
  // An earlier entry of the list is the same recording: the file is listed
  // twice, under that entry's name and destination.
  bool repeatsEarlierEntry = false;
  std::string earlierEntry;
  std::string earlierDestination;
  // The entry is the correction file of a WavPack file listed too (under
  // that entry's name): it is restored with that file, and goes or stays
  // with it.
  std::string correctionOf;
};

// Which recording each entry of the list stands for, by the position where
// the entry starts.
std::unordered_map<size_t, ListedRecording> ListedRecordings(const std::string& list, const std::string& outputFormat,
                                                             const std::string& trimmedFolder);

}  // namespace velmarod
