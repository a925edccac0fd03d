// The names of GPS log files, and which names the engine accepts from its
// clients.
//
// A recording is named by the local time it started, "GPS" followed by
// year, month, day, hour, minute and second (14 digits) and a "-". While it
// runs the name ends in "busy.pgl"; when it ends, everything after the "-"
// becomes its length in whole seconds: GPS20030701164734-95.pgl.
//
// The log folder ("LogPath") and file ("LogFile") reach the engine through
// the registry, where any program of the user may have written them. The
// engine writes and opens files there, so it takes only a folder that stays
// inside the handheld's own file system and a plain file name within it.
#ifndef KVGPS_ENGINE_RECORDING_LOG_NAMES_H_
#define KVGPS_ENGINE_RECORDING_LOG_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kvgps {

// "GPS", 14 digits, "-": the part of a log name that never changes.
constexpr size_t kLogNameStemChars = 18;

// The name a recording that started at `local` carries while it runs.
std::u16string BusyLogName(const SYSTEMTIME& local);

// `busy` with everything from character 18 on replaced by `seconds` and
// ".pgl".
std::u16string FinishedLogName(std::u16string_view busy, int32_t seconds);

// A log folder as the engine keeps it: a CE path from the root ("\..."),
// with no ".." part, no control character, and not inside "\Windows\"
// (the programs' own folder). Empty parts and "." parts are harmless.
bool IsSafeLogFolder(std::u16string_view folder);

// A file name without any folder: not empty, no "\" or "/", not "." or
// "..", no control character.
bool IsSafeLogFileName(std::u16string_view name);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_RECORDING_LOG_NAMES_H_
