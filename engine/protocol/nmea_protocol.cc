#include "engine/protocol/nmea_protocol.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "engine/protocol/gps_time.h"
#include "engine/protocol/nmea_text.h"
#include "engine/protocol/receiver_commands.h"
#include "engine/protocol/truncate.h"
#include "platform/beep.h"
#include "platform/clock.h"

namespace kvgps {

namespace {

// The most fields any understood sentence uses ("$GPGSV" reads up to 21).
constexpr int kMaxFields = 24;

// Sentence heads in the order they are tried. With any talker accepted,
// the sentences match on their last three letters.
enum Sentence { kGGA, kGLL, kRMC, kVTG, kGNS, kZDA, kGSA, kGSV, kAstral, kOther };
constexpr const char* kHeads[] = {"$GPGGA", "$GPGLL", "$GPRMC", "$GPVTG", "$GPGNS",
                                  "$GPZDA", "$GPGSA", "$GPGSV", "ASTRAL"};

// The fields of each sentence that hold numbers (bit k: field k). A
// sentence with anything else there is damaged, whatever its checksum says.
constexpr uint32_t Fields(std::initializer_list<int> fields) {
  uint32_t bits = 0;
  for (int f : fields) bits |= 1u << f;
  return bits;
}
constexpr uint32_t kNumberFields[] = {
    Fields({1, 2, 4, 6, 7, 8, 9, 11}),       // GGA
    Fields({1, 3, 5}),                       // GLL
    Fields({1, 3, 5, 7, 8, 9}),              // RMC
    Fields({1, 3, 5, 7}),                    // VTG
    Fields({1, 2, 4, 7, 8, 9, 10}),          // GNS
    Fields({1, 2, 3, 4, 5, 6}),              // ZDA
    0x7FFFCu,                                // GSA: 2..18
    0xFFFFFEu,                               // GSV: every field
};

// Two uppercase letters; "P" starts a maker's proprietary sentence instead.
bool IsTalker(const char* t) {
  return t[0] >= 'A' && t[0] <= 'Z' && t[0] != 'P' && t[1] >= 'A' && t[1] <= 'Z';
}

// Empty, or a decimal number: an optional sign, digits and at most one
// ".". The last field of a line still holds the checksum, from "*" on.
bool IsNumberOrEmpty(NmeaField f, bool last) {
  int end = f.len;
  if (last) {
    for (int i = 0; i < f.len; ++i) {
      if (f.p[i] == '*') {
        end = i;
        break;
      }
    }
  }
  int i = 0;
  if (i < end && (f.p[i] == '-' || f.p[i] == '+')) ++i;
  bool digit = false, point = false;
  for (; i < end; ++i) {
    if (f.p[i] >= '0' && f.p[i] <= '9') {
      digit = true;
    } else if (f.p[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit || end == 0;
}

// Seconds of the day of a time field (hhmmss...).
int SecondOfDay(NmeaField time) {
  return ParseNmeaInt(time.Sub(0, 2)) * 3600 + ParseNmeaInt(time.Sub(2, 2)) * 60 +
         ParseNmeaInt(time.Sub(4, 2));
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
  sky_.Clear();
  if (sink_) {
    sink_->SetSky(sky_.view());
    sink_->Write(fix_);
  }
}

int NMEAProtocol::PutByte(uint8_t byte, char* reply, bool reset_count) {
  if (reset_count) fix_.sentenceCount = 0;
  if (byte == 0) return 0;
  line_[lineLen_++] = static_cast<char>(byte);
  if (lineLen_ >= 2) {
    const uint8_t before = static_cast<uint8_t>(line_[lineLen_ - 2]);
    if (before == '\r' && (byte == '\n' || byte == '$')) return EndLine(lineLen_ - 2, 2, reply);
    if (before == 0xB0 && byte == 0xB3) {
      // The receiver talks SiRF binary: bring it back to NMEA and set it up
      // again.
      lineLen_ = 0;
      configStep_ = 0;
      return static_cast<int>(SwitchToNmeaPacket(switchBaud_, reply));
    }
  }
  // A lone LF ends a line too: bridges and phone apps drop the CR.
  if (byte == '\n') return EndLine(lineLen_ - 1, 1, reply);
  if (lineLen_ >= kLineCapacity) lineLen_ = 0;
  return 0;
}

int NMEAProtocol::EndLine(int text_len, int end_len, char* reply) {
  const bool dollar = end_len == 2 && line_[lineLen_ - 1] == '$';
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
    // Noise before a sentence (a space, a byte of a torn line) is no part
    // of it: the sentence starts at its "$".
    const char* text = line_;
    if (text[0] != '$') {
      const void* start = std::memchr(line_, '$', static_cast<size_t>(text_len));
      if (start) text = static_cast<const char*>(start);
    }
    const int len = text_len - static_cast<int>(text - line_);
    if (NmeaChecksumOk(text, static_cast<size_t>(len))) n = ParseLine(Line(text, len), reply);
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

bool NMEAProtocol::TakesTalker(int sentence, const Line& line) {
  char* taken = solutionTalker_[sentence];
  const char* talker = line.text + 1;
  if (talker[0] == 'G' && talker[1] == 'N') {
    taken[0] = 'G';
    taken[1] = 'N';
  } else if (taken[0] == 0) {
    taken[0] = talker[0];
    taken[1] = talker[1];
  }
  return taken[0] == talker[0] && taken[1] == talker[1];
}

int NMEAProtocol::ParseLine(const Line& line, char* reply) {
  const int sentence = Identify(line);
  if (sentence < kAstral) {
    for (int k = 1; k < line.count; ++k) {
      if ((kNumberFields[sentence] >> k & 1) && !IsNumberOrEmpty(line[k], k == line.count - 1)) {
        return 0;  // damaged: dropped like a line with a bad checksum
      }
    }
  }
  switch (sentence) {
    case kGGA:
      if (TakesTalker(kGGA, line)) ParseGGA(line);
      break;
    case kGLL:
      if (TakesTalker(kGLL, line)) ParseGLL(line);
      break;
    case kRMC:
      if (TakesTalker(kRMC, line)) ParseRMC(line);
      break;
    case kVTG:
      if (TakesTalker(kVTG, line)) ParseVTG(line);
      break;
    case kGNS:
      if (TakesTalker(kGNS, line)) ParseGNS(line);
      break;
    case kZDA:
      ParseZDA(line);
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
  lastWasGsa_ = sentence == kGSA;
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
  if (skyChanged_ && sink_) {
    sink_->SetSky(sky_.view());
    skyChanged_ = false;
  }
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

void NMEAProtocol::TakeTimeOfDay(NmeaField time) {
  if (rmcSeen_ || lastDay_ == 0 || time.len < 6) return;
  const int second = SecondOfDay(time);
  // Midnight passed since the date was said.
  if (second < lastSecondOfDay_ - 12 * 3600) ++lastDay_;
  lastSecondOfDay_ = second;
  int year, month, day;
  DateFromDayNumber(lastDay_, &year, &month, &day);
  fix_.utc.wYear = static_cast<uint16_t>(year);
  fix_.utc.wMonth = static_cast<uint16_t>(month);
  fix_.utc.wDay = static_cast<uint16_t>(day);
  fix_.utc.wDayOfWeek = static_cast<uint16_t>((lastDay_ + 1) % 7);
  fix_.utc.wHour = static_cast<uint16_t>(second / 3600);
  fix_.utc.wMinute = static_cast<uint16_t>(second / 60 % 60);
  fix_.utc.wSecond = static_cast<uint16_t>(second % 60);
  fix_.utc.wMilliseconds = 0;
  if (time.len > 6 && time.p[6] == '.') {
    fix_.utc.wMilliseconds =
        static_cast<uint16_t>(100 * DigitOrZero(time, 7) + 10 * DigitOrZero(time, 8));
  }
  fix_.validFlags |= GPSFIX_UTC;
}

void NMEAProtocol::ParseGGA(const Line& line) {
  ggaSeen_ = true;
  TakeTimeOfDay(line[1]);
  ParsePosition(line, 2);
  NmeaField quality = line[6];
  TakeSolution(line, !quality.empty() && quality.first() != '0');
}

void NMEAProtocol::ParseGNS(const Line& line) {
  // A receiver that sends GGA says all of this there.
  if (ggaSeen_) return;
  TakeTimeOfDay(line[1]);
  ParsePosition(line, 2);
  // One mode letter per system; "N" is no fix.
  NmeaField mode = line[6];
  bool valid = false;
  for (int i = 0; i < mode.len; ++i) valid = valid || mode.p[i] != 'N';
  TakeSolution(line, valid);
}

void NMEAProtocol::TakeSolution(const Line& line, bool valid) {
  if (!valid) {
    fix_.validFlags &= ~(GPSFIX_POS | GPSFIX_HDOP | GPSFIX_ALT);
    fix_.hdop100 = 0;
    fix_.altMtr = 0;
    return;
  }
  fix_.validFlags |= GPSFIX_POS;
  if (!gsaSeen_) {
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

void NMEAProtocol::ParseZDA(const Line& line) {
  NmeaField time = line[1];
  const int day = ParseNmeaInt(line[2]), month = ParseNmeaInt(line[3]);
  const int year = ParseNmeaInt(line[4]);
  if (time.len < 6 || day < 1 || day > 31 || month < 1 || month > 12 || year < 1980 ||
      year > 9999) {
    return;
  }
  lastDay_ = DayNumber(year, month, day);
  // The date is the one at this time of day: a GGA after midnight moves on.
  lastSecondOfDay_ = SecondOfDay(time);
  TakeTimeOfDay(time);
}

void NMEAProtocol::ParseGLL(const Line& line) {
  TakeTimeOfDay(line[5]);
  ParsePosition(line, 1);
  if (line[6].first() == 'A') {
    fix_.validFlags |= GPSFIX_POS;
  } else {
    fix_.validFlags &= ~GPSFIX_POS;
  }
}

void NMEAProtocol::ParseRMC(const Line& line) {
  rmcSeen_ = true;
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
  // The GSA sentences of one epoch (one per system) arrive back to back
  // and describe one solution: the best mode among them is its mode.
  const char letter = line[2].first();
  const int mode = letter >= '0' && letter <= '3' ? letter - '0' : 0;
  if (!lastWasGsa_) {
    runMode_ = mode;
    sky_.ClearUsed();
  } else if (mode > runMode_) {
    runMode_ = mode;
  }
  fix_.fixMode = runMode_;
  fix_.validFlags |= GPSFIX_MODE;
  if (mode >= 2) TakeUsed(line);
  if (runMode_ < 2) {
    for (GPSSatellite& s : fix_.sat) s.used = 0;
    sky_.MarkUsed();
    skyChanged_ = true;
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
  // Since NMEA 4.10 field 18 names the system; before, the talker did.
  int system = TalkerSystem(line.text + 1);
  if (NmeaField id = line[18]; !id.empty()) system = GsaSystem(ParseNmeaInt(id));
  for (int i = 0; i < kMaxSatellites; ++i) {
    SkySatellite s{};
    if (IdentifySatellite(system, ParseNmeaInt(line[3 + i]), &s)) sky_.Use(s);
  }
}

void NMEAProtocol::ParseGSV(const Line& line) {
  // Message counts are single digits; an empty field reads as its end.
  const int total = line[1].first() - '0';
  const int number = line[2].first() - '0';
  // NMEA 4.10 adds the signal id after the last satellite.
  const int signal = (line.count - 4) % 4 == 1 ? ParseNmeaInt(line[line.count - 1]) : 0;
  const int system = TalkerSystem(line.text + 1);
  sky_.BeginMessage(line.text + 1, signal, total, number);
  for (int k = 0; k < 4 && 4 + 4 * k < line.count - (signal != 0); ++k) {
    SkySatellite s{};
    if (!IdentifySatellite(system, ParseNmeaInt(line[4 + 4 * k]), &s)) continue;
    s.elevation = static_cast<int16_t>(ParseNmeaInt(line[5 + 4 * k]));
    s.azimuth = static_cast<int16_t>(ParseNmeaInt(line[6 + 4 * k]));
    s.snr = static_cast<int16_t>(ParseNmeaInt(line[7 + 4 * k]));
    sky_.AddSatellite(s);
  }
  if (!sky_.EndMessage()) {
    fix_.validFlags &= ~GPSFIX_SATS;
    return;
  }
  if (sky_.changed()) {
    skyChanged_ = true;
    ChooseSlots(sky_.view(), fix_.sat);
  }
  fix_.validFlags |= GPSFIX_SATS;
  if (gsaSeen_) {
    fix_.nrSats = UsedCount(sky_.view());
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
