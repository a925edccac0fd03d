/*
 * Writes a GPSFix as one JSON line straight into the caller's buffer. Writer copies key text with
 * memcpy and prints integers with std::to_chars, so nothing allocates and the locale never changes
 * the digits. Fields follow a fixed order: the validity bits as a number and then as names, the
 * UTC time as a nested object, and every satellite slot in an array. Nothing is bounds-checked
 * while writing; the caller's buffer of kFixJsonMax bytes is the only limit.
 */
#include "tools/kvgps/fix_json.h"

#include <charconv>
#include <cstring>

namespace kvgps {

namespace {

// Appends to a buffer known to be large enough; no allocation, no locale.
class Writer {
 public:
  explicit Writer(char* out) : start_(out), p_(out) {}

  void Text(const char* s) {
    size_t n = std::strlen(s);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  // `prefix` (punctuation and key) followed by the number.
  void Field(const char* prefix, long long v) {
    Text(prefix);
    // Twenty-four bytes hold any long long: a sign and up to nineteen digits.
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
  }
  size_t size() const { return static_cast<size_t>(p_ - start_); }

 private:
  char* start_;
  char* p_;
};

}  // namespace

size_t FormatFixJson(const GPSFix& f, char* out) {
  Writer w(out);
  w.Field("{\"lat\":", f.lat);
  w.Field(",\"lon\":", f.lon);
  w.Field(",\"velKmh\":", f.velKmh);
  w.Field(",\"course\":", f.course);
  w.Field(",\"nrSats\":", f.nrSats);
  w.Field(",\"validFlags\":", f.validFlags);
  w.Text(",\"flags\":[");
  // The first name opens with a bare quote and each later one with a comma first, so the list
  // never has a leading or trailing comma.
  const char* separator = "\"";
  for (uint32_t bit = 1; bit <= GPSFIX_ALL; bit <<= 1) {
    if (!(f.validFlags & bit)) continue;
    w.Text(separator);
    w.Text(FixFlagName(bit));
    w.Text("\"");
    separator = ",\"";
  }
  w.Field("],\"active\":", f.active);
  w.Field(",\"changedFlags\":", f.changedFlags);
  w.Field(",\"fixMode\":", f.fixMode);
  w.Field(",\"utc\":{\"year\":", f.utc.wYear);
  w.Field(",\"month\":", f.utc.wMonth);
  w.Field(",\"dayOfWeek\":", f.utc.wDayOfWeek);
  w.Field(",\"day\":", f.utc.wDay);
  w.Field(",\"hour\":", f.utc.wHour);
  w.Field(",\"minute\":", f.utc.wMinute);
  w.Field(",\"second\":", f.utc.wSecond);
  w.Field(",\"milliseconds\":", f.utc.wMilliseconds);
  w.Field("},\"altMtr\":", f.altMtr);
  w.Text(",\"sat\":[");
  // Every slot is written, empty ones included, so the array always has kMaxSatellites entries.
  for (int i = 0; i < kMaxSatellites; ++i) {
    const GPSSatellite& s = f.sat[i];
    w.Field(i == 0 ? "{\"prn\":" : ",{\"prn\":", s.prn);
    w.Field(",\"elevation\":", s.elevation);
    w.Field(",\"azimuth\":", s.azimuth);
    w.Field(",\"snr\":", s.snr);
    w.Field(",\"used\":", s.used);
    w.Text("}");
  }
  w.Field("],\"hdop100\":", f.hdop100);
  w.Field(",\"tick\":", f.tick);
  w.Field(",\"sentenceCount\":", f.sentenceCount);
  w.Field(",\"accelX\":", f.accelX);
  w.Field(",\"accelY\":", f.accelY);
  w.Text("}\n");
  return w.size();
}

}  // namespace kvgps
