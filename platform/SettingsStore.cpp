#include "platform/SettingsStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <limits>
#include <system_error>

#include <locale.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/Utf.h"

namespace velmarod {
namespace {

// Texts are kept as a list of pieces so that appending costs one row insert;
// a plain write replaces the list with a single piece. Pieces are BLOBs so
// that any byte sequence comes back exactly as it was written.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS profile_values("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " section_key TEXT NOT NULL,"
    " name_key TEXT NOT NULL,"
    " section TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " int_value INTEGER,"
    " UNIQUE(section_key, name_key));"
    "CREATE TABLE IF NOT EXISTS text_pieces("
    " value_id INTEGER NOT NULL,"
    " seq INTEGER NOT NULL,"
    " piece BLOB NOT NULL,"
    " PRIMARY KEY(value_id, seq)) WITHOUT ROWID;";

constexpr int kTypeText = static_cast<int>(StoredValueType::Text);
constexpr int kTypeInt = static_cast<int>(StoredValueType::Int);

// A prepared statement that is finalised on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  bool BindText(int index, const std::string& text) {
    return ok() && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindBlob(int index, const std::string& bytes) {
    // A zero-length blob must still be a blob, not NULL.
    return ok() && sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(),
                                     static_cast<int>(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindInt(int index, int64_t value) {
    return ok() && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
  }
  int Step() { return ok() ? sqlite3_step(stmt_) : SQLITE_ERROR; }

  std::string ColumnText(int col) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// BEGIN IMMEDIATE ... COMMIT; rolls back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db) : db_(db) { begun_ = Exec(db_, "BEGIN IMMEDIATE"); }
  ~WriteTransaction() {
    if (begun_ && !done_) Exec(db_, "ROLLBACK");
  }
  bool begun() const { return begun_; }
  bool Commit() {
    if (!begun_) return false;
    done_ = Exec(db_, "COMMIT");
    return done_;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool done_ = false;
};

std::string SanitizeComponent(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (out.empty()) return "_";
  if (out[0] == '.') out[0] = '_';
  return out;
}

locale_t CaseLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

std::string FoldSettingName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  const locale_t loc = CaseLocale();
  for (size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8(name, i, cp);
    if (len == 0) {
      out += name[i];  // not UTF-8: compare the byte as it is
      ++i;
      continue;
    }
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    } else if (loc != static_cast<locale_t>(0)) {
      const wint_t lower = towlower_l(static_cast<wint_t>(cp), loc);
      if (lower <= 0x10FFFF) cp = static_cast<char32_t>(lower);
    }
    AppendUtf8(out, cp);
    i += len;
  }
  return out;
}

SettingsStore::SettingsStore(std::string databasePath) : path_(std::move(databasePath)) {}

SettingsStore::~SettingsStore() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

std::string SettingsStore::ConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && home[0] == '/') {
    base = home;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    base = pw->pw_dir;
  }
  if (base.empty()) base = ".";
  return base + "/.config";
}

std::string SettingsStore::PathFor(const std::string& registryKey, const std::string& profileName) {
  std::string folder = ConfigFolder();
  if (!registryKey.empty()) folder += "/" + SanitizeComponent(registryKey);
  return folder + "/" + SanitizeComponent(profileName) + ".sqlite";
}

