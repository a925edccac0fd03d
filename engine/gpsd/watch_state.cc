#include "engine/gpsd/watch_state.h"

#include <algorithm>

namespace kvgps {

void WatchState::Apply(const WatchRequest& request, std::span<const ReportDevice> devices,
                       std::string* out) {
  if (request.device) {
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const ReportDevice& d) {
      return d.path == *request.device;
    });
    if (!known) {
      AppendErrorReport("No such device as " + *request.device, out);
      return;
    }
  }
  if (request.hasObject) {
    policy_.enable = request.enable.value_or(true);
    if (request.json) policy_.json = *request.json;
    if (request.nmea) policy_.nmea = *request.nmea;
    if (request.raw) policy_.raw = *request.raw;
    if (request.device) policy_.device = *request.device;
    // A client that turns watching on again expects a full picture.
    lastTpv_.clear();
    lastSky_.clear();
  }
  AppendDevicesReport(devices, out);
  AppendWatchReport(policy_, out);
}

bool WatchState::Watches(const ReportDevice& device) const {
  return policy_.enable && (policy_.device.empty() || policy_.device == device.path);
}

void WatchState::KeepIfNew(std::string* out, size_t start, std::string* last) {
  const std::string_view line(out->data() + start, out->size() - start);
  if (line == *last) {
    out->resize(start);
  } else {
    last->assign(line);
  }
}

void WatchState::AppendFixLines(const GPSFix& fix, const ReportDevice& device, std::string* out) {
  if (!Watches(device) || !policy_.json) return;
  size_t start = out->size();
  AppendTpvReport(fix, device, out);
  KeepIfNew(out, start, &lastTpv_);
  if (fix.validFlags & (GPSFIX_SATS | GPSFIX_HDOP)) {
    start = out->size();
    AppendSkyReport(fix, device, out);
    KeepIfNew(out, start, &lastSky_);
  }
}

void WatchState::AppendSentenceLines(std::string_view sentence, const ReportDevice& device,
                                     std::string* out) {
  if (!Watches(device) || (!policy_.nmea && policy_.raw == 0)) return;
  while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
    sentence.remove_suffix(1);
  }
  out->append(sentence);
  out->append("\r\n");
}

}  // namespace kvgps
