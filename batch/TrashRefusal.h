#pragma once
// Why the desktop's trash (the freedesktop.org trash that file managers use)
// would not take a file. The system's answer alone cannot tell the two cases
// apart that matter here: a disk that can hold no trash at all (a system
// mount such as /dev/shm, a disk whose top folder takes no trash folder), where
// a run that deletes its sources deletes the file, and a trash folder that is
// there but cannot be written (left owned by root by a run under sudo, or
// made unreadable), where the file must stay until the user has mended the
// trash.
#include <string>

namespace velmarod {

struct TrashRefusal {
  // The file's disk can hold no trash: no trash folder of this user is there,
  // and none can be made.
  bool noTrashOnDisk = false;
  // Otherwise: the trash folder that refused, and what is wrong with it and
  // how to mend it, in a sentence a user can act on (translated).
  std::string folder;
  std::string why;
};

// Asked after the system refused to trash `path` as not supported (the
// system's own message is systemSays).
TrashRefusal WhyTrashRefused(const std::string& path, const std::string& systemSays);

}  // namespace velmarod
