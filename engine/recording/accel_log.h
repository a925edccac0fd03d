// The accelerometer log: a comma-separated text file of records, one line
// each, written while the accelerometer unit runs.
//
// The file is named by the local time it was opened,
// "GPSA" + year, month, day, hour, minute, second + ".ALG", and goes to the
// first of "\Storage Card\", "\Storage Card2\", "\My Documents\" that takes
// it and holds no file of that name yet. Its first line names the columns:
//
//   Tick,Long,Lat,VelKMH,Course,NrSats,Fix,UTC,AltMtr,HDOP100,AccelX,AccelY
//
// and every record becomes one line of those fields, UTC as 14 digits
// (YYYYMMDDhhmmss). A field whose validity bit is clear is written as 0, so
// a reader never sees what a receiver left behind in an unused field.
//
// The accelerometer's reader thread and the receiver's reader thread both
// append to one log, so every use of the stream holds the log's lock. The
// stream is unbuffered: a line is on the disk when Append returns, and a
// write the disk refuses is seen at once. Such a short write ends the log
// for good: what was written stays, later records are dropped.
#ifndef KVGPS_ENGINE_RECORDING_ACCEL_LOG_H_
#define KVGPS_ENGINE_RECORDING_ACCEL_LOG_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "contract/gps_fix.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvgps {

// The column line that opens every log, CR LF included.
inline constexpr char kAccelLogHeader[] =
    "Tick,Long,Lat,VelKMH,Course,NrSats,Fix,UTC,AltMtr,HDOP100,AccelX,AccelY\r\n";

// Room for the longest line FormatAccelLogLine can make.
constexpr size_t kAccelLogLineMax = 192;

// The file name of a log opened at `local`.
std::u16string AccelLogName(const SYSTEMTIME& local);

// Formats `record` as one log line (CR LF included) into `line`, which holds
// kAccelLogLineMax bytes; returns its length.
size_t FormatAccelLogLine(const GPSFix& record, char* line);

class AccelLog {
 public:
  AccelLog() = default;
  ~AccelLog();
  AccelLog(const AccelLog&) = delete;
  AccelLog& operator=(const AccelLog&) = delete;

  // Closes the log if open, then makes a new file named by the local time
  // and writes the column line. False when no folder takes the file (or the
  // column line cannot be written); the log then stays closed.
  bool Open() EXCLUDES(mutex_);
  // Appends `record` as one line, when the log is open.
  void Append(const GPSFix& record) EXCLUDES(mutex_);
  void Close() EXCLUDES(mutex_);

 private:
  void CloseLocked() REQUIRES(mutex_);

  Mutex mutex_;
  FILE* stream_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_RECORDING_ACCEL_LOG_H_
