/*
 * Exercises the registry calls over their SQLite store, registry.sqlite3 in the test home. The
 * tests cover how keys are created, opened and deleted, how values are typed, sized and
 * enumerated, how damaged or foreign data is reported, how concurrent or killed writers are
 * handled, and which file modes and owners are accepted. The helpers wrap the Win32-style calls
 * and count text sizes in bytes with the NUL included. Tamper edits the store's vals table
 * directly, behind the registry's back.
 */
#include "platform/registry.h"
#include "contract/engine_registry.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

LONG SetText(HKEY key, const char16_t* name, std::u16string_view text) {
  // The copy supplies the NUL, and the size counts it in bytes. For example "COM1:" has 5
  // characters, so (5 + 1) * 2 = 12 bytes.
  std::u16string s(text);  // with its NUL
  return RegSetValueExW(key, name, 0, REG_SZ, Bytes(s.c_str()),
                        static_cast<DWORD>((s.size() + 1) * 2));
}

LONG SetDword(HKEY key, const char16_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, Bytes(&v), 4);
}

// The text in a REG_SZ value, or the error code as text.
std::u16string ReadText(HKEY key, const char16_t* name) {
  char16_t buf[300];
  // The size is in bytes, 600 for 300 characters. Returning buf as a string relies on the read
  // ending the text with a NUL.
  DWORD size = sizeof buf, type = 0;
  LONG err = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size);
  if (err != ERROR_SUCCESS) return u"error " + ToUtf16(std::to_string(err));
  EXPECT_EQ(type, REG_SZ);
  return buf;
}

// Any failure is recorded by the EXPECT, and the key is then returned as nullptr.
HKEY Create(HKEY root, const char16_t* path, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, disposition),
            ERROR_SUCCESS);
  return key;
}

LONG Open(HKEY root, const char16_t* path, HKEY* key) {
  return RegOpenKeyExW(root, path, 0, KEY_READ, key);
}

// The names of a key's subkeys or values, in enumeration order.
std::vector<std::u16string> Names(HKEY key, bool values) {
  std::vector<std::u16string> names;
  // The extra element leaves room for the NUL after a name of the maximum length.
  char16_t name[kRegMaxNameChars + 1];
  for (DWORD i = 0;; ++i) {
    // The call overwrites chars with the length it returned, so it is reset for every index.
    DWORD chars = kRegMaxNameChars + 1;
    LONG err = values ? RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr)
                      : RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    // Any error ends the list, including ERROR_NO_MORE_ITEMS past the last entry. A damaged entry
    // therefore also cuts it short.
    if (err != ERROR_SUCCESS) return names;
    names.emplace_back(name, chars);
  }
}
std::vector<std::u16string> Subkeys(HKEY key) { return Names(key, false); }
std::vector<std::u16string> ValueNames(HKEY key) { return Names(key, true); }

class RegistryTest : public ::testing::Test {
 protected:
  // Each test has its own TestHome, so every test starts without a store.
  std::string DbPath() const { return home_.path() + "/registry.sqlite3"; }

  // Changes the store behind the registry's back, as a damaged file or
  // another program might.
  void Tamper(const char* sql) {
    // Opens a separate connection of its own, which is closed before the registry is used again.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
  }

  testing::TestHome home_;
};

