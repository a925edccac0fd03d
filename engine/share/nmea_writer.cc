#include "engine/share/nmea_writer.h"

#include <cstddef>
#include <cstdint>

#include "engine/protocol/nmea_text.h"
#include "engine/protocol/sky_view.h"

namespace kvgps {

namespace {

// The largest values the sentences' fields hold; a value beyond is written
// as an empty field, which also keeps every line within 82 bytes.
constexpr int32_t kMaxLat = 90 * 100000;
constexpr int32_t kMaxLon = 180 * 100000;
constexpr int32_t kMaxSatsUsed = 99;
constexpr int32_t kMaxHdop100 = 99999;  // 999.99
constexpr int32_t kMaxPrn = 999;
constexpr int32_t kMaxElevation = 90;
constexpr int32_t kMaxAzimuth = 359;
constexpr int32_t kMaxSnr = 99;
constexpr int32_t kMaxCourse = 359;

constexpr int kSatsPerGsv = 4;

bool InRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// `v` in decimal, zero-padded to `width` digits (at most 20). Returns the
// length written.
size_t FormatDigits(uint64_t v, int width, char* out) {
  char reversed[20];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 || n < width);
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return static_cast<size_t>(n);
}

// `value` / 10^decimals (value >= 0) with `int_width` digits at least before
// the point and exactly `decimals` after it.
size_t FormatFixed(uint64_t value, int decimals, int int_width, char* out) {
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  size_t n = FormatDigits(value / scale, int_width, out);
  out[n++] = '.';
  return n + FormatDigits(value % scale, decimals, out + n);
}

// The engine's reader takes back what the writer puts down; these say what
// it makes of a candidate text.

int32_t ReadMinutes(int32_t thousandths) {
  char text[24];
  const size_t n = FormatFixed(static_cast<uint64_t>(thousandths), 3, 2, text);
  return NmeaMinutesToDegrees(NmeaField{text, static_cast<int>(n)});
}

int32_t ReadKmh(int64_t knots100) {
  char text[24];
  const size_t n = FormatFixed(static_cast<uint64_t>(knots100), 2, 1, text);
  return KnotsToKmh(ParseNmeaNumber(NmeaField{text, static_cast<int>(n)}));
}

// The minutes of `fraction` 1/100000 degree (0..99999) in ten-thousandths
// of a minute: exactly six per unit when the reader's three decimals give
// `fraction` back, else the next thousandth up when that does (at most one
// unit high), else exact again (the reader then gets one unit less).
int64_t MinuteTenThousandths(int32_t fraction) {
  const int32_t exact = fraction * 6;
  const int32_t kept = exact / 10;
  if (ReadMinutes(kept) == fraction) return exact;
  if (ReadMinutes(kept + 1) == fraction) return int64_t{kept + 1} * 10;
  return exact;
}

// `kmh` (>= 0) in hundredths of a knot. A reader converting with the exact
// 1.852 gets back at least `kmh` from the fewest hundredths that are
// enough; the engine's reader converts with 1.8532 and, beyond 1526 km/h,
// would read more, so there the middle of its range for `kmh` is written.
int64_t KnotsHundredths(int32_t kmh) {
  const int64_t fewest = (int64_t{kmh} * 100000 + 1851) / 1852;
  if (ReadKmh(fewest) == kmh) return fewest;
  return ((2 * int64_t{kmh} + 1) * 500000 + 9266) / 18532;
}

// One sentence under construction. Fields are checked against their
// ranges before they get here, so the text never exceeds 82 bytes.
class Sentence {
 public:
  // "$G", the talker's second letter and the type ("GGA").
  Sentence(char talker, const char* type) {
    buf_[len_++] = '$';
    buf_[len_++] = 'G';
    buf_[len_++] = talker;
    while (*type) buf_[len_++] = *type++;
  }

  // Starts the next field, which stays empty unless something follows.
  void Field() { buf_[len_++] = ','; }
  void Put(char c) { buf_[len_++] = c; }
  void Text(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) buf_[len_++] = text[i];
  }
  void Digits(uint64_t v, int width) { len_ += FormatDigits(v, width, buf_ + len_); }
  void Fixed(uint64_t v, int decimals) { len_ += FormatFixed(v, decimals, 1, buf_ + len_); }
  void Signed(int32_t v) {
    if (v < 0) Put('-');
    Digits(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 1);
  }

  // Ends the sentence with "*", its checksum and CR LF, onto `out`.
  void AppendTo(std::string* out) {
    buf_[len_++] = '*';
    len_ = AppendNmeaChecksum(buf_, len_);
    out->append(buf_, len_);
  }

 private:
  char buf_[128];
  size_t len_ = 0;
};

