#pragma once
// File-system operations of the program: forced deletion, existence and
// length tests, free space, folder creation and clean-up, a writability
// probe and a hexadecimal dump of a file's first bytes. They block on the
// calling thread and report through their results; only GetFileLength and
// LogFileSize write session-log lines.
#include <cstdint>
#include <string>

namespace velmarod {

// Deletes a file (never a folder); when the first attempt fails, makes the
// file writable and tries once more. 0 when deleted, -1 when not. A symbolic
// link is removed as a link; its target is never touched.
int RemoveFileForce(const std::string& path);

// 1 when path names an existing file that is not a folder; 0 for folders
// and the empty path. The name is taken as it is: '*' and '?' are no
// wildcards here.
int FileExists(const std::string& path);

// The name under which the folder of path holds the file that path opens.
// A disk that ignores letter case (FAT, exFAT, NTFS, network shares) opens
// "TAKE_NEW.wav" as "take_NEW.wav", and through FUSE it may even number the
// file anew for each spelling, so that two spellings of one file do not
// look like one file by their inode numbers. On such a disk, when the
// folder does not hold the exact spelling, the one name it holds that
// differs only in ASCII letter case is given; otherwise path itself.
std::string SpellingOnDisk(const std::string& path);

// True when the open file lies on a local disk of a kind this program knows
// (ext4, XFS, Btrfs, tmpfs and the like), where one file is one inode and a
// lock on it is seen by every process. False on FUSE, network shares and
// anything unknown: the same disk mounted twice, say, shows one file as two.
bool OnLocalDiskKind(int fd);

// Length in bytes; 0 for a folder or when the length cannot be had (then the
// log shows "Cannot get file length. File %s.").
int64_t GetFileLength(const std::string& path);

// Bytes available to the calling user on the volume holding path (any
// existing file or folder of it); UINT64_MAX when the query fails, so that a
// failed query never looks like a full disk.
uint64_t GetDiskFreeBytes(const std::string& path);

// Creates every folder of path up to its last '/'; the text after it is a
// file name and is not created. Returns 1 when all of them exist at the end,
// 0 otherwise; a file standing where a folder should be leaves errno ENOTDIR.
int CreateFolderTree(const std::string& path);

// Deletes every file and sub-folder inside folder but keeps folder itself.
// Symbolic links inside are removed as links and never followed, so nothing
// outside folder is touched. At most 100 levels are entered. Returns 1 when it
// ran (also when folder is missing or nothing could be deleted), 0 when
// refused (empty path).
int DeleteFolderTree(const std::string& folder);

// Deletes with RemoveFileForce every non-folder entry matching pattern, a
// folder followed by a wildcard name ("dir/*.*"; '*' and '?', case ignored).
// 0 when the pattern has no folder part, else 1.
int DeleteFilesInFolder(const std::string& pattern);

// 1 when a probe file can be created and written in folder ("" is the current
// folder), else 0. The probe is created under a fresh unique name and removed.
int IsFolderWritable(const std::string& folder);
// Removes from folder ("" is the current folder) the probe files that
// IsFolderWritable names on disks that make no file without a name, when
// the process that made one no longer runs and the file holds no more than
// the probe's bytes: a run ended between a probe's making and its removal
// left it there.
void RemoveProbesOfEndedRuns(const std::string& folder);

// Writes the folder holding path (its entries: names made, renamed or
// removed in it) to the disk, so that a rename into it survives a crash or a
// power cut. True when done, or when the file system has nothing to sync for
// a folder; false with errno set otherwise.
bool SyncFolderOf(const std::string& path);

// Copies the file from into to in blocks and looks at Stop before each one.
// With replace, a file named to is written over in place (it stays the same
// file, so that a lock held on it holds on); without it, a file of that name
// is never touched (EEXIST). False with errno set when the copy is not whole:
// ECANCELED after a Stop. A file this call created is then removed; one it
// wrote over is left as the copy left it.
bool CopyFileWatchingStop(const std::string& from, const std::string& to, bool replace);

// Creates a new, empty file beside `path` under a fresh name made from it:
// its name without extension, "-", six random characters and `extension`
// (with its dot: ".wav", or empty). Returns that name, or "" with errno set.
// A scratch file named from another name alone might be a file of the
// user's, which would be written over and deleted. The file carries the
// program's mark (core/OwnFileMark.h), so that one a killed run left can be
// told from a file of the user's.
std::string CreateFreshFileBeside(const std::string& path, const std::string& extension);

// Hexadecimal dump (HexDump) of the first min(length, maxBytes) bytes of the
// file, or a one-line problem text.
std::string DumpFileStart(const std::string& path, int64_t maxBytes);

// Logs prefix + "Size of file <name> is <n> bytes". The prefix is plain text.
void LogFileSize(const std::string& prefix, const std::string& path);

}  // namespace velmarod
