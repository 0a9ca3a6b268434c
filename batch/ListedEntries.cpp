/*
 * For each entry of a run's list, works out the names it would use and the recording on disk it
 * stands for, before any file is touched. ListedFilesInTheWay parses the list, indexes every
 * entry's listed and source names by name key and, for existing files, by device:inode identity.
 * It then refuses an entry whose destination or temporary name lands on another entry's recording.
 * ListedRecordings walks the list again to mark entries that repeat an earlier recording and to
 * tie WavPack correction files to the listed file they correct. Both key their results by the
 * entry's start offset, so callers must look them up in the same list text.
 */
#include "batch/ListedEntries.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "batch/FolderSources.h"
#include "batch/RunBatch.h"
#include "batch/SourceDeletionMeasures.h"
#include "core/AppFolders.h"
#include "core/CommandLine.h"
#include "core/Format.h"
#include "core/Settings.h"

namespace velmarod {

EntryNames NamesOfEntry(const std::string& entry, const std::string& outputFormat, const std::string& trimmedFolder) {
  const GlobalSettings& s = gSettings;
  // The external command's extension only matters for "EXT" output; for any other format it stays
  // empty.
  const std::string extCmdExtension = outputFormat == "EXT" ? GetOutputExtCmdExtension() : std::string();
  return BuildEntryNames(entry, outputFormat, trimmedFolder, s.oldFileSuffix, s.newFileSuffix, s.tmpFileSuffix,
                         GetTemporaryExtension(), extCmdExtension);
}

std::unordered_map<size_t, std::string> ListedFilesInTheWay(const std::string& list, const std::string& outputFormat,
                                                            const std::string& trimmedFolder) {
  struct Listed {
    size_t start;
    std::string entry;
    EntryNames names;
  };
  std::vector<Listed> listed;
  for (size_t at = 0; at < list.size();) {
    // TakeNextEntryAt moves at past the entry, so the start is taken first; it is the key the
    // caller finds the entry by.
    const size_t start = at;
    std::string entry = TakeNextEntryAt(list, at);
    if (entry.empty()) continue;
    EntryNames names = NamesOfEntry(entry, outputFormat, trimmedFolder);
    listed.push_back({start, std::move(entry), std::move(names)});
  }
  auto idKey = [](const FileIdentity& id) {
    return std::to_string(static_cast<unsigned long long>(id.dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(id.ino));
  };
  // emplace keeps the first entry for a name or identity, so a later entry with the same name or
  // file never takes over its index.
  std::unordered_map<std::string, size_t> byName, byIdentity;
  for (size_t i = 0; i < listed.size(); ++i) {
    for (const std::string* name : {&listed[i].entry, &listed[i].names.source}) {
      byName.emplace(NameKey(*name), i);
      const FileIdentity id = IdentityOf(*name);
      if (id.exists) byIdentity.emplace(idKey(id), i);
    }
  }
  // The recording an entry stands for: the file listed, else the file a
  // stopped run left under its source name, else only the name. The same
  // recording listed again ("a.wav a.wav" in place) writes over no other
  // file: it is listed more than once, which its entry says.
  std::vector<std::string> recording(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    FileIdentity id = IdentityOf(listed[i].entry);
    if (!id.exists) id = IdentityOf(listed[i].names.source);
    // Two spellings of one existing file give the same identity key, so they count as one
    // recording and neither blocks the other.
    recording[i] = id.exists ? idKey(id) : NameKey(listed[i].entry);
  }
  std::unordered_map<size_t, std::string> refused;
  for (size_t i = 0; i < listed.size(); ++i) {
    const std::pair<const char*, const std::string*> outputs[] = {{"destination", &listed[i].names.destination},
                                                                  {"temporary", &listed[i].names.temporary}};
    for (const auto& [kind, output] : outputs) {
      auto other = byName.find(NameKey(*output));
      // A name match that is the same recording is no clash, and a missing name match may still be
      // a clash by identity. For example, "B.WAV" as the destination of one entry and "b.wav" as
      // another listed file on a case-folding file system share an inode and are caught here.
      if (other == byName.end() || recording[other->second] == recording[i]) {
        const FileIdentity id = IdentityOf(*output);
        other = id.exists ? byIdentity.find(idKey(id)) : byIdentity.end();
        if (other == byIdentity.end() || recording[other->second] == recording[i]) continue;
      }
      refused.emplace(listed[i].start, Format("its %s file %s would overwrite %s, another file of the list", kind,
                                              *output, listed[other->second].entry));
      // Only one reason per entry: the destination is checked before the temporary name, and the
      // first clash wins.
      break;
    }
  }
  return refused;
}

std::unordered_map<size_t, ListedRecording> ListedRecordings(const std::string& list, const std::string& outputFormat,
                                                             const std::string& trimmedFolder) {
  std::unordered_map<size_t, ListedRecording> recordings;
  // The recordings already met, each with the first entry that stands for it.
  std::unordered_map<std::string, std::pair<std::string, std::string>> firstEntries;
  for (size_t at = 0; at < list.size();) {
    const size_t start = at;
    const std::string entry = TakeNextEntryAt(list, at);
    if (entry.empty()) continue;
    const EntryNames names = NamesOfEntry(entry, outputFormat, trimmedFolder);
    ListedRecording listed;
    // The listed file, else the file a stopped run left under the source
    // name, else only the name.
    FileIdentity id = IdentityOf(entry);
    if (!id.exists) id = IdentityOf(names.source);
    // The "file " and "name " prefixes keep identity keys and name keys from ever colliding.
    listed.recording = id.exists ? "file " + std::to_string(static_cast<unsigned long long>(id.dev)) + ":" +
                                       std::to_string(static_cast<unsigned long long>(id.ino))
                                 : "name " + NameKey(entry);
    // In "a.wav a.wav", the second entry finds the first's key here and records that entry's name
    // and destination.
    const auto [first, isFirst] = firstEntries.try_emplace(listed.recording, entry, names.destination);
    if (!isFirst) {
      listed.repeatsEarlierEntry = true;
      listed.earlierEntry = first->second.first;
      listed.earlierDestination = first->second.second;
    }
    recordings.emplace(start, std::move(listed));
  }
  // Correction files of listed WavPack files, by the files' identities.
  for (auto& [start, listed] : recordings) {
    size_t at = start;
    // ListedRecording keeps no entry text, so the entry is read again from its start offset.
    const std::string entry = TakeNextEntryAt(list, at);
    const std::string corrected = CorrectedByCorrectionFile(entry);
    if (corrected.empty()) continue;
    const FileIdentity id = IdentityOf(corrected);
    if (!id.exists) continue;
    const std::string key = "file " + std::to_string(static_cast<unsigned long long>(id.dev)) + ":" +
                            std::to_string(static_cast<unsigned long long>(id.ino));
    // This runs only after firstEntries holds every entry, so the map's visiting order does not
    // matter. A correction file is linked only when the file it corrects is itself listed.
    if (const auto first = firstEntries.find(key); first != firstEntries.end()) {
      listed.correctionOf = first->second.first;
    }
  }
  return recordings;
}

}  // namespace velmarod
