/*
 * Keeps the positions to publish in a SQLite file with two tables: positions in id order, and a
 * key-value state table for the status. Open checks the file's owner and type before SQLite opens
 * it, then sets WAL and creates the schema for the writer. Push, Acknowledge and SetIdentity each
 * wrap their writes in one BEGIN IMMEDIATE transaction. After gives the publisher rows by id, and
 * Status reads all the state in one transaction.
 */
#include "engine/mqtt/position_queue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/home.h"
#include "platform/unique_fd.h"

namespace kvgps {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// AUTOINCREMENT never reuses an id after deletes, so ids only rise, which After's "id > ?" order
// relies on.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS positions ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, tst INTEGER NOT NULL, payload TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS state (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// One prepared statement, finalized when it goes.
class Statement {
 public:
  // A failed prepare leaves st_ null: Step then gives SQLITE_ERROR, and finalizing null does
  // nothing.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return st_; }
  explicit operator bool() const { return st_ != nullptr; }
  void Bind(int index, int64_t value) { sqlite3_bind_int64(st_, index, value); }
  void Bind(int index, const std::string& text) {
    // SQLITE_STATIC makes SQLite use the text in place, so it must stay alive until the statement
    // steps.
    sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  int64_t Int(int column) { return sqlite3_column_int64(st_, column); }
  std::string Text(int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, column));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, column))) : "";
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Makes the file when missing, mode 0600 on its descriptor, and refuses one
// that is not a regular file of this user (a link or another user's file
// planted under the name).
bool CheckFile(const std::string& path, bool writable, std::string* why_not) {
  // O_NOFOLLOW refuses a symbolic link at the name; O_NONBLOCK keeps a FIFO planted there from
  // blocking the open.
  UniqueFd fd(open(path.c_str(), (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW |
                                     O_NONBLOCK | O_CLOEXEC,
                   0600));
  if (!fd) {
    *why_not = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    *why_not = path + " is not a file of this user";
    return false;
  }
  // A file left with looser bits is tightened back to 0600; a reader leaves modes alone.
  if (writable && (st.st_mode & 077)) fchmod(fd.get(), 0600);
  return true;
}

}  // namespace

std::string PositionQueue::DefaultPath() { return HomeDir() + "/mqtt-queue.sqlite3"; }

std::unique_ptr<PositionQueue> PositionQueue::Open(const std::string& path, bool writable,
                                                   std::string* why_not) {
  if (!CheckFile(path, writable, why_not)) return nullptr;
  sqlite3* db = nullptr;
  const int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    *why_not = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<PositionQueue> queue(new PositionQueue(db));
  // Readers and the writer wait up to 5 s for each other's locks instead of failing at once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Commits must survive the process killed at any moment, which WAL gives
  // at synchronous=NORMAL without a disk sync for every position.
  if (writable && !(queue->Exec("PRAGMA journal_mode = WAL") &&
                    queue->Exec("PRAGMA synchronous = NORMAL") && queue->Exec(kSchema))) {
    *why_not = path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  return queue;
}

PositionQueue::~PositionQueue() { sqlite3_close(db_); }

bool PositionQueue::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool PositionQueue::Push(const std::vector<QueuedPosition>& positions, uint64_t limit) {
  // IMMEDIATE takes the write lock before the first insert, so a reader's lock makes it wait
  // rather than fail mid-batch.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  {
    Statement insert(db_, "INSERT INTO positions (tst, payload) VALUES (?, ?)");
    for (const QueuedPosition& p : positions) {
      if (!ok) break;
      sqlite3_reset(insert.get());
      insert.Bind(1, p.tst);
      insert.Bind(2, p.payload);
      ok = insert.Step() == SQLITE_DONE;
    }
    Statement count(db_, "SELECT count(*) FROM positions");
    // Counted after the inserts: limit 100000 with 100003 rows deletes the 3 lowest ids and adds 3
    // to dropped, in the same transaction.
    const uint64_t queued = ok && count.Step() == SQLITE_ROW ? static_cast<uint64_t>(count.Int(0)) : 0;
    if (ok && queued > limit) {
      Statement drop(db_,
                     "DELETE FROM positions WHERE id IN "
                     "(SELECT id FROM positions ORDER BY id LIMIT ?)");
      drop.Bind(1, static_cast<int64_t>(queued - limit));
      ok = drop.Step() == SQLITE_DONE;
      if (ok) SetState("dropped", std::to_string(std::strtoull(State("dropped").c_str(), nullptr, 10) + queued - limit));
    }
  }
  if (ok && Exec("COMMIT")) return true;
  // Undoes inserts and deletes together, so a failed batch leaves the file as it was.
  Exec("ROLLBACK");
  return false;
}

