#pragma once
// The rules of the main window's file list that need no window: which of the
// items dropped from a file manager are listed and which folder becomes
// current, the input masks, and the names All gathers from the current
// folder with them.
#include <functional>
#include <string>
#include <vector>

namespace velmarod {

// What a drop puts into the list.
struct DroppedFiles {
  // The folder of the first dropped file, ending in '/' (empty when no file
  // was dropped): it becomes the current folder.
  std::string folder;
  // The names of the dropped files without their folder, in drop order,
  // exactly as the file system spells them.
  std::vector<std::string> names;
  // Files from more than one folder: the list is emptied and the user warned.
  bool mixedFolders = false;
};

// Sorts the dropped paths. Folders (isFolder true) are skipped: the list only
// holds files. The folder test is a parameter so the rule can be checked
// without a disk; the program passes a real one.
DroppedFiles SortDroppedItems(const std::vector<std::string>& paths,
                              const std::function<bool(const std::string&)>& isFolder);

// The paths of the files named by a list of addresses as a file manager
// sends them for a drop (text/uri-list: one "file:" address a line, CR LF
// between them, "#" lines are comments): each path in the bytes its
// address spells with its %XX escapes. Addresses of anything but a local
// file are left out.
std::vector<std::string> PathsOfUriList(const std::string& uriList);

// Adds the names of one mask's search to the names gathered so far, leaving
// out any name already there (masks that differ only in case, or repeat, find
// the same files).
void AppendNewNames(std::vector<std::string>& gathered, const std::vector<std::string>& found);

// The names joined by CR LF, the list's own separator.
std::string JoinFileList(const std::vector<std::string>& names);

// "Input Masks" without blanks, ';', '|', CR, LF, TAB, '<' and '>' at its ends.
std::string TrimInputMasks(const std::string& masks);

// The entries of the current folder whose extension is `extension` (case
// ignored; "*" takes every entry): whether any entry matched, folders
// included, and the names of the matching files, sorted, without the files
// of runs (KeepSourcesForAll), and how many of the matching files were left
// out because another run of the program is using them.
struct FolderSearch {
  bool anyEntry = false;
  std::vector<std::string> files;
  int heldByAnotherRun = 0;
};
FolderSearch SearchCurrentFolder(const std::string& extension);

// What All says when it listed nothing because another run of the program
// is using the folder's audio files (%d: how many).
inline constexpr const char* kAllFilesInUseText =
    "No audio files of the current folder could be listed: another run of Velmarod is using them (files in use: "
    "%d). Wait until that run has finished, then click All again.";

}  // namespace velmarod
