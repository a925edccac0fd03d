#include "engine/gpsd/reports.h"

#include <cstdio>

#include "engine/gpsd/json_out.h"
#include "platform/clock.h"

namespace kvgps {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool Has(const GPSFix& fix, uint32_t bit) { return (fix.validFlags & bit) != 0; }

// A receiver's date can be damaged on the way; a client parsing "2024-13-40"
// may fail outright, so a time out of range is left out instead.
bool PlausibleTime(const SYSTEMTIME& t) {
  return t.wYear >= 1980 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= 31 && t.wHour < 24 && t.wMinute < 60 && t.wSecond <= 60 &&
         t.wMilliseconds < 1000;
}

void TimeMember(JsonOut& json, std::string_view name, const SYSTEMTIME& t) {
  if (!PlausibleTime(t)) return;
  char text[48];  // wide enough for any uint16_t, as the compiler cannot see the check
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  json.String(name, text);
}

int TpvMode(const GPSFix& fix) {
  if (Has(fix, GPSFIX_MODE) && (fix.fixMode == 2 || fix.fixMode == 3)) return fix.fixMode;
  // A receiver that sends GSA now and then may still report "no fix" from
  // an older one while its solution (RMC, GGA) has a position again.
  if (Has(fix, GPSFIX_POS)) return Has(fix, GPSFIX_ALT) ? 3 : 2;
  return 1;
}

// Whole km/h to m/s in thousandths, rounded half away from zero.
int64_t KmhToMillimetresPerSecond(int32_t kmh) {
  const int64_t tenfold = int64_t{kmh} * 10000;  // mm/s x 36
  return tenfold >= 0 ? (tenfold + 18) / 36 : (tenfold - 18) / 36;
}

void WriteTpv(const GPSFix& fix, const ReportDevice& device, std::string* out) {
  JsonOut json(out);
  json.String("class", "TPV");
  json.String("device", device.path);
  json.Int("mode", TpvMode(fix));
  if (Has(fix, GPSFIX_UTC)) TimeMember(json, "time", fix.utc);
  if (Has(fix, GPSFIX_POS)) {
    json.Fixed("lat", fix.lat, 5);
    json.Fixed("lon", fix.lon, 5);
  }
  if (Has(fix, GPSFIX_ALT)) {
    if (device.datum == AltitudeDatum::kMeanSeaLevel) {
      json.Fixed("altMSL", int64_t{fix.altMtr} * 10, 1);
      // The older name, which clients written before the two datums still
      // read as the height above sea level.
      json.Fixed("alt", int64_t{fix.altMtr} * 10, 1);
    } else {
      json.Fixed("altHAE", int64_t{fix.altMtr} * 10, 1);
    }
  }
  if (Has(fix, GPSFIX_COURSE)) json.Fixed("track", int64_t{fix.course} * 10, 1);
  if (Has(fix, GPSFIX_SPEED)) json.Fixed("speed", KmhToMillimetresPerSecond(fix.velKmh), 3);
  json.Close();
}

void WriteSky(const GPSFix& fix, const SkyView* sky, const ReportDevice& device,
              std::string* out) {
  JsonOut json(out);
  json.String("class", "SKY");
  json.String("device", device.path);
  if (Has(fix, GPSFIX_UTC)) TimeMember(json, "time", fix.utc);
  if (Has(fix, GPSFIX_HDOP)) json.Fixed("hdop", fix.hdop100, 2);
  // The record's own table stands in for a sky its receiver did not give.
  SkyView own;
  if (!sky) {
    SkyFromSlots(fix, &own);
    sky = &own;
  }
  const int count = Has(fix, GPSFIX_SATS) ? sky->count : 0;
  if (Has(fix, GPSFIX_SATS)) {
    json.Int("nSat", count);
    json.Int("uSat", UsedCount(*sky));
  }
  json.Name("satellites");
  out->push_back('[');
  for (int i = 0; i < count; ++i) {
    const SkySatellite& s = sky->sat[i];
    if (i > 0) out->push_back(',');
    JsonOut entry(out);
    entry.Int("PRN", SharedNumber(s));
    entry.Int("gnssid", s.system);
    entry.Int("svid", s.svid);
    entry.Int("el", s.elevation);
    entry.Int("az", s.azimuth);
    entry.Int("ss", s.snr);
    entry.Bool("used", s.used != 0);
    entry.Close();
  }
  out->push_back(']');
  json.Close();
}

void WriteDevice(const ReportDevice& device, std::string* out) {
  JsonOut json(out);
  json.String("class", "DEVICE");
  json.String("path", device.path);
  if (device.activatedMs == 0) {
    json.Int("activated", 0);
    json.Close();
    return;
  }
  if (!device.driver.empty()) json.String("driver", device.driver);
  if (!device.subtype.empty()) json.String("subtype", device.subtype);
  TimeMember(json, "activated", UnixMsToSystemTime(device.activatedMs));
  if (device.seenData) json.Int("flags", 1);  // data seen on this device
  if (device.bps > 0) {
    json.Int("bps", device.bps);
    json.String("parity", "N");
    json.Int("stopbits", 1);
  }
  json.Close();
}

}  // namespace

