// protocol_feed [--sirf] CAPTURE REPEAT: feeds a capture REPEAT times
// through one protocol object. Run under callgrind with FeedCapture as the
// collected function, it gives the parser's instructions per input byte.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench/protocol/feed.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"

int main(int argc, char** argv) {
  using namespace kvgps;
  const bool sirf = argc > 1 && !std::strcmp(argv[1], "--sirf");
  if (argc != 3 + sirf) {
    std::fprintf(stderr, "usage: protocol_feed [--sirf] CAPTURE REPEAT\n");
    return 2;
  }
  const std::string data = LoadCapture(argv[1 + sirf], sirf);
  const long repeat = std::atol(argv[2 + sirf]);
  if (data.empty()) {
    std::fprintf(stderr, "protocol_feed: cannot read %s\n", argv[1 + sirf]);
    return 1;
  }
  GPSFixStore store;
  std::unique_ptr<GPSProtocol> protocol;
  if (sirf) {
    protocol = std::make_unique<SiRFBinaryProtocol>(0);
  } else {
    protocol = std::make_unique<NMEAProtocol>(0);
  }
  protocol->SetSink(&store);
  long replied = 0;
  for (long i = 0; i < repeat; ++i) replied += FeedCapture(*protocol, data);
  std::printf("bytes %ld replied %ld\n", static_cast<long>(data.size()) * repeat, replied);
  return 0;
}
