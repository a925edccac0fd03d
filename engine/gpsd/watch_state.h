// What one JSON client watches, and the lines the engine's data becomes for
// it.
//
// The engine stores a fix after every receiver sentence, so consecutive
// records often carry the same report. A client gets a TPV or SKY line only
// when it differs from the last one of its kind that client got: exact
// repeats carry nothing, and a client computing rates between two reports
// with the same time would divide by zero.
#ifndef KVGPS_ENGINE_GPSD_WATCH_STATE_H_
#define KVGPS_ENGINE_GPSD_WATCH_STATE_H_

#include <span>
#include <string>
#include <string_view>

#include "contract/gps_fix.h"
#include "engine/gpsd/reports.h"
#include "engine/gpsd/requests.h"

namespace kvgps {

class WatchState {
 public:
  const WatchPolicy& policy() const { return policy_; }

  // Answers a ?WATCH request from a service with `devices`: the DEVICES and
  // WATCH reports, after changing the policy when the request carries an
  // object. An object turns watching on unless it says "enable":false;
  // members it leaves out keep their values. A device the service does not
  // have is refused with an ERROR report and changes nothing.
  void Apply(const WatchRequest& request, std::span<const ReportDevice> devices, std::string* out);

  // Appends what this client gets for one stored fix of `device`: nothing
  // unless it watches JSON reports of that device; then a TPV line, and a
  // SKY line when the record holds a sky view or an hdop.
  void AppendFixLines(const GPSFix& fix, const ReportDevice& device, std::string* out);

  // The same for a service that made the record's report lines once for
  // all its clients: `tpv` and `sky` (empty: none) as AppendTpvReport and
  // AppendSkyReport wrote them.
  void AppendReportLines(std::string_view tpv, std::string_view sky, const ReportDevice& device,
                         std::string* out);

  // Appends what this client gets for one sentence from `device`'s receiver
  // (its line end, if any, is replaced): the sentence as a line when it
  // watches NMEA or raw data of that device.
  void AppendSentenceLines(std::string_view sentence, const ReportDevice& device, std::string* out);

 private:
  bool Watches(const ReportDevice& device) const;
  // Appends `line` to `out` unless it repeats `last`, which it then becomes.
  static void AppendIfNew(std::string_view line, std::string* last, std::string* out);

  WatchPolicy policy_;
  std::string lastTpv_;
  std::string lastSky_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_WATCH_STATE_H_
