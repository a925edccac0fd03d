// Recordings an engine could not finish.
//
// A recording carries its busy name ("GPS<time>-busy.pgl") until the engine
// that writes it renames it with its length. An engine that was killed, or a
// machine that lost power, leaves it busy for good, and a busy log looks
// like one still being written. While an engine writes a log it holds the
// file locked (flock); a busy log nobody holds is abandoned, and the next
// engine finishes it in its place.
#ifndef KVGPS_ENGINE_RECORDING_ABANDONED_LOGS_H_
#define KVGPS_ENGINE_RECORDING_ABANDONED_LOGS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kvgps {

// Renames every abandoned busy log of `folder` (a CE path ending in "\")
// to its finished name, with the length it can work out: from the start
// time its header's "$PKVN103" gives (else the time in its name, local
// time) to the file's last write. Its bytes stay as they are; a name that
// is taken, or a file that is no regular file, is left alone. Answers how
// many were finished.
int FinishAbandonedLogs(const std::u16string& folder);

// The start, in seconds since 1970 (UTC), of the log whose first bytes are
// `head`: the UTC date and time of its first "$PKVN103". -1 without one.
int64_t HeaderStartSeconds(std::string_view head);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_RECORDING_ABANDONED_LOGS_H_
