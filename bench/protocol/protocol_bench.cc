// Parser throughput on real receiver captures, in input bytes per second.
// The sink is a plain store, so the figure includes each record's Write.
#include <benchmark/benchmark.h>

#include "bench/protocol/feed.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"

namespace kvgps {
namespace {

template <typename Protocol>
void Throughput(benchmark::State& state, const char* capture, bool sirf) {
  // The capture is loaded once, outside the timed loop; a missing file skips the benchmark with an
  // error rather than timing an empty feed.
  const std::string data = LoadCapture(capture, sirf);
  if (data.empty()) {
    state.SkipWithError("capture not found (set KVGPS_TESTDATA)");
    return;
  }
  GPSFixStore store;
  // One protocol and one store serve every iteration, so the parser's state carries over from one
  // pass over the capture to the next.
  Protocol protocol(0);
  protocol.SetSink(&store);
  // DoNotOptimize on the reply total keeps the whole feed from being dropped.
  for (auto _ : state) benchmark::DoNotOptimize(FeedCapture(protocol, data));
  // Bytes per second: for example, 1,000 iterations of a 50,000-byte capture count 50,000,000
  // bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

void BM_NmeaHaicom(benchmark::State& s) { Throughput<NMEAProtocol>(s, "haicom-305N.log", false); }
void BM_NmeaTelit(benchmark::State& s) { Throughput<NMEAProtocol>(s, "telit-he910.log", false); }
void BM_NmeaNd1005(benchmark::State& s) { Throughput<NMEAProtocol>(s, "nd-1005.log", false); }
void BM_SirfBu303(benchmark::State& s) {
  // SiRF captures pass true, which LoadCapture hands to ReadCapture negated.
  Throughput<SiRFBinaryProtocol>(s, "bu303-moving.log", true);
}
void BM_SirfUblox(benchmark::State& s) {
  Throughput<SiRFBinaryProtocol>(s, "ublox-sirf1.log", true);
}

BENCHMARK(BM_NmeaHaicom);
BENCHMARK(BM_NmeaTelit);
BENCHMARK(BM_NmeaNd1005);
BENCHMARK(BM_SirfBu303);
BENCHMARK(BM_SirfUblox);

}  // namespace
}  // namespace kvgps

// Supplies main, which runs the five benchmarks registered above.
BENCHMARK_MAIN();
