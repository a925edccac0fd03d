// One fix with every field valid, as a walking receiver in the Alps gives
// it; the report tests vary it field by field.
#ifndef KVGPS_TESTS_GPSD_SAMPLE_FIX_H_
#define KVGPS_TESTS_GPSD_SAMPLE_FIX_H_

#include "contract/gps_fix.h"
#include "engine/gpsd/reports.h"
#include "tests/common/system_time.h"

namespace kvgps::testing {

inline GPSFix SampleFix() {
  GPSFix fix{};
  fix.lat = 4649834;
  fix.lon = 756739;
  fix.velKmh = 10;
  fix.course = 10;
  fix.nrSats = 2;
  fix.validFlags = GPSFIX_ALL;
  fix.active = 1;
  fix.fixMode = 3;
  fix.utc = MakeSystemTime(2005, 6, 9, 14, 34, 55);
  fix.utc.wMilliseconds = 280;
  fix.altMtr = 1344;
  fix.sat[0] = {23, 6, 84, 0, 0};
  fix.sat[1] = {8, 66, 189, 45, 1};
  fix.sat[3] = {27, 71, 76, 43, 1};  // after an empty entry, which is skipped
  fix.hdop100 = 240;
  return fix;
}

inline ReportDevice SampleDevice() {
  ReportDevice device;
  device.path = "/dev/ttyUSB0";
  device.driver = "NMEA0183";
  device.activatedMs = 1118327695000;  // 2005-06-09T14:34:55Z
  device.bps = 4800;
  device.seenData = true;
  return device;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_GPSD_SAMPLE_FIX_H_
