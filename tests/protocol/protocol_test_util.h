// Helpers shared by the protocol tests: a store that remembers every record
// written to it, feeding bytes, and building sentences and packets.
#ifndef KVGPS_TESTS_PROTOCOL_PROTOCOL_TEST_UTIL_H_
#define KVGPS_TESTS_PROTOCOL_PROTOCOL_TEST_UTIL_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protocol/fix_store.h"
#include "engine/protocol/gps_protocol.h"

namespace kvgps::testing {

// Keeps the record each Write was given, besides storing it.
class RecordingStore : public GPSFixStore {
 public:
  explicit RecordingStore(FixStoreState* state = nullptr) : GPSFixStore(state) {}
  void Write(const GPSFix& f) override {
    written.push_back(f);
    GPSFixStore::Write(f);
  }
  std::vector<GPSFix> written;
};

// Feeds `bytes` one at a time and returns every reply, concatenated.
inline std::string Feed(GPSProtocol& protocol, std::string_view bytes) {
  std::string replies;
  char reply[256];
  for (char c : bytes) {
    int n = protocol.PutByte(static_cast<uint8_t>(c), reply, false);
    replies.append(reply, static_cast<size_t>(n));
  }
  return replies;
}

// "$" + body + "*" + checksum + CR LF.
inline std::string Sentence(std::string_view body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
  return "$" + std::string(body) + tail;
}

// A SiRF binary packet around `payload`: start, length, payload, 15-bit
// checksum, end.
inline std::string Packet(const std::vector<uint8_t>& payload) {
  std::string out = "\xA0\xA2";
  out += static_cast<char>(payload.size() >> 8);
  out += static_cast<char>(payload.size());
  unsigned sum = 0;
  for (uint8_t b : payload) {
    out += static_cast<char>(b);
    sum += b;
  }
  sum &= 0x7FFF;
  out += static_cast<char>(sum >> 8);
  out += static_cast<char>(sum);
  out += "\xB0\xB3";
  return out;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_PROTOCOL_PROTOCOL_TEST_UTIL_H_
