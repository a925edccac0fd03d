#include "platform/registry.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/home.h"
#include "platform/mutex.h"
#include "platform/registry_db.h"

namespace kvgps {

namespace {

struct OpenKey {
  std::shared_ptr<RegistryDb> db;
  int64_t id = 0;
};

// The process's handles. One lock covers the table and every use of a
// connection: registry traffic is light (settings at start and save, a port
// scan), so callers hardly ever wait for each other, and a connection is
// never used by two threads at once.
struct HandleTable {
  Mutex mu;
  std::unordered_map<uintptr_t, OpenKey> open GUARDED_BY(mu);
  uintptr_t last GUARDED_BY(mu) = 0;
  // The connection the open handles share, reused by calls on the roots
  // while it lives. The last handle to close takes it down, so a process
  // without open handles holds no connection (and may fork safely).
  std::weak_ptr<RegistryDb> shared GUARDED_BY(mu);
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

// The store and key a handle stands for. Roots name the current home's
// store.
LONG Resolve(HandleTable& t, HKEY key, OpenKey* out) REQUIRES(t.mu) {
  if (IsRoot(key)) {
    out->id = key == HKEY_LOCAL_MACHINE ? RegistryDb::kMachineRoot : RegistryDb::kUserRoot;
    std::string path = HomeDir() + "/registry.sqlite3";
    out->db = t.shared.lock();
    if (out->db && out->db->path() == path && out->db->owner() == getpid()) return ERROR_SUCCESS;
    LONG err = RegistryDb::Open(path, &out->db);
    if (err == ERROR_SUCCESS) t.shared = out->db;
    return err;
  }
  auto it = t.open.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.open.end() || it->second.db->owner() != getpid()) return ERROR_INVALID_HANDLE;
  *out = it->second;
  return ERROR_SUCCESS;
}

HKEY AddHandle(HandleTable& t, OpenKey key) REQUIRES(t.mu) {
  uintptr_t v;
  do {
    v = ++t.last;
  } while (v == 0 || IsRoot(reinterpret_cast<HKEY>(v)) || t.open.count(v));
  t.open.emplace(v, std::move(key));
  return reinterpret_cast<HKEY>(v);
}

// Splits "A\B\C" into its names; null or empty is the key itself.
LONG ParsePath(const char16_t* sub_key, RegistryDb::Path* path) {
  std::u16string_view rest = sub_key ? sub_key : u"";
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    std::u16string_view name = rest.substr(0, cut);
    if (name.empty() || name.size() > kRegMaxNameChars) return ERROR_INVALID_PARAMETER;
    path->push_back(name);
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
    if (rest.empty()) return ERROR_INVALID_PARAMETER;  // a trailing backslash
  }
  return ERROR_SUCCESS;
}

LONG ParseValueName(const char16_t* value_name, std::u16string_view* name) {
  *name = value_name ? value_name : u"";
  return name->size() > kRegMaxNameChars ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

LONG CheckNewValue(DWORD type, const uint8_t* data, DWORD size) {
  if ((size && !data) || size > kRegMaxValueBytes) return ERROR_INVALID_PARAMETER;
  switch (type) {
    case REG_SZ:
      return size % 2 == 0 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    case REG_DWORD:
      return size == 4 ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    case REG_BINARY:
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Holds a value read from the store to the rules of registry.h, whoever
// wrote it: callers copy texts with string functions and numbers as 4 bytes.
LONG CheckStoredValue(RegistryDb::Value* v) {
  std::vector<uint8_t>& d = v->data;
  switch (v->type) {
    case REG_SZ:
      // An odd byte count is no UTF-16 text (a program stored 8-bit text
      // under the text type): it is handed out as the bytes it is, so that
      // nobody reads or shows it as text.
      if (d.size() % 2) {
        v->type = REG_BINARY;
        return ERROR_SUCCESS;
      }
      if (d.size() < 2 || d[d.size() - 2] || d.back()) d.insert(d.end(), {0, 0});
      return ERROR_SUCCESS;
    case REG_DWORD:
      return d.size() == 4 ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    case REG_BINARY:
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_DATA;
  }
}

// The buffer rule: a value that does not fit is not copied at all.
LONG CopyData(const RegistryDb::Value& v, DWORD* type, uint8_t* data, DWORD* size) {
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  DWORD room = *size;
  *size = static_cast<DWORD>(v.data.size());
  if (!data) return ERROR_SUCCESS;
  if (v.data.size() > room) return ERROR_MORE_DATA;
  if (!v.data.empty()) memcpy(data, v.data.data(), v.data.size());
  return ERROR_SUCCESS;
}

LONG CopyName(const std::u16string& n, char16_t* name, DWORD* name_chars) {
  if (n.size() >= *name_chars) return ERROR_MORE_DATA;
  memcpy(name, n.data(), n.size() * sizeof(char16_t));
  name[n.size()] = u'\0';
  *name_chars = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

// Runs `op` on the store and key that `key` stands for, with the table
// locked throughout.
template <typename Op>
LONG WithKey(HKEY key, Op op) {
  HandleTable& t = Table();
  MutexLock lock(&t.mu);
  OpenKey k;
  if (LONG err = Resolve(t, key, &k); err != ERROR_SUCCESS) return err;
  return op(k);
}

// RegOpenKeyExW and RegCreateKeyExW.
LONG OpenOrCreate(HKEY key, const char16_t* sub_key, bool create, HKEY* result,
                  DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  RegistryDb::Path path;
  if (LONG err = ParsePath(sub_key, &path); err != ERROR_SUCCESS) return err;
  // Locks the table itself rather than through WithKey: the analysis cannot
  // follow a lock into a lambda, and the new handle joins the table.
  HandleTable& t = Table();
  MutexLock lock(&t.mu);
  OpenKey base;
  if (LONG err = Resolve(t, key, &base); err != ERROR_SUCCESS) return err;
  OpenKey opened{base.db, 0};
  bool created = false;
  LONG err = create ? base.db->CreateKey(base.id, path, &opened.id, &created)
                    : base.db->FindKey(base.id, path, &opened.id);
  if (err != ERROR_SUCCESS) return err;
  *result = AddHandle(t, std::move(opened));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG DeleteKey(HKEY key, const char16_t* sub_key, bool tree) {
  RegistryDb::Path path;
  if (LONG err = ParsePath(sub_key, &path); err != ERROR_SUCCESS) return err;
  if (path.empty() && !tree) return ERROR_INVALID_PARAMETER;
  return WithKey(key, [&](const OpenKey& k) -> LONG { return k.db->DeleteKey(k.id, path, tree); });
}

}  // namespace

LONG RegCreateKeyExW(HKEY key, const char16_t* sub_key, DWORD /*reserved*/,
                     char16_t* /*class_name*/, DWORD /*options*/, REGSAM /*desired*/,
                     const void* /*security*/, HKEY* result, DWORD* disposition) {
  return OpenOrCreate(key, sub_key, true, result, disposition);
}

LONG RegOpenKeyExW(HKEY key, const char16_t* sub_key, DWORD /*options*/, REGSAM /*desired*/,
                   HKEY* result) {
  return OpenOrCreate(key, sub_key, false, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  HandleTable& t = Table();
  MutexLock lock(&t.mu);
  return t.open.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY key, const char16_t* value_name, DWORD* /*reserved*/, DWORD* type,
                      uint8_t* data, DWORD* data_size) {
  return RegGetValueW(key, nullptr, value_name, RRF_RT_ANY, type, data, data_size);
}

LONG RegGetValueW(HKEY key, const char16_t* sub_key, const char16_t* value_name, DWORD flags,
                  DWORD* type, void* data, DWORD* data_size) {
  if ((data && !data_size) || (flags & RRF_RT_ANY) == 0 || (flags & ~RRF_RT_ANY) != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  RegistryDb::Path path;
  std::u16string_view name;
  if (LONG err = ParsePath(sub_key, &path); err != ERROR_SUCCESS) return err;
  if (LONG err = ParseValueName(value_name, &name); err != ERROR_SUCCESS) return err;
  return WithKey(key, [&](const OpenKey& k) -> LONG {
    int64_t id = k.id;
    if (!path.empty()) {
      if (LONG err = k.db->FindKey(k.id, path, &id); err != ERROR_SUCCESS) return err;
    }
    RegistryDb::Value v;
    if (LONG err = k.db->GetValue(id, name, &v); err != ERROR_SUCCESS) return err;
    if (LONG err = CheckStoredValue(&v); err != ERROR_SUCCESS) return err;
    if (((1u << v.type) & flags) == 0) return ERROR_UNSUPPORTED_TYPE;
    return CopyData(v, type, static_cast<uint8_t*>(data), data_size);
  });
}

LONG RegSetValueExW(HKEY key, const char16_t* value_name, DWORD /*reserved*/, DWORD type,
                    const uint8_t* data, DWORD data_size) {
  std::u16string_view name;
  if (LONG err = ParseValueName(value_name, &name); err != ERROR_SUCCESS) return err;
  if (LONG err = CheckNewValue(type, data, data_size); err != ERROR_SUCCESS) return err;
  return WithKey(key, [&](const OpenKey& k) -> LONG {
    return k.db->SetValue(k.id, name, type, data, data_size);
  });
}

LONG RegDeleteValueW(HKEY key, const char16_t* value_name) {
  std::u16string_view name;
  if (LONG err = ParseValueName(value_name, &name); err != ERROR_SUCCESS) return err;
  return WithKey(key, [&](const OpenKey& k) -> LONG { return k.db->DeleteValue(k.id, name); });
}

LONG RegDeleteKeyW(HKEY key, const char16_t* sub_key) { return DeleteKey(key, sub_key, false); }

LONG RegDeleteTreeW(HKEY key, const char16_t* sub_key) { return DeleteKey(key, sub_key, true); }

LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* /*reserved*/,
                   char16_t* class_name, DWORD* class_chars, void* last_write_time) {
  if (!name || !name_chars || class_name || class_chars || last_write_time) {
    return ERROR_INVALID_PARAMETER;
  }
  return WithKey(key, [&](const OpenKey& k) -> LONG {
    std::u16string n;
    if (LONG err = k.db->SubkeyAt(k.id, index, &n); err != ERROR_SUCCESS) return err;
    return CopyName(n, name, name_chars);
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* /*reserved*/,
                   DWORD* type, uint8_t* data, DWORD* data_size) {
  if (!name || !name_chars || (data && !data_size)) return ERROR_INVALID_PARAMETER;
  return WithKey(key, [&](const OpenKey& k) -> LONG {
    std::u16string n;
    RegistryDb::Value v;
    // A damaged value still tells its name, so that a listing can show it.
    LONG err = k.db->ValueAt(k.id, index, &n, &v);
    if (err != ERROR_SUCCESS && err != ERROR_INVALID_DATA) return err;
    if (LONG e = CopyName(n, name, name_chars); e != ERROR_SUCCESS) return e;
    if (err == ERROR_SUCCESS) err = CheckStoredValue(&v);
    if (err != ERROR_SUCCESS) return err;
    return CopyData(v, type, data, data_size);
  });
}

}  // namespace kvgps
