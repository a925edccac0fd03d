// The one-sentence receiver the latency benchmarks play: a GGA with a
// valid checksum per fix, whose position moves a little with every fix so
// that the engine notifies its clients of each.
#ifndef KVGPS_BENCH_COMMON_GGA_SENTENCE_H_
#define KVGPS_BENCH_COMMON_GGA_SENTENCE_H_

#include <string>

namespace kvgps::bench {

// Fix `index` as a GGA line with CR LF. No two of the first 3000 indices
// give the same line: the time repeats every 60, the latitude every 1000.
std::string GgaSentence(int index);

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_COMMON_GGA_SENTENCE_H_