TEST_F(RegistryTest, NestedKeysAreCreatedOnceAndOpenWithoutRegardToCase) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey, &disposition);
  // Only the first creation reports a new key. Repeating it with different case reports the
  // existing one.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(SetText(key, u"Device", u"SiRF"), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  key = Create(HKEY_LOCAL_MACHINE, u"software\\KAVRIN\\gps engine", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(ReadText(key, u"Device"), u"SiRF");
  RegCloseKey(key);

  // Every level exists on its own and keeps the case it was created with.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software", &key), ERROR_SUCCESS);
  // The single subkey keeps the spelling it was first created with.
  EXPECT_EQ(Subkeys(key), std::vector<std::u16string>{u"Kavrin"});
  RegCloseKey(key);

  // The two roots are separate trees.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, kEngineKey, &key), ERROR_FILE_NOT_FOUND);
  // A failed open also clears the handle it returns.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrin\\GPS Engine\\Missing", &key),
            ERROR_FILE_NOT_FOUND);
  // Only ASCII letters fold.
  RegCloseKey(Create(HKEY_CURRENT_USER, u"\u00C4"));
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"\u00E4", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, MalformedPathsAndNamesAreRefused) {
  std::u16string long_name(kRegMaxNameChars + 1, u'x');
  // The four bad paths are a leading separator, a trailing separator, an empty level, and a name
  // one character over the limit.
  const char16_t* bad[] = {u"\\SOFTWARE", u"SOFTWARE\\", u"SOFTWARE\\\\Kavrin", long_name.c_str()};
  for (const char16_t* path : bad) {
    HKEY key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER)
        << ToUtf8(path);
  }
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  EXPECT_EQ(SetDword(key, long_name.c_str(), 1), ERROR_INVALID_PARAMETER);
  // A name of exactly kRegMaxNameChars characters is accepted, so the limit excludes the NUL.
  long_name.pop_back();
  EXPECT_EQ(SetDword(key, long_name.c_str(), 1), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, TextIsStoredAsUtf16WithItsNulCounted) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  ASSERT_EQ(SetText(key, u"Option", u"COM1:"), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"Option", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The query with null data reports only the type and the size: 5 characters plus NUL, times 2,
  // is 12 bytes.
  EXPECT_EQ(size, (5u + 1) * 2);

  // raw holds exactly the 12 bytes, and size still holds 12 from the query above.
  uint8_t raw[12];
  ASSERT_EQ(RegQueryValueExW(key, u"Option", nullptr, nullptr, raw, &size), ERROR_SUCCESS);
  const uint8_t expected[] = {'C', 0, 'O', 0, 'M', 0, '1', 0, ':', 0, 0, 0};
  EXPECT_EQ(0, memcmp(raw, expected, sizeof raw));
  RegCloseKey(key);
}

