// Conversions between the system's two kinds of text.
//
// Wide text (registry, window titles, model and port names, file names) is
// UTF-16 so that its sizes in bytes are the platform's; 8-bit text (sentences,
// logs, host paths, the terminal) is UTF-8.
#ifndef KVGPS_PLATFORM_TEXT_H_
#define KVGPS_PLATFORM_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kvgps {

// Invalid input (a lone surrogate, a malformed UTF-8 sequence) becomes
// U+FFFD, so the result is always well formed.
std::string ToUtf8(std::u16string_view wide);
std::u16string ToUtf16(std::string_view utf8);

// The wide-to-8-bit conversion with a byte limit: writes at most
// `capacity - 1` bytes of UTF-8 and a NUL into `out`, never splitting a
// character, and answers the number of bytes written without the NUL
// (0 when capacity is 0).
size_t WideToNarrow(std::u16string_view wide, char* out, size_t capacity);

// Length of a NUL-terminated wide string, and a bounded copy that always
// terminates (the platform's wcslen / wcsncpy as the callers use them).
size_t WideLength(const char16_t* s);
void WideCopy(char16_t* dst, size_t capacity, std::u16string_view src);

// Case-insensitive comparison for names (registry keys, values, classes):
// ASCII letters fold, everything else compares exactly.
bool WideEqualsNoCase(std::u16string_view a, std::u16string_view b);
std::u16string WideLower(std::u16string_view s);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_TEXT_H_
