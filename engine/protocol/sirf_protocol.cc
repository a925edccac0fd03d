#include "engine/protocol/sirf_protocol.h"

#include <cstring>

#include "engine/protocol/ecef.h"
#include "engine/protocol/gps_time.h"
#include "engine/protocol/receiver_commands.h"

namespace kvgps {

namespace {

// The first byte of every packet's start sequence A0 A2.
constexpr uint8_t kPacketStart = 0xA0;
constexpr uint8_t kMessageNavigation = 2;
constexpr uint8_t kMessageTracker = 4;
constexpr uint8_t kMessageGeodetic = 41;
// A receiver that states a larger offset between GPS time and UTC is wrong.
constexpr int kMaxLeapSeconds = 255;
// A tracker channel whose state has all these bits is tracked.
constexpr int kChannelTracked = 0xBF;

// Navigation fix type (mode 1, low three bits) to fixMode: 3 and 5 are
// two-dimensional, 4 and 6 three-dimensional, 7 is dead reckoning (unknown).
constexpr int32_t kFixModeOfType[8] = {1, 1, 1, 2, 3, 2, 3, 0};

int32_t S32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 |
                              static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
                              p[3]);
}
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool EndsWith(const uint8_t* buf, int len, uint8_t a, uint8_t b) {
  return len >= 2 && buf[len - 2] == a && buf[len - 1] == b;
}

}  // namespace

bool SiRFBinaryProtocol::IsSirfLog(const uint8_t* head, size_t length) {
  return length >= kLogProbeBytes && std::memchr(head, kPacketStart, kLogProbeBytes) != nullptr;
}

SiRFBinaryProtocol::SiRFBinaryProtocol(uint32_t model_options) : modelOptions_(model_options) {}

void SiRFBinaryProtocol::SetBaudRate(int baud) { baud_ = baud; }
void SiRFBinaryProtocol::SetSink(GPSFixStore* sink) { sink_ = sink; }
// SiRF binary receivers are not initialised and carry no accessory.
void SiRFBinaryProtocol::SetInitPosition(int, int, int) {}
void SiRFBinaryProtocol::SetInitPositionMode(int, int, unsigned) {}
void SiRFBinaryProtocol::OpenAccessory() {}
void SiRFBinaryProtocol::CloseAccessory() {}
const char* SiRFBinaryProtocol::GetName() { return kName; }
int SiRFBinaryProtocol::GetStartCommand(char*) { return 0; }

void SiRFBinaryProtocol::ClearFix(const char*) {
  std::memset(&fix_, 0, sizeof(fix_));
  receiverLeap_ = -1;
  if (sink_) sink_->Write(fix_);
}

int SiRFBinaryProtocol::PutByte(uint8_t byte, char* reply, bool) {
  packet_[packetLen_++] = byte;
  if (!binaryMode_) {
    if (packetLen_ > 4 && packet_[packetLen_ - 4] == '\n' && packet_[packetLen_ - 3] == '$' &&
        packet_[packetLen_ - 2] == 'G' && packet_[packetLen_ - 1] == 'P') {
      // An NMEA sentence begins: ask for binary mode until packets arrive.
      packetLen_ = 0;
      return static_cast<int>(SwitchToBinaryCommand(baud_, reply));
    }
    if (EndsWith(packet_, packetLen_, 0xB0, 0xB3)) binaryMode_ = true;
  }
  if (binaryMode_) {
    if (!inPacket_) {
      if (EndsWith(packet_, packetLen_, kPacketStart, 0xA2)) {
        inPacket_ = true;
        packetLen_ = 0;
      }
    } else if (EndsWith(packet_, packetLen_, 0xB0, 0xB3)) {
      packetLen_ -= 2;
      EndPacket();
      inPacket_ = false;
      packetLen_ = 0;
    }
  }
  if (packetLen_ >= kPacketCapacity) {
    inPacket_ = false;
    packetLen_ = 0;
  }
  return 0;
}

void SiRFBinaryProtocol::EndPacket() {
  // Length field, payload, checksum field. The end sequence was found by
  // its bytes, so the length field only confirms it.
  if (packetLen_ <= 4) return;
  const int payload_len = packetLen_ - 4;
  if (U16(packet_) != payload_len) return;
  unsigned sum = 0;
  for (int i = 0; i < payload_len; ++i) sum += packet_[2 + i];
  if ((sum & 0x7FFF) != U16(packet_ + packetLen_ - 2)) return;

  // A packet too short for its message's fields is accepted like one of a
  // message this protocol does not read: it changes no field.
  const uint8_t* payload = packet_ + 2;
  if (payload[0] == kMessageNavigation && payload_len >= kNavPayloadMin) {
    DecodeNavigation(payload);
  } else if (payload[0] == kMessageTracker && payload_len >= kTrackerPayloadMin) {
    DecodeTracker(payload);
  } else if (payload[0] == kMessageGeodetic && payload_len >= kGeodeticPayloadMin) {
    DecodeGeodetic(payload);
  }
  fix_.validFlags &= ~GPSFIX_ACCEL;
  fix_.active = 1;
  fix_.validFlags |= GPSFIX_ACTIVE;
  if (sink_) sink_->Write(fix_);
}