TEST_F(RegistryTest, AValueLargerThanTheBufferIsNotRead) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  ASSERT_EQ(SetText(key, u"LogPath", u"\\My Documents\\GPS Log\\"), ERROR_SUCCESS);
  // "\My Documents\GPS Log\" has 22 characters, so it needs (22 + 1) * 2 = 46 bytes.
  const DWORD needed = (22 + 1) * 2;

  uint8_t buf[64];
  memset(buf, 0xAB, sizeof buf);
  // One byte short gives ERROR_MORE_DATA. The size and type are still reported, and the buffer is
  // left untouched.
  DWORD size = needed - 1, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"LogPath", nullptr, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(type, REG_SZ);
  for (uint8_t b : buf) ASSERT_EQ(b, 0xAB) << "the buffer was written to";

  size = needed;
  ASSERT_EQ(RegQueryValueExW(key, u"LogPath", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf)), u"\\My Documents\\GPS Log\\");
  // Nothing is written past the 46 bytes of the value.
  EXPECT_EQ(buf[needed], 0xAB);

  // Numbers follow the same rule.
  ASSERT_EQ(SetDword(key, u"Enabled", 1), ERROR_SUCCESS);
  DWORD v = 7;
  // A DWORD needs 4 bytes, so 3 is refused the same way, and v keeps its 7.
  size = 3;
  EXPECT_EQ(
      RegQueryValueExW(key, u"Enabled", nullptr, nullptr, reinterpret_cast<uint8_t*>(&v), &size),
      ERROR_MORE_DATA);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  ASSERT_EQ(SetDword(key, u"MinLogIntervalInMSec", 100), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"SleepMode", 1), ERROR_SUCCESS);
  // The name differs only in case, so this write replaces the first value instead of adding a
  // third.
  ASSERT_EQ(SetDword(key, u"MINLOGINTERVALINMSEC", 250), ERROR_SUCCESS);

  DWORD v = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, u"minlogintervalinmsec", nullptr, nullptr,
                             reinterpret_cast<uint8_t*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 250u);
  // Replacing keeps the name's case and its place.
  EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"MinLogIntervalInMSec", u"SleepMode"}));

  EXPECT_EQ(RegDeleteValueW(key, u"SLEEPMODE"), ERROR_SUCCESS);
  // Deletion also ignores case, so a second delete by the original spelling finds nothing.
  EXPECT_EQ(RegDeleteValueW(key, u"SleepMode"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"MinLogIntervalInMSec"});
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrder) {
  HKEY active = Create(HKEY_LOCAL_MACHINE, u"Drivers\\Active");
  // The keys are created out of sorted order, so the order of enumeration shows creation order and
  // not sorting.
  for (const char16_t* name : {u"02", u"10", u"01"}) {
    HKEY entry = Create(active, name);
    EXPECT_EQ(SetText(entry, u"Name", u"COM" + std::u16string(name) + u":"), ERROR_SUCCESS);
    EXPECT_EQ(SetText(entry, u"DevicePath", u"/dev/pts/3"), ERROR_SUCCESS);
    RegCloseKey(entry);
  }
  EXPECT_EQ(Subkeys(active), (std::vector<std::u16string>{u"02", u"10", u"01"}));

  // A name that does not fit with its NUL is not returned.
  char16_t name[3];
  // "02" has 2 characters but needs 3 with its NUL.
  DWORD chars = 2;
  EXPECT_EQ(RegEnumKeyExW(active, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  chars = 3;
  // Index 3 is past the three subkeys.
  EXPECT_EQ(RegEnumKeyExW(active, 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // Values come with their type and data; a data buffer too small still
  // tells the name and the size needed.
  HKEY entry;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\10", &entry), ERROR_SUCCESS);
  char16_t value_name[16];
  // A 2-byte data buffer is too small for "COM10:", which needs 14 bytes with its NUL. The name is
  // still returned.
  DWORD value_chars = 16, type = 0, size = 2;
  uint8_t data[32];
  EXPECT_EQ(RegEnumValueW(entry, 0, value_name, &value_chars, nullptr, &type, data, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(value_name), u"Name");
  EXPECT_EQ(size, 14u);  // "COM10:"
  size = sizeof data;
  value_chars = 16;
  ASSERT_EQ(RegEnumValueW(entry, 1, value_name, &value_chars, nullptr, &type, data, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(value_name), u"DevicePath");
  // The returned count is "DevicePath" without its NUL.
  EXPECT_EQ(value_chars, 10u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(data)), u"/dev/pts/3");
  value_chars = 16;
  EXPECT_EQ(RegEnumValueW(entry, 2, value_name, &value_chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  RegCloseKey(entry);
  RegCloseKey(active);
}

TEST_F(RegistryTest, DeletingKeys) {
  HKEY active = Create(HKEY_LOCAL_MACHINE, u"Drivers\\Active");
  HKEY entry = Create(active, u"01");
  RegCloseKey(Create(active, u"02\\Deeper"));
  ASSERT_EQ(SetText(entry, u"Name", u"COM1:"), ERROR_SUCCESS);

  // A plain delete refuses a key with subkeys; RegDeleteTreeW below removes it.
  EXPECT_EQ(RegDeleteKeyW(active, u"02"), ERROR_ACCESS_DENIED);  // still has a subkey
  EXPECT_EQ(RegDeleteKeyW(active, u"01"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(active, u"01"), ERROR_FILE_NOT_FOUND);
  // The open handle outlives its key but reaches nothing, not even a key
  // created again under the same name.
  RegCloseKey(Create(active, u"01"));
  // The handle still refers to the deleted key and not to the new one, so writing through it
  // fails.
  EXPECT_EQ(SetText(entry, u"Name", u"COM1:"), ERROR_KEY_DELETED);
  // The read through the deleted handle fails too, and ReadText shows the code as a number.
  EXPECT_EQ(ReadText(entry, u"Name"), u"error 1018");
  RegCloseKey(entry);

  // The path is matched without regard to case from the root, and the whole subtree goes.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"DRIVERS\\active\\02"), ERROR_SUCCESS);
  EXPECT_EQ(Subkeys(active), std::vector<std::u16string>{u"01"});
  // Emptying a key leaves the key.
  ASSERT_EQ(SetDword(active, u"Count", 1), ERROR_SUCCESS);
  // With a nullptr subkey the key itself is emptied of subkeys and values but stays usable.
  EXPECT_EQ(RegDeleteTreeW(active, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Subkeys(active).empty());
  EXPECT_TRUE(ValueNames(active).empty());
  EXPECT_EQ(SetDword(active, u"Count", 2), ERROR_SUCCESS);
  RegCloseKey(active);
}

TEST_F(RegistryTest, HandlesAreCheckedAndRootsAlwaysOpen) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle is refused by every later call, including a second close.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(key, u"Enabled", 1), ERROR_INVALID_HANDLE);
  // Closing a root succeeds but does nothing, so the root stays usable for the writes below.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"AtTheRoot", 1), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(
      RegGetValueW(HKEY_LOCAL_MACHINE, nullptr, u"AtTheRoot", RRF_RT_REG_DWORD, nullptr, &v, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
}

TEST_F(RegistryTest, WritesThatBreakTheTypeRulesAreRefused) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  std::vector<uint8_t> big(kRegMaxValueBytes + 1);
  struct Case {
    DWORD type;
    DWORD size;
  } cases[] = {
      {REG_DWORD, 3}, {REG_DWORD, 8}, {REG_SZ, 5}, {7, 4}, {REG_BINARY, kRegMaxValueBytes + 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, c.type, big.data(), c.size), ERROR_INVALID_PARAMETER)
        << c.type << " " << c.size;
  }
  // Null data is accepted only with a size of 0, which stores an empty value.
  EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // No refused write left a value named Bad behind.
  EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"Empty"});
  RegCloseKey(key);
}

TEST_F(RegistryTest, TypedReadsRefuseOtherTypes) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  // "1" plus its NUL is 4 bytes, so the size alone cannot tell this value from a DWORD.
  ASSERT_EQ(SetText(key, u"Enabled", u"1"), ERROR_SUCCESS);  // 4 bytes, like a DWORD
  DWORD v = 0, size = 4, type = 0;
  EXPECT_EQ(
      RegGetValueW(HKEY_LOCAL_MACHINE, kEngineKey, u"Enabled", RRF_RT_REG_DWORD, &type, &v, &size),
      ERROR_UNSUPPORTED_TYPE);
  // The refused read leaves v as it was.
  EXPECT_EQ(v, 0u);
  // The flags may accept several types, and the type that matched is reported.
  EXPECT_EQ(
      RegGetValueW(key, nullptr, u"Enabled", RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, &v, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DamagedValuesGiveAClearFailure) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  ASSERT_EQ(SetDword(key, u"V", 1), ERROR_SUCCESS);
  const char* cases[] = {
      "UPDATE vals SET type = 99",
      "UPDATE vals SET type = -1",
      "UPDATE vals SET data = x'0100'",            // a DWORD of 2 bytes
      "UPDATE vals SET data = zeroblob(1048576)",  // far too large
      "UPDATE vals SET data = 'text, not bytes'",
  };
  for (const char* sql : cases) {
    // Every round first restores a well-formed DWORD, so each statement damages a valid value in
    // just one way.
    Tamper("UPDATE vals SET type = 4, data = x'01000000'");
    Tamper(sql);
    DWORD v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, reinterpret_cast<uint8_t*>(&v), &size),
              ERROR_INVALID_DATA)
        << sql;
    char16_t name[8];
    DWORD chars = 8;
    // Enumeration reports the damage as well but still fills in the name.
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_DATA)
        << sql;
    EXPECT_EQ(std::u16string(name), u"V");
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, TextWithoutTerminatorReadsBackTerminated) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
  ASSERT_EQ(SetText(key, u"Device", u"x"), ERROR_SUCCESS);
  Tamper("UPDATE vals SET data = x'410042004300'");  // "ABC", no terminator
  char16_t buf[8];
  memset(buf, 0xFF, sizeof buf);
  // The 6 stored bytes plus the NUL that the read adds fill the 8-byte buffer exactly.
  DWORD size = 8;
  DWORD type = 0;
  EXPECT_EQ(
      RegQueryValueExW(key, u"Device", nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The reported size includes the added terminator.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(buf), u"ABC");
  // An odd byte count is no UTF-16 text (8-bit text another program
  // stored): it reads back as the bytes it is, never as text.
  Tamper("UPDATE vals SET data = x'4142434445'");
  uint8_t bytes[8] = {};
  size = sizeof bytes;
  EXPECT_EQ(RegQueryValueExW(key, u"Device", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "ABCDE");
  RegCloseKey(key);
}

TEST_F(RegistryTest, AFileThatIsNoRegistryIsReportedNotUsed) {
  // 8192 bytes of 'x' are no SQLite database.
  std::ofstream(DbPath()) << std::string(8192, 'x');
  HKEY key;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, kEngineKey, &key), ERROR_BADDB);
  // The write is refused as well, and the check below shows the file was not replaced.
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"V", 1), ERROR_BADDB);
  std::ifstream in(DbPath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(8192, 'x'));
}

