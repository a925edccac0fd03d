// Reading and writing the text of NMEA 0183 sentences.
//
// Everything here works on bounded spans of a received line and never looks
// past them: a field that is shorter than the sentence format promises reads
// as what it holds.
#ifndef KVGPS_ENGINE_PROTOCOL_NMEA_TEXT_H_
#define KVGPS_ENGINE_PROTOCOL_NMEA_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvgps {

// True when `line` (from "$" to just before the CR, `len` bytes) ends in "*"
// and one or two hexadecimal digits equal to the exclusive-or of every
// character between the first one and the last "*". Lines without a checksum
// fail.
bool NmeaChecksumOk(const char* line, size_t len);

// Completes a sentence under construction whose text (`len` bytes, starting
// with "$" and ending with "*") is in `buf`: appends the checksum as two
// upper-case hexadecimal digits and CR LF. Returns the new length; `buf`
// must hold len + 4 bytes.
size_t AppendNmeaChecksum(char* buf, size_t len);

// The sentence in a received line, for readers that take whole lines of
// text: from its first "$" or "!" on. Empty when there is none, or when the
// line holds anything but printable ASCII (binary bytes, a switch of
// protocol), which would break a line reader.
std::string_view PrintableSentence(std::string_view line);

// One field of a sentence: the bytes between two separators. Empty when the
// sentence has no such field.
struct NmeaField {
  const char* p = nullptr;
  int len = 0;

  bool empty() const { return len == 0; }
  // The field's first character, 0 when it is empty.
  char first() const { return len > 0 ? p[0] : '\0'; }
  // Characters [offset, offset + width) of the field, cut to what it holds.
  NmeaField Sub(int offset, int width) const;
};

// A decimal number as receivers write it: digits with an optional "." and a
// leading "-", read up to the first other character and accumulated in
// single precision; an empty text reads 0.
float ParseNmeaNumber(NmeaField f);

// An integer field: optional sign and the digits that follow, like the C
// library's decimal conversion, but clamped to the int32 range.
int32_t ParseNmeaInt(NmeaField f);

// The conversions from a field's text to the units of the fix record. The
// engine's sentence writer inverts them, so each is defined once, here.

// Minutes of arc ("mm.mmm"; callers cut the field to those six characters)
// in 1/100000 degree, truncated, in single precision. With only three
// decimals 40% of the 1/100000-degree values never come out.
int32_t NmeaMinutesToDegrees(NmeaField minutes);

// A decimal number x 100, truncated (HDOP). Read in single precision, so
// "0.53" gives 52: the writer must test what it writes.
int32_t NmeaHundredths(NmeaField f);

// Knots to whole km/h, truncated, by the factor the receivers' firmware of
// the day used (1.8532, not the exact 1.852).
int32_t KnotsToKmh(float knots);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_NMEA_TEXT_H_
