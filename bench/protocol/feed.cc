/*
 * Feeds a capture to a protocol one byte at a time and loads captures from the test-data folder,
 * so both bench programs time the same loop.
 */
#include "bench/protocol/feed.h"

#include <cstdlib>

#include "tools/kvgps/capture_reader.h"

namespace kvgps {

long FeedCapture(GPSProtocol& protocol, const std::string& data) {
  // Each PutByte call writes its reply here, overwriting the previous one.
  char reply[kReplyBufferMin * 2];
  long replied = 0;
  for (char c : data) replied += protocol.PutByte(static_cast<uint8_t>(c), reply, false);
  return replied;
}

std::string LoadCapture(const std::string& name, bool sirf) {
  const char* env = std::getenv("KVGPS_TESTDATA");
  // An unset or empty KVGPS_TESTDATA falls back to the built-in default folder.
  std::string dir = env && *env ? env : KVGPS_TESTDATA_DEFAULT;
  std::string data;
  if (!ReadCapture(dir + "/receivers/" + name, !sirf, &data)) data.clear();
  return data;
}

}  // namespace kvgps
