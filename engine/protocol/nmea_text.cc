/*
 * Checks and writes the exclusive-or checksum of NMEA sentences, reads a received line's fields as
 * bounded spans, and turns their text into numbers and fix-record units. Every reader takes an
 * NmeaField (pointer and length) and stops at its end or at the first character it does not
 * expect, so a short or damaged field gives a partial value, not an error. The number parsers feed
 * the unit conversions at the end, which truncate through TruncToInt32.
 */
#include "engine/protocol/nmea_text.h"

#include <limits>

#include "engine/protocol/truncate.h"

namespace kvgps {

namespace {

// Either letter case counts; -1 for any other character, which makes NmeaChecksumOk reject the
// line.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Knots to km/h as the receivers' firmware of the day reckoned it.
constexpr double kKnotsToKmh = 1.8532;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten as single-precision values, for the digit positions a field
// can hold; beyond the table a digit is worth nothing or infinity.
constexpr float kPow10[] = {1e0f,  1e1f,  1e2f,  1e3f,  1e4f,  1e5f,  1e6f,  1e7f,  1e8f,  1e9f,
                            1e10f, 1e11f, 1e12f, 1e13f, 1e14f, 1e15f, 1e16f, 1e17f, 1e18f, 1e19f,
                            1e20f, 1e21f, 1e22f, 1e23f, 1e24f, 1e25f, 1e26f, 1e27f, 1e28f, 1e29f,
                            1e30f, 1e31f, 1e32f, 1e33f, 1e34f, 1e35f, 1e36f, 1e37f, 1e38f};
// 39 entries, so digit positions 0 to 38 have a scale.
constexpr int kPow10Count = sizeof(kPow10) / sizeof(kPow10[0]);

}  // namespace

bool NmeaChecksumOk(const char* line, size_t len) {
  size_t star = len;
  // Scanning backwards makes the last "*" count; i stops at 2, so a "*" at index 0, where "$"
  // stands, is never taken.
  for (size_t i = len; i > 1; --i) {
    if (line[i - 1] == '*') {
      star = i - 1;
      break;
    }
  }
  if (star == len) return false;
  size_t digits = len - star - 1;
  if (digits < 1 || digits > 2) return false;
  int received = 0;
  for (size_t i = star + 1; i < len; ++i) {
    int v = HexValue(line[i]);
    if (v < 0) return false;
    received = received * 16 + v;
  }
  unsigned computed = 0;
  // Example: "$A*41" sums only 'A', 0x41, which equals the received 0x41.
  for (size_t i = 1; i < star; ++i) computed ^= static_cast<unsigned char>(line[i]);
  return static_cast<int>(computed) == received;
}

size_t AppendNmeaChecksum(char* buf, size_t len) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  unsigned sum = 0;
  // Starting past the "$" and stopping before the trailing "*" at len - 1 sums the same characters
  // NmeaChecksumOk checks.
  for (size_t i = 1; i + 1 < len; ++i) sum ^= static_cast<unsigned char>(buf[i]);
  buf[len++] = kHex[(sum >> 4) & 0xF];
  buf[len++] = kHex[sum & 0xF];
  buf[len++] = '\r';
  buf[len++] = '\n';
  return len;
}

NmeaField NmeaField::Sub(int offset, int width) const {
  NmeaField out;
  // An offset at or past the end gives an empty field pointing just past the text, null only when
  // this field was null.
  if (offset >= len) {
    out.p = p ? p + len : nullptr;
    return out;
  }
  out.p = p + offset;
  out.len = len - offset < width ? len - offset : width;
  return out;
}

float ParseNmeaNumber(NmeaField f) {
  int i = 0;
  bool negative = false;
  if (f.len > 0 && f.p[0] == '-') {
    negative = true;
    i = 1;
  }
  int int_end = i;
  while (int_end < f.len && IsDigit(f.p[int_end])) ++int_end;
  float value = 0.0f;
  // Example: "12.5" gives 1 x 1e1 + 2 x 1e0 here, then 5 / 1e1 below: 12.5.
  for (int k = i; k < int_end; ++k) {
    int power = int_end - 1 - k;
    float scale = power < kPow10Count ? kPow10[power] : std::numeric_limits<float>::infinity();
    // A zero digit adds nothing, also where its scale overflows (0 x inf).
    if (f.p[k] != '0') value += static_cast<float>(f.p[k] - '0') * scale;
  }
  if (int_end < f.len && f.p[int_end] == '.') {
    for (int k = int_end + 1, power = 1; k < f.len && IsDigit(f.p[k]); ++k, ++power) {
      // Fraction digits beyond the table's last power are dropped.
      if (power < kPow10Count) value += static_cast<float>(f.p[k] - '0') / kPow10[power];
    }
  }
  return negative ? -value : value;
}

int32_t ParseNmeaInt(NmeaField f) {
  int i = 0;
  bool negative = false;
  while (i < f.len && (f.p[i] == ' ' || f.p[i] == '\t')) ++i;
  if (i < f.len && (f.p[i] == '-' || f.p[i] == '+')) {
    negative = f.p[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < f.len && IsDigit(f.p[i]); ++i) {
    value = value * 10 + (f.p[i] - '0');
    // Capping at 2^32, beyond the int32 range either way, keeps the int64 from overflowing on long
    // digit runs; "-99999999999" ends at the int32 minimum.
    if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // saturate; clamped below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::string_view PrintableSentence(std::string_view line) {
  const size_t start = line.find_first_of("$!");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  for (char c : line) {
    // Only the text from the sentence start on is checked; what comes before it is cut off
    // whatever it holds.
    if (c < 0x20 || c > 0x7E) return {};
  }
  return line;
}

int32_t NmeaMinutesToDegrees(NmeaField minutes) {
  // Example: "30.000" gives 3000000, divided by 60 in integer arithmetic: 50000, half a degree.
  return TruncToInt32(ParseNmeaNumber(minutes) * 100000) / 60;
}

int32_t NmeaHundredths(NmeaField f) { return TruncToInt32(ParseNmeaNumber(f) * 100); }

// Example: 10 knots x 1.8532 = 18.532, truncated to 18.
int32_t KnotsToKmh(float knots) { return TruncToInt32(knots * kKnotsToKmh); }

}  // namespace kvgps
