// The library's side of the cross-check with a real client library
// (python_client_check.py): prints sample reports, or reads requests.
//
// usage: gpsd_protocol_probe reports    one report per line, as a client gets them
//        gpsd_protocol_probe requests   stdin read as a client's bytes; one line
//                                       out per request or error
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/gpsd/reports.h"
#include "engine/gpsd/requests.h"
#include "tests/gpsd/sample_fix.h"

namespace kvgps {
namespace {

void PrintReports() {
  std::string out;
  AppendVersionReport("0.1", "0.1-probe", &out);
  const GPSFix fix = testing::SampleFix();
  const ReportDevice device = testing::SampleDevice();
  AppendTpvReport(fix, device, &out);
  AppendSkyReport(fix, device, &out);
  // South-west, 2D, height over the ellipsoid, no time.
  GPSFix far = fix;
  far.validFlags = GPSFIX_POS | GPSFIX_MODE | GPSFIX_ALT | GPSFIX_SPEED;
  far.fixMode = 2;
  far.lat = -3386882;
  far.lon = -15120930;
  far.altMtr = -7;
  far.velKmh = 120;
  ReportDevice ellipsoid = device;
  ellipsoid.datum = AltitudeDatum::kEllipsoid;
  AppendTpvReport(far, ellipsoid, &out);
  AppendDevicesReport({&device, 1}, &out);
  AppendErrorReport("Unrecognized request '?\x01\"\\\xff\xc3'", &out);
  AppendPollReport(&fix, device, 1118327700500, &out);
  std::fwrite(out.data(), 1, out.size(), stdout);
}

class Printer : public RequestSink {
 public:
  void OnRequest(const Request& r) override {
    static constexpr const char* kNames[] = {"VERSION", "DEVICES", "WATCH", "POLL"};
    std::printf("%s", kNames[static_cast<int>(r.command)]);
    const WatchRequest& w = r.watch;
    if (w.enable) std::printf(" enable=%d", *w.enable);
    if (w.json) std::printf(" json=%d", *w.json);
    if (w.nmea) std::printf(" nmea=%d", *w.nmea);
    if (w.raw) std::printf(" raw=%d", *w.raw);
    if (w.device) std::printf(" device=%s", w.device->c_str());
    std::printf("\n");
  }
  void OnError(std::string_view message) override {
    std::printf("ERROR %.*s\n", static_cast<int>(message.size()), message.data());
  }
};

void ReadRequests() {
  RequestReader reader;
  Printer printer;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (reader.Feed(std::string_view(buffer, n), printer) == ReadVerdict::kClose) {
      std::printf("CLOSE\n");
      return;
    }
  }
}

}  // namespace
}  // namespace kvgps

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  if (mode == "reports") {
    kvgps::PrintReports();
  } else if (mode == "requests") {
    kvgps::ReadRequests();
  } else {
    std::fprintf(stderr, "usage: gpsd_protocol_probe reports|requests\n");
    return 2;
  }
  return 0;
}
