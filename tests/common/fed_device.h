// A device without a receiver: the test feeds it the bytes a receiver would
// deliver and says when a command went out, so recordings can be checked
// byte for byte without a port.
#ifndef KVGPS_TESTS_COMMON_FED_DEVICE_H_
#define KVGPS_TESTS_COMMON_FED_DEVICE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "contract/engine_messages.h"
#include "engine/devices/gps_device.h"

namespace kvgps::testing {

class FedDevice : public ProtocolDevice {
 public:
  explicit FedDevice(uint32_t flags = MODEL_LOGGABLE) : flags_(flags) {}

  void Receive(std::string_view bytes) { Record(bytes.data(), bytes.size()); }
  void SentCommand() { RecordTimeStamp(); }
  // How long the fed receiver has been quiet, in empty reads.
  void SetIdleCount(int reads) { idle_count_ = reads; }

  int GetPortCount() override { return 0; }
  void GetPortName(int, std::u16string*) override {}
  void ResolvePortName(std::u16string_view, std::u16string*) override {}
  void GetPortHint(std::u16string*) override {}
  bool Open(const char16_t*) override { return true; }
  void Close() override {}
  bool Start() override { return true; }
  void Stop() override {}
  void SetInitPosition(int, int, int) override {}
  void SetInitPositionMode(int, int, unsigned) override {}
  uint32_t GetModelFlags() override { return flags_; }
  int GetIdleCount() override { return idle_count_; }
  HWND GetDataWindow() override { return 0; }

 private:
  const uint32_t flags_;
  int idle_count_ = 0;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_FED_DEVICE_H_