void SettingsStore::CloseLocked() {
  if (db_ != nullptr) {
    // A connection inherited through fork() belongs to the parent: closing
    // it here could checkpoint or drop the parent's WAL, so it is left alone.
    if (ownerPid_ == getpid()) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

namespace {

// Whether the open database holds the settings table. A file that SQLite
// can read but that holds no such table is not a store this program made:
// another program's database, or one whose creation never finished.
int FindSettingsTable(sqlite3* db) {
  Statement find(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='profile_values'");
  return find.Step();
}

}  // namespace

bool SettingsStore::CreateLocked() {
  // A new store is made whole under a name of its own and only then given
  // its real name, so that a crash or a full disk during its creation leaves
  // no file there: a store file that holds no settings is always refused as
  // damaged, never taken for a first start.
  // A name of this call's own: other threads and processes may be making
  // the same store at the same moment.
  static std::atomic<unsigned> creations{0};
  const std::filesystem::path target(path_);
  const std::string temp = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(getpid()) +
                                                    "." + std::to_string(creations.fetch_add(1)) + ".new"))
                               .string();
  auto removeTemp = [&temp] {
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) ::unlink((temp + tail).c_str());
  };
  removeTemp();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  bool made = rc == SQLITE_OK;
  if (made) {
    sqlite3_extended_result_codes(db, 1);
    Statement mode(db, "PRAGMA journal_mode=WAL");
    rc = mode.Step();
    made = rc == SQLITE_ROW && mode.ColumnText(0) == "wal";
    if (rc == SQLITE_ROW && !made) rc = SQLITE_CANTOPEN;
  }
  if (made) {
    rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    made = rc == SQLITE_OK;
  }
  if (!made) {
    NoteFailure(db, rc);
    sqlite3_close_v2(db);
    removeTemp();
    return false;
  }
  // Closing the only connection folds the log into the file and removes it.
  rc = sqlite3_close(db);
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = rc == SQLITE_OK && fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    lastCode_ = SQLITE_IOERR;
    lastReason_ = std::string("disk I/O error: ") + std::strerror(errno);
    removeTemp();
    return false;
  }
  // link() never replaces: when another process made the store meanwhile,
  // its store is used and this one dropped.
  if (::link(temp.c_str(), path_.c_str()) != 0 && errno != EEXIST) {
    // A file system without hard links: the same, by a rename that does not replace.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST) {
      lastCode_ = SQLITE_CANTOPEN;
      lastReason_ = std::string("unable to open database file: ") + std::strerror(errno);
      removeTemp();
      return false;
    }
  }
  removeTemp();
  if (const int dirFd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

bool SettingsStore::OpenLocked(bool forWrite) {
  if (db_ != nullptr && ownerPid_ != getpid()) db_ = nullptr;  // see CloseLocked
  if (db_ != nullptr) return true;

  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    if (errno != ENOENT || !forWrite) {
      if (errno != ENOENT) {
        lastCode_ = SQLITE_CANTOPEN;
        lastReason_ = std::string("unable to open database file: ") + std::strerror(errno);
      }
      return false;
    }
    std::error_code ec;
    const auto parent = std::filesystem::path(path_).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (!CreateLocked()) return false;
  } else if (S_ISREG(info.st_mode) && info.st_size == 0) {
    // What a crash or a full disk leaves of a store being made, or of one
    // being replaced: its settings are gone from it, and a run must not go
    // on with the defaults as if this were a first start.
    lastCode_ = SQLITE_NOTADB;
    lastReason_ = "the file is empty (0 bytes) and holds no settings";
    return false;
  }

  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  const int openRc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
  if (openRc != SQLITE_OK) {
    NoteFailure(db, openRc);
    sqlite3_close_v2(db);
    return false;
  }
  sqlite3_busy_timeout(db, impatient_ ? 0 : kStoreBusyWaitMs);
  sqlite3_extended_result_codes(db, 1);

  // Nothing is written to a file before it is known to be a settings store.
  int rc = FindSettingsTable(db);
  if (rc != SQLITE_ROW) {
    if (rc == SQLITE_DONE) {
      lastCode_ = SQLITE_NOTADB;
      lastReason_ = "it holds no settings table";
    } else {
      NoteFailure(db, rc);
    }
    sqlite3_close_v2(db);
    return false;
  }

  // Switching a fresh file to WAL needs a moment of exclusive access; another
  // process doing the same can make it fail once even with a busy timeout.
  // The retries end with the wait for a lock: a store held locked for long
  // is reported, not waited for.
  bool wal = false;
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(impatient_ ? 0 : kStoreBusyWaitMs);
  for (;;) {
    Statement mode(db, "PRAGMA journal_mode=WAL");
    rc = mode.Step();
    if (rc == SQLITE_ROW) {
      wal = mode.ColumnText(0) == "wal";
      break;
    }
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    if (std::chrono::steady_clock::now() >= giveUp) break;
    usleep(20000);
  }
  if (!wal) {
    NoteFailure(db, rc == SQLITE_ROW ? SQLITE_CANTOPEN : rc);
    sqlite3_close_v2(db);
    return false;
  }
  // NORMAL in WAL mode: a committed write survives a crash of the program.
  rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    NoteFailure(db, rc);
    sqlite3_close_v2(db);
    return false;
  }
  db_ = db;
  ownerPid_ = getpid();
  return true;
}

