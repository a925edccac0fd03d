// NMEA 0183 receivers: line framing, checksum test, the sentences the engine
// understands (GGA, GLL, RMC, VTG, GSA, GSV, GNS, ZDA) from every talker or
// from "$GP" only, the "ASTRAL" handshake, and the commands that set SiRF
// receivers up and start them with a known position. Receivers with an
// accelerometer unit beside them get its readings merged into their fix.
//
// A line is scanned only when its terminator (CR followed by LF or "$", or
// a lone LF as Bluetooth and TCP bridges send it) arrives; bytes in between
// are only appended, so the per-byte cost is a few comparisons and nothing
// is allocated.
#ifndef KVGPS_ENGINE_PROTOCOL_NMEA_PROTOCOL_H_
#define KVGPS_ENGINE_PROTOCOL_NMEA_PROTOCOL_H_

#include <cstdint>
#include <memory>

#include "contract/gps_fix.h"
#include "engine/protocol/accessory.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/gps_protocol.h"
#include "engine/protocol/nmea_text.h"
#include "engine/protocol/sky_builder.h"
#include "engine/protocol/sky_view.h"

namespace kvgps {

// Protocol option bits read by NMEAProtocol; other bits belong to the device
// model and are passed on to the accessory untouched.
constexpr uint32_t kOptionInitAllowed = 0x01;    // receiver initialisation allowed
constexpr uint32_t kOptionSirfChipset = 0x02;    // run the configuration phase
constexpr uint32_t kOptionAccelerometer = 0x80;  // an accelerometer unit is attached

// Which talkers sentences are taken from.
//
// kAny, the default, is for receivers of today, which send their combined
// solution as "$GNGGA", "$GNRMC"... and their satellites per system. Any two
// uppercase letters other than a proprietary "P..." are a talker. Of each
// solution sentence (GGA, GLL, RMC, VTG, GNS) one talker is taken: "GN"
// once the receiver sent one, else the first talker that sent it, so that
// per-system solutions ("$GPGGA" beside "$GLGGA") never overwrite each
// other. GSV of every talker builds the whole sky (SkyBuilder); GSA of
// every system marks its used satellites, and the fix mode is the best of
// the GSA sentences of one epoch. A receiver that sends "$GP" only reads as
// under kGpsOnly.
//
// kGpsOnly takes the "GP" talker only, for setups that rely on it.
enum class NmeaTalkers { kGpsOnly, kAny };

class NMEAProtocol : public GPSProtocol {
 public:
  static constexpr int kLineCapacity = 512;
  static constexpr const char* kName = "NMEA 0183 V2.20";
  // configStep value once the configuration phase was skipped.
  static constexpr int kConfigSkipped = 99;

  // With kOptionAccelerometer, `open_accessory` opens the unit when the
  // device starts; without an opener there is no accessory.
  explicit NMEAProtocol(uint32_t options, AccessoryOpener open_accessory = nullptr,
                        NmeaTalkers talkers = NmeaTalkers::kAny);
  ~NMEAProtocol() override;

  void SetBaudRate(int baud) override;
  void SetSink(GPSFixStore* sink) override;
  void SetInitPosition(int lat, int lon, int delay_s) override;
  void SetInitPositionMode(int lat, int lon, unsigned reset_bits) override;
  void OpenAccessory() override;
  void CloseAccessory() override;
  int PutByte(uint8_t byte, char* reply, bool reset_count) override;
  void ClearFix(const char* reason) override;
  const char* GetName() override;
  int GetStartCommand(char* buffer) override;

  // The record being built, for tests and tools.
  const GPSFix& fix() const { return fix_; }
  // The whole sky, of which the record holds twelve.
  const SkyView& sky() const { return sky_.view(); }

 private:
  struct Line;  // a terminated line split into fields

  // Handles a line whose text is `text_len` bytes, ended by a terminator
  // of `end_len` bytes; returns the reply length.
  int EndLine(int text_len, int end_len, char* reply);
  // Parses a line that passed the checksum test. Returns the reply length.
  int ParseLine(const Line& line, char* reply);
  // Which of the understood heads `line` starts with (kOther for none).
  int Identify(const Line& line) const;
  void ParseGGA(const Line& line);
  void ParseGLL(const Line& line);
  void ParseRMC(const Line& line);
  void ParseVTG(const Line& line);
  void ParseGSA(const Line& line);
  void ParseGSV(const Line& line);
  void ParseGNS(const Line& line);
  // What GGA and GNS say alike in fields 7 to 9 (satellites used, HDOP,
  // altitude), with the receiver's verdict `valid` on the position.
  void TakeSolution(const Line& line, bool valid);
  void ParseZDA(const Line& line);
  // True when a solution sentence (`sentence`) of this line's talker is the
  // one to take.
  bool TakesTalker(int sentence, const Line& line);
  // The time of day of a GGA, GLL or GNS, for receivers that send no RMC:
  // with the last date known, it becomes the record's time.
  void TakeTimeOfDay(NmeaField time);
  // Latitude and longitude from fields first..first+3 (value, hemisphere,
  // value, hemisphere); an empty value keeps the previous one.
  void ParsePosition(const Line& line, int first);
  // Adds the used satellites a GSA names to the epoch's list.
  void TakeUsed(const Line& line);
  // Takes speed and course from a sentence, keeping the last course seen
  // while moving when the receiver stands still.
  void SetMotion(float knots, float course);
  // The "$PSRF104" initialisation, when one is armed and due.
  int CheckInit(char* reply);
  // Hands `fix_` to the sink; with the accessory open, merged with the
  // unit's last reading and logged.
  void Deliver();

  GPSFixStore* sink_ = nullptr;
  char line_[kLineCapacity];
  int lineLen_ = 0;
  GPSFix fix_{};
  int32_t lastCourse_ = 0;
  bool sirfChipset_;
  int configStep_ = 0;
  uint32_t options_;
  const bool anyTalker_;
  SkyBuilder sky_;
  bool skyChanged_ = false;  // the sink has not seen the sky as it is
  // Of each solution sentence, the talker taken (two letters, 0 = none yet).
  char solutionTalker_[8][2] = {};
  int runMode_ = 0;          // best fix mode of the current run of GSA
  bool lastWasGsa_ = false;  // the previous sentence was a GSA
  bool gsaSeen_ = false;
  bool ggaSeen_ = false;  // a GGA was taken: GNS adds nothing
  bool rmcSeen_ = false;  // an RMC was taken: it alone gives the time
  // The last date a receiver said (RMC, ZDA), for the time of day of GGA,
  // GLL and GNS; day number 0 = none yet.
  int lastDay_ = 0;
  int lastSecondOfDay_ = 0;
  int32_t switchBaud_ = 0;
  int32_t initLat_ = 0;
  int32_t initLon_ = 0;
  bool initDone_ = false;
  uint32_t initDue_ = 0;
  int32_t initMode_ = 0;
  bool initForce_ = false;
  const AccessoryOpener openAccessory_;
  // The accessory writes its readings here from its own thread; the store's
  // lock guards the hand-over.
  GPSFixStore accelStore_;
  std::unique_ptr<Accessory> accessory_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_NMEA_PROTOCOL_H_
