// Everything the system ever sends to a receiver, byte for byte.
//
// Each builder writes into a caller's buffer of at least kReplyBufferMin
// bytes and returns the number of bytes written. No command is acknowledged:
// the receiver either follows it or not.
#ifndef KVGPS_ENGINE_PROTOCOL_RECEIVER_COMMANDS_H_
#define KVGPS_ENGINE_PROTOCOL_RECEIVER_COMMANDS_H_

#include <cstddef>

namespace kvgps {

// Number of NMEA rate commands of the configuration phase.
constexpr int kRateCommandCount = 6;
// Length of the SiRF packet that switches a receiver to NMEA.
constexpr size_t kSwitchToNmeaLength = 32;
// The answer to a receiver's "ASTRAL" handshake.
constexpr char kAstralAnswer[] = "ASTRAL\r\nASTRAL\r\nASTRAL\r\n";
constexpr size_t kAstralAnswerLength = sizeof(kAstralAnswer) - 1;

// "$PSRF103" rate command `step` (0..5): GGA, GLL, GSA, GSV, RMC, VTG.
size_t RateCommand(int step, char* out);

// "$PSRF100": switch a SiRF receiver in NMEA mode to SiRF binary at `baud`.
size_t SwitchToBinaryCommand(int baud, char* out);

// SiRF message 129: switch a receiver in binary mode to NMEA at `baud`
// (sent as 16 bits) with GGA, GSA, GSV, RMC and VTG on.
size_t SwitchToNmeaPacket(int baud, char* out);

// "$PSRF104": initialise a SiRF receiver with a starting position (1/100000
// degree), the GPS week and time of week, and a reset configuration.
size_t InitCommand(int lat, int lon, int tow, int week, unsigned reset_config, char* out);

// Signed decimal degrees with exactly five decimals ("-0.12345"), written
// into `out` of kDegreesTextSize bytes with a terminating NUL.
constexpr size_t kDegreesTextSize = 16;
size_t FormatDegrees(int value, char* out);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_RECEIVER_COMMANDS_H_
