#pragma once
// The bookkeeping around every session of the program, whichever way it was
// started (with windows or without, attended or unattended): the next start
// must be able to tell whether this one ended cleanly, a pending reset or the
// migrations must run before the settings are used, the settings backup file
// must follow the store, and nothing of the session may stay behind.
#include <string>

namespace velmarod {

// After the settings profile is selected, before anything reads the settings:
// the crash check (which also marks this session as running in "Active
// Instance"; an unattended run logs its notice instead of asking), the update
// check, room for many open files, then a pending "Reset" is cleared (and the
// migrations skipped) or the migrations run, and this session's folder is made
// and locked. Returns true when the update check ended the session: the
// caller then goes straight to EndProgramSession.
bool BeginProgramSession();

// The clean end of a session: "Active Instance" back to 0, the mirrored
// session logs emptied, the settings backup file written (not when the
// session ended with a reset of all settings, which deleted it), the instance
// lock released and this session's folder removed.
void EndProgramSession(bool resetRequested);

// The session folder of this process stays locked while the process runs, so
// that another instance's clean-up leaves it alone.
void LockSessionFolder(const std::string& folder);
// Deletes this process's session folder and those of earlier runs whose
// process has ended; folders of running instances and anything behind a
// symbolic link are left alone.
void CleanSessionFolders();

}  // namespace velmarod
