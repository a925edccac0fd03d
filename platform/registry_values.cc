/*
 * Wraps the registry calls that read and write single text and DWORD values. Text reads go through
 * a buffer of the caller's size, so a value too large for it fails like a missing one, and text
 * writes count the terminating NUL in the stored size.
 */
#include "platform/registry_values.h"

#include <cstring>
#include <vector>

namespace kvgps {

bool ReadRegText(HKEY key, const char16_t* name, size_t buffer_bytes, std::u16string* out) {
  std::vector<uint8_t> buffer(buffer_bytes);
  DWORD size = static_cast<DWORD>(buffer_bytes);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // size now holds the bytes actually stored, and an odd trailing byte is dropped by size / 2. For
  // example, 10 bytes give 5 characters, and a stored "ab\0xy" keeps only "ab" after the resize
  // below.
  std::u16string text(size / 2, u'\0');
  memcpy(text.data(), buffer.data(), text.size() * 2);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  *out = std::move(text);
  return true;
}

bool ReadRegDword(HKEY key, const char16_t* name, DWORD* out) {
  DWORD value = 0;
  DWORD size = sizeof value;
  // RRF_RT_REG_DWORD makes the call refuse any other type, so a REG_SZ under this name reads as a
  // failure.
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
    return false;
  }
  *out = value;
  return true;
}

LONG WriteRegText(HKEY key, const char16_t* name, std::u16string_view text) {
  // The copy supplies a NUL after the text, which a string_view need not have. The stored size is
  // (n + 1) * 2 bytes, for example 6 for "ab".
  std::u16string terminated(text);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(terminated.c_str()),
                        static_cast<DWORD>((terminated.size() + 1) * sizeof(char16_t)));
}

LONG WriteRegDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value),
                        sizeof value);
}

}  // namespace kvgps
