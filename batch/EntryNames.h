#pragma once
// The names of the files of one list entry: the source (the listed file
// under its old-suffix name), the destination and the temporary WAV.
#include <string>

namespace velmarod {

// The names of one list entry. Every name keeps the letter case of the entry
// (the file system tells cases apart); `destination` is the name the file has
// on disk, with its extension in lower case.
struct EntryNames {
  std::string source;
  std::string destination;
  std::string temporary;
  std::string outputExtension;
};
// outputFormat: "WAV", "EXT" or anything else (taken as the extension itself);
// temporaryExtension: the extension of temporary WAVs and of WAV destinations;
// extCmdExtension: the extension of "EXT" destinations.
EntryNames BuildEntryNames(const std::string& entry, const std::string& outputFormat,
                           const std::string& trimmedFolder, const std::string& oldSuffix,
                           const std::string& newSuffix, const std::string& tmpSuffix,
                           const std::string& temporaryExtension,
                           const std::string& extCmdExtension);

}  // namespace velmarod
