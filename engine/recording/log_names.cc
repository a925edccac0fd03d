/*
 * Builds the busy and finished names of GPS recordings, and decides whether a folder and a file
 * name taken from the registry are acceptable. Both checks work on UTF-16 text.
 */
#include "engine/recording/log_names.h"

#include <cstdio>

#include "platform/text.h"

namespace kvgps {

namespace {

bool HasControl(std::u16string_view text) {
  for (char16_t c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Only the ASCII letters A-Z are folded; every other character must match exactly.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::u16string BusyLogName(const SYSTEMTIME& t) {
  char name[64];
  // Precision pads with zeros: 2003-07-01 16:47:34 gives "GPS20030701164734-busy.pgl".
  snprintf(name, sizeof name, "GPS%.4d%.2d%.2d%.2d%.2d%.2d-busy.pgl", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond);
  return ToUtf16(name);
}

std::u16string FinishedLogName(std::u16string_view busy, int32_t seconds) {
  char tail[16];
  snprintf(tail, sizeof tail, "%d.pgl", seconds);
  // Keeps the stem and appends the length: "GPS20030701164734-busy.pgl" with 95 gives
  // "GPS20030701164734-95.pgl".
  return std::u16string(busy.substr(0, kLogNameStemChars)) + ToUtf16(tail);
}

bool IsSafeLogFolder(std::u16string_view folder) {
  if (folder.empty() || !IsSeparator(folder.front()) || HasControl(folder)) return false;
  bool first = true;
  size_t start = 0;
  // Walks the parts between separators. Only the first part that is neither empty nor "." is
  // compared with "Windows", so "\.\WINDOWS\" is refused while "\Logs\Windows\" is accepted.
  while (start < folder.size()) {
    size_t end = start;
    while (end < folder.size() && !IsSeparator(folder[end])) ++end;
    const std::u16string_view part = folder.substr(start, end - start);
    if (part == u"..") return false;
    if (!part.empty() && part != u".") {
      if (first && EqualsIgnoringCase(part, u"Windows")) return false;
      first = false;
    }
    start = end + 1;
  }
  return true;
}

bool IsSafeLogFileName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u".." || HasControl(name)) return false;
  for (char16_t c : name) {
    if (IsSeparator(c)) return false;
  }
  return true;
}

}  // namespace kvgps
