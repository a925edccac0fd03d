/*
 * Records each benchmark's real time per iteration through a reporter that still prints as usual,
 * then divides the registered pairs. AddRatio appends to a process-wide list that
 * RunBenchmarksWithRatios reads only after every benchmark has run, so pairs must be added before
 * that call.
 */
#include "bench/common/ratio_report.h"

#include <cstdio>
#include <map>
#include <vector>

namespace kvgps::bench {

namespace {

struct Ratio {
  std::string label, ours, baseline;
  double target;
};

std::vector<Ratio>& Ratios() {
  static std::vector<Ratio> ratios;
  return ratios;
}

// Keeps every run's time per iteration while printing as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // Keyed by full name, so a repeated name keeps its last run; aggregate rows such as means
        // are left out.
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times_;
};

}  // namespace

void AddRatio(const std::string& label, const std::string& ours, const std::string& baseline,
              double target) {
  Ratios().push_back({label, ours, baseline, target});
}

int RunBenchmarksWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\nRatios (same run, real time per iteration):\n");
  for (const auto& r : Ratios()) {
    auto a = reporter.times_.find(r.ours);
    auto b = reporter.times_.find(r.baseline);
    // A pair with either benchmark absent from this run, or a zero baseline, prints nothing.
    if (a == reporter.times_.end() || b == reporter.times_.end() || b->second <= 0) continue;
    double ratio = a->second / b->second;
    printf("  %-40s %8.2f", r.label.c_str(), ratio);
    // A target of 0 means none; e.g. ours 12 us, baseline 10 us gives 1.20, MISSED against 1.10.
    if (r.target > 0)
      printf("   (target <= %.2f: %s)", r.target, ratio <= r.target ? "met" : "MISSED");
    printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace kvgps::bench
