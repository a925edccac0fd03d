/*
 * Builds OwnTracks' JSON for a fix by hand, appending one field at a time with snprintf, and
 * derives the timestamp and tracker id that go with it.
 */
#include "engine/mqtt/owntracks_location.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

namespace kvgps {

namespace {

// Degrees in the fix's 1/100000 units, written exactly (no float rounding),
// so a reader gets back the very value the engine stored.
void AppendDegrees(std::string* out, int32_t units) {
  // Whole degrees and fraction are printed apart, with the sign written by hand so values between
  // -1 and 0 keep it: -50 units gives "-0.00050", 1340500 gives "13.40500".
  const int64_t v = units;
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%05lld", v < 0 ? "-" : "",
                static_cast<long long>(std::llabs(v) / 100000),
                static_cast<long long>(std::llabs(v) % 100000));
  *out += text;
}

void AppendField(std::string* out, const char* name, long long value) {
  char text[48];
  std::snprintf(text, sizeof text, ",\"%s\":%lld", name, value);
  *out += text;
}

}  // namespace

int64_t FixTimestamp(const GPSFix& fix, int64_t now) {
  // A year before 1980 counts as no real UTC, and the caller's clock is used.
  if (!(fix.validFlags & GPSFIX_UTC) || fix.utc.wYear < 1980) return now;
  return SystemTimeToUnixMs(fix.utc) / 1000;
}

std::string OwnTracksLocation(const GPSFix& fix, int64_t tst, std::string_view tid) {
  std::string out = "{\"_type\":\"location\",\"tid\":\"";
  out += tid;
  out += '"';
  AppendField(&out, "tst", tst);
  out += ",\"lat\":";
  AppendDegrees(&out, fix.lat);
  out += ",\"lon\":";
  AppendDegrees(&out, fix.lon);
  if (fix.validFlags & GPSFIX_ALT) AppendField(&out, "alt", fix.altMtr);
  if (fix.validFlags & GPSFIX_SPEED) AppendField(&out, "vel", fix.velKmh);
  if (fix.validFlags & GPSFIX_COURSE) AppendField(&out, "cog", fix.course);
  if ((fix.validFlags & GPSFIX_HDOP) && fix.hdop100 > 0) {
    // Rounded to the nearest metre: hdop100 150 gives (750 + 50) / 100 = 8.
    AppendField(&out, "acc", (static_cast<long long>(fix.hdop100) * kRangeErrorMetres + 50) / 100);
  }
  out += '}';
  return out;
}

std::string OwnTracksWill(int64_t tst) {
  std::string out = "{\"_type\":\"lwt\"";
  AppendField(&out, "tst", tst);
  out += '}';
  return out;
}

std::string TrackerId(std::string_view host) {
  std::string tid;
  for (char c : host) {
    // Other characters are skipped: "my-pi" gives "my", and "x" falls back to "kv".
    if (tid.size() == 2) break;
    if (std::isalnum(static_cast<unsigned char>(c))) {
      tid += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return tid.size() == 2 ? tid : "kv";
}

}  // namespace kvgps
