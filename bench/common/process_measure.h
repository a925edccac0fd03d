// What the benchmarks read off the clock and off a process they run:
// its CPU time and its memory.
#ifndef KVGPS_BENCH_COMMON_PROCESS_MEASURE_H_
#define KVGPS_BENCH_COMMON_PROCESS_MEASURE_H_

#include <sys/types.h>

#include <vector>

namespace kvgps::bench {

// Microseconds on the monotonic clock.
double MonotonicUs();

// The `p` quantile (0..1) of `samples`, nearest rank below; 0 when empty.
double Percentile(std::vector<double> samples, double p);

// User plus system CPU time of process `pid` in clock ticks, all its
// threads included; -1 when it cannot be read.
long CpuTicks(pid_t pid);

// User plus system CPU time of process `pid` in seconds, all its threads
// included, read off its CPU clock to the nanosecond: fine enough for a
// process that runs a few milliseconds a second. -1 when it cannot be read.
double CpuSeconds(pid_t pid);

// A "Vm...:" line of /proc/<pid>/status in KiB ("VmRSS" resident now,
// "VmHWM" the resident peak); -1 when it cannot be read.
long StatusKiB(pid_t pid, const char* field);

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_COMMON_PROCESS_MEASURE_H_
