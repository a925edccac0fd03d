#include "platform/registry_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/text.h"
#include "platform/unique_fd.h"

namespace kvgps {

static_assert(std::endian::native == std::endian::little,
              "names and texts are stored as the UTF-16LE bytes callers pass in");

namespace {

// How long a call waits for another process's transaction to end. Writes
// take milliseconds; only a stuck disk gets near this.
constexpr int kBusyTimeoutMs = 10000;

constexpr int kSchemaVersion = 1;

// The two roots have no parent; ids 1 and 2 are RegistryDb::kMachineRoot and
// kUserRoot. AUTOINCREMENT keeps a deleted key's id from being handed out
// again, so an open handle to a deleted key can never land on a new one.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name BLOB NOT NULL,
  folded BLOB NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE vals(
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  folded BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, folded));
INSERT INTO keys(id, parent, name, folded) VALUES (1, NULL, x'', x''), (2, NULL, x'', x'');
PRAGMA user_version = 1;
)sql";

// A key and all keys below it. UNION rather than UNION ALL: a damaged file
// whose parents form a loop must not make the walk endless.
#define KVGPS_TREE                               \
  "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION " \
  "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "

// The cause of an I/O failure, when the system said what it was: a full
// disk or a read-only one is no damaged registry.
LONG FromSystemError(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_SUCCESS;
  }
}

// Answers the registry error for a SQLite result of connection `db`.
LONG FromSqlite(int rc, sqlite3* db) {
  switch (rc & 0xFF) {
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
      if (LONG cause = FromSystemError(db ? sqlite3_system_errno(db) : 0)) return cause;
      break;
  }
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_TIMEOUT;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    default:  // corrupt, not a database, a schema that is not ours, I/O error
      return ERROR_BADDB;
  }
}

// The registry holds the user's settings and last position: only its owner
// may read it, whatever the umask and the mode of the home folder.
constexpr mode_t kPrivateMode = 0600;

// Takes group and other access from a file of ours that has any.
void Tighten(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) != 0) {
    fchmod(fd, st.st_mode & kPrivateMode);
  }
}

// Whether the file open as `fd` is one that only we can have made. In a home
// that others may write, another user can put a file at the registry's name
// (or its -wal or -shm name) before we first use it; that file stays theirs
// to read and change, so it must not hold our settings.
bool Ours(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Creates the registry file 0600 before SQLite sees it, which then gives the
// -wal and -shm files it makes the same mode; tightens such files that an
// older run left looser. `*created` tells whether this call made the file.
// ERROR_ACCESS_DENIED when one of them is not ours; whatever else fails
// here is left for SQLite to report.
LONG MakePrivate(const std::string& path, bool* created) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateMode));
  *created = static_cast<bool>(fd);
  if (*created) {
    fchmod(fd.get(), kPrivateMode);  // the umask may have cut the mode given to open
  } else {
    fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return ERROR_SUCCESS;
    if (!Ours(fd.get())) return ERROR_ACCESS_DENIED;
    Tighten(fd.get());
  }
  for (const char* side : {"-wal", "-shm"}) {
    fd.reset(open((path + side).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      if (errno == ELOOP) return ERROR_ACCESS_DENIED;  // a link planted under the name
      continue;
    }
    if (!Ours(fd.get())) return ERROR_ACCESS_DENIED;
    Tighten(fd.get());
  }
  return ERROR_SUCCESS;
}

std::u16string NameFromColumn(sqlite3_stmt* st, int column) {
  auto* p = static_cast<const char*>(sqlite3_column_blob(st, column));
  std::u16string name(static_cast<size_t>(sqlite3_column_bytes(st, column)) / 2, u'\0');
  if (!name.empty()) memcpy(name.data(), p, name.size() * 2);
  return name;
}

}  // namespace

enum RegistryDb::Sql : int {
  kBeginRead,
  kBeginWrite,
  kCommit,
  kRollback,
  kKeyExists,
  kFindChild,
  kInsertKey,
  kHasSubkeys,
  kDeleteTreeValues,
  kDeleteTreeKeys,
  kSubkeyAt,
  kGetValue,
  kSetValue,
  kDeleteValue,
  kValueAt,
  kSqlCount
};

