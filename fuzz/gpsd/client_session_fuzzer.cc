// Input: a GPSFix record (its first bytes; missing ones read as zero), then
// a client's byte stream, cut into reads at each 0xFF byte.
//
// The session must answer every read with complete lines of printable
// ASCII within the protocol's line limit, and so must the reports of the
// record for a client that watches everything.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/gpsd/client_session.h"

namespace {

// The protocol's reports never exceed this; clients' buffers are that size.
constexpr size_t kMaxReportLine = 1536;

void CheckLines(const std::string& out) {
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find("\r\n", start);
    if (end == std::string::npos) abort();  // an unfinished line
    if (end - start > kMaxReportLine) abort();
    for (size_t i = start; i < end; ++i) {
      if (out[i] < 0x20 || out[i] > 0x7E) abort();
    }
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvgps;
  GPSFix fix{};
  const size_t record = size < sizeof fix ? size : sizeof fix;
  std::memcpy(&fix, data, record);
  data += record;
  size -= record;

  ReportDevice device;
  device.path = "COM3:";
  device.driver = "NMEA 0183 V2.20";
  device.activatedMs = 1118327695000;
  const ServiceView view{"1", "1", &device, &fix, 1118327700500};
  ClientSession session;
  std::string out;
  ClientSession::Greet(view, &out);
  CheckLines(out);

  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= stream.size()) {
    size_t end = stream.find('\xFF', start);
    if (end == std::string_view::npos) end = stream.size();
    out.clear();
    const ReadVerdict verdict = session.Receive(stream.substr(start, end - start), view, &out);
    CheckLines(out);
    if (verdict == ReadVerdict::kClose) break;
    start = end + 1;
  }
  out.clear();
  session.watch().AppendFixLines(fix, device, &out);
  session.watch().AppendSentenceLines("$GPGGA,1*00", device, &out);
  CheckLines(out);
  return 0;
}
