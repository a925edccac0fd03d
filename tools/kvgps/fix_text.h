// A fix in words, for people: `kvgps status` prints it on one line, the
// live view of `kvgps watch` spreads the same pieces over a few lines.
// A field whose validity bit is clear reads "-".
#ifndef KVGPS_TOOLS_KVGPS_FIX_TEXT_H_
#define KVGPS_TOOLS_KVGPS_FIX_TEXT_H_

#include <string>

#include "contract/gps_fix.h"

namespace kvgps {

struct FixText {
  std::string position;    // "52.50000 N  13.41667 E", degrees with hemisphere
  std::string altitude;    // "34 m"
  std::string speed;       // "12 km/h"
  std::string course;      // "45 deg"
  std::string satellites;  // "7 used / 9 in view"
  std::string mode;        // "3D", "2D", "no fix", "unknown"
  std::string utc;         // "12:34:56 UTC"
};

FixText DescribeFix(const GPSFix& fix);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_FIX_TEXT_H_
