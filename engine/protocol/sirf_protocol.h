// SiRF binary receivers: switching them from NMEA into binary mode, packet
// framing and verification, and the navigation (2) and tracker (4) messages.
// Their times are GPS time; the record's is UTC, by the leap seconds the
// receiver states (message 41's UTC beside its GPS time) or, until it does,
// by the built-in table.
#ifndef KVGPS_ENGINE_PROTOCOL_SIRF_PROTOCOL_H_
#define KVGPS_ENGINE_PROTOCOL_SIRF_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

#include "contract/gps_fix.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/gps_protocol.h"

namespace kvgps {

class SiRFBinaryProtocol : public GPSProtocol {
 public:
  static constexpr int kPacketCapacity = 512;
  static constexpr const char* kName = "SiRF Binary";
  // Shortest payloads that hold every field decoded from messages 2 and 4.
  static constexpr int kNavPayloadMin = 41;
  static constexpr int kTrackerPayloadMin = 8 + 15 * kMaxSatellites;
  static constexpr int kGeodeticPayloadMin = 19;

  // A log holds SiRF binary when its first kLogProbeBytes bytes could be
  // read and one of them is 0xA0, the first byte of a packet; a shorter log
  // is NMEA. Log playback and `kvgps decode` choose their protocol by it.
  static constexpr size_t kLogProbeBytes = 64;
  static bool IsSirfLog(const uint8_t* head, size_t length);

  // `model_options` are the device model's bits, kept for the model's sake.
  explicit SiRFBinaryProtocol(uint32_t model_options);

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

  const GPSFix& fix() const { return fix_; }

 private:
  // Checks a packet whose end sequence just arrived and decodes it.
  void EndPacket();
  void SetUtc(int week, int32_t tow100);
  void DecodeNavigation(const uint8_t* payload);
  void DecodeTracker(const uint8_t* payload);
  void DecodeGeodetic(const uint8_t* payload);

  GPSFixStore* sink_ = nullptr;
  uint8_t packet_[kPacketCapacity];
  int packetLen_ = 0;
  GPSFix fix_{};
  int32_t lastCourse_ = 0;
  bool binaryMode_ = false;
  bool inPacket_ = false;
  int32_t usedPrn_[kMaxSatellites] = {};
  int32_t baud_ = 4800;
  // Leap seconds the receiver stated; -1 until it does.
  int receiverLeap_ = -1;
  [[maybe_unused]] uint32_t modelOptions_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_SIRF_PROTOCOL_H_
