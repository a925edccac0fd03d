// Feeds arbitrary bytes to SiRFBinaryProtocol::PutByte. The first two bytes
// set the baud rate written into "$PSRF100".
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/protocol/sirf_protocol.h"
#include "fuzz/protocol/checking_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvgps;
  PrepareFuzzRun();
  if (size < 2) return 0;
  FixStoreState state;
  state.beepOnFix = true;
  CheckingStore store(&state);
  SiRFBinaryProtocol sirf(0);
  sirf.SetSink(&store);
  sirf.SetBaudRate((data[0] << 8 | data[1]) * 300);
  auto reply = std::make_unique<char[]>(kReplyBufferMin);
  for (size_t i = 2; i < size; ++i) {
    int n = sirf.PutByte(data[i], reply.get(), false);
    if (n < 0 || static_cast<size_t>(n) > kReplyBufferMin) std::abort();
  }
  return 0;
}