// Each child writes its own values into the same key, opening the store
// anew for every value; the children start on a home without a store, so
// they also race to create it.
TEST_F(RegistryTest, TwoProcessesWritingTheSameKeyLoseNothing) {
  // Two children write 60 values each, so 120 values are expected.
  constexpr int kPerChild = 60;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      for (int i = 0; i < kPerChild; ++i) {
        HKEY key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr, 0, 0, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
          // _exit skips the test framework's exit handling in the child. Each exit code tells
          // which step failed.
          _exit(1);
        }
        std::u16string name = ToUtf16("P" + std::to_string(c) + "-" + std::to_string(i));
        // Each value is distinct, c * 1000 + i, so a mixed-up value would show.
        if (SetDword(key, name.c_str(), c * 1000 + i) != ERROR_SUCCESS) _exit(2);
        RegCloseKey(key);
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HKEY key;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kEngineKey, &key), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key).size(), 2u * kPerChild);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kPerChild; ++i) {
      std::u16string name = ToUtf16("P" + std::to_string(c) + "-" + std::to_string(i));
      DWORD v = 0, size = 4;
      ASSERT_EQ(RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size),
                ERROR_SUCCESS);
      EXPECT_EQ(v, static_cast<DWORD>(c * 1000 + i));
    }
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledMidStreamLeavesAReadableStore) {
  // Large values make the kill likely to land inside a write.
  constexpr size_t kSize = 16 * 1024;
  // Value i is filled with the byte i * 7 + 1, so neighbouring values differ.
  auto pattern = [](int i) { return std::vector<uint8_t>(kSize, static_cast<uint8_t>(i * 7 + 1)); };
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipefd[0]);
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      _exit(1);
    }
    for (int i = 0;; ++i) {
      std::u16string name = ToUtf16("V" + std::to_string(i));
      std::vector<uint8_t> data = pattern(i);
      if (RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data.data(), kSize) != ERROR_SUCCESS) {
        _exit(2);
      }
      // Acknowledges the write once the call has returned.
      if (write(pipefd[1], &i, sizeof i) != sizeof i) _exit(3);
    }
  }
  close(pipefd[1]);
  int acked = -1, i;
  while (acked < 40 && read(pipefd[0], &i, sizeof i) == sizeof i) acked = i;
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The writer must have been killed by the signal; an exit of its own would mean a write failed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
  while (read(pipefd[0], &i, sizeof i) == sizeof i) acked = i;
  close(pipefd[0]);
  ASSERT_GE(acked, 40);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // integrity_check answers a single row "ok" when the database is sound.
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);

  // Every acknowledged write is there; at most the one in flight beyond.
  HKEY key;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kEngineKey, &key), ERROR_SUCCESS);
  std::vector<std::u16string> names = ValueNames(key);
  // Indices start at 0, so acked + 1 values were acknowledged. One more may have been stored
  // without its acknowledgement.
  EXPECT_GE(names.size(), static_cast<size_t>(acked + 1));
  EXPECT_LE(names.size(), static_cast<size_t>(acked + 2));
  for (size_t n = 0; n < names.size(); ++n) {
    std::vector<uint8_t> data(kSize);
    DWORD size = kSize;
    ASSERT_EQ(RegQueryValueExW(key, names[n].c_str(), nullptr, nullptr, data.data(), &size),
              ERROR_SUCCESS);
    // Names come back in write order with no gap, each holding its own pattern.
    EXPECT_EQ(ToUtf8(names[n]), "V" + std::to_string(n));
    EXPECT_EQ(data, pattern(static_cast<int>(n))) << ToUtf8(names[n]);
  }
  // The store still takes writes after the crash.
  EXPECT_EQ(SetDword(key, u"AfterTheCrash", 1), ERROR_SUCCESS);
  RegCloseKey(key);
}

