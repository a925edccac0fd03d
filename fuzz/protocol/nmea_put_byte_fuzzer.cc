// Feeds arbitrary bytes to NMEAProtocol::PutByte. The first byte chooses the
// protocol options (its bit 0x04, which no option uses, any talker) and the
// next eight an armed initialisation, so that the configuration phase, the
// "$PSRF104" path and the multi-system reading are explored too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/protocol/nmea_protocol.h"
#include "fuzz/protocol/checking_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvgps;
  PrepareFuzzRun();
  if (size < 9) return 0;
  FixStoreState state;
  state.beepOnFix = true;
  CheckingStore store(&state);
  NMEAProtocol nmea(data[0], nullptr, data[0] & 0x04 ? NmeaTalkers::kAny : NmeaTalkers::kGpsOnly);
  nmea.SetSink(&store);
  int32_t lat, lon;
  std::memcpy(&lat, data + 1, 4);
  std::memcpy(&lon, data + 5, 4);
  if (data[0] & 0x40) {
    nmea.SetInitPositionMode(lat, lon, data[0] >> 3);
  } else {
    nmea.SetInitPosition(lat, lon, data[0] >> 4);
  }
  nmea.SetBaudRate(lat);
  // Exactly the smallest buffer a caller may pass, on the heap so that an
  // overrun is caught.
  auto reply = std::make_unique<char[]>(kReplyBufferMin);
  for (size_t i = 9; i < size; ++i) {
    int n = nmea.PutByte(data[i], reply.get(), data[i] == 0x7F);
    if (n < 0 || static_cast<size_t>(n) > kReplyBufferMin) std::abort();
  }
  return 0;
}
