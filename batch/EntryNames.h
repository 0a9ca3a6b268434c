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

// Only these output formats ("WAV", "MP3", "EXT") make a destination; with
// any other value a file of the destination's name can only be one left
// from before.
bool OutputFormatMakesDestination(const std::string& outputFormat);

// A name as a key that two spellings of one path share ("./a.wav", "a.wav").
std::string NameKey(const std::string& path);

// Whether two entries share a name: the listed, source, destination or
// temporary name of one is one of the other's, letter case ignored as some
// file systems ignore it (FAT and exFAT disks), where "Take.wav" and
// "take.WAV" name one file. Entries that share a name are never in flight at
// once: the later one waits until the earlier one is finished, so that its
// checks see what the earlier one made, deleted or renamed.
bool EntriesShareAName(const std::string& firstEntry, const EntryNames& first, const std::string& secondEntry,
                       const EntryNames& second);

}  // namespace velmarod
