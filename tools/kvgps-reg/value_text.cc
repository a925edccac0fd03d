/*
 * Converts registry value data between stored bytes and command-line text for the three types
 * kvgps-reg handles. EncodeData checks the /d text against the type and kRegMaxValueBytes, then
 * builds the bytes that Add stores. FormatData turns stored bytes back into the text that query
 * lists. TypeFromName and TypeName both map through the kTypes table. HexDigit and ParseUnsigned
 * serve both the DWORD parser and the binary parser.
 */
#include "tools/kvgps-reg/value_text.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace kvgps {

namespace {

struct TypeNameEntry {
  DWORD type;
  const char* name;
};
// A type missing from this table is shown as REG_UNKNOWN and cannot be given with /t.
constexpr TypeNameEntry kTypes[] = {
    {REG_SZ, "REG_SZ"}, {REG_DWORD, "REG_DWORD"}, {REG_BINARY, "REG_BINARY"}};

// Answers -1 for any character that is not a hex digit. ParseUnsigned also rejects a digit that is
// at or above the base, so decimal parsing can use this function too.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits in `base` only, no sign, no blanks, at most `max`.
bool ParseUnsigned(std::string_view s, int base, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0 || d >= base) return false;
    v = v * base + d;
    // The bound is checked after every digit. Because v never exceeds max (at most 2^32) before
    // the next step, v * base + d cannot overflow 64 bits.
    if (v > max) return false;
  }
  *out = v;
  return true;
}

bool ParseDword(std::string_view s, DWORD* out) {
  uint64_t v;
  // "0x" on its own is only two characters long, so it falls to decimal parsing, which rejects the
  // 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (!ParseUnsigned(s.substr(2), 16, UINT32_MAX, &v)) return false;
  } else if (!s.empty() && s[0] == '-') {
    // The bound is 2^31, so -2147483648 is the lowest number accepted.
    if (!ParseUnsigned(s.substr(1), 10, uint64_t{1} << 31, &v)) return false;
    // Two's complement within 32 bits. For "-1", v = 1 and ~1 + 1 masked gives 0xFFFFFFFF. "-0"
    // gives 0.
    v = (~v + 1) & UINT32_MAX;
  } else if (!ParseUnsigned(s, 10, UINT32_MAX, &v)) {
    return false;
  }
  *out = static_cast<DWORD>(v);
  return true;
}

}  // namespace

DWORD TypeFromName(std::string_view name) {
  for (const TypeNameEntry& t : kTypes) {
    if (name.size() == strlen(t.name) && strncasecmp(name.data(), t.name, name.size()) == 0) {
      return t.type;
    }
  }
  return 0;
}

const char* TypeName(DWORD type) {
  for (const TypeNameEntry& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "REG_UNKNOWN";
}

bool EncodeData(DWORD type, std::string_view text, std::vector<uint8_t>* data, std::string* error) {
  data->clear();
  switch (type) {
    case REG_SZ: {
      std::u16string wide = ToUtf16(text);
      // The stored bytes include the terminating NUL. For example, "COM9:" becomes 6 units, which
      // is 12 bytes.
      wide.push_back(u'\0');
      data->resize(wide.size() * 2);
      memcpy(data->data(), wide.data(), data->size());
      break;
    }
    case REG_DWORD: {
      DWORD v;
      if (!ParseDword(text, &v)) {
        *error = "'" + std::string(text) +
                 "' is not a REG_DWORD: give a number from -2147483648 to 4294967295, "
                 "or 0x and up to 8 hex digits.";
        return false;
      }
      data->resize(4);
      // The four bytes are copied in the host's byte order.
      memcpy(data->data(), &v, 4);
      break;
    }
    case REG_BINARY:
      // An odd count is refused before any digit is checked. Empty text gives zero bytes.
      if (text.size() % 2) {
        *error = "REG_BINARY data need two hex digits for each byte.";
        return false;
      }
      for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) {
          *error = "'" + std::string(text) + "' is not hex digits.";
          return false;
        }
        // For example, "1F" gives 1 * 16 + 15 = 31.
        data->push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      break;
    default:
      *error = "Unknown type.";
      return false;
  }
  // Checked after encoding, whatever the type. Only REG_SZ and REG_BINARY data can grow past the
  // limit.
  if (data->size() > kRegMaxValueBytes) {
    *error = "The data are too long: a value holds at most " + std::to_string(kRegMaxValueBytes) +
             " bytes.";
    return false;
  }
  return true;
}

std::string FormatData(DWORD type, const uint8_t* data, size_t size) {
  char buf[16];
  switch (type) {
    case REG_SZ: {
      // An odd last byte is dropped. The text ends at the first NUL, or runs to the end of the
      // data if there is none.
      std::u16string wide(size / 2, u'\0');
      if (!wide.empty()) memcpy(wide.data(), data, wide.size() * 2);
      return ToUtf8(wide.substr(0, wide.find(u'\0')));
    }
    case REG_DWORD: {
      DWORD v = 0;
      // Data of any size other than 4 is shown as 0x0.
      if (size == 4) memcpy(&v, data, 4);
      snprintf(buf, sizeof buf, "0x%x", v);
      return buf;
    }
    // REG_BINARY and any unknown type are both shown as hex bytes.
    default: {
      std::string hex;
      for (size_t i = 0; i < size; ++i) {
        snprintf(buf, sizeof buf, "%02X", data[i]);
        hex += buf;
      }
      return hex;
    }
  }
}

}  // namespace kvgps