void SettingsStore::NoteFailure(sqlite3* db, int rc) {
  // A statement that could not even be prepared reports only a generic
  // error: the connection keeps the real one.
  const int connectionCode = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_OK;
  lastCode_ = connectionCode != SQLITE_OK && connectionCode != SQLITE_ROW && connectionCode != SQLITE_DONE
                  ? connectionCode
                  : rc;
  lastReason_ = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // A store that another process holds locked is waited for once; until a
  // write gets through again, the operations after it do not wait for the
  // lock, so that a session does not stand still for every setting.
  const int lockCode = lastCode_ & 0xFF;
  if (lockCode == SQLITE_BUSY || lockCode == SQLITE_LOCKED) {
    impatient_ = true;
    if (db_ != nullptr) sqlite3_busy_timeout(db_, 0);
  }
  // Where the system refused, its own words say why (a folder in the
  // store's place, no permission, no space left).
  const int primary = rc & 0xFF;
  const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (err != 0 && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_FULL ||
                   primary == SQLITE_READONLY || primary == SQLITE_PERM)) {
    lastReason_ += std::string(": ") + std::strerror(err);
  }
}

StoreAccess SettingsStore::CheckAccess() {
  std::lock_guard<std::mutex> lock(mutex_);
  StoreAccess access;
  struct stat info {};
  if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    access.problem = StoreProblem::Unwritable;
    access.reason = S_ISDIR(info.st_mode) ? "a folder is in its place" : "it is not a regular file";
    return access;
  }
  lastCode_ = 0;
  lastReason_.clear();
  // The start-up check waits for a lock as long as any operation may.
  impatient_ = false;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, kStoreBusyWaitMs);
  auto failed = [&] {
    const int primary = lastCode_ & 0xFF;
    access.problem = primary == SQLITE_BUSY || primary == SQLITE_LOCKED       ? StoreProblem::Locked
                     : primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? StoreProblem::Damaged
                                                                               : StoreProblem::Unwritable;
    access.reason = lastReason_;
    CloseLocked();
    return access;
  };
  if (!OpenLocked(true)) return failed();

  // Every page is read once: a file cut short or overwritten shows here.
  {
    Statement check(db_, "PRAGMA quick_check");
    const int rc = check.Step();
    if (rc != SQLITE_ROW) {
      NoteFailure(db_, rc);
      return failed();
    }
    const std::string verdict = check.ColumnText(0);
    if (verdict != "ok") {
      lastCode_ = SQLITE_CORRUPT;
      lastReason_ = "its contents are damaged (" + verdict + ")";
      return failed();
    }
  }
  // One write that changes no value: the user version set to what it holds.
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    NoteFailure(db_, rc);
    return failed();
  }
  int64_t version = 0;
  {
    Statement read(db_, "PRAGMA user_version");
    rc = read.Step();
    if (rc == SQLITE_ROW) version = sqlite3_column_int64(read.get(), 0);
  }
  const std::string write = "PRAGMA user_version=" + std::to_string(version);
  if (rc == SQLITE_ROW) rc = sqlite3_exec(db_, write.c_str(), nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    NoteFailure(db_, rc);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return failed();
  }
  return access;
}

std::optional<int32_t> SettingsStore::ReadInt(const std::string& section, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(false)) return std::nullopt;
  Statement st(db_, "SELECT type, int_value FROM profile_values WHERE section_key=?1 AND name_key=?2");
  if (!st.BindText(1, FoldSettingName(section)) || !st.BindText(2, FoldSettingName(name))) return std::nullopt;
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_int(st.get(), 0) != kTypeInt || sqlite3_column_type(st.get(), 1) != SQLITE_INTEGER) {
    return std::nullopt;
  }
  const int64_t v = sqlite3_column_int64(st.get(), 1);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<std::string> SettingsStore::ReadText(const std::string& section, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(false)) return std::nullopt;
  // One statement, so the pieces come from one consistent snapshot.
  Statement st(db_,
               "SELECT v.type, p.piece FROM profile_values v"
               " LEFT JOIN text_pieces p ON p.value_id = v.id"
               " WHERE v.section_key=?1 AND v.name_key=?2 ORDER BY p.seq");
  if (!st.BindText(1, FoldSettingName(section)) || !st.BindText(2, FoldSettingName(name))) return std::nullopt;
  std::string text;
  bool found = false;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    if (sqlite3_column_int(st.get(), 0) != kTypeText) return std::nullopt;
    found = true;
    text += st.ColumnText(1);
  }
  if (rc != SQLITE_DONE || !found) return std::nullopt;
  return text;
}

