// NMEA 0183 receivers: line framing, checksum test, the six "$GP" sentences
// the engine understands (on request from any talker), the "ASTRAL"
// handshake, and the commands that set SiRF receivers up and start them with
// a known position. Receivers with an accelerometer unit beside them get its
// readings merged into their fix.
//
// A line is scanned only when its terminator (CR followed by LF or "$")
// arrives; bytes in between are only appended, so the per-byte cost is a
// few comparisons and nothing is allocated.
#ifndef KVGPS_ENGINE_PROTOCOL_NMEA_PROTOCOL_H_
#define KVGPS_ENGINE_PROTOCOL_NMEA_PROTOCOL_H_

#include <cstdint>
#include <memory>

#include "contract/gps_fix.h"
#include "engine/protocol/accessory.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/gps_protocol.h"

namespace kvgps {

// Protocol option bits read by NMEAProtocol; other bits belong to the device
// model and are passed on to the accessory untouched.
constexpr uint32_t kOptionInitAllowed = 0x01;    // receiver initialisation allowed
constexpr uint32_t kOptionSirfChipset = 0x02;    // run the configuration phase
constexpr uint32_t kOptionAccelerometer = 0x80;  // an accelerometer unit is attached

// Which talkers the six understood sentences are taken from.
//
// kAny is for multi-system receivers, which send their combined solution
// as "$GNGGA", "$GNRMC"... and their satellites per system. Any two
// uppercase letters other than a proprietary "P..." are a talker. Position,
// time, motion, fix mode and HDOP then come from every talker. The
// satellite table, which has room for one system's satellites and numbers
// them as GPS does, is filled only from "GP" and "GN" GSV sentences; the
// used marks come from "GP" GSA and from "GN" GSA that name no system or
// GPS (system 1). The GSA sentences of one epoch (one per system) arrive
// back to back and together say which satellites are used. The number of
// satellites used is the GGA's, which counts every system, once a GGA was
// seen.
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
                        NmeaTalkers talkers = NmeaTalkers::kGpsOnly);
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

 private:
  struct Line;  // a terminated line split into fields

  // Handles a line ended by CR and returns the reply length.
  int EndLine(char* reply);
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
  // Latitude and longitude from fields first..first+3 (value, hemisphere,
  // value, hemisphere); an empty value keeps the previous one.
  void ParsePosition(const Line& line, int first);
  // Keeps the used satellites of a GSA: the only list, or (any talker) one
  // more system's list of the epoch.
  void TakeUsed(const Line& line);
  // True when `prn` (not 0) is among the satellites of the last "$GPGSA"
  // (any talker: of the last run of GSA sentences).
  bool IsUsed(int32_t prn) const;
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
  // Room for the used satellites of every system's GSA in one epoch.
  static constexpr int kMaxUsed = 4 * kMaxSatellites;
  int32_t usedPrn_[kMaxUsed] = {};
  int usedCount_ = 0;        // any talker: entries of usedPrn_ filled
  bool lastWasGsa_ = false;  // any talker: the previous sentence was a GSA
  bool gsaSeen_ = false;
  bool ggaSeen_ = false;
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