namespace {

// Indexed by RegistryDb::Sql. A value's columns start with type,
// typeof(data), length(data), data: its size is known before it is loaded.
constexpr const char* kSqlText[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT 1 FROM keys WHERE id = ?1",
    "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
    "INSERT INTO keys(parent, name, folded) VALUES (?1, ?2, ?3)",
    "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    KVGPS_TREE "DELETE FROM vals WHERE key IN tree",
    KVGPS_TREE "DELETE FROM keys WHERE id IN tree AND id <> ?2 AND parent IS NOT NULL",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT type, typeof(data), length(data), data FROM vals WHERE key = ?1 AND folded = ?2",
    "INSERT INTO vals(key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "SELECT type, typeof(data), length(data), data, name FROM vals WHERE key = ?1 "
    "ORDER BY rowid LIMIT 1 OFFSET ?2",
};
}  // namespace

// One use of a cached statement; reset when it goes out of scope. A
// statement that failed to prepare (a file with a foreign schema) makes every
// step fail with ERROR_BADDB.
class RegistryDb::Query {
 public:
  Query(RegistryDb* db, Sql which) : st_(db->Statement(which)) {}
  ~Query() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Int(int index, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, index, v);
    return *this;
  }
  Query& Bytes(int index, const void* p, size_t n) {
    // A null pointer would bind NULL, not an empty blob.
    static const char kEmpty = 0;
    if (st_) sqlite3_bind_blob(st_, index, n ? p : &kEmpty, static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  Query& Name(int index, std::u16string_view s) { return Bytes(index, s.data(), s.size() * 2); }

  int Step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  // For statements that return no rows.
  LONG Run() {
    int rc = Step();
    if (rc == SQLITE_DONE) return ERROR_SUCCESS;
    return FromSqlite(rc, st_ ? sqlite3_db_handle(st_) : nullptr);
  }
  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3_stmt* st_;
};

// Rolls back unless committed.
class RegistryDb::Transaction {
 public:
  Transaction(RegistryDb* db, bool write) : db_(db) {
    status_ = Query(db, write ? kBeginWrite : kBeginRead).Run();
    open_ = status_ == ERROR_SUCCESS;
  }
  ~Transaction() {
    if (open_) Query(db_, kRollback).Run();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  LONG status() const { return status_; }
  LONG Commit() {
    LONG rc = Query(db_, kCommit).Run();
    open_ = rc != ERROR_SUCCESS;
    return rc;
  }

 private:
  RegistryDb* db_;
  LONG status_;
  bool open_;
};

RegistryDb::RegistryDb(std::string path, sqlite3* db)
    : path_(std::move(path)), db_(db), owner_(getpid()), statements_(kSqlCount, nullptr) {}

RegistryDb::~RegistryDb() {
  // A child of fork() holds a copy of its parent's connection, whose lock
  // bookkeeping and WAL index belong to the parent: leave it alone.
  if (getpid() != owner_) return;
  for (sqlite3_stmt* st : statements_) sqlite3_finalize(st);
  sqlite3_close_v2(db_);
}

LONG RegistryDb::Open(const std::string& path, std::shared_ptr<RegistryDb>* out) {
  bool created = false;
  if (LONG refused = MakePrivate(path, &created); refused != ERROR_SUCCESS) {
    if (created) unlink(path.c_str());
    return refused;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  LONG err = rc == SQLITE_OK ? ERROR_SUCCESS : FromSqlite(rc, db);
  std::shared_ptr<RegistryDb> registry;
  if (rc == SQLITE_OK) {
    registry.reset(new RegistryDb(path, db));
    err = registry->Setup();
  } else {
    sqlite3_close_v2(db);
  }
  if (err == ERROR_SUCCESS) {
    *out = std::move(registry);
    return ERROR_SUCCESS;
  }
  // A registry this call made but could not set up (a full disk) would
  // otherwise stay behind as an empty file that looks like a registry.
  registry.reset();
  if (created) {
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
  }
  return err;
}

LONG RegistryDb::Setup() {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);

  // Several processes read and write at once: WAL lets readers go on while
  // one writes. Switching the mode needs a moment alone with the file, which
  // the busy handler does not always wait for, so retry here. A file system
  // without shared memory keeps the rollback journal, which is slower but
  // just as safe.
  int rc;
  for (int waited = 0;; waited += 5) {
    rc = sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if ((rc & 0xFF) != SQLITE_BUSY || waited >= kBusyTimeoutMs) break;
    timespec pause{0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (rc != SQLITE_OK) return FromSqlite(rc, db_);

  // A write must be on the disk when its call returns: settings are saved at
  // moments like shutdown, and the power may go right after. In WAL mode FULL
  // syncs the log at every commit; NORMAL would sync only at checkpoints and
  // could lose the last commits to a power cut (though never corrupt the
  // file). The registry sees a few small writes, so the sync costs nothing
  // that matters. A killed process needs no sync: its writes are in the
  // kernel's cache already.
  rc = sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc, db_);

  auto version = [this](int* v) {
    sqlite3_stmt* st = nullptr;
    int step = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr);
    if (step == SQLITE_OK) step = sqlite3_step(st);
    if (step == SQLITE_ROW) *v = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return step == SQLITE_ROW ? ERROR_SUCCESS : FromSqlite(step, db_);
  };
  int v = 0;
  if (LONG err = version(&v); err != ERROR_SUCCESS) return err;
  if (v == 0) {
    // Another process may be creating the tables this very moment: decide
    // again under the write lock.
    Transaction t(this, true);
    if (t.status() != ERROR_SUCCESS) return t.status();
    if (LONG err = version(&v); err != ERROR_SUCCESS) return err;
    if (v == 0) {
      rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return FromSqlite(rc, db_);
      if (LONG err = t.Commit(); err != ERROR_SUCCESS) return err;
      v = kSchemaVersion;
    }
  }
  return v == kSchemaVersion ? ERROR_SUCCESS : ERROR_BADDB;
}

sqlite3_stmt* RegistryDb::Statement(Sql which) {
  static_assert(sizeof kSqlText / sizeof kSqlText[0] == kSqlCount);
  sqlite3_stmt*& st = statements_[which];
  if (!st && sqlite3_prepare_v3(db_, kSqlText[which], -1, SQLITE_PREPARE_PERSISTENT, &st,
                                nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  return st;
}

LONG RegistryDb::KeyExists(int64_t id) {
  Query q(this, kKeyExists);
  int rc = q.Int(1, id).Step();
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  return FromSqlite(rc, db_);
}

LONG RegistryDb::Walk(int64_t base, const Path& path, bool create, int64_t* id, bool* created) {
  if (LONG err = KeyExists(base); err != ERROR_SUCCESS) return err;
  int64_t current = base;
  bool made = false;
  for (std::u16string_view name : path) {
    std::u16string folded = WideLower(name);
    Query find(this, kFindChild);
    int rc = find.Int(1, current).Name(2, folded).Step();
    if (rc == SQLITE_ROW) {
      current = sqlite3_column_int64(find.get(), 0);
      continue;
    }
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
    if (!create) return ERROR_FILE_NOT_FOUND;
    Query insert(this, kInsertKey);
    if (LONG err = insert.Int(1, current).Name(2, name).Name(3, folded).Run();
        err != ERROR_SUCCESS) {
      return err;
    }
    current = sqlite3_last_insert_rowid(db_);
    made = true;
  }
  *id = current;
  if (created) *created = made;
  return ERROR_SUCCESS;
}

LONG RegistryDb::FindKey(int64_t base, const Path& path, int64_t* id) {
  Transaction t(this, false);
  if (t.status() != ERROR_SUCCESS) return t.status();
  return Walk(base, path, false, id, nullptr);
}

LONG RegistryDb::CreateKey(int64_t base, const Path& path, int64_t* id, bool* created) {
  // Most calls find the key there already; they need no write lock.
  LONG err = FindKey(base, path, id);
  if (err != ERROR_FILE_NOT_FOUND) {
    *created = false;
    return err;
  }
  Transaction t(this, true);
  if (t.status() != ERROR_SUCCESS) return t.status();
  if (err = Walk(base, path, true, id, created); err != ERROR_SUCCESS) return err;
  return t.Commit();
}

LONG RegistryDb::DeleteKey(int64_t base, const Path& path, bool tree) {
  Transaction t(this, true);
  if (t.status() != ERROR_SUCCESS) return t.status();
  int64_t target;
  if (LONG err = Walk(base, path, false, &target, nullptr); err != ERROR_SUCCESS) return err;
  if (!tree) {
    Query q(this, kHasSubkeys);
    int rc = q.Int(1, target).Step();
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  if (LONG err = Query(this, kDeleteTreeValues).Int(1, target).Run(); err != ERROR_SUCCESS) {
    return err;
  }
  int64_t keep = path.empty() ? target : 0;
  if (LONG err = Query(this, kDeleteTreeKeys).Int(1, target).Int(2, keep).Run();
      err != ERROR_SUCCESS) {
    return err;
  }
  return t.Commit();
}

LONG RegistryDb::ReadValue(Query& q, Value* out) {
  sqlite3_stmt* st = q.get();
  int64_t type = sqlite3_column_int64(st, 0);
  auto* storage = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
  int64_t size = sqlite3_column_int64(st, 2);
  if (!storage || strcmp(storage, "blob") != 0 || size > kRegMaxValueBytes || type < 0 ||
      type > UINT32_MAX) {
    return ERROR_INVALID_DATA;
  }
  auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, 3));
  out->type = static_cast<DWORD>(type);
  out->data.assign(p, p + sqlite3_column_bytes(st, 3));
  return ERROR_SUCCESS;
}

LONG RegistryDb::GetValue(int64_t key, std::u16string_view name, Value* out) {
  Transaction t(this, false);
  if (t.status() != ERROR_SUCCESS) return t.status();
  if (LONG err = KeyExists(key); err != ERROR_SUCCESS) return err;
  Query q(this, kGetValue);
  int rc = q.Int(1, key).Name(2, WideLower(name)).Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return FromSqlite(rc, db_);
  return ReadValue(q, out);
}

LONG RegistryDb::SetValue(int64_t key, std::u16string_view name, DWORD type, const uint8_t* data,
                          DWORD size) {
  Transaction t(this, true);
  if (t.status() != ERROR_SUCCESS) return t.status();
  if (LONG err = KeyExists(key); err != ERROR_SUCCESS) return err;
  Query q(this, kSetValue);
  q.Int(1, key).Name(2, name).Name(3, WideLower(name)).Int(4, type).Bytes(5, data, size);
  if (LONG err = q.Run(); err != ERROR_SUCCESS) return err;
  return t.Commit();
}

LONG RegistryDb::DeleteValue(int64_t key, std::u16string_view name) {
  Transaction t(this, true);
  if (t.status() != ERROR_SUCCESS) return t.status();
  if (LONG err = KeyExists(key); err != ERROR_SUCCESS) return err;
  if (LONG err = Query(this, kDeleteValue).Int(1, key).Name(2, WideLower(name)).Run();
      err != ERROR_SUCCESS) {
    return err;
  }
  if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  return t.Commit();
}

LONG RegistryDb::ItemAt(Sql which, int64_t key, DWORD index, std::u16string* name, Value* value) {
  Transaction t(this, false);
  if (t.status() != ERROR_SUCCESS) return t.status();
  if (LONG err = KeyExists(key); err != ERROR_SUCCESS) return err;
  Query q(this, which);
  int rc = q.Int(1, key).Int(2, index).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return FromSqlite(rc, db_);
  if (!value) {
    *name = NameFromColumn(q.get(), 0);
    return ERROR_SUCCESS;
  }
  *name = NameFromColumn(q.get(), 4);
  return ReadValue(q, value);
}

LONG RegistryDb::SubkeyAt(int64_t key, DWORD index, std::u16string* name) {
  return ItemAt(kSubkeyAt, key, index, name, nullptr);
}

LONG RegistryDb::ValueAt(int64_t key, DWORD index, std::u16string* name, Value* out) {
  return ItemAt(kValueAt, key, index, name, out);
}

}  // namespace kvgps
