// A device host that only collects the alerts of the devices it hosts.
#ifndef KVGPS_TESTS_COMMON_ALERT_HOST_H_
#define KVGPS_TESTS_COMMON_ALERT_HOST_H_

#include <string>
#include <string_view>
#include <vector>

#include "engine/devices/device_host.h"

namespace kvgps::testing {

class AlertHost : public DeviceHost {
 public:
  void Alert(std::u16string_view text) override { alerts.emplace_back(text); }
  std::string LogHeader(std::u16string_view) override { return ""; }
  std::string TimeStamp() override { return ""; }
  void RecordingLost() override {}

  std::vector<std::u16string> alerts;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_ALERT_HOST_H_
