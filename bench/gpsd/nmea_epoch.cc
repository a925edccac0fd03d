/*
 * Builds the NMEA text of one epoch: GGA with time and a moving latitude, a fixed GSA and three
 * GSV, then RMC with time and date. AppendSentence frames each body with $, its checksum and CRLF.
 */
#include "bench/gpsd/nmea_epoch.h"

#include <time.h>

#include <cstdio>

namespace kvgps::bench {

namespace {

void AppendSentence(const char* body, std::string* out) {
  // The checksum is the XOR of every character between $ and *, printed as two uppercase hex
  // digits.
  unsigned char sum = 0;
  for (const char* p = body; *p; ++p) sum ^= static_cast<unsigned char>(*p);
  char line[300];
  snprintf(line, sizeof line, "$%s*%02X\r\n", body, sum);
  *out += line;
}

// Twelve satellites in view, the first eight used, four to a GSV sentence.
void AppendSkyView(std::string* out) {
  AppendSentence("GPGSA,A,3,01,02,03,04,05,06,07,08,,,,,1.8,0.9,1.5", out);
  for (int sentence = 0; sentence < 3; ++sentence) {
    char body[128];
    // used tracks the length so far; each satellite group is written into what is left of body.
    int used = snprintf(body, sizeof body, "GPGSV,3,%d,12", sentence + 1);
    for (int k = 0; k < 4; ++k) {
      const int n = sentence * 4 + k;
      // Satellite n, from 0 to 11, gets number n+1, elevation 15+6n, azimuth 30n and strength
      // 30+n; n = 11 gives 12,81,330,41.
      used += snprintf(body + used, sizeof body - static_cast<size_t>(used), ",%02d,%02d,%03d,%02d",
                       n + 1, 15 + 6 * n, 30 * n, 30 + n);
    }
    AppendSentence(body, out);
  }
}

}  // namespace

std::string EpochSentences(int64_t utc_ms, int index) {
  const time_t seconds = static_cast<time_t>(utc_ms / 1000);
  tm t;
  gmtime_r(&seconds, &t);
  char hms[32], date[32];
  snprintf(hms, sizeof hms, "%02d%02d%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec,
           static_cast<int>(utc_ms % 1000 / 10));
  // Day, month and two-digit year, as RMC carries its date.
  snprintf(date, sizeof date, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
  // Latitude 52 degrees and 30 minutes, then a thousandth of a minute per
  // epoch; it wraps within the degree.
  const int ten_thousandths = (300000 + 10 * (index % 60000)) % 600000;
  // Index 3 gives 300030 ten-thousandths of a minute, written "5230.0030".
  char lat[32];
  snprintf(lat, sizeof lat, "52%02d.%04d", ten_thousandths / 10000, ten_thousandths % 10000);

  std::string out;
  char body[256];
  snprintf(body, sizeof body, "GPGGA,%s,%s,N,01320.0000,E,1,08,0.9,40.0,M,46.9,M,,", hms, lat);
  AppendSentence(body, &out);
  AppendSkyView(&out);
  snprintf(body, sizeof body, "GPRMC,%s,A,%s,N,01320.0000,E,0.5,90.0,%s,,,A", hms, lat, date);
  AppendSentence(body, &out);
  return out;
}

}  // namespace kvgps::bench
