#include "engine/protocol/nmea_protocol.h"

#include <cstring>
#include <string_view>

#include "engine/protocol/gps_time.h"
#include "engine/protocol/nmea_text.h"
#include "engine/protocol/receiver_commands.h"
#include "engine/protocol/truncate.h"
#include "platform/beep.h"
#include "platform/clock.h"

namespace kvgps {

namespace {

// The most fields any understood sentence uses ("$GPGSV" reads up to 19).
constexpr int kMaxFields = 24;

// Sentence heads in the order they are tried. With any talker accepted,
// the six sentences match on their last three letters.
enum Sentence { kGGA, kGLL, kRMC, kVTG, kGSA, kGSV, kAstral, kOther };
constexpr const char* kHeads[] = {"$GPGGA", "$GPGLL", "$GPRMC", "$GPVTG",
                                  "$GPGSA", "$GPGSV", "ASTRAL"};

// Two uppercase letters; "P" starts a maker's proprietary sentence instead.
bool IsTalker(const char* t) {
  return t[0] >= 'A' && t[0] <= 'Z' && t[0] != 'P' && t[1] >= 'A' && t[1] <= 'Z';
}

// "GP" or "GN": talkers whose satellites are numbered as GPS numbers them
// and fit the satellite table.
bool IsGpsNumbered(const char* text) {
  return text[1] == 'G' && (text[2] == 'P' || text[2] == 'N');
}

int DigitOrZero(NmeaField f, int index) {
  return index < f.len && f.p[index] >= '0' && f.p[index] <= '9' ? f.p[index] - '0' : 0;
}

// ddmm.mmm (latitude, two degree digits) or dddmm.mmm (three): whole degrees
// and the minutes with three decimals; further decimals are ignored.
int32_t ParseAngle(NmeaField f, int degree_digits) {
  int64_t degrees = ParseNmeaInt(f.Sub(0, degree_digits));
  int64_t value = degrees * 100000 + NmeaMinutesToDegrees(f.Sub(degree_digits, 6));
  return TruncToInt32(static_cast<double>(value));
}

}  // namespace

// A terminated line: the text from its first byte up to where the CR was,
// split at every "," into fields (field 0 is the head).
struct NMEAProtocol::Line {
  const char* text;
  int len;
  int count = 0;
  NmeaField fields[kMaxFields];

  Line(const char* t, int n) : text(t), len(n) {
    int start = 0;
    for (int i = 0; i <= len && count < kMaxFields; ++i) {
      if (i == len || text[i] == ',') {
        fields[count].p = text + start;
        fields[count].len = i - start;
        ++count;
        start = i + 1;
      }
    }
  }

