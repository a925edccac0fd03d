// Typed reads and writes of single registry values, with the callers'
// buffer rules.
//
// Settings code reads texts into fixed buffers: a value that does not fit
// the buffer is unreadable, exactly as if it were missing. These helpers
// keep that rule in one place, so each caller states only its buffer size.
#ifndef KVGPS_PLATFORM_REGISTRY_VALUES_H_
#define KVGPS_PLATFORM_REGISTRY_VALUES_H_

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace kvgps {

// Reads the REG_SZ value `name` as a buffer of `buffer_bytes` bytes would
// hold it; false (and *out unchanged) when it is missing, not a text, or
// larger than the buffer. The text ends at its first NUL.
bool ReadRegText(HKEY key, const char16_t* name, size_t buffer_bytes, std::u16string* out);

// Reads the REG_DWORD value `name`; false (and *out unchanged) when it is
// missing or of another type.
bool ReadRegDword(HKEY key, const char16_t* name, DWORD* out);

// Writes a REG_SZ value with its terminating NUL counted.
LONG WriteRegText(HKEY key, const char16_t* name, std::u16string_view text);
LONG WriteRegDword(HKEY key, const char16_t* name, DWORD value);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_REGISTRY_VALUES_H_
