// Prints ratios between benchmarks of the same run.
//
// Machines that run the benchmarks are noisy, so a figure alone says little;
// what we report is how our code compares with a bare baseline measured
// moments before or after it in the same process. Register pairs with
// AddRatio() and run with RunBenchmarksWithRatios() instead of the default
// main.
#ifndef KVGPS_BENCH_COMMON_RATIO_REPORT_H_
#define KVGPS_BENCH_COMMON_RATIO_REPORT_H_

#include <benchmark/benchmark.h>

#include <string>

namespace kvgps::bench {

// After the run, prints "label: ours / baseline = R" using real time per
// iteration of the two benchmarks (full names as Google Benchmark prints).
void AddRatio(const std::string& label, const std::string& ours, const std::string& baseline,
              double target = 0);

int RunBenchmarksWithRatios(int argc, char** argv);

}  // namespace kvgps::bench

#endif  // KVGPS_BENCH_COMMON_RATIO_REPORT_H_
