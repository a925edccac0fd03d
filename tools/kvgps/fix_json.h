// A GPSFix as one line of JSON: every field by its name, the validity bits as
// a number and as the list of their names. Used by the subcommands that show
// fixes to users and to scripts.
#ifndef KVGPS_TOOLS_KVGPS_FIX_JSON_H_
#define KVGPS_TOOLS_KVGPS_FIX_JSON_H_

#include <cstddef>

#include "contract/gps_fix.h"

namespace kvgps {

// Upper bound of FormatFixJson's output, newline included.
constexpr size_t kFixJsonMax = 4096;

// Writes `f` as a JSON object followed by "\n" into `out` (at least
// kFixJsonMax bytes) and returns the number of bytes written.
size_t FormatFixJson(const GPSFix& f, char* out);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_FIX_JSON_H_