// What an epoch's sentences can say, decided once from the record.
struct Known {
  bool position;
  bool time;
  bool speed;
  bool course;
  bool altitude;
  bool sats_used;
  bool hdop;
  bool sats;
  int64_t knots100;
  char talker;  // 'P' for "$GP", 'N' for a combined solution
};

bool TimeWritable(const SYSTEMTIME& t) {
  return InRange(t.wYear, 2000, 2099) && InRange(t.wMonth, 1, 12) && InRange(t.wDay, 1, 31) &&
         t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 60 && t.wMilliseconds <= 999;
}

Known Decide(const GPSFix& fix) {
  const uint32_t valid = fix.validFlags;
  Known k{};
  k.talker = 'P';
  k.position = (valid & GPSFIX_POS) && InRange(fix.lat, -kMaxLat, kMaxLat) &&
               InRange(fix.lon, -kMaxLon, kMaxLon);
  k.time = (valid & GPSFIX_UTC) && TimeWritable(fix.utc);
  k.speed = (valid & GPSFIX_SPEED) && fix.velKmh >= 0;
  k.course = (valid & GPSFIX_COURSE) && InRange(fix.course, 0, kMaxCourse);
  k.altitude = (valid & GPSFIX_ALT) != 0;
  k.sats_used = (valid & GPSFIX_NRSATS) && InRange(fix.nrSats, 0, kMaxSatsUsed);
  k.hdop = (valid & GPSFIX_HDOP) && InRange(fix.hdop100, 0, kMaxHdop100);
  k.sats = (valid & GPSFIX_SATS) != 0;
  k.knots100 = k.speed ? KnotsHundredths(fix.velKmh) : 0;
  // A solution of more than one system is a combined one ("$GN").
  int system = -1;
  for (const GPSSatellite& sat : fix.sat) {
    SkySatellite id{};
    if (!k.sats || !sat.used || !IdentifySatellite(-1, sat.prn, &id)) continue;
    if (system >= 0 && id.system != system) k.talker = 'N';
    system = id.system;
  }
  return k;
}

bool Listed(const GPSSatellite& s) { return InRange(s.prn, 1, kMaxPrn); }

// hhmmss.ss
void PutTime(Sentence* s, const Known& k, const SYSTEMTIME& t) {
  s->Field();
  if (!k.time) return;
  s->Digits(t.wHour, 2);
  s->Digits(t.wMinute, 2);
  s->Digits(t.wSecond, 2);
  s->Put('.');
  s->Digits(t.wMilliseconds / 10u, 2);
}

// ddmmyy
void PutDate(Sentence* s, const Known& k, const SYSTEMTIME& t) {
  s->Field();
  if (!k.time) return;
  s->Digits(t.wDay, 2);
  s->Digits(t.wMonth, 2);
  s->Digits(t.wYear - 2000u, 2);
}

// Two fields: "ddmm.mmmm" (or "dddmm.mmmm") and the hemisphere letter.
void PutCoordinate(Sentence* s, int32_t value, int degree_digits, char positive, char negative) {
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : value;
  char minutes[16];
  const size_t n = FormatFixed(
      static_cast<uint64_t>(MinuteTenThousandths(static_cast<int32_t>(magnitude % 100000))), 4, 2,
      minutes);
  s->Field();
  s->Digits(magnitude / 100000, degree_digits);
  s->Text(minutes, n);
  s->Field();
  s->Put(value < 0 ? negative : positive);
}

// Four fields: latitude and longitude with their hemispheres.
void PutPosition(Sentence* s, const Known& k, const GPSFix& fix) {
  if (!k.position) {
    for (int i = 0; i < 4; ++i) s->Field();
    return;
  }
  PutCoordinate(s, fix.lat, 2, 'N', 'S');
  PutCoordinate(s, fix.lon, 3, 'E', 'W');
}

// Two decimals, or three ending in 5 where single precision would read two
// as one hundredth less.
void PutHdop(Sentence* s, const Known& k, int32_t hdop100) {
  s->Field();
  if (!k.hdop) return;
  char text[24];
  size_t n = FormatFixed(static_cast<uint64_t>(hdop100), 2, 1, text);
  if (NmeaHundredths(NmeaField{text, static_cast<int>(n)}) != hdop100) text[n++] = '5';
  s->Text(text, n);
}

void AppendGga(const GPSFix& fix, const Known& k, std::string* out) {
  Sentence s(k.talker, "GGA");
  PutTime(&s, k, fix.utc);
  PutPosition(&s, k, fix);
  s.Field();
  s.Put(k.position ? '1' : '0');
  s.Field();
  if (k.sats_used) s.Digits(static_cast<uint32_t>(fix.nrSats), 2);
  PutHdop(&s, k, fix.hdop100);
  s.Field();
  if (k.altitude) s.Signed(fix.altMtr);
  s.Field();
  s.Put('M');
  s.Field();  // geoid separation
  s.Field();
  s.Put('M');
  s.Field();  // age of differential corrections
  s.Field();  // differential station
  s.AppendTo(out);
}