// A negative time of week is no time at all (a receiver that has none yet,
// or a damaged packet): read as one it would give minute 65535. A GPS time
// with no known leap seconds is no UTC either.
void SiRFBinaryProtocol::SetUtc(int week, int32_t tow100) {
  if (tow100 < 0) {
    fix_.validFlags &= ~GPSFIX_UTC;
    return;
  }
  const SYSTEMTIME gps = GpsToUtc(week, tow100 / 100);
  const int leap = receiverLeap_ >= 0 ? receiverLeap_ : LeapSeconds(gps);
  if (leap < 0) {
    fix_.validFlags &= ~GPSFIX_UTC;
    return;
  }
  fix_.utc = WithoutLeapSeconds(gps, leap);
  fix_.validFlags |= GPSFIX_UTC;
}

// Message 41 carries the receiver's full GPS week and time of week (ms)
// beside its UTC; their difference is the receiver's leap seconds. Many
// receivers leave the UTC fields 0 until they know it: that states nothing.
void SiRFBinaryProtocol::DecodeGeodetic(const uint8_t* payload) {
  SYSTEMTIME utc{};
  utc.wYear = U16(payload + 11);
  utc.wMonth = payload[13];
  utc.wDay = payload[14];
  utc.wHour = payload[15];
  utc.wMinute = payload[16];
  utc.wSecond = static_cast<uint16_t>(U16(payload + 17) / 1000);
  const uint32_t tow_ms = static_cast<uint32_t>(S32(payload + 7));
  if (utc.wYear < 1980 || utc.wMonth < 1 || utc.wMonth > 12 || utc.wDay < 1 || utc.wDay > 31 ||
      utc.wHour > 23 || utc.wMinute > 59 || utc.wSecond > 60) {
    return;
  }
  // Rounded to whole seconds: both times carry the same fraction.
  const int64_t gps_ms = int64_t{U16(payload + 5)} * 604800000 + tow_ms;
  const int64_t utc_ms = SecondsSinceGpsEpoch(utc) * 1000 + U16(payload + 17) % 1000;
  const int64_t leap = (gps_ms - utc_ms + 500) / 1000;
  if (leap >= 0 && leap <= kMaxLeapSeconds) receiverLeap_ = static_cast<int>(leap);
}

void SiRFBinaryProtocol::DecodeNavigation(const uint8_t* payload) {
  // Velocities are metres per second x 8, divided in integer arithmetic.
  EcefToFix(S32(payload + 1), S32(payload + 5), S32(payload + 9), S16(payload + 13) / 8,
            S16(payload + 15) / 8, S16(payload + 17) / 8, &fix_.lat, &fix_.lon, &fix_.altMtr,
            &fix_.velKmh, &fix_.course);
  if (fix_.velKmh == 0) {
    fix_.course = lastCourse_;
  } else {
    lastCourse_ = fix_.course;
  }
  fix_.fixMode = kFixModeOfType[payload[19] & 7];
  fix_.validFlags |= GPSFIX_MODE;
  const bool valid = fix_.fixMode == 2 || fix_.fixMode == 3;
  fix_.hdop100 = payload[20] * 20;
  SetUtc(S16(payload + 22), S32(payload + 24));
  std::memset(usedPrn_, 0, sizeof(usedPrn_));
  if (valid) {
    for (int i = 0; i < kMaxSatellites; ++i) usedPrn_[i] = payload[29 + i];
  }
  constexpr uint32_t kSolutionBits =
      GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_ALT | GPSFIX_HDOP;
  if (valid) {
    fix_.validFlags |= kSolutionBits;
  } else {
    fix_.validFlags &= ~kSolutionBits;
  }
}

void SiRFBinaryProtocol::DecodeTracker(const uint8_t* payload) {
  SetUtc(S16(payload + 1), S32(payload + 3));
  std::memset(fix_.sat, 0, sizeof(fix_.sat));
  int used = 0;
  for (int c = 0; c < kMaxSatellites; ++c) {
    const uint8_t* ch = payload + 8 + 15 * c;
    GPSSatellite& s = fix_.sat[c];
    s.prn = ch[0];
    s.azimuth = ch[1] * 3 / 2;
    s.elevation = ch[2] / 2;
    if (U16(ch + 3) == kChannelTracked) {
      int cno = 0;
      for (int i = 0; i < 8; ++i) cno += ch[5 + i];
      s.snr = cno / 8;
    }
    for (int32_t prn : usedPrn_) {
      if (s.prn != 0 && prn == s.prn) s.used = 1;
    }
    used += s.used;
  }
  fix_.nrSats = used;
  fix_.validFlags |= GPSFIX_NRSATS | GPSFIX_SATS;
}

}  // namespace kvgps
