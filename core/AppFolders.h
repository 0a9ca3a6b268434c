#pragma once
// Folders the program keeps for itself (documents, presets, temporary data,
// logs) and unique temporary files. Folder functions create nothing; an empty
// result means the folder cannot be determined. Whether a result ends in '/'
// is part of each function's contract.
//
// Linux mapping: the documents folder is $XDG_DOCUMENTS_DIR (else the
// XDG user-dirs entry, else ~/Documents); the application-data folder is
// $XDG_DATA_HOME (else ~/.local/share).
#include <cstddef>
#include <string>

namespace velmarod {

// The program's own sub-folder name under the documents and data folders.
inline constexpr const char* kProductFolderName = "Velmarod4 (64 bits)";

// The current folder as the system gives it (no trailing '/'), or "" when it
// cannot be read.
std::string GetCurrentFolder();
// The same when it fits a buffer of `limit` UTF-16 characters with its
// terminator; "" when it cannot be read or is longer. The settings and the
// destination checks keep to the lengths their stored values were made for.
std::string GetCurrentFolderWithin(size_t limit);

// Whether path is usable as a folder: no empty component (a run of three or
// more '/' inside), no component starting with '.', none holding *?"<>|.
// The empty path is valid.
int IsValidFolderPath(const std::string& path);

// The user's home folder with a trailing '/', or "" when it is unknown.
// It holds the fallback documents folder.
std::string GetHomeFolder();

// A path setting as a shell reads a path: one that is "~" or begins with
// "~/" names the home folder ($HOME, else the account's). Every other path,
// and this one while the home folder is unknown, comes back as it is.
std::string ExpandHomeFolder(const std::string& path);

// The user's documents folder, ending in '/'; when that path is not a valid
// folder path, the fallback home + "QuillmarkStuff/"; "" when no documents
// folder can be determined.
std::string GetDocumentsFolder();

// Documents folder + "Velmarod4 (64 bits)", no trailing '/'.
std::string GetAppDocumentsFolder();

// "Presets Directory" (a '/' added when it does not end in one), else the
// documents folder + "Velmarod4 (64 bits)/Presets/"; always ending in '/'
// unless empty.
std::string GetCustomPresetsFolder();

// The destination folder as a run uses it for names: the trailing run of
// '*', '?', CR and LF removed, then, unless the result is the root "/", the
// trailing run of '/'.
std::string TrimDestinationFolder(const std::string& folder);

// The folder the settings name for the log files: "Log Directory" as it
// stands, else "Destination Directory" trimmed as above (a destination stored
// with a trailing "/*" names the folder the run writes to); "" when both are
// empty.
std::string GetLogFolderSetting();

// GetLogFolderSetting(), else the registry value "Current Dir", else the
// current folder; always ending in '/' unless empty.
std::string GetLogFileFolder();

// The application-data folder (no trailing '/'), or "".
std::string GetAppDataFolder();

// Application data + "/Velmarod4 (64 bits)/Tmp", no trailing '/'.
std::string GetTmpFolder();

// Application data + "/Velmarod4 (64 bits)/Log/", ending in '/'.
std::string GetAppDataLogFolder();

// GetAppDataLogFolder() + 8 lower-case hexadecimal digits of the tick count +
// "/": fixed for the process by the first successful call.
std::string GetSessionLogFolder();

// The program file (the running executable unless set otherwise, which tests do).
std::string GetProgramFilePath();
void SetProgramFilePath(const std::string& path);

// Creates a new empty file with a unique name "vd<pid>_XXXXXX" in the
// system's temporary folder and returns its absolute name, or "" on failure.
// The file already exists (created exclusively) when the name is returned, so
// no other process can take the name in between; the caller owns the file.
std::string MakeTempFileName();

// Creates a new folder "vd<pid>_XXXXXX" that only the user can enter in the
// system's temporary folder and returns its absolute name (no trailing '/'),
// or "" on failure. The caller owns the folder and removes it.
std::string MakeTempFolder();

// Same, in the given folder ("" is the current folder; a missing '/' is
// added). Returns the full name or "" with errno set.
std::string MakeTempFileIn(const std::string& folder);

// Creates the file as MakeTempFileIn does and returns its open descriptor
// (write-only, close-on-exec), or -1 with errno set; `name` receives its name.
int CreateTempFileIn(const std::string& folder, std::string& name);

}  // namespace velmarod
