#include "ui/FileListRules.h"

#include <algorithm>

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

}  // namespace velmarod
