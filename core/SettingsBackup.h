#pragma once
// The settings backup file: a copy of the whole "Settings" section as UTF-16
// text, written at every clean end of the program, read back by the
// migration from the 32-bit edition and by the "/cfg=" switch. Also the reset
// of all settings and the start-up migrations of settings and presets.
// Every operation fails silently.
//
// File format, one line per text or integer value, in enumeration order:
//   "1" TAB name TAB text        (a text; its TABs written as blanks)
//   "4" TAB name TAB number      (a 32-bit integer, signed decimal)
// A text holding a line break is written as
//   "1001" TAB name TAB escaped  ('@' as "@A", CR as "@R", LF as "@N")
// so that it can neither end its line early nor add lines of its own.
#include <cstdint>
#include <string>
#include <vector>

namespace velmarod {

// Type code of a text line whose data carries escaped line breaks.
inline constexpr uint32_t kBackupTypeEscapedText = 1001;

// Application data + "/Velmarod4 (64 bits)/vdk.rgk"; "" when the
// application-data folder is unknown.
std::string GetSettingsBackupPath();

// Writes the backup file from the "Settings" section, replacing any earlier
// file; not when this session had to leave the earlier file alone (below).
void ExportSettingsBackup();

// At the start of every session. When the settings store has just been made
// (it was missing) while a backup file holding settings exists, that file is
// the only copy of the user's settings left, and this session's end would
// replace it with the defaults: it is kept beside it under a dated name
// ("vdk 2026-03-01 18-05-09.rgk", the time it was last written). When no
// such copy can be made, this session leaves the backup file as it is.
// Returns what the user is told: where the settings are and how to get them
// back; "" when there was nothing to keep.
std::string KeepEarlierSettingsBackup(bool storeWasCreated);
// A line of a settings file that was not used, and why: the log's English
// text and the user's translated one.
struct SettingsLineNotUsed {
  std::string english;
  std::string localized;
};
// What an import did: whether the file could be read (and if not, why) and
// how many of its lines were written into the section.
struct SettingsImportResult {
  bool read = false;
  std::string failure;  // the system's reason or the refusal, when not read
  int linesImported = 0;
  // Each line that named a setting and was not used as written, in the
  // file's order (blank lines and the crash marker are passed over without
  // a word): a line that was not used at all, and one used with another
  // value than it gives (a number outside its setting's range).
  std::vector<SettingsLineNotUsed> linesNotUsed;
  // Of linesImported, the lines used with another value: each is named in
  // linesNotUsed too.
  int linesUsedOtherwise = 0;
  // A file that was read and gave at least one setting.
  bool Usable() const { return read && linesImported > 0; }
};
// Writes every usable line of the file into section "Settings". Does not
// touch the settings variables: callers load them again. With checkNames (a
// file a user gives), a line is used only when it names a setting the
// program knows (or a value the program keeps of its own, such as a window's
// place) with that setting's type and a value it can take; an unknown name
// is not stored, and the line's reason names the nearest setting; a number
// outside its setting's range (kSettingRanges), a switch other than 0 or 1
// and a value no file can be written with are named with the reason and
// used with the value the run can use, for this session only
// (SetSessionOnlyValues): the store keeps what it held. A line whose bytes
// are not valid text of the file's code (Latin-1 in a UTF-8 file) is never
// used.
SettingsImportResult ImportSettingsBackup(const std::string& path, bool checkNames = false);
// Deletes the "Settings" section and the backup file.
void ResetAllSettings();
// Once per profile: imports the 32-bit edition's backup file and copies its
// presets (never overwriting), then writes "Registry Data x64 Exists" = 1.
void MigrateFrom32BitEdition();
// Copies the previous version's presets when the presets folder holds none.
void MigratePresetsFromPreviousVersion();

}  // namespace velmarod