void AppendRmc(const GPSFix& fix, const Known& k, std::string* out) {
  Sentence s(k.talker, "RMC");
  PutTime(&s, k, fix.utc);
  s.Field();
  s.Put(k.position ? 'A' : 'V');
  PutPosition(&s, k, fix);
  s.Field();
  if (k.speed) s.Fixed(static_cast<uint64_t>(k.knots100), 2);
  s.Field();
  if (k.course) s.Digits(static_cast<uint32_t>(fix.course), 1);
  PutDate(&s, k, fix.utc);
  s.Field();  // magnetic variation
  s.Field();
  s.AppendTo(out);
}

// Mode 1 without a position, whatever the record says, so that no reader
// takes a stale position for a fix. A position whose record gives no mode
// (the simulator's runs through 0) is a fix all the same: readers that need
// the field to use the position get 3 with an altitude, else 2.
void AppendGsa(const GPSFix& fix, const Known& k, std::string* out) {
  Sentence s(k.talker, "GSA");
  s.Field();
  s.Put('A');
  s.Field();
  if (!k.position) {
    s.Put('1');
  } else if ((fix.validFlags & GPSFIX_MODE) && InRange(fix.fixMode, 1, 3)) {
    s.Put(static_cast<char>('0' + fix.fixMode));
  } else {
    s.Put(k.altitude ? '3' : '2');
  }
  int listed = 0;
  if (k.sats) {
    for (const GPSSatellite& sat : fix.sat) {
      if (!Listed(sat) || !sat.used) continue;
      s.Field();
      s.Digits(static_cast<uint32_t>(sat.prn), 2);
      ++listed;
    }
  }
  for (; listed < kMaxSatellites; ++listed) s.Field();
  s.Field();  // PDOP
  PutHdop(&s, k, fix.hdop100);
  s.Field();  // VDOP
  s.AppendTo(out);
}

// prn, elevation, azimuth, SNR; SNR is empty for a satellite not tracked.
void PutSatellite(Sentence* s, const GPSSatellite& sat) {
  s->Field();
  s->Digits(static_cast<uint32_t>(sat.prn), 2);
  s->Field();
  if (InRange(sat.elevation, 0, kMaxElevation)) s->Digits(static_cast<uint32_t>(sat.elevation), 2);
  s->Field();
  if (InRange(sat.azimuth, 0, kMaxAzimuth)) s->Digits(static_cast<uint32_t>(sat.azimuth), 3);
  s->Field();
  if (InRange(sat.snr, 1, kMaxSnr)) s->Digits(static_cast<uint32_t>(sat.snr), 2);
}

void AppendGsv(const GPSFix& fix, std::string* out) {
  const GPSSatellite* listed[kMaxSatellites];
  int count = 0;
  for (const GPSSatellite& sat : fix.sat) {
    if (Listed(sat)) listed[count++] = &sat;
  }
  const int sentences = count == 0 ? 1 : (count + kSatsPerGsv - 1) / kSatsPerGsv;
  for (int number = 1; number <= sentences; ++number) {
    Sentence s('P', "GSV");
    s.Field();
    s.Digits(static_cast<uint32_t>(sentences), 1);
    s.Field();
    s.Digits(static_cast<uint32_t>(number), 1);
    s.Field();
    s.Digits(static_cast<uint32_t>(count), 2);
    const int end = number * kSatsPerGsv < count ? number * kSatsPerGsv : count;
    for (int i = (number - 1) * kSatsPerGsv; i < end; ++i) PutSatellite(&s, *listed[i]);
    s.AppendTo(out);
  }
}

// The unit letters are written even beside empty fields: readers tell the
// version 2 layout from the older one by them.
void AppendVtg(const GPSFix& fix, const Known& k, std::string* out) {
  Sentence s(k.talker, "VTG");
  s.Field();
  if (k.course) s.Digits(static_cast<uint32_t>(fix.course), 1);
  s.Field();
  s.Put('T');
  s.Field();  // magnetic course
  s.Field();
  s.Put('M');
  s.Field();
  if (k.speed) s.Fixed(static_cast<uint64_t>(k.knots100), 2);
  s.Field();
  s.Put('N');
  s.Field();
  if (k.speed) s.Digits(static_cast<uint32_t>(fix.velKmh), 1);
  s.Field();
  s.Put('K');
  s.AppendTo(out);
}

}  // namespace

void AppendNmeaEpoch(const GPSFix& fix, std::string* out) {
  const Known k = Decide(fix);
  AppendGga(fix, k, out);
  AppendRmc(fix, k, out);
  AppendGsa(fix, k, out);
  if (k.sats) AppendGsv(fix, out);
  if (k.speed || k.course) AppendVtg(fix, k, out);
}

}  // namespace kvgps
