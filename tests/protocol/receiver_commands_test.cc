/*
 * Checks the receiver command builders and the NMEA text helpers against fixed expected text and
 * bytes. Each builder writes into a buffer of kReplyBufferMin bytes and returns the length it
 * wrote, which `Built` turns into a string. The parsing tests cover how much input is read, and
 * cover edge values: empty, malformed, overflowing and out-of-range fields.
 */
#include "engine/protocol/receiver_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/protocol/gps_protocol.h"
#include "engine/protocol/nmea_text.h"

namespace kvgps {
namespace {

// Uses the builder's returned length as the string length, so a builder that writes nothing yields
// an empty string.
std::string Built(size_t (*build)(int, char*), int arg) {
  char out[kReplyBufferMin];
  return std::string(out, build(arg, out));
}

TEST(ReceiverCommands, RateCommands) {
  const char* expected[] = {
      "$PSRF103,00,00,01,01*25\r\n", "$PSRF103,01,00,01,01*24\r\n", "$PSRF103,02,00,04,01*22\r\n",
      "$PSRF103,03,00,04,01*23\r\n", "$PSRF103,04,00,01,01*21\r\n", "$PSRF103,05,00,01,01*20\r\n",
  };
  for (int step = 0; step < kRateCommandCount; ++step) {
    EXPECT_EQ(Built(RateCommand, step), expected[step]);
  }
  // One step past the last rate command builds nothing: the length is 0.
  EXPECT_EQ(Built(RateCommand, kRateCommandCount), "");
}

TEST(ReceiverCommands, SwitchToBinary) {
  EXPECT_EQ(Built(SwitchToBinaryCommand, 4800), "$PSRF100,0,4800,8,1,0*0F\r\n");
  EXPECT_EQ(Built(SwitchToBinaryCommand, 38400), "$PSRF100,0,38400,8,1,0*3C\r\n");
}

TEST(ReceiverCommands, SwitchToNmeaPacket) {
  const unsigned char expected[kSwitchToNmeaLength] = {
      0xA0, 0xA2, 0x00, 0x18, 0x81, 0x02, 1, 1, 0, 0, 4,    1,    4,    1,    1,    1,
      1,    1,    0,    1,    0,    1,    0, 1, 0, 1, 0x12, 0xC0, 0x01, 0x69, 0xB0, 0xB3};
  EXPECT_EQ(Built(SwitchToNmeaPacket, 4800),
            std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
}

// The most negative int has no positive counterpart in int, yet it still formats as -21474.83648;
// 500 shows the zero padding to five decimals.
TEST(ReceiverCommands, DegreesHaveFiveDecimals) {
  struct Case {
    int value;
    const char* text;
  } cases[] = {{5250000, "52.50000"}, {-12345, "-0.12345"}, {-3386785, "-33.86785"},
               {500, "0.00500"},      {0, "0.00000"},       {-2147483647 - 1, "-21474.83648"}};
  for (const Case& c : cases) {
    char out[kDegreesTextSize];
    FormatDegrees(c.value, out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(ReceiverCommands, Initialisation) {
  char out[kReplyBufferMin];
  size_t n = InitCommand(5250000, 1340000, 432010, 1564, 3, out);
  EXPECT_EQ(std::string(out, n), "$PSRF104,52.50000,13.40000,0,0,432010,1564,12,3*14\r\n");
  // The longest possible command still fits the smallest reply buffer.
  n = InitCommand(-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, 4294967295u,
                  out);
  // With every argument at its extreme, the command still fits and ends in CR LF, so it was not
  // cut short.
  EXPECT_LE(n, kReplyBufferMin);
  EXPECT_EQ(std::string(out + n - 2, 2), "\r\n");
}

// Both one and two hex digits pass, in either case; three digits, a non-hex digit or a missing "*"
// fail.
TEST(NmeaText, ChecksumTest) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"$GPZZZ,k*0A", true},  {"$GPZZZ,k*A", true}, {"$GPZZZ,k*0a", true},
      {"$GPZZZ,k*0B", false}, {"$GPZZZ,k*", false}, {"$GPZZZ,k*00A", false},
      {"$GPZZZ,k*0G", false}, {"$GPZZZ,k", false},  {"*", false},
      {"$*00", true},       // nothing between "$" and "*" sums to 0
      {"$GP*Z*00", false},  // the last "*" counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NmeaChecksumOk(c.line, std::strlen(c.line)), c.ok) << c.line;
  }
}

TEST(NmeaText, NumbersAccumulateInSinglePrecision) {
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"545.4", 545.4f},  {"-12.5", -12.5f}, {"", 0.0f},      {"0.9", 0.9f},
      {"07.038", 7.038f}, {"1.2.3", 1.2f},   {"12a4", 12.0f}, {"-", 0.0f},
  };
  // Parsing stops at the first character that cannot continue a number: "1.2.3" reads as 1.2 and
  // "12a4" reads as 12.
  for (const Case& c : cases) {
    NmeaField f{c.text, static_cast<int>(std::strlen(c.text))};
    EXPECT_FLOAT_EQ(ParseNmeaNumber(f), c.value) << c.text;
  }
  // Products truncate as the receivers' own code did: 0.9 x 100 is 90.
  NmeaField hdop{"0.9", 3};
  EXPECT_EQ(static_cast<int>(ParseNmeaNumber(hdop) * 100), 90);
  // Forty-one nines overflow single precision, so the result is infinite rather than clamped.
  NmeaField huge{"99999999999999999999999999999999999999999", 41};
  EXPECT_TRUE(std::isinf(ParseNmeaNumber(huge)));
}

TEST(NmeaText, IntegersClampAndFieldsStayInside) {
  // Integers clamp at 2147483647, and a field reads only up to its length or to a non-digit, so
  // "-42,7" gives -42. Sub is clipped to the field: Sub(2, 6) on four characters keeps 2, and a
  // start past the end gives an empty field whose first() is '\0'.
  NmeaField big{"99999999999", 11};
  EXPECT_EQ(ParseNmeaInt(big), 2147483647);
  NmeaField negative{"-42,7", 5};
  EXPECT_EQ(ParseNmeaInt(negative), -42);
  NmeaField field{"4807", 4};
  EXPECT_EQ(field.Sub(2, 6).len, 2);
  EXPECT_EQ(field.Sub(5, 2).len, 0);
  EXPECT_EQ(field.Sub(5, 2).first(), '\0');
}

}  // namespace
}  // namespace kvgps
