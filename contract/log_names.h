// The names of GPS log files: how the engine names a recording, how the
// applet reads and builds names with titles, and which names the engine
// accepts from its clients.
//
// A recording is named by the local time it started, "GPS" followed by
// year, month, day, hour, minute and second (14 digits) and a "-". While it
// runs the name ends in "busy.pgl"; when it ends, everything after the "-"
// becomes its length in whole seconds: GPS20030701164734-95.pgl. The applet
// may then give it a title, which lives only in the name, after a further
// "-": GPS20030701164734-95-616263.pgl is titled "abc" (log_names.cc says how titles beyond Latin-1 are written).
//
// The log folder ("LogPath") and file ("LogFile") reach the engine through
// the registry, where any program of the user may have written them. The
// engine writes and opens files there, so it takes only a folder that stays
// inside the handheld's own file system and a plain file name within it.
#ifndef KVGPS_CONTRACT_LOG_NAMES_H_
#define KVGPS_CONTRACT_LOG_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kvgps {

// "GPS", 14 digits, "-": the part of a log name that never changes.
constexpr size_t kLogNameStemChars = 18;
// The most code units of a title a name carries, and the most read back.
constexpr size_t kMaxTitleUnits = 64;
constexpr size_t kMaxReadTitleUnits = 63;
// The most bytes of one file name the host's file systems take.
constexpr size_t kMaxFileNameBytes = 255;

// The name a recording that started at `local` carries while it runs.
std::u16string BusyLogName(const SYSTEMTIME& local);

// `busy` with everything from character 18 on replaced by `seconds` and
// ".pgl".
std::u16string FinishedLogName(std::u16string_view busy, int32_t seconds);

// Whether a file found in a log folder counts as a log: longer than 22
// characters, "-" at index 17, and "GPS" first in any case. The rest of it
// is not checked; ParseLogName reads whatever is there.
bool IsLogFileName(std::u16string_view name);

// What a log's name says.
struct LogName {
  SYSTEMTIME start{};    // local time; day of week and milliseconds 0
  int32_t seconds = 0;   // 0 while it records ("busy")
  std::u16string title;  // empty: none
};

// Reads a name that IsLogFileName accepts: the start from characters 3 to
// 16, the duration from 18 up to the next "-" or "." (0 when it is no
// number), and after a "-" the title up to the next ".". Anything else gives
// zeros and an empty title, never an error.
LogName ParseLogName(std::u16string_view name);

// The name of a log started at `log.start`, `log.seconds` long, titled
// `log.title` (cut to kMaxTitleUnits first; empty: no title part). Empty
// when the result would not fit in kMaxFileNameBytes.
std::u16string BuildLogName(const LogName& log);

// A log folder as the engine keeps it: a CE path from the root ("\..."),
// with no ".." part, no control character, and not inside "\Windows\"
// (the programs' own folder). Empty parts and "." parts are harmless.
bool IsSafeLogFolder(std::u16string_view folder);

// A file name without any folder: not empty, no "\" or "/", not "." or
// "..", no control character.
bool IsSafeLogFileName(std::u16string_view name);

}  // namespace kvgps

#endif  // KVGPS_CONTRACT_LOG_NAMES_H_
