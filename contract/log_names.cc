#include "contract/log_names.h"

#include <algorithm>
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

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The decimal number at the start of `text`, up to its first non-digit;
// a number too large for 31 bits stops growing there.
int32_t LeadingNumber(std::u16string_view text) {
  int64_t value = 0;
  for (char16_t c : text) {
    if (!IsDigit(c)) break;
    value = std::min<int64_t>(value * 10 + (c - u'0'), INT32_MAX);
  }
  return static_cast<int32_t>(value);
}

// Titles are written as hexadecimal digits, so that any text makes a
// plain file name. A title of Latin-1 characters (every code unit up to
// U+00FF) is written two lower-case digits per code unit, "abc" as
// "616263", the form older readers know. A title with any code unit beyond
// U+00FF is written whole as "u" followed by four lower-case digits per
// UTF-16 code unit, "A" and U+4E2D as "u00414e2d": "u" is no
// hexadecimal digit, so no Latin-1 title begins with it, and every code
// unit round-trips, lone surrogates included. Within the 64 units a title
// may have, the second form can exceed the file system's 255 bytes; the
// name is then refused (BuildLogName answers empty), never cut.
constexpr char16_t kWideTitleMark = u'u';

std::u16string EncodeTitle(std::u16string_view title) {
  const bool wide = std::any_of(title.begin(), title.end(), [](char16_t c) { return c > 0xFF; });
  const int digits = wide ? 4 : 2;
  std::u16string out;
  if (wide) out += kWideTitleMark;
  for (char16_t unit : title) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      out += u"0123456789abcdef"[(unit >> shift) & 0xF];
    }
  }
  return out;
}

// The title written in `hex`: groups of two digits, or of four after the
// mark. A group that is cut short or holds another character ends it.
std::u16string DecodeTitle(std::u16string_view hex) {
  size_t digits = 2;
  if (!hex.empty() && (hex.front() == kWideTitleMark || hex.front() == u'U')) {
    digits = 4;
    hex.remove_prefix(1);
  }
  std::u16string title;
  for (size_t at = 0; at + digits <= hex.size() && title.size() < kMaxReadTitleUnits;
       at += digits) {
    unsigned unit = 0;
    for (size_t i = 0; i < digits; ++i) {
      const int value = HexValue(hex[at + i]);
      if (value < 0) return title;
      unit = unit * 16 + static_cast<unsigned>(value);
    }
    title += static_cast<char16_t>(unit);
  }
  return title;
}

}  // namespace

std::u16string BusyLogName(const SYSTEMTIME& t) {
  char name[64];
  snprintf(name, sizeof name, "GPS%.4d%.2d%.2d%.2d%.2d%.2d-busy.pgl", t.wYear, t.wMonth, t.wDay,
           t.wHour, t.wMinute, t.wSecond);
  return ToUtf16(name);
}

std::u16string FinishedLogName(std::u16string_view busy, int32_t seconds) {
  char tail[16];
  snprintf(tail, sizeof tail, "%d.pgl", seconds);
  return std::u16string(busy.substr(0, kLogNameStemChars)) + ToUtf16(tail);
}

bool IsLogFileName(std::u16string_view name) {
  return name.size() > 22 && name[17] == u'-' && EqualsIgnoringCase(name.substr(0, 3), u"GPS");
}

LogName ParseLogName(std::u16string_view name) {
  LogName log;
  if (name.size() < kLogNameStemChars) return log;
  auto field = [&](size_t at, size_t count) {
    return static_cast<uint16_t>(LeadingNumber(name.substr(at, count)));
  };
  log.start.wYear = field(3, 4);
  log.start.wMonth = field(7, 2);
  log.start.wDay = field(9, 2);
  log.start.wHour = field(11, 2);
  log.start.wMinute = field(13, 2);
  log.start.wSecond = field(15, 2);
  const std::u16string_view rest = name.substr(kLogNameStemChars);
  const size_t end = rest.find_first_of(u"-.");
  if (end == std::u16string_view::npos) return log;
  log.seconds = LeadingNumber(rest.substr(0, end));
  if (rest[end] == u'-') {
    const std::u16string_view tail = rest.substr(end + 1);
    log.title = DecodeTitle(tail.substr(0, tail.find(u'.')));
  }
  return log;
}

std::u16string BuildLogName(const LogName& log) {
  const SYSTEMTIME& t = log.start;
  char head[64];
  snprintf(head, sizeof head, "GPS%04d%02d%02d%02d%02d%02d-%d", t.wYear, t.wMonth, t.wDay, t.wHour,
           t.wMinute, t.wSecond, log.seconds);
  std::u16string name = ToUtf16(head);
  const std::u16string_view title = std::u16string_view(log.title).substr(0, kMaxTitleUnits);
  if (!title.empty()) name += u"-" + EncodeTitle(title);
  name += u".pgl";
  // Every character is ASCII, one byte of the host's file name each.
  return name.size() <= kMaxFileNameBytes ? name : std::u16string();
}

bool IsSafeLogFolder(std::u16string_view folder) {
  if (folder.empty() || !IsSeparator(folder.front()) || HasControl(folder)) return false;
  bool first = true;
  size_t start = 0;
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
