// The reports a JSON client receives: one JSON object per line, each line
// ending in CR LF as network clients of this protocol expect.
//
// Every function appends one complete line to `out` and allocates nothing
// beyond the string's own growth. Field names, types and order follow the
// protocol's published reference; a field the engine does not know is
// omitted, never sent as zero or null.
#ifndef KVGPS_ENGINE_GPSD_REPORTS_H_
#define KVGPS_ENGINE_GPSD_REPORTS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "contract/gps_fix.h"
#include "engine/protocol/sky_view.h"

namespace kvgps {

// The protocol level clients check before they trust the field inventory.
constexpr int kGpsdProtoMajor = 3;
constexpr int kGpsdProtoMinor = 14;

// What a fix's altMtr is measured from. NMEA receivers give the height
// above mean sea level; a binary receiver's ECEF solution gives the height
// above the ellipsoid, reported as "altHAE" alone ("alt" is read as the
// height above sea level). The fix does not say which, the receiver's
// protocol does, so the caller tells.
enum class AltitudeDatum { kMeanSeaLevel, kEllipsoid };

// The receiver as the reports name it. The views must stay valid for the
// call only.
struct ReportDevice {
  std::string_view path;    // the "device" of TPV and SKY, the "path" of DEVICE
  std::string_view driver;  // protocol name; empty: omitted
  AltitudeDatum datum = AltitudeDatum::kMeanSeaLevel;
  int64_t activatedMs = 0;  // when opened, ms since 1970 UTC; 0: not open
  int bps = 0;              // serial speed (8N1); 0: not a serial port
  bool seenData = false;    // receiver data has arrived since it was opened
  std::string_view subtype;  // DEVICE's "subtype"; empty: omitted
};

// What one client asked for with ?WATCH.
struct WatchPolicy {
  bool enable = false;  // watcher mode: reports arrive without polling
  bool json = false;    // TPV and SKY reports
  bool nmea = false;    // the receiver's sentences
  int raw = 0;          // 1, 2: the receiver's sentences as received
  std::string device;   // empty: every device
};

// A time-position-velocity report. Each field comes from its validity bit;
// "mode" is always present: 2 or 3 as the receiver reports, 1 ("no fix")
// for unknown or none. A position the receiver calls valid while it
// reports no mode, or a last mode of no fix, is read as 2D, or 3D with an
// altitude. The record holds no error
// estimates (hdop is a dimensionless factor; a metre figure needs a guessed
// range error), so the ep* fields are never sent.
void AppendTpvReport(const GPSFix& fix, const ReportDevice& device, std::string* out);

// A sky view: when GPSFIX_SATS is set, every satellite of `sky` (null:
// those of the record's own table) with its system ("gnssid", "svid") and
// the shared "PRN" numbering, and the counts "nSat" and "uSat"; hdop when
// GPSFIX_HDOP is set.
void AppendSkyReport(const GPSFix& fix, const ReportDevice& device, std::string* out,
                     const SkyView* sky = nullptr);

// The report lines of one stored record: TPV into `tpv`, and SKY into
// `sky_out` when the record holds a whole satellite table. A receiver
// clears the table while it sends the next one, sentence by sentence; a SKY
// of such a record would tell clients the sky had emptied.
void AppendFixReports(const GPSFix& fix, const ReportDevice& device, std::string* tpv,
                      std::string* sky_out, const SkyView* sky = nullptr);

void AppendVersionReport(std::string_view release, std::string_view rev, std::string* out);

// One DEVICE object; a closed device is reported with "activated":0, the
// protocol's notice that it left.
void AppendDeviceReport(const ReportDevice& device, std::string* out);
void AppendDevicesReport(std::span<const ReportDevice> devices, std::string* out);

void AppendWatchReport(const WatchPolicy& policy, std::string* out);

void AppendErrorReport(std::string_view message, std::string* out);

// The answer to ?POLL at `nowMs` (ms since 1970 UTC): the last fix of each
// open device as TPV and SKY. A null `fix` or a closed device gives the
// empty answer with "active":0.
void AppendPollReport(const GPSFix* fix, const ReportDevice& device, int64_t nowMs,
                      std::string* out, const SkyView* sky = nullptr);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_REPORTS_H_
