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
    if (path.empty() || isFolder(path)) continue;
    const std::string folder = GetFolderPart(path);
    if (first) {
      result.folder = folder;
      first = false;
    } else if (folder != result.folder) {
      // Names in the list are relative to one folder; file systems here tell
      // "Music/" from "music/", so the folders are compared as they are.
      result.mixedFolders = true;
      result.names.clear();
      return result;
    }
    result.names.push_back(GetFileNamePart(path));
  }
  return result;
}

void AppendNewNames(std::vector<std::string>& gathered, const std::vector<std::string>& found) {
  for (const std::string& name : found) {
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
  for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
    const std::string name = entry.path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (wanted != "*" && (dot == std::string::npos || LowerCase(name.substr(dot + 1)) != wanted)) {
      continue;
    }
    result.anyEntry = true;
    std::error_code typeError;
    if (!entry.is_directory(typeError)) {
      result.files.push_back(name);
    }
  }
  std::sort(result.files.begin(), result.files.end());
  result.files = KeepSourcesForAll(result.files);
  return result;
}

}  // namespace velmarod
