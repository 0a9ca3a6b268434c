#pragma once
// A settings profile (sections of named integer and text values) kept in one
// SQLite database file.
//
// File location: $XDG_CONFIG_HOME (or ~/.config) / <registry key> / <profile>.sqlite,
// e.g. ~/.config/Quillmark/Velmarod4 (64 bits).sqlite. Each name becomes one
// path component: '/', control characters and a leading '.' are replaced by
// '_', so a name can neither climb out of the folder nor hide the file; an
// empty key puts the file directly into the configuration folder.
//
// Behaviour:
// - value names and section names compare without regard to case; a value
//   keeps the spelling it was first stored with;
// - a read of a missing value, of a value of the other type or from a store
//   that cannot be opened gives the caller's default; reads never create files;
// - a missing store is made whole (tables and all) under another name and
//   then put in place, so a file at the store's name that is empty or holds
//   no settings table is always a damaged store: it is refused, never
//   filled with a fresh schema;
// - every write is one transaction (WAL journal), so a crash of the program
//   loses nothing that a write had already reported as done;
// - one object may be used from many threads (calls are serialised on one
//   connection) and several processes may share the file: a store that
//   another process holds locked is waited for a few seconds at most, and
//   once such a wait was in vain, the operations after it do not wait
//   again until a write gets through;
// - AppendText adds a piece to a text value as a new row, so its cost grows
//   with the piece, not with the whole value.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace velmarod {

enum class StoredValueType : uint32_t { Text = 1, Int = 4 };

struct StoredValue {
  std::string name;  // spelling of the first write
  StoredValueType type = StoredValueType::Int;
  int32_t intValue = 0;
  std::string text;
};

// What CheckAccess found wrong with a store.
enum class StoreProblem {
  None,
  Locked,      // another process holds it locked longer than the wait allows
  Damaged,     // its file is no readable settings store (random bytes, cut
               // short, empty, or a database without the settings table)
  Unwritable,  // it cannot be opened, created or written (a folder in its
               // place, a read-only folder, a full disk)
};

struct StoreAccess {
  StoreProblem problem = StoreProblem::None;
  std::string reason;  // the system's or the database's words for it
};

// How long an operation waits for a store that another process holds locked.
inline constexpr int kStoreBusyWaitMs = 5000;

class SettingsStore {
 public:
  // Opens (lazily) the database at an explicit path.
  explicit SettingsStore(std::string databasePath);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The database path for a registry key and profile name (see above).
  static std::string PathFor(const std::string& registryKey, const std::string& profileName);
  // The configuration folder: $XDG_CONFIG_HOME when set and absolute, else $HOME/.config.
  static std::string ConfigFolder();

  const std::string& Path() const { return path_; }

  std::optional<int32_t> ReadInt(const std::string& section, const std::string& name);
  std::optional<std::string> ReadText(const std::string& section, const std::string& name);
  int32_t GetInt(const std::string& section, const std::string& name, int32_t def);
  std::string GetText(const std::string& section, const std::string& name, const std::string& def);

  // Store a value, replacing one of the same name whatever its type.
  bool WriteInt(const std::string& section, const std::string& name, int32_t value);
  bool WriteText(const std::string& section, const std::string& name, const std::string& text);
  // Stores several values in one transaction: all of them, or none when a
  // write fails. A later value of the same name replaces an earlier one.
  bool WriteValues(const std::string& section, const std::vector<StoredValue>& values);
  // Appends to a text value; a missing value or an integer value starts as empty text.
  bool AppendText(const std::string& section, const std::string& name, const std::string& piece);
  // Why the last write that failed failed (the database's or the system's
  // words, such as "database is locked"); "" while none has. Deletions of
  // values or sections that do not exist are no failures.
  std::string LastWriteFailure();

  // Whether the store can be opened (created when missing), read whole and
  // written, without changing any value. Waits at most kStoreBusyWaitMs for
  // a lock held by another process.
  StoreAccess CheckAccess();

  // The values of a section, in the order in which they were first stored;
  // empty when the store cannot be read.
  std::vector<StoredValue> Enumerate(const std::string& section);
  // Returns true when the value existed and was deleted.
  bool DeleteValue(const std::string& section, const std::string& name);
  // Deletes the section with all its values; true when it held any.
  bool DeleteSection(const std::string& section);

 private:
  bool OpenLocked(bool forWrite);
  // Makes the missing store file, whole, with its tables.
  bool CreateLocked();
  void CloseLocked();
  // Notes why an operation on db failed, for CheckAccess and LastWriteFailure.
  void NoteFailure(sqlite3* db, int rc);
  // The end of a write: notes a failure, or ends the impatience after a lock.
  bool FinishWrite(bool ok);

  std::string path_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  int ownerPid_ = 0;  // process that opened db_ (a forked child must not reuse it)
  int lastCode_ = 0;          // result code of the last failure
  std::string lastReason_;    // and its words
  std::string writeFailure_;  // words of the last failed write
  // Set after a wait for another process's lock was in vain: operations do
  // not wait for the lock until a write gets through again.
  bool impatient_ = false;
};

// Case folding used for value and section names (Unicode simple lower case).
std::string FoldSettingName(const std::string& name);

}  // namespace velmarod
