// The registry's storage: one SQLite connection to one home's registry file.
//
// Keys are rows of a tree (each names its parent); values belong to a key.
// Names are kept twice: as created, for display, and ASCII-folded, for
// lookup, so that uniqueness and lookup ignore case in one index. Names and
// data are stored as raw bytes, so that a name SQLite would consider
// malformed text still round-trips exactly.
//
// Not thread-safe: registry.cc serialises every call. Every operation runs in
// its own transaction; writes take the write lock at their start (BEGIN
// IMMEDIATE), so two processes never deadlock upgrading a read to a write.
#ifndef KVGPS_PLATFORM_REGISTRY_DB_H_
#define KVGPS_PLATFORM_REGISTRY_DB_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kvgps {

class RegistryDb {
 public:
  // The keys that stand for HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
  static constexpr int64_t kMachineRoot = 1;
  static constexpr int64_t kUserRoot = 2;

  struct Value {
    DWORD type = 0;
    std::vector<uint8_t> data;
  };
  using Path = std::vector<std::u16string_view>;

  // Opens (creating when missing) the registry file at `path`.
  static LONG Open(const std::string& path, std::shared_ptr<RegistryDb>* out);
  ~RegistryDb();
  RegistryDb(const RegistryDb&) = delete;
  RegistryDb& operator=(const RegistryDb&) = delete;

  const std::string& path() const { return path_; }
  // The process that opened the connection; a connection must not be used
  // (or closed) by a child created with fork().
  pid_t owner() const { return owner_; }

  // The key at `path` below key `base`.
  LONG FindKey(int64_t base, const Path& path, int64_t* id);
  // The same, creating every missing key; *created tells whether the last
  // one was made.
  LONG CreateKey(int64_t base, const Path& path, int64_t* id, bool* created);
  // Deletes the key at `path` (not empty) with its values; with `tree` also
  // everything below it, otherwise a key with subkeys is refused. An empty
  // `path` with `tree` empties `base`.
  LONG DeleteKey(int64_t base, const Path& path, bool tree);

  // Values are returned as stored, but never larger than kRegMaxValueBytes:
  // a larger one answers ERROR_INVALID_DATA without being loaded.
  LONG GetValue(int64_t key, std::u16string_view name, Value* out);
  LONG SetValue(int64_t key, std::u16string_view name, DWORD type, const uint8_t* data, DWORD size);
  LONG DeleteValue(int64_t key, std::u16string_view name);

  // Subkey and value number `index` in creation order.
  LONG SubkeyAt(int64_t key, DWORD index, std::u16string* name);
  LONG ValueAt(int64_t key, DWORD index, std::u16string* name, Value* out);

 private:
  class Query;
  class Transaction;
  enum Sql : int;

  RegistryDb(std::string path, sqlite3* db);
  LONG Setup();
  sqlite3_stmt* Statement(Sql which);
  LONG KeyExists(int64_t id);
  LONG Walk(int64_t base, const Path& path, bool create, int64_t* id, bool* created);
  LONG ReadValue(Query& q, Value* out);
  // Row `index` of a listing: the name, and for a value listing the value.
  LONG ItemAt(Sql which, int64_t key, DWORD index, std::u16string* name, Value* value);

  std::string path_;
  sqlite3* db_;
  pid_t owner_;
  std::vector<sqlite3_stmt*> statements_;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_REGISTRY_DB_H_
