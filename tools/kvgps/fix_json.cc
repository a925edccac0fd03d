#include "tools/kvgps/fix_json.h"

#include <charconv>
#include <cstring>

namespace kvgps {

namespace {

// Appends to a buffer known to be large enough; no allocation, no locale.
class Writer {
 public:
  explicit Writer(char* out) : start_(out), p_(out) {}

  template <size_t N>
  void Text(const char (&s)[N]) {
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void Text(const char* s) {
    size_t n = std::strlen(s);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void Int(long long v) { p_ = std::to_chars(p_, p_ + 24, v).ptr; }
  size_t size() const { return static_cast<size_t>(p_ - start_); }

 private:
  char* start_;
  char* p_;
};

}  // namespace

size_t FormatFixJson(const GPSFix& f, char* out) {
  Writer w(out);
  w.Text("{\"lat\":");
  w.Int(f.lat);
  w.Text(",\"lon\":");
  w.Int(f.lon);
  w.Text(",\"velKmh\":");
  w.Int(f.velKmh);
  w.Text(",\"course\":");
  w.Int(f.course);
  w.Text(",\"nrSats\":");
  w.Int(f.nrSats);
  w.Text(",\"validFlags\":");
  w.Int(f.validFlags);
  w.Text(",\"flags\":[");
  bool first = true;
  for (uint32_t bit = 1; bit <= GPSFIX_ALL; bit <<= 1) {
    if (!(f.validFlags & bit)) continue;
    if (!first) w.Text(",");
    first = false;
    w.Text("\"");
    w.Text(FixFlagName(bit));
    w.Text("\"");
  }
  w.Text("],\"active\":");
  w.Int(f.active);
  w.Text(",\"changedFlags\":");
  w.Int(f.changedFlags);
  w.Text(",\"fixMode\":");
  w.Int(f.fixMode);
  w.Text(",\"utc\":{\"year\":");
  w.Int(f.utc.wYear);
  w.Text(",\"month\":");
  w.Int(f.utc.wMonth);
  w.Text(",\"dayOfWeek\":");
  w.Int(f.utc.wDayOfWeek);
  w.Text(",\"day\":");
  w.Int(f.utc.wDay);
  w.Text(",\"hour\":");
  w.Int(f.utc.wHour);
  w.Text(",\"minute\":");
  w.Int(f.utc.wMinute);
  w.Text(",\"second\":");
  w.Int(f.utc.wSecond);
  w.Text(",\"milliseconds\":");
  w.Int(f.utc.wMilliseconds);
  w.Text("},\"altMtr\":");
  w.Int(f.altMtr);
  w.Text(",\"sat\":[");
  for (int i = 0; i < kMaxSatellites; ++i) {
    const GPSSatellite& s = f.sat[i];
    w.Text(i == 0 ? "{\"prn\":" : ",{\"prn\":");
    w.Int(s.prn);
    w.Text(",\"elevation\":");
    w.Int(s.elevation);
    w.Text(",\"azimuth\":");
    w.Int(s.azimuth);
    w.Text(",\"snr\":");
    w.Int(s.snr);
    w.Text(",\"used\":");
    w.Int(s.used);
    w.Text("}");
  }
  w.Text("],\"hdop100\":");
  w.Int(f.hdop100);
  w.Text(",\"tick\":");
  w.Int(f.tick);
  w.Text(",\"sentenceCount\":");
  w.Int(f.sentenceCount);
  w.Text(",\"accelX\":");
  w.Int(f.accelX);
  w.Text(",\"accelY\":");
  w.Int(f.accelY);
  w.Text("}\n");
  return w.size();
}

}  // namespace kvgps