int32_t SettingsStore::GetInt(const std::string& section, const std::string& name, int32_t def) {
  return ReadInt(section, name).value_or(def);
}

std::string SettingsStore::GetText(const std::string& section, const std::string& name, const std::string& def) {
  auto v = ReadText(section, name);
  return v ? std::move(*v) : def;
}

namespace {

// Inserts or retypes the value row; returns its id, or -1.
int64_t UpsertValue(sqlite3* db, const std::string& section, const std::string& name, int type,
                    const int32_t* intValue) {
  Statement st(db,
               "INSERT INTO profile_values(section_key, name_key, section, name, type, int_value)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
               " ON CONFLICT(section_key, name_key) DO UPDATE SET type=excluded.type,"
               " int_value=excluded.int_value RETURNING id");
  bool ok = st.BindText(1, FoldSettingName(section)) && st.BindText(2, FoldSettingName(name)) &&
            st.BindText(3, section) && st.BindText(4, name) && st.BindInt(5, type);
  if (ok && intValue) ok = st.BindInt(6, *intValue);
  if (!ok || st.Step() != SQLITE_ROW) return -1;
  const int64_t id = sqlite3_column_int64(st.get(), 0);
  return st.Step() == SQLITE_DONE ? id : -1;
}

bool DeletePieces(sqlite3* db, int64_t id) {
  Statement st(db, "DELETE FROM text_pieces WHERE value_id=?1");
  return st.BindInt(1, id) && st.Step() == SQLITE_DONE;
}

bool AddPiece(sqlite3* db, int64_t id, const std::string& piece) {
  // MAX over the primary key's second column for one value_id is an index
  // lookup, so the cost does not depend on how many pieces there are.
  Statement st(db,
               "INSERT INTO text_pieces(value_id, seq, piece) VALUES(?1,"
               " COALESCE((SELECT MAX(seq) FROM text_pieces WHERE value_id=?1), -1) + 1, ?2)");
  return st.BindInt(1, id) && st.BindBlob(2, piece) && st.Step() == SQLITE_DONE;
}

}  // namespace

bool SettingsStore::FinishWrite(bool ok) {
  if (ok) {
    if (impatient_) {
      impatient_ = false;
      sqlite3_busy_timeout(db_, kStoreBusyWaitMs);
    }
    return true;
  }
  // Where the store could not even be opened, the open noted why.
  if (db_ != nullptr) NoteFailure(db_, sqlite3_extended_errcode(db_));
  writeFailure_ = lastReason_.empty() ? std::string("unknown error") : lastReason_;
  return false;
}

std::string SettingsStore::LastWriteFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeFailure_;
}

bool SettingsStore::WriteInt(const std::string& section, const std::string& name, int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(true)) return FinishWrite(false);
  WriteTransaction tx(db_);
  if (!tx.begun()) return FinishWrite(false);
  const int64_t id = UpsertValue(db_, section, name, kTypeInt, &value);
  if (id < 0 || !DeletePieces(db_, id)) return FinishWrite(false);
  return FinishWrite(tx.Commit());
}

bool SettingsStore::WriteText(const std::string& section, const std::string& name, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(true)) return FinishWrite(false);
  WriteTransaction tx(db_);
  if (!tx.begun()) return FinishWrite(false);
  const int64_t id = UpsertValue(db_, section, name, kTypeText, nullptr);
  if (id < 0 || !DeletePieces(db_, id)) return FinishWrite(false);
  if (!text.empty() && !AddPiece(db_, id, text)) return FinishWrite(false);
  return FinishWrite(tx.Commit());
}