// How a process of user `uid` fares opening `path` for reading: 0 refused
// by the file's mode, 1 read, 2 another failure (the folder kept it out).
int OpenAsUser(uid_t uid, const std::string& path) {
  pid_t child = fork();
  if (child == 0) {
    // Drops the extra groups and the gid before the uid, since setgid fails once root is given up.
    // A failure exits with 2.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    // If the file is visible (F_OK) but opening gives EACCES, the file's mode refused it.
    _exit(fd >= 0 ? 1 : errno == EACCES && access(path.c_str(), F_OK) == 0 ? 0 : 2);
  }
  int status = 0;
  // -1 means the child could not be started or did not exit normally.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The registry holds the last position: its files are for their owner
// only, even when the umask and the home folder let everyone in, and a file
// an older run left readable is tightened.
TEST_F(RegistryTest, FilesAreOwnerOnlyWhateverTheUmaskAndHomeMode) {
  constexpr uid_t kNobody = 65534;
  struct Case {
    mode_t home_mode;
    bool left_readable;  // a registry file of mode 0644 exists already
  } cases[] = {{0777, false}, {0755, false}, {0777, true}, {0755, true}};
  struct Umask {
    // umask(0) lets every file get exactly the mode the registry asks for. The old umask is
    // restored at the end.
    Umask() : previous(umask(0)) {}
    ~Umask() { umask(previous); }
    mode_t previous;
  } open_umask;
  // Only root can switch to another user to try reading the files.
  const bool other_user = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "home " << std::oct << c.home_mode << " left readable " << c.left_readable);
    testing::TestHome home;
    ASSERT_EQ(chmod(home.path().c_str(), c.home_mode), 0);
    const std::string db = home.path() + "/registry.sqlite3";
    if (c.left_readable) {
      ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Earlier", 1), ERROR_SUCCESS);
      // Leaves the existing store world-readable, so the write below must tighten it to 0600.
      ASSERT_EQ(chmod(db.c_str(), 0644), 0);
    }
    // The open key keeps the store open, with its -wal and -shm files.
    HKEY key = Create(HKEY_LOCAL_MACHINE, kEngineKey);
    ASSERT_EQ(SetDword(key, u"Latitude", 52), ERROR_SUCCESS);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st;
      ASSERT_EQ(stat((db + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
      if (other_user) {
        EXPECT_EQ(OpenAsUser(kNobody, db + suffix), 0) << suffix;
      }
    }
    RegCloseKey(key);
  }
  // The mode checks above ran either way; only the read by another user is skipped.
  if (!other_user) GTEST_SKIP() << "not root: no other user tried to read the files";
}

// In a home that others may write, another user can put files at the
// registry's names before its owner first uses it. Such a file is theirs to
// read and to change, so it is refused, never used; the owner's files stay.
TEST_F(RegistryTest, FilesPlantedByAnotherUserAreRefusedNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot plant a file of another user";
  constexpr uid_t kNobody = 65534;
  for (const char* planted : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(std::string("planted registry.sqlite3") + planted);
    testing::TestHome home;
    ASSERT_EQ(chmod(home.path().c_str(), 0777), 0);
    const std::string db = home.path() + "/registry.sqlite3";
    // For a planted -wal or -shm file, the owner's main store is created first, so it can be
    // checked afterwards.
    if (*planted) {
      ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Earlier", 1), ERROR_SUCCESS);
    }
    const std::string path = db + planted;
    // Creates a file at the registry's own name, owned by kNobody, with mode 0666.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, kNobody, kNobody), 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);

    // The registry refuses the planted file with ERROR_ACCESS_DENIED rather than using it.
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"Latitude", 52), ERROR_ACCESS_DENIED);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "nothing of ours was written into the planted file";
    if (*planted) {
      ASSERT_EQ(stat(db.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, geteuid()) << "the owner's registry stays";
    }
  }
}

}  // namespace
}  // namespace kvgps
