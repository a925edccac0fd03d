/*
 * Finds busy recordings in a folder that no engine holds locked and renames each one to its
 * finished name. The length is the file's last write time minus its start time. The start time
 * comes from the header's first "$PKVN103", or else from the digits of the busy name.
 */
#include "engine/recording/abandoned_logs.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "contract/log_names.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// The header is the first few sentences; the time stamp is well inside.
constexpr size_t kHeaderBytes = 1024;

constexpr std::u16string_view kBusyTail = u"busy.pgl";

// True only for a non-empty run of ASCII digits. Number relies on this check having been made
// first.
bool Digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// The wildcard search can match other names, so the exact shape is checked: "GPS", fourteen
// digits, a "-" as the stem's last character, then "busy.pgl".
bool IsBusyName(std::u16string_view name) {
  return name.size() == kLogNameStemChars + kBusyTail.size() && name.substr(0, 3) == u"GPS" &&
         name[kLogNameStemChars - 1] == u'-' && name.substr(kLogNameStemChars) == kBusyTail &&
         Digits(ToUtf8(name.substr(3, 14)));
}

// The local time a busy name gives, in seconds since 1970.
int64_t NameStartSeconds(std::u16string_view name) {
  const std::string d = ToUtf8(name.substr(3, 14));
  tm local{};
  local.tm_year = Number(d.substr(0, 4)) - 1900;
  local.tm_mon = Number(d.substr(4, 2)) - 1;
  local.tm_mday = Number(d.substr(6, 2));
  local.tm_hour = Number(d.substr(8, 2));
  local.tm_min = Number(d.substr(10, 2));
  local.tm_sec = Number(d.substr(12, 2));
  // -1 lets mktime decide whether daylight saving applied at that local time.
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace

int64_t HeaderStartSeconds(std::string_view head) {
  // "$PKVN103,yymmdd,hhmmss.mmm,...": the UTC date and time come first.
  const size_t at = head.find("$PKVN103,");
  if (at == std::string_view::npos) return -1;
  // Example: "$PKVN103,030701,164734.000" leaves "030701,164734.000", which gives 2003-07-01
  // 16:47:34 UTC.
  const std::string_view rest = head.substr(at + 9);
  if (rest.size() < 13 || rest[6] != ',' || !Digits(rest.substr(0, 6)) ||
      !Digits(rest.substr(7, 6))) {
    return -1;
  }
  SYSTEMTIME utc{};
  utc.wYear = static_cast<uint16_t>(2000 + Number(rest.substr(0, 2)));
  utc.wMonth = static_cast<uint16_t>(Number(rest.substr(2, 2)));
  utc.wDay = static_cast<uint16_t>(Number(rest.substr(4, 2)));
  utc.wHour = static_cast<uint16_t>(Number(rest.substr(7, 2)));
  utc.wMinute = static_cast<uint16_t>(Number(rest.substr(9, 2)));
  utc.wSecond = static_cast<uint16_t>(Number(rest.substr(11, 2)));
  // A second of 60 is let through for a leap second. A day is not checked against its month.
  if (utc.wMonth < 1 || utc.wMonth > 12 || utc.wDay < 1 || utc.wDay > 31 || utc.wHour > 23 ||
      utc.wMinute > 59 || utc.wSecond > 60) {
    return -1;
  }
  return SystemTimeToUnixMs(utc) / 1000;
}

int FinishAbandonedLogs(const std::u16string& folder) {
  int finished = 0;
  for (const FindData& entry : FindFiles(folder + u"GPS*-" + std::u16string(kBusyTail))) {
    if (!IsBusyName(entry.name)) continue;
    const std::u16string path = folder + entry.name;
    FILE* file = OpenFileToRead(path);
    if (file == nullptr) continue;
    // The lock is held until the rename is done, so that no other engine
    // finishes the same log meanwhile.
    struct stat st;
    // If the non-blocking lock fails, another engine is still writing this log, so it is skipped.
    // fstat supplies the last write time.
    if (flock(fileno(file), LOCK_EX | LOCK_NB) == 0 && fstat(fileno(file), &st) == 0) {
      char head[kHeaderBytes];
      const size_t got = fread(head, 1, sizeof head, file);
      int64_t start = HeaderStartSeconds(std::string_view(head, got));
      if (start < 0) start = NameStartSeconds(entry.name);
      // Example: a start of 16:47:34 and a last write of 16:49:09 give 95 seconds. A start after
      // the last write gives 0.
      const int64_t seconds = std::clamp<int64_t>(st.st_mtim.tv_sec - start, 0, INT32_MAX);
      if (MoveFileW(path, folder + FinishedLogName(entry.name, static_cast<int32_t>(seconds)))) {
        ++finished;
      }
    }
    // Closing releases the lock, after the rename if there was one.
    fclose(file);
  }
  return finished;
}

}  // namespace kvgps
