// Conversions between a registry value's bytes and the text kvgps-reg shows
// and accepts on its command line.
#ifndef KVGPS_TOOLS_KVGPS_REG_VALUE_TEXT_H_
#define KVGPS_TOOLS_KVGPS_REG_VALUE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace kvgps {

// The type named REG_SZ, REG_DWORD or REG_BINARY (any case), else 0.
DWORD TypeFromName(std::string_view name);
// The name of a type, "REG_SZ" and so on.
const char* TypeName(DWORD type);

// The bytes to store for `text` as a value of `type`:
//  - REG_SZ: the text as UTF-16LE with its NUL;
//  - REG_DWORD: a decimal number up to 4294967295, a negative one down to
//    -2147483648 (stored as its two's complement), or hex after "0x";
//  - REG_BINARY: hex digits, two for each byte.
// False, with the reason in *error, when the text does not fit the type.
bool EncodeData(DWORD type, std::string_view text, std::vector<uint8_t>* data, std::string* error);

// The data as the query lists them: a text up to its NUL, a number as
// 0x-hex, bytes as upper-case hex digits.
std::string FormatData(DWORD type, const uint8_t* data, size_t size);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_REG_VALUE_TEXT_H_
