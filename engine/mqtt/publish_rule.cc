/*
 * Decides which fixes are published: Due lets one through when none has passed yet, when the
 * interval has elapsed, when the clock went back, or when the receiver has moved far enough. Each
 * fix it lets through becomes the reference for the next call.
 */
#include "engine/mqtt/publish_rule.h"

#include <cmath>

namespace kvgps {

double DistanceMetres(int32_t lat1, int32_t lon1, int32_t lat2, int32_t lon2) {
  constexpr double kEarthRadius = 6371008.8;
  constexpr double kRadiansPerUnit = M_PI / 180.0 / 100000.0;
  const double p1 = lat1 * kRadiansPerUnit, p2 = lat2 * kRadiansPerUnit;
  const double dp = p2 - p1, dl = (lon2 - lon1) * kRadiansPerUnit;
  const double a =
      std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // fmin keeps asin from getting an a that rounding pushed just above 1, which would give NaN for
  // points nearly opposite each other.
  return 2 * kEarthRadius * std::asin(std::sqrt(std::fmin(1.0, a)));
}

bool PublishRule::Due(int32_t lat, int32_t lon, int64_t tst) {
  // A clock that went back (a replay started again) starts the count anew.
  bool due = !any_ || tst < tst_ || tst - tst_ >= interval_s_;
  // The distance is computed only when time alone did not make the fix due; a minimum of 0 turns
  // the distance test off.
  if (!due && min_distance_m_ != 0) {
    due = DistanceMetres(lat_, lon_, lat, lon) >= min_distance_m_;
  }
  if (due) {
    any_ = true;
    lat_ = lat;
    lon_ = lon;
    tst_ = tst;
  }
  return due;
}

}  // namespace kvgps
