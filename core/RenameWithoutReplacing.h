#pragma once
// A rename that never replaces what has the new name, on every file system
// a user's recordings live on.

namespace velmarod {

// Moves from onto to without ever replacing a file (or anything else) that
// already has the name: false with errno EEXIST then, else with the
// system's errno. Where the file system cannot refuse a replacement in the
// rename itself (FUSE file systems, network shares), a hard link under the
// new name fails on a taken name, and the old name is then removed; where it
// keeps no hard links either (FAT and exFAT disks, NTFS through FUSE), the
// name is looked at just before a plain rename. Only calls that are safe
// inside a signal handler.
bool RenameWithoutReplacing(const char* from, const char* to);

}  // namespace velmarod
