#include "engine/protocol/receiver_commands.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/protocol/gps_protocol.h"
#include "engine/protocol/nmea_text.h"

namespace kvgps {

namespace {

// Text before the checksum of each rate command: message, set rate, rate in
// seconds, checksum on.
constexpr const char* kRateCommands[kRateCommandCount] = {
    "$PSRF103,00,00,01,01*",  // GGA every second
    "$PSRF103,01,00,01,01*",  // GLL every second
    "$PSRF103,02,00,04,01*",  // GSA every 4 seconds
    "$PSRF103,03,00,04,01*",  // GSV every 4 seconds
    "$PSRF103,04,00,01,01*",  // RMC every second
    "$PSRF103,05,00,01,01*",  // VTG every second
};

// Payload of message 129 before the baud rate: id, mode 2 (debug output
// unchanged), then rate and checksum flag of GGA, GLL, GSA, GSV, RMC, VTG,
// MSS, a reserved message, ZDA and another reserved message.
constexpr uint8_t kSwitchToNmeaPayload[] = {
    0x81, 0x02, 1, 1, 0, 0, 4, 1, 4, 1, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1,
};

// snprintf reporting the length actually written. The commands are far
// shorter than a reply buffer (the longest, "$PSRF104" with two extreme
// int32 positions, has 80 bytes), so nothing is ever cut.
size_t Format(char* out, size_t size, const char* fmt, auto... args) {
  int n = std::snprintf(out, size, fmt, args...);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// Room for the text of a command before its checksum and CR LF.
constexpr size_t kCommandRoom = kReplyBufferMin - 4;

}  // namespace

size_t RateCommand(int step, char* out) {
  if (step < 0 || step >= kRateCommandCount) return 0;
  size_t len = std::strlen(kRateCommands[step]);
  std::memcpy(out, kRateCommands[step], len);
  return AppendNmeaChecksum(out, len);
}

size_t SwitchToBinaryCommand(int baud, char* out) {
  return AppendNmeaChecksum(out, Format(out, kCommandRoom, "$PSRF100,0,%d,8,1,0*", baud));
}

size_t SwitchToNmeaPacket(int baud, char* out) {
  uint8_t* p = reinterpret_cast<uint8_t*>(out);
  p[0] = 0xA0;
  p[1] = 0xA2;
  p[2] = 0x00;
  p[3] = 0x18;
  std::memcpy(p + 4, kSwitchToNmeaPayload, sizeof(kSwitchToNmeaPayload));
  p[26] = static_cast<uint8_t>(baud >> 8);
  p[27] = static_cast<uint8_t>(baud);
  unsigned sum = 0;
  for (int i = 4; i <= 27; ++i) sum += p[i];
  sum &= 0x7FFF;
  p[28] = static_cast<uint8_t>(sum >> 8);
  p[29] = static_cast<uint8_t>(sum);
  p[30] = 0xB0;
  p[31] = 0xB3;
  return kSwitchToNmeaLength;
}

size_t FormatDegrees(int value, char* out) {
  int64_t v = value;
  const char* sign = v < 0 ? "-" : "";
  if (v < 0) v = -v;
  return Format(out, kDegreesTextSize, "%s%lld.%05lld", sign, static_cast<long long>(v / 100000),
                static_cast<long long>(v % 100000));
}

size_t InitCommand(int lat, int lon, int tow, int week, unsigned reset_config, char* out) {
  char lat_text[kDegreesTextSize], lon_text[kDegreesTextSize];
  FormatDegrees(lat, lat_text);
  FormatDegrees(lon, lon_text);
  return AppendNmeaChecksum(out, Format(out, kCommandRoom, "$PSRF104,%s,%s,0,0,%d,%d,12,%u*",
                                        lat_text, lon_text, tow, week, reset_config));
}

}  // namespace kvgps