  // Field `k`, or an empty field at the line's end when there is none.
  NmeaField operator[](int k) const {
    if (k < count) return fields[k];
    NmeaField none;
    none.p = text + len;
    return none;
  }
};

NMEAProtocol::NMEAProtocol(uint32_t options, AccessoryOpener open_accessory, NmeaTalkers talkers)
    : sirfChipset_((options & kOptionSirfChipset) != 0),
      options_(options),
      anyTalker_(talkers == NmeaTalkers::kAny),
      openAccessory_(open_accessory) {}

NMEAProtocol::~NMEAProtocol() { CloseAccessory(); }

void NMEAProtocol::SetBaudRate(int baud) { switchBaud_ = baud; }

void NMEAProtocol::SetSink(GPSFixStore* sink) { sink_ = sink; }

void NMEAProtocol::SetInitPosition(int lat, int lon, int delay_s) {
  if (!(options_ & kOptionInitAllowed)) return;
  initLat_ = lat;
  initLon_ = lon;
  initDone_ = false;
  initDue_ = GetTickCount() + static_cast<uint32_t>(delay_s) * 1000u;
  initMode_ = 0;
  initForce_ = false;
}

void NMEAProtocol::SetInitPositionMode(int lat, int lon, unsigned reset_bits) {
  if (!(options_ & kOptionInitAllowed)) return;
  initLat_ = lat;
  initLon_ = lon;
  initDone_ = false;
  initDue_ = GetTickCount();
  initMode_ = static_cast<int32_t>(reset_bits & 7);
  initForce_ = (reset_bits & 8) != 0;
}

void NMEAProtocol::OpenAccessory() {
  if (!(options_ & kOptionAccelerometer) || accessory_ != nullptr || openAccessory_ == nullptr) {
    return;
  }
  accessory_ = openAccessory_(options_, &accelStore_);
}

void NMEAProtocol::CloseAccessory() {
  if (!(options_ & kOptionAccelerometer)) return;
  accessory_.reset();
}

const char* NMEAProtocol::GetName() { return kName; }

int NMEAProtocol::GetStartCommand(char*) { return 0; }

void NMEAProtocol::ClearFix(const char*) {
  std::memset(&fix_, 0, sizeof(fix_));
  if (sink_) sink_->Write(fix_);
}

int NMEAProtocol::PutByte(uint8_t byte, char* reply, bool reset_count) {
  if (reset_count) fix_.sentenceCount = 0;
  if (byte == 0) return 0;
  line_[lineLen_++] = static_cast<char>(byte);
  if (lineLen_ >= 2) {
    const uint8_t before = static_cast<uint8_t>(line_[lineLen_ - 2]);
    if (before == '\r' && (byte == '\n' || byte == '$')) return EndLine(reply);
    if (before == 0xB0 && byte == 0xB3) {
      // The receiver talks SiRF binary: bring it back to NMEA and set it up
      // again.
      lineLen_ = 0;
      configStep_ = 0;
      return static_cast<int>(SwitchToNmeaPacket(switchBaud_, reply));
    }
  }
  if (lineLen_ >= kLineCapacity) lineLen_ = 0;
  return 0;
}

int NMEAProtocol::EndLine(char* reply) {
  const bool dollar = line_[lineLen_ - 1] == '$';
  const int text_len = lineLen_ - 2;  // up to the CR
  int n = 0;
  if (sink_) sink_->PassSentence(std::string_view(line_, text_len));
  if (configStep_ < kRateCommandCount) {
    // Lines of the configuration phase are answered (or skipped) unparsed.
    if (sirfChipset_) {
      n = static_cast<int>(RateCommand(configStep_++, reply));
    } else {
      configStep_ = kConfigSkipped;
    }
  } else {
    line_[text_len] = '\0';
    if (NmeaChecksumOk(line_, static_cast<size_t>(text_len))) {
      n = ParseLine(Line(line_, text_len), reply);
    }
    // A due initialisation takes precedence over any other answer.
    if (int init = CheckInit(reply)) n = init;
  }
  // A "$" terminator is the first byte of the next line.
  lineLen_ = 0;
  if (dollar) line_[lineLen_++] = '$';
  return n;
}

int NMEAProtocol::Identify(const Line& line) const {
  if (line.len < 6) return kOther;
  const bool talker = anyTalker_ && line.text[0] == '$' && IsTalker(line.text + 1);
  for (int sentence = 0; sentence < kOther; ++sentence) {
    if (std::memcmp(line.text, kHeads[sentence], 6) == 0) return sentence;
    if (talker && sentence != kAstral && std::memcmp(line.text + 3, kHeads[sentence] + 3, 3) == 0) {
      return sentence;
    }
  }
  return kOther;
}

int NMEAProtocol::ParseLine(const Line& line, char* reply) {
  const int sentence = Identify(line);
  switch (sentence) {
    case kGGA:
      ParseGGA(line);
      break;
    case kGLL:
      ParseGLL(line);
      break;
    case kRMC:
      ParseRMC(line);
      break;
    case kVTG:
      ParseVTG(line);
      break;
    case kGSA:
      ParseGSA(line);
      break;
    case kGSV:
      ParseGSV(line);
      break;
    case kAstral:
      // The handshake is answered and is no sentence: not counted, not
      // delivered.
      std::memcpy(reply, kAstralAnswer, kAstralAnswerLength);
      return static_cast<int>(kAstralAnswerLength);
    default:
      break;  // unknown sentences are still counted and delivered
  }
  lastWasGsa_ = anyTalker_ && sentence == kGSA;
  fix_.sentenceCount = fix_.sentenceCount == -1
                           ? 0
                           : static_cast<int32_t>(static_cast<uint32_t>(fix_.sentenceCount) + 1);
  fix_.accelX = 0;
  fix_.accelY = 0;
  fix_.active = 1;
  fix_.validFlags |= GPSFIX_ACTIVE;
  Deliver();
  return 0;
}

void NMEAProtocol::Deliver() {
  if (accessory_ == nullptr) {
    if (sink_) sink_->Write(fix_);
    return;
  }
  const DWORD t = GetTickCount();
  GPSFix reading;
  accelStore_.Read(&reading);
  if (reading.validFlags & GPSFIX_ACCEL) {
    fix_.validFlags |= GPSFIX_ACCEL;
    fix_.accelX = reading.accelX;
    fix_.accelY = reading.accelY;
  }
  if (sink_) sink_->Write(fix_);
  fix_.tick = t;
  accessory_->LogRecord(fix_);
}

void NMEAProtocol::ParsePosition(const Line& line, int first) {
  if (NmeaField lat = line[first]; !lat.empty()) {
    fix_.lat = ParseAngle(lat, 2);
    if (line[first + 1].first() == 'S') fix_.lat = -fix_.lat;
  }
  if (NmeaField lon = line[first + 2]; !lon.empty()) {
    fix_.lon = ParseAngle(lon, 3);
    if (line[first + 3].first() == 'W') fix_.lon = -fix_.lon;
  }
}

void NMEAProtocol::SetMotion(float knots, float course) {
  fix_.velKmh = KnotsToKmh(knots);
  fix_.course = TruncToInt32(course);
  if (fix_.velKmh == 0) {
    fix_.course = lastCourse_;
  } else {
    lastCourse_ = fix_.course;
  }
}

void NMEAProtocol::ParseGGA(const Line& line) {
  ParsePosition(line, 2);
  NmeaField quality = line[6];
  if (quality.empty() || quality.first() == '0') {
    fix_.validFlags &= ~(GPSFIX_POS | GPSFIX_HDOP | GPSFIX_ALT);
    fix_.hdop100 = 0;
    fix_.altMtr = 0;
    return;
  }
  fix_.validFlags |= GPSFIX_POS;
  ggaSeen_ = true;
  if (!gsaSeen_ || anyTalker_) {
    fix_.nrSats = ParseNmeaInt(line[7].Sub(0, 2));
    fix_.validFlags |= GPSFIX_NRSATS;
  }
  fix_.hdop100 = NmeaHundredths(line[8]);
  fix_.validFlags |= GPSFIX_HDOP;
  NmeaField altitude = line[9];
  int whole = 0;
  while (whole < altitude.len && altitude.p[whole] != '.') ++whole;
  if (whole > 0) {
    fix_.altMtr = ParseNmeaInt(altitude.Sub(0, whole));
    fix_.validFlags |= GPSFIX_ALT;
  } else {
    fix_.altMtr = 0;
    fix_.validFlags &= ~GPSFIX_ALT;
  }
}

void NMEAProtocol::ParseGLL(const Line& line) {
  ParsePosition(line, 1);
  if (line[6].first() == 'A') {
    fix_.validFlags |= GPSFIX_POS;
  } else {
    fix_.validFlags &= ~GPSFIX_POS;
  }
}

void NMEAProtocol::ParseRMC(const Line& line) {
  GetSystemTime(&fix_.utc);
  if (NmeaField time = line[1]; !time.empty()) {
    fix_.utc.wHour = static_cast<uint16_t>(ParseNmeaInt(time.Sub(0, 2)));
    fix_.utc.wMinute = static_cast<uint16_t>(ParseNmeaInt(time.Sub(2, 2)));
    fix_.utc.wSecond = static_cast<uint16_t>(ParseNmeaInt(time.Sub(4, 2)));
    // A time without decimals is a whole second, not the clock's fraction.
    fix_.utc.wMilliseconds = 0;
    if (time.len > 6 && time.p[6] == '.') {
      fix_.utc.wMilliseconds =
          static_cast<uint16_t>(100 * DigitOrZero(time, 7) + 10 * DigitOrZero(time, 8));
    }
  }
  const bool valid = line[2].first() == 'A';
  ParsePosition(line, 3);
  SetMotion(ParseNmeaNumber(line[7]), ParseNmeaNumber(line[8]));
  if (NmeaField date = line[9]; !date.empty()) {
    fix_.utc.wDay = static_cast<uint16_t>(ParseNmeaInt(date.Sub(0, 2)));
    fix_.utc.wMonth = static_cast<uint16_t>(ParseNmeaInt(date.Sub(2, 2)));
    fix_.utc.wYear = static_cast<uint16_t>(2000 + ParseNmeaInt(date.Sub(4, 2)));
    fix_.validFlags |= GPSFIX_UTC;
  } else {
    fix_.validFlags &= ~GPSFIX_UTC;
  }
  if (valid) {
    fix_.validFlags |= GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE;
  } else {
    fix_.validFlags &= ~(GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE);
  }
}

void NMEAProtocol::ParseVTG(const Line& line) {
  SetMotion(ParseNmeaNumber(line[5]), ParseNmeaNumber(line[1]));
  fix_.validFlags |= GPSFIX_SPEED | GPSFIX_COURSE;
}

void NMEAProtocol::ParseGSA(const Line& line) {
  const char mode = line[2].first();
  fix_.fixMode = mode >= '0' && mode <= '3' ? mode - '0' : 0;
  fix_.validFlags |= GPSFIX_MODE;
  if (fix_.fixMode < 2) {
    std::memset(usedPrn_, 0, sizeof(usedPrn_));
    usedCount_ = 0;
    for (GPSSatellite& s : fix_.sat) s.used = 0;
  } else {
    TakeUsed(line);
  }
  gsaSeen_ = true;
  if (fix_.validFlags & GPSFIX_POS) {
    fix_.hdop100 = NmeaHundredths(line[16]);
    fix_.validFlags |= GPSFIX_HDOP;
  } else {
    fix_.hdop100 = 0;
    fix_.validFlags &= ~GPSFIX_HDOP;
  }
}

void NMEAProtocol::TakeUsed(const Line& line) {
  if (!anyTalker_) {
    std::memset(usedPrn_, 0, sizeof(usedPrn_));
    for (int i = 0; i < kMaxSatellites; ++i) usedPrn_[i] = ParseNmeaInt(line[3 + i]);
    return;
  }
  if (!lastWasGsa_) {
    std::memset(usedPrn_, 0, sizeof(usedPrn_));
    usedCount_ = 0;
  }
  // A newer receiver names the system in field 18 (0 when absent; the
  // checksum may follow it); numbers of another system than GPS (1) would
  // mark GPS satellites of the same number.
  const int32_t system = ParseNmeaInt(line[18]);
  const bool gps_system = line.text[2] == 'P' || system == 0 || system == 1;
  if (!IsGpsNumbered(line.text) || !gps_system) return;
  for (int i = 0; i < kMaxSatellites && usedCount_ < kMaxUsed; ++i) {
    if (int32_t prn = ParseNmeaInt(line[3 + i])) usedPrn_[usedCount_++] = prn;
  }
}

bool NMEAProtocol::IsUsed(int32_t prn) const {
  if (prn == 0) return false;
  for (int32_t used : usedPrn_) {
    if (used == prn) return true;
  }
  return false;
}

void NMEAProtocol::ParseGSV(const Line& line) {
  if (anyTalker_ && !IsGpsNumbered(line.text)) return;
  // Message counts are single digits; an empty field reads as its end.
  const int total = line[1].first() - '0';
  const int number = line[2].first() - '0';
  if (number == 1) std::memset(fix_.sat, 0, sizeof(fix_.sat));
  for (int k = 0; k < 4; ++k) {
    const int index = (number - 1) * 4 + k;
    if (index < 0 || index >= kMaxSatellites) continue;
    GPSSatellite& s = fix_.sat[index];
    s.prn = ParseNmeaInt(line[4 + 4 * k]);
    s.elevation = ParseNmeaInt(line[5 + 4 * k]);
    s.azimuth = ParseNmeaInt(line[6 + 4 * k]);
    s.snr = ParseNmeaInt(line[7 + 4 * k]);
    s.used = IsUsed(s.prn) ? 1 : 0;
  }
  if (number != total) {
    fix_.validFlags &= ~GPSFIX_SATS;
    return;
  }
  fix_.validFlags |= GPSFIX_SATS;
  if (gsaSeen_ && !(anyTalker_ && ggaSeen_)) {
    int used = 0;
    for (const GPSSatellite& s : fix_.sat) used += (s.used == 1 && s.prn != 0);
    fix_.nrSats = used;
    fix_.validFlags |= GPSFIX_NRSATS;
  }
}

int NMEAProtocol::CheckInit(char* reply) {
  if (!sirfChipset_ || !(options_ & kOptionInitAllowed) || initDone_ || initLat_ == 0 ||
      initLon_ == 0) {
    return 0;
  }
  // Compared as a signed difference so that a due time just before the tick
  // counter wraps still comes due after it.
  if (static_cast<int32_t>(GetTickCount() - initDue_) <= 0) return 0;
  initDue_ = 0;
  initDone_ = true;
  // A receiver that already has a fix keeps it unless the reset is forced.
  if ((fix_.validFlags & GPSFIX_POS) && initMode_ != 0 && !initForce_) return 0;
  SYSTEMTIME now;
  GetSystemTime(&now);
  int week, tow;
  UtcToGps(now, &week, &tow);
  const unsigned reset = initMode_ != 0 ? static_cast<unsigned>(initMode_) : 3u;
  const int n = static_cast<int>(InitCommand(initLat_, initLon_, tow, week, reset, reply));
  initLat_ = 0;
  initLon_ = 0;
  initMode_ = 0;
  initForce_ = false;
  for (int i = 0; i < 3; ++i) MessageBeep(MB_OK);
  return n;
}

}  // namespace kvgps
