/*
 * Converts text one code point at a time. NextUtf16 and NextUtf8 decode from a position that they
 * advance, and PutUtf8 and the surrogate split in ToUtf16 encode. Any invalid unit or sequence
 * decodes to U+FFFD. The bounded helpers write into caller buffers of a given capacity and always
 * end them with a NUL. The no-case helpers fold only ASCII A to Z.
 */
#include "platform/text.h"

#include <cstdint>

namespace kvgps {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends the UTF-8 form of `cp` to `out`.
void PutUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC3 0xA9: 0xE9 >> 6 = 3 joins 0xC0, and 0xE9 & 0x3F = 0x29 joins 0x80.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes the code point at wide[i], advancing i past it.
char32_t NextUtf16(std::u16string_view wide, size_t& i) {
  char16_t u = wide[i++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i < wide.size() && wide[i] >= 0xDC00 && wide[i] <= 0xDFFF) {
      char32_t lo = wide[i++];
      // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
    }
    // A high surrogate without its low half consumes only itself, so the unit after it is decoded
    // on its own.
    return kReplacement;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
  return u;
}

// Decodes the code point at s[i], advancing i past it (past one byte when
// the sequence is malformed).
char32_t NextUtf8(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra;
  char32_t cp;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  size_t j = i;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and encoded surrogates. For example, 0xC0 0x80
  // decodes to 0, which is below min 0x80, so it fails with i left just after the lead byte; the
  // 0x80 then fails on its own, which gives two U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  i = j;
  return cp;
}

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

}  // namespace

std::string ToUtf8(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size();) PutUtf8(NextUtf16(wide, i), out);
  return out;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = NextUtf8(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // 0x1F600 - 0x10000 = 0xF600, which splits into 0xD800 + 0x3D and 0xDC00 + 0x200; this is
      // the inverse of NextUtf16.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

size_t WideToNarrow(std::u16string_view wide, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t used = 0;
  std::string one;
  for (size_t i = 0; i < wide.size();) {
    one.clear();
    PutUtf8(NextUtf16(wide, i), one);
    // Each character is encoded on its own first, so it is written whole or not at all. With
    // capacity 3, "aé" writes only "a", because é's two bytes would make 1 + 2 = 3, which is more
    // than 2.
    if (used + one.size() > capacity - 1) break;
    for (char c : one) out[used++] = c;
  }
  out[used] = '\0';
  return used;
}

// s must be non-null and NUL-terminated; no bound is checked.
size_t WideLength(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void WideCopy(char16_t* dst, size_t capacity, std::u16string_view src) {
  if (capacity == 0) return;
  // Copies UTF-16 units, stopping at capacity - 1 of them to leave room for the NUL.
  size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  dst[n] = u'\0';
}

bool WideEqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::u16string WideLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = FoldAscii(c);
  return out;
}

}  // namespace kvgps
