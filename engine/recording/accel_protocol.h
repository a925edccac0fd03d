// The accelerometer unit's protocol: two-axis readings behind a small
// controller on its own serial port.
//
// The controller sends one reading per "G" it receives: four bytes, X and Y
// as big-endian 16-bit values. Each complete reading is answered with the
// next "G", so the unit keeps talking as long as the port is read; the
// first "G" is the start command.
//
// Every reading goes to the sink (the receiver protocol's private store,
// from which it merges the readings into the GPS fix) and, at most once per
// minimum log interval, to the accelerometer log. The interval is the
// engine's "MinLogIntervalInMSec" setting, read when the protocol is made
// (100 ms without it).
#ifndef KVGPS_ENGINE_RECORDING_ACCEL_PROTOCOL_H_
#define KVGPS_ENGINE_RECORDING_ACCEL_PROTOCOL_H_

#include <cstdint>

#include "contract/gps_fix.h"
#include "engine/protocol/gps_protocol.h"

namespace kvgps {

class AccelLog;

class AccelProtocol : public GPSProtocol {
 public:
  static constexpr const char* kName = "Accelerometer ADXL202";
  static constexpr uint32_t kDefaultMinLogIntervalMs = 100;
  static constexpr int kPacketBytes = 4;

  // `log` is shared with the receiver's protocol and must outlive this
  // object; null logs nothing.
  explicit AccelProtocol(AccelLog* log);

  // The baud rate, positions and accessories mean nothing to the unit.
  void SetBaudRate(int) override {}
  void SetSink(GPSFixStore* sink) override { sink_ = sink; }
  void SetInitPosition(int, int, int) override {}
  void SetInitPositionMode(int, int, unsigned) override {}
  void OpenAccessory() override {}
  void CloseAccessory() override {}
  int PutByte(uint8_t byte, char* reply, bool reset_count) override;
  void ClearFix(const char* reason) override;
  const char* GetName() override { return kName; }
  int GetStartCommand(char* buffer) override;

 private:
  void HandlePacket();

  GPSFixStore* sink_ = nullptr;
  uint8_t packet_[kPacketBytes] = {};
  int packetPos_ = 0;
  GPSFix record_{};
  AccelLog* const log_;
  uint32_t lastPacketTick_ = 0;
  uint32_t minLogIntervalMs_ = kDefaultMinLogIntervalMs;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_RECORDING_ACCEL_PROTOCOL_H_
