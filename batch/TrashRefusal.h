#pragma once
// Why the desktop's trash (the freedesktop.org trash that file managers use)
// would not take a file. The system's answer alone cannot tell the two cases
// apart that matter here: a disk that can never hold a trash (a system mount
// such as /dev/shm, every tmpfs among them), where a run that deletes its
// sources deletes the file, and a trash that is there but cannot be written
// (left owned by root by a run under sudo, or made unreadable) or that cannot
// be made (the disk is full, out of inodes or read-only, or its top folder is
// not the user's to write), where the file must stay until the user has
// mended the trash.
#include <string>

namespace velmarod {

struct TrashRefusal {
  // The file's disk can never hold a trash: it is a system mount.
  bool noTrashOnDisk = false;
  // Otherwise: the trash folder that refused (or could not be made), and
  // what is wrong with it and how to mend it, in a sentence a user can act
  // on (translated).
  std::string folder;
  std::string why;
  // A fault of the trash folder itself was found (not a folder, not the
  // user's, not writable, a file in place of one of its folders), which the
  // user can mend as why says; not only what the system said.
  bool folderFault = false;
};

// Asked after the system refused to trash `path` (the system's own message
// is systemSays): as not supported, for want of permission, or for another
// reason, which a trash folder that is not what it must be (a file in place
// of one of its folders) may also be behind.
TrashRefusal WhyTrashRefused(const std::string& path, const std::string& systemSays);

}  // namespace velmarod