std::vector<QueuedPosition> PositionQueue::After(int64_t after, size_t count) {
  std::vector<QueuedPosition> out;
  // An `after` of 0 starts from the oldest row, as the publisher does after each lost link.
  Statement select(db_, "SELECT id, tst, payload FROM positions WHERE id > ? ORDER BY id LIMIT ?");
  select.Bind(1, after);
  select.Bind(2, static_cast<int64_t>(count));
  while (select.Step() == SQLITE_ROW) out.push_back({select.Int(0), select.Int(1), select.Text(2)});
  return out;
}

bool PositionQueue::Acknowledge(int64_t id, int64_t tst) {
  if (!Exec("BEGIN IMMEDIATE")) return false;
  Statement remove(db_, "DELETE FROM positions WHERE id = ?");
  remove.Bind(1, id);
  const bool ok = remove.Step() == SQLITE_DONE;
  // tst 0 removes the row but leaves last_published as it was.
  if (ok && tst != 0) SetState("last_published", std::to_string(tst));
  if (ok && Exec("COMMIT")) return true;
  Exec("ROLLBACK");
  return false;
}

void PositionQueue::AddDropped(uint64_t count) {
  // A missing counter reads as the empty string, which strtoull turns into 0.
  SetState("dropped", std::to_string(std::strtoull(State("dropped").c_str(), nullptr, 10) + count));
}

void PositionQueue::SetLink(const std::string& link) { SetState("link", link); }

void PositionQueue::SetIdentity(pid_t pid, const std::string& broker, const std::string& topic) {
  // One transaction, so a reader never sees the pid of one run with the broker of another.
  Exec("BEGIN IMMEDIATE");
  SetState("pid", std::to_string(pid));
  SetState("broker", broker);
  SetState("topic", topic);
  Exec("COMMIT");
}

void PositionQueue::SetState(const char* key, const std::string& value) {
  // INSERT OR REPLACE on the key: each state value has one row, overwritten.
  Statement put(db_, "INSERT OR REPLACE INTO state (key, value) VALUES (?, ?)");
  sqlite3_bind_text(put.get(), 1, key, -1, SQLITE_STATIC);
  put.Bind(2, value);
  put.Step();
}

std::string PositionQueue::State(const char* key) {
  Statement get(db_, "SELECT value FROM state WHERE key = ?");
  sqlite3_bind_text(get.get(), 1, key, -1, SQLITE_STATIC);
  return get.Step() == SQLITE_ROW ? get.Text(0) : "";
}

PublisherStatus PositionQueue::Status() {
  PublisherStatus s;
  // A read transaction, so the values and the count come from one moment of the file even while
  // the publisher writes.
  Exec("BEGIN");
  s.link = State("link");
  s.pid = static_cast<pid_t>(std::strtol(State("pid").c_str(), nullptr, 10));
  s.broker = State("broker");
  s.topic = State("topic");
  s.last_published = std::strtoll(State("last_published").c_str(), nullptr, 10);
  s.dropped = std::strtoull(State("dropped").c_str(), nullptr, 10);
  Statement count(db_, "SELECT count(*) FROM positions");
  if (count.Step() == SQLITE_ROW) s.queued = static_cast<uint64_t>(count.Int(0));
  Exec("COMMIT");
  return s;
}

}  // namespace kvgps
