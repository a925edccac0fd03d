// The settings store: a registry of nested keys that hold typed values.
//
// Every program of one home shares one store, $KVGPS_HOME/registry.sqlite3,
// with two trees, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER. Key and value
// names compare without regard to ASCII case and keep the case they were
// created with. Several processes may read and write at once; a write has
// reached the disk when its call returns, and a process killed in the middle
// of a write leaves the store readable with the write either done or not.
//
// The calls keep the familiar names, arguments and answers, because the
// callers' rules are written in them: in particular a value larger than the
// caller's buffer is not read at all (ERROR_MORE_DATA), which is how callers
// bound the length of the texts they accept.
//
// Differences a caller may rely on:
//  - Text (REG_SZ) is UTF-16LE. A text value always reads back with its
//    terminating NUL counted in its size, even when it was stored without
//    one, so a caller's buffer never holds an unterminated string. Text of
//    an odd byte count, which only another program writing the file can
//    store, is no UTF-16: it reads back as REG_BINARY, the bytes it is.
//  - Only REG_SZ, REG_DWORD (exactly 4 bytes) and REG_BINARY are stored, at
//    most kRegMaxValueBytes each. A stored value that breaks these rules
//    (another program wrote the file) reads as ERROR_INVALID_DATA.
//  - Names have at most kRegMaxNameChars characters; a key path is made of
//    such names joined by backslashes, without empty parts.
//  - Access rights and key classes are accepted and ignored: every handle
//    may read and write.
//  - Subkeys and values enumerate in the order they were created.
//  - Handles are safe to share between threads. They do not survive fork():
//    a child opens its own. The roots name the store of the home current at
//    each call; an opened handle stays with the store it was opened in.
#ifndef KVGPS_PLATFORM_REGISTRY_H_
#define KVGPS_PLATFORM_REGISTRY_H_

#include <cstdint>

#include "platform/types.h"

namespace kvgps {

using LONG = int32_t;
using REGSAM = DWORD;

// An open key. The value only names an entry of the process's handle table;
// a closed or unknown handle answers ERROR_INVALID_HANDLE.
struct RegKeyHandle;
using HKEY = RegKeyHandle*;

// The two roots: always open, closing them does nothing.
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

// Value types.
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

// Dispositions answered by RegCreateKeyExW.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Type filters of RegGetValueW.
constexpr DWORD RRF_RT_REG_SZ = 0x02;
constexpr DWORD RRF_RT_REG_BINARY = 0x08;
constexpr DWORD RRF_RT_REG_DWORD = 0x10;
constexpr DWORD RRF_RT_ANY = 0xFFFF;

constexpr DWORD kRegMaxNameChars = 255;
constexpr DWORD kRegMaxValueBytes = 64 * 1024;

// Answers beyond the common ones of platform/types.h.
constexpr DWORD ERROR_INVALID_DATA = 13;   // a stored value breaks the rules above
constexpr DWORD ERROR_WRITE_PROTECT = 19;  // the store is on a read-only file system
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_BADDB = 1009;             // the store is damaged or not a registry
constexpr DWORD ERROR_KEY_DELETED = 1018;       // the handle's key was deleted meanwhile
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;  // RegGetValueW: type not in the filter
// ERROR_TIMEOUT: another process kept the store locked for 10 seconds.

// Opens `sub_key` below `key`, creating every missing key of the path, and
// answers a new handle in *result. *disposition (optional) tells whether the
// last key was created. A null or empty `sub_key` opens `key` itself again.
LONG RegCreateKeyExW(HKEY key, const char16_t* sub_key, DWORD reserved, char16_t* class_name,
                     DWORD options, REGSAM desired, const void* security, HKEY* result,
                     DWORD* disposition);

// Opens an existing key; ERROR_FILE_NOT_FOUND when any key of the path is
// missing.
LONG RegOpenKeyExW(HKEY key, const char16_t* sub_key, DWORD options, REGSAM desired, HKEY* result);

LONG RegCloseKey(HKEY key);

// Reads a value (null or empty name: the key's unnamed value). *data_size is
// the buffer's size in bytes on entry and the value's size on return.
//  - data null, data_size set: answers the size only.
//  - value larger than *data_size: ERROR_MORE_DATA, *data_size = needed
//    size, the buffer is left untouched.
//  - *type (optional) is set on success and on ERROR_MORE_DATA.
LONG RegQueryValueExW(HKEY key, const char16_t* value_name, DWORD* reserved, DWORD* type,
                      uint8_t* data, DWORD* data_size);

// RegQueryValueExW of `value_name` in `sub_key` (null: `key` itself) that
// only accepts the types `flags` names (RRF_RT_*); any other stored type
// answers ERROR_UNSUPPORTED_TYPE. The way to read a number that must be a
// REG_DWORD, not a text that happens to be 4 bytes long.
LONG RegGetValueW(HKEY key, const char16_t* sub_key, const char16_t* value_name, DWORD flags,
                  DWORD* type, void* data, DWORD* data_size);

// Creates or replaces a value. REG_SZ data are UTF-16LE bytes, usually with
// the terminating NUL, size (length + 1) * 2; REG_DWORD needs exactly 4
// bytes. A replaced value keeps its name's case and its place in the
// enumeration.
LONG RegSetValueExW(HKEY key, const char16_t* value_name, DWORD reserved, DWORD type,
                    const uint8_t* data, DWORD data_size);

LONG RegDeleteValueW(HKEY key, const char16_t* value_name);

// Deletes `sub_key` (not empty) with its values. A key that still has
// subkeys is not deleted: ERROR_ACCESS_DENIED.
LONG RegDeleteKeyW(HKEY key, const char16_t* sub_key);

// Deletes `sub_key` with everything below it; a null or empty `sub_key`
// deletes the values and subkeys of `key` and leaves `key` itself.
LONG RegDeleteTreeW(HKEY key, const char16_t* sub_key);

// The name of subkey number `index` (0 = oldest). *name_chars is the buffer's
// size in characters on entry and the name's length without the NUL on
// return. ERROR_NO_MORE_ITEMS past the last subkey; ERROR_MORE_DATA (nothing
// changed) when the name and its NUL do not fit. Class and time must be null.
LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* reserved,
                   char16_t* class_name, DWORD* class_chars, void* last_write_time);

// Value number `index`: its name as for RegEnumKeyExW, and its type and data
// as for RegQueryValueExW (on ERROR_MORE_DATA for the data the name is
// filled in and *data_size answers the needed size).
LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_chars, DWORD* reserved,
                   DWORD* type, uint8_t* data, DWORD* data_size);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_REGISTRY_H_
