/*
 * Keeps one client's ?WATCH policy and turns the engine's fixes and sentences into that client's
 * lines. Apply changes the policy and answers the request, and the Append methods filter by that
 * policy. The last TPV and SKY lines sent are remembered, so exact repeats are dropped until the
 * next ?WATCH with an object clears them.
 */
#include "engine/gpsd/watch_state.h"

#include <algorithm>

namespace kvgps {

void WatchState::Apply(const WatchRequest& request, std::span<const ReportDevice> devices,
                       std::string* out) {
  if (request.device) {
    const bool known = std::any_of(devices.begin(), devices.end(), [&](const ReportDevice& d) {
      return d.path == *request.device;
    });
    // An unknown device stops here, before the policy changes, so the client gets only the ERROR
    // line and no DEVICES or WATCH report.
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

void WatchState::AppendIfNew(std::string_view line, std::string* last, std::string* out) {
  // An empty line, such as a record without a SKY report, leaves `last` as it was, so it is still
  // compared with the next real one.
  if (line.empty() || line == *last) return;
  last->assign(line);
  out->append(line);
}

void WatchState::AppendFixLines(const GPSFix& fix, const ReportDevice& device, std::string* out) {
  if (!Watches(device) || !policy_.json) return;
  std::string tpv, sky;
  AppendFixReports(fix, device, &tpv, &sky);
  AppendReportLines(tpv, sky, device, out);
}

void WatchState::AppendReportLines(std::string_view tpv, std::string_view sky,
                                   const ReportDevice& device, std::string* out) {
  if (!Watches(device) || !policy_.json) return;
  AppendIfNew(tpv, &lastTpv_, out);
  AppendIfNew(sky, &lastSky_, out);
}

void WatchState::AppendSentenceLines(std::string_view sentence, const ReportDevice& device,
                                     std::string* out) {
  if (!Watches(device) || (!policy_.nmea && policy_.raw == 0)) return;
  // Any run of CR and LF at the end is stripped, so "$GPGGA,...\r\n" and "$GPGGA,..." both go out
  // ending in a single CR LF.
  while (!sentence.empty() && (sentence.back() == '\n' || sentence.back() == '\r')) {
    sentence.remove_suffix(1);
  }
  out->append(sentence);
  out->append("\r\n");
}

}  // namespace kvgps
