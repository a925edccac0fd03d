/*
 * Reads measurements for the benchmarks: a monotonic clock in microseconds, a percentile of
 * samples, a process's CPU use from /proc stat ticks or from its CPU clock, and a numeric field of
 * /proc status.
 */
#include "bench/common/process_measure.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kvgps::bench {

double MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Takes the sorted element at floor(p * (n - 1)), with p from 0 to 1: p = 0.5 over 5 samples
  // gives index 2.
  return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))];
}

long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name may hold spaces and parentheses; the fields after the
  // last ')' start at the third, the state.
  const size_t close = stat.rfind(')');
  // An unreadable or vanished process leaves stat empty, and the result is -1.
  if (close == std::string::npos || close + 2 > stat.size()) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  // Counting from the state as field 3, fields 14 and 15 are user and system time in clock ticks.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

double CpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec ts;
  // Returns -1 when the process's CPU clock cannot be obtained or read.
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long StatusKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const size_t length = strlen(field);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      // stol skips the blanks after the colon and stops at the unit. A field that is not found
      // returns -1.
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

}  // namespace kvgps::bench
