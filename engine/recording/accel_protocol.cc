#include "engine/recording/accel_protocol.h"

#include <cstring>

#include "contract/engine_registry.h"
#include "engine/protocol/fix_store.h"
#include "engine/recording/accel_log.h"
#include "platform/clock.h"
#include "platform/registry_values.h"

namespace kvgps {

namespace {

// What the unit is asked for: one more reading.
constexpr char kRequest = 'G';

// A reading keeps the active bit and the bits above GPSFIX_HDOP (which the
// receiver's sentences never set) and stands for an active accelerometer.
constexpr uint32_t kReadingKeeps = ~uint32_t{0x3EF};
constexpr uint32_t kReadingSets = GPSFIX_ACTIVE | GPSFIX_ACCEL;

}  // namespace

AccelProtocol::AccelProtocol(AccelLog* log) : log_(log) {
  DWORD interval;
  if (ReadRegDword(OpenEngineKey().get(), kMinLogIntervalValue, &interval)) {
    minLogIntervalMs_ = interval;
  }
}

int AccelProtocol::PutByte(uint8_t byte, char* reply, bool reset_count) {
  if (reset_count) record_.sentenceCount = 0;
  packet_[packetPos_++] = byte;
  if (packetPos_ < kPacketBytes) return 0;
  HandlePacket();
  packetPos_ = 0;
  reply[0] = kRequest;
  return 1;
}

void AccelProtocol::HandlePacket() {
  record_.active = 1;
  record_.accelX = static_cast<int16_t>((packet_[0] << 8) | packet_[1]);
  record_.accelY = static_cast<int16_t>((packet_[2] << 8) | packet_[3]);
  record_.validFlags = (record_.validFlags & kReadingKeeps) | kReadingSets;
  const uint32_t t = GetTickCount();
  if (sink_) sink_->Write(record_);
  record_.tick = t;
  // Unsigned, so that a tick counter that wraps still measures the gap.
  if (log_ != nullptr && t - lastPacketTick_ > minLogIntervalMs_) log_->Append(record_);
  lastPacketTick_ = t;
}

void AccelProtocol::ClearFix(const char*) {
  std::memset(&record_, 0, sizeof record_);
  if (sink_) sink_->Write(record_);
}

int AccelProtocol::GetStartCommand(char* buffer) {
  buffer[0] = kRequest;
  return 1;
}

}  // namespace kvgps