void AppendTpvReport(const GPSFix& fix, const ReportDevice& device, std::string* out) {
  WriteTpv(fix, device, out);
  out->append(kLineEnd);
}

void AppendSkyReport(const GPSFix& fix, const ReportDevice& device, std::string* out,
                     const SkyView* sky) {
  WriteSky(fix, sky, device, out);
  out->append(kLineEnd);
}

void AppendFixReports(const GPSFix& fix, const ReportDevice& device, std::string* tpv,
                      std::string* sky_out, const SkyView* sky) {
  AppendTpvReport(fix, device, tpv);
  if (fix.validFlags & GPSFIX_SATS) AppendSkyReport(fix, device, sky_out, sky);
}

void AppendVersionReport(std::string_view release, std::string_view rev, std::string* out) {
  JsonOut json(out);
  json.String("class", "VERSION");
  json.String("release", release);
  json.String("rev", rev);
  json.Int("proto_major", kGpsdProtoMajor);
  json.Int("proto_minor", kGpsdProtoMinor);
  json.Close();
  out->append(kLineEnd);
}

void AppendDeviceReport(const ReportDevice& device, std::string* out) {
  WriteDevice(device, out);
  out->append(kLineEnd);
}

void AppendDevicesReport(std::span<const ReportDevice> devices, std::string* out) {
  JsonOut json(out);
  json.String("class", "DEVICES");
  json.Name("devices");
  out->push_back('[');
  for (size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out->push_back(',');
    WriteDevice(devices[i], out);
  }
  out->push_back(']');
  json.Close();
  out->append(kLineEnd);
}

void AppendWatchReport(const WatchPolicy& policy, std::string* out) {
  JsonOut json(out);
  json.String("class", "WATCH");
  json.Bool("enable", policy.enable);
  json.Bool("json", policy.json);
  json.Bool("nmea", policy.nmea);
  json.Int("raw", policy.raw);
  // Options this engine does not offer, reported off so that a client sees
  // its request for them was not granted.
  json.Bool("scaled", false);
  json.Bool("timing", false);
  json.Bool("split24", false);
  json.Bool("pps", false);
  if (!policy.device.empty()) json.String("device", policy.device);
  json.Close();
  out->append(kLineEnd);
}

void AppendErrorReport(std::string_view message, std::string* out) {
  JsonOut json(out);
  json.String("class", "ERROR");
  json.String("message", message);
  json.Close();
  out->append(kLineEnd);
}

void AppendPollReport(const GPSFix* fix, const ReportDevice& device, int64_t nowMs,
                      std::string* out, const SkyView* sky) {
  const bool active = fix != nullptr && device.activatedMs != 0;
  JsonOut json(out);
  json.String("class", "POLL");
  TimeMember(json, "time", UnixMsToSystemTime(nowMs));
  json.Int("active", active ? 1 : 0);
  json.Name("tpv");
  out->push_back('[');
  if (active) WriteTpv(*fix, device, out);
  out->push_back(']');
  // No pseudorange noise reports here; the empty list keeps clients that
  // index it working.
  json.Name("gst");
  out->append("[]");
  json.Name("sky");
  out->push_back('[');
  if (active) WriteSky(*fix, sky, device, out);
  out->push_back(']');
  json.Close();
  out->append(kLineEnd);
}

}  // namespace kvgps
