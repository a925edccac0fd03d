/*
 * Writes accelerometer logs: AccelLogName and FormatAccelLogLine build the file name and each text
 * line, and AccelLog owns the open stream. Open chooses the folder and writes the column line, and
 * Append formats a record and writes it. A short write closes the stream, so later Appends do
 * nothing. Every use of the stream happens under mutex_.
 */
#include "engine/recording/accel_log.h"

#include <cinttypes>
#include <cstdio>

#include "platform/files.h"

namespace kvgps {

namespace {

// Where a log may go, best first: a storage card keeps the handheld's own
// memory free.
constexpr const char16_t* kLogFolders[] = {u"\\Storage Card\\", u"\\Storage Card2\\",
                                           u"\\My Documents\\"};

// Gives zero in place of a field whose validity bit is clear.
int32_t IfValid(const GPSFix& f, uint32_t bit, int32_t value) {
  return (f.validFlags & bit) != 0 ? value : 0;
}

// Writes all `n` bytes or reports that the stream fell short.
bool WriteAll(FILE* stream, const char* bytes, size_t n) {
  return std::fwrite(bytes, 1, n, stream) == n;
}

}  // namespace

std::u16string AccelLogName(const SYSTEMTIME& local) {
  char name[40];
  // Example: 2003-07-01 16:47:34 gives "GPSA20030701164734.ALG", 22 characters.
  std::snprintf(name, sizeof name, "GPSA%04u%02u%02u%02u%02u%02u.ALG", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return std::u16string(name, name + std::char_traits<char>::length(name));
}

size_t FormatAccelLogLine(const GPSFix& f, char* line) {
  // Without the UTC bit every date part is 0, and the UTC column reads fourteen zeros.
  const bool utc = (f.validFlags & GPSFIX_UTC) != 0;
  const unsigned year = utc ? f.utc.wYear : 0;
  const unsigned month = utc ? f.utc.wMonth : 0;
  const unsigned day = utc ? f.utc.wDay : 0;
  const unsigned hour = utc ? f.utc.wHour : 0;
  const unsigned minute = utc ? f.utc.wMinute : 0;
  const unsigned second = utc ? f.utc.wSecond : 0;
  const bool accel = (f.validFlags & GPSFIX_ACCEL) != 0;
  const int n =
      std::snprintf(line, kAccelLogLineMax,
                    "%" PRIu32 ",%" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32
                    ",%" PRId32 ",%04u%02u%02u%02u%02u%02u,%" PRId32 ",%" PRId32 ",%d,%d\r\n",
                    f.tick, IfValid(f, GPSFIX_POS, f.lon), IfValid(f, GPSFIX_POS, f.lat),
                    IfValid(f, GPSFIX_SPEED, f.velKmh), IfValid(f, GPSFIX_COURSE, f.course),
                    IfValid(f, GPSFIX_NRSATS, f.nrSats), IfValid(f, GPSFIX_MODE, f.fixMode), year,
                    month, day, hour, minute, second, IfValid(f, GPSFIX_ALT, f.altMtr),
                    IfValid(f, GPSFIX_HDOP, f.hdop100), accel ? f.accelX : 0, accel ? f.accelY : 0);
  // A negative result from snprintf becomes 0, and a zero-length write succeeds with nothing
  // written.
  return n > 0 ? static_cast<size_t>(n) : 0;
}

AccelLog::~AccelLog() { Close(); }

bool AccelLog::Open() {
  MutexLock lock(&mutex_);
  // The lock is held from here to the end, so an Append on another thread cannot write between the
  // close and the new column line.
  CloseLocked();
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::u16string name = AccelLogName(now);
  for (const char16_t* folder : kLogFolders) {
    // A log of the same second (a receiver stopped and started again at
    // once) is never overwritten; that folder is passed over.
    FILE* stream = CreateNewFile(folder + name);
    if (stream == nullptr) continue;
    // Buffering is turned off before the first write, as setvbuf requires.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    stream_ = stream;
    // sizeof counts the closing NUL, which is left out of the file.
    if (!WriteAll(stream_, kAccelLogHeader, sizeof kAccelLogHeader - 1)) CloseLocked();
    // Once a folder has taken the file, later folders are not tried, even when the column line
    // fails.
    return stream_ != nullptr;
  }
  return false;
}

void AccelLog::Append(const GPSFix& record) {
  char line[kAccelLogLineMax];
  // The line is formatted before the lock is taken, so the lock covers only the write.
  const size_t n = FormatAccelLogLine(record, line);
  MutexLock lock(&mutex_);
  if (stream_ == nullptr) return;
  if (!WriteAll(stream_, line, n)) CloseLocked();
}

void AccelLog::Close() {
  MutexLock lock(&mutex_);
  CloseLocked();
}

void AccelLog::CloseLocked() {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  stream_ = nullptr;
}

}  // namespace kvgps
