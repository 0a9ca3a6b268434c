/*
 * Window-free rules behind the main file list. A drop's text/uri-list bytes are decoded into paths
 * by PathsOfUriList and then split into one folder plus names by SortDroppedItems. For All,
 * SearchCurrentFolder runs once per mask, AppendNewNames merges each result without duplicates,
 * and JoinFileList builds the CR LF text the list holds. SearchCurrentFolder works in the
 * process's current folder, so callers must set that folder first.
 */
#include "ui/app/FileListRules.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "batch/FolderSources.h"
#include "core/Paths.h"

namespace velmarod {

DroppedFiles SortDroppedItems(const std::vector<std::string>& paths,
                              const std::function<bool(const std::string&)>& isFolder) {
  DroppedFiles result;
  bool first = true;
  for (const std::string& path : paths) {
    // Skipped items do not count as the first file, so the folder comes from the first real file.
    if (path.empty() || isFolder(path)) continue;
    const std::string folder = GetFolderPart(path);
    if (first) {
      result.folder = folder;
      first = false;
    } else if (folder != result.folder) {
      // Names in the list are relative to one folder; file systems here tell
      // "Music/" from "music/", so the folders are compared as they are.
      result.mixedFolders = true;
      // On mixed folders no names are returned, but folder keeps the first file's folder.
      result.names.clear();
      return result;
    }
    result.names.push_back(GetFileNamePart(path));
  }
  return result;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<std::string> PathsOfUriList(const std::string& uriList) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uriList.size()) {
    std::size_t end = uriList.find('\n', start);
    if (end == std::string::npos) end = uriList.size();
    std::string line = uriList.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    const std::string scheme = "file://";
    // The scheme is matched without regard to case; empty lines and "#" comment lines are skipped.
    if (line.empty() || line[0] == '#' || LowerCase(line.substr(0, scheme.size())) != scheme) continue;
    // The host part: empty or "localhost" for a file of this machine.
    const std::size_t slash = line.find('/', scheme.size());
    if (slash == std::string::npos) continue;
    const std::string host = LowerCase(line.substr(scheme.size(), slash - scheme.size()));
    if (!host.empty() && host != "localhost") continue;
    std::string path;
    for (std::size_t i = slash; i < line.size(); ++i) {
      if (line[i] == '%' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 && HexDigit(line[i + 2]) >= 0) {
        path += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
        i += 2;
      } else {
        path += line[i];
      }
    }
    paths.push_back(path);
  }
  return paths;
}

void AppendNewNames(std::vector<std::string>& gathered, const std::vector<std::string>& found) {
  for (const std::string& name : found) {
    // Each name is compared with every name gathered so far; the order of first appearance is
    // kept.
    if (std::find(gathered.begin(), gathered.end(), name) == gathered.end()) gathered.push_back(name);
  }
}

std::string JoinFileList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += "\r\n";
    list += name;
  }
  return list;
}

std::string TrimInputMasks(const std::string& masks) {
  const std::string trimmed = " ;|\r\n\t<>";
  const std::size_t first = masks.find_first_not_of(trimmed);
  // Input made only of trimmed characters yields an empty string.
  if (first == std::string::npos) {
    return std::string();
  }
  const std::size_t last = masks.find_last_not_of(trimmed);
  return masks.substr(first, last - first + 1);
}

FolderSearch SearchCurrentFolder(const std::string& extension) {
  FolderSearch result;
  std::error_code ec;
  const std::string wanted = LowerCase(extension);
  // The error_code overload turns a folder that cannot be opened into an empty search instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
    const std::string name = entry.path().filename().string();
    const std::size_t dot = name.rfind('.');
    // With wanted "wav", "Song.WAV" matches and "README" (no dot) does not; "*" takes folders too.
    if (wanted != "*" && (dot == std::string::npos || LowerCase(name.substr(dot + 1)) != wanted)) {
      continue;
    }
    // Set before the folder test, so a matching folder alone makes anyEntry true.
    result.anyEntry = true;
    std::error_code typeError;
    // An entry whose type cannot be read counts as a file.
    if (!entry.is_directory(typeError)) {
      result.files.push_back(name);
    }
  }
  std::sort(result.files.begin(), result.files.end());
  // Keeps the full sorted list so that the files KeepSourcesForAll drops can be counted.
  const std::vector<std::string> found = result.files;
  result.files = KeepSourcesForAll(found);
  for (const std::string& name : found) {
    // Found {a,b,c}, kept {a}, with b held by another run: the count is 1, and c is dropped
    // without being counted.
    if (std::find(result.files.begin(), result.files.end(), name) == result.files.end() && HeldByAnotherRun(name)) {
      ++result.heldByAnotherRun;
    }
  }
  return result;
}

}  // namespace velmarod