bool SettingsStore::WriteValues(const std::string& section, const std::vector<StoredValue>& values) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(true)) return FinishWrite(false);
  WriteTransaction tx(db_);
  if (!tx.begun()) return FinishWrite(false);
  for (const StoredValue& v : values) {
    const bool isInt = v.type == StoredValueType::Int;
    const int64_t id = UpsertValue(db_, section, v.name, isInt ? kTypeInt : kTypeText, isInt ? &v.intValue : nullptr);
    if (id < 0 || !DeletePieces(db_, id)) return FinishWrite(false);
    if (!isInt && !v.text.empty() && !AddPiece(db_, id, v.text)) return FinishWrite(false);
  }
  return FinishWrite(tx.Commit());
}

bool SettingsStore::AppendText(const std::string& section, const std::string& name, const std::string& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(true)) return FinishWrite(false);
  WriteTransaction tx(db_);
  if (!tx.begun()) return FinishWrite(false);
  // An integer value has no pieces, so retyping it to text leaves it empty.
  const int64_t id = UpsertValue(db_, section, name, kTypeText, nullptr);
  if (id < 0) return FinishWrite(false);
  if (!piece.empty() && !AddPiece(db_, id, piece)) return FinishWrite(false);
  return FinishWrite(tx.Commit());
}

std::vector<StoredValue> SettingsStore::Enumerate(const std::string& section) {
  std::vector<StoredValue> values;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(false)) return values;
  Statement st(db_,
               "SELECT v.id, v.name, v.type, v.int_value, p.piece FROM profile_values v"
               " LEFT JOIN text_pieces p ON p.value_id = v.id"
               " WHERE v.section_key=?1 ORDER BY v.id, p.seq");
  if (!st.BindText(1, FoldSettingName(section))) return values;
  int64_t lastId = -1;
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(st.get(), 0);
    if (id != lastId) {
      lastId = id;
      StoredValue v;
      v.name = st.ColumnText(1);
      v.type = sqlite3_column_int(st.get(), 2) == kTypeInt ? StoredValueType::Int : StoredValueType::Text;
      const int64_t iv = sqlite3_column_int64(st.get(), 3);
      v.intValue = static_cast<int32_t>(iv);
      values.push_back(std::move(v));
    }
    if (values.back().type == StoredValueType::Text) values.back().text += st.ColumnText(4);
  }
  if (rc != SQLITE_DONE) values.clear();
  return values;
}

bool SettingsStore::DeleteValue(const std::string& section, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing to delete from a store that does not exist.
  if (!OpenLocked(false)) return ::access(path_.c_str(), F_OK) == 0 && FinishWrite(false);
  WriteTransaction tx(db_);
  if (!tx.begun()) return FinishWrite(false);
  const std::string sk = FoldSettingName(section), nk = FoldSettingName(name);
  Statement pieces(db_,
                   "DELETE FROM text_pieces WHERE value_id IN"
                   " (SELECT id FROM profile_values WHERE section_key=?1 AND name_key=?2)");
  if (!pieces.BindText(1, sk) || !pieces.BindText(2, nk) || pieces.Step() != SQLITE_DONE) return FinishWrite(false);
  Statement row(db_, "DELETE FROM profile_values WHERE section_key=?1 AND name_key=?2");
  if (!row.BindText(1, sk) || !row.BindText(2, nk) || row.Step() != SQLITE_DONE) return FinishWrite(false);
  const bool deleted = sqlite3_changes(db_) > 0;
  return FinishWrite(tx.Commit()) && deleted;
}

bool SettingsStore::DeleteSection(const std::string& section) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenLocked(false)) return ::access(path_.c_str(), F_OK) == 0 && FinishWrite(false);
  WriteTransaction tx(db_);
  if (!tx.begun()) return FinishWrite(false);
  const std::string sk = FoldSettingName(section);
  Statement pieces(db_,
                   "DELETE FROM text_pieces WHERE value_id IN"
                   " (SELECT id FROM profile_values WHERE section_key=?1)");
  if (!pieces.BindText(1, sk) || pieces.Step() != SQLITE_DONE) return FinishWrite(false);
  Statement rows(db_, "DELETE FROM profile_values WHERE section_key=?1");
  if (!rows.BindText(1, sk) || rows.Step() != SQLITE_DONE) return FinishWrite(false);
  const bool deleted = sqlite3_changes(db_) > 0;
  return FinishWrite(tx.Commit()) && deleted;
}

}  // namespace velmarod
