/*
 * Decides, input by input, whether the NMEA stream passes the receiver's own sentences through or
 * generates one epoch for each new UTC time from stored records.
 */
#include "engine/share/nmea_feed.h"

#include <cstring>

#include "engine/protocol/nmea_text.h"
#include "engine/share/nmea_writer.h"

namespace kvgps {

namespace {

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void NmeaFeed::Restart() {
  passing_ = false;
  epochs_ = 0;
}

bool NmeaFeed::OnSentence(std::string_view sentence, std::string* out) {
  passing_ = true;
  sentence = PrintableSentence(sentence);
  if (sentence.empty()) return false;
  out->append(sentence);
  out->append("\r\n");
  return true;
}

bool NmeaFeed::OnFix(const GPSFix& fix, std::string* out) {
  // Once any sentence has arrived, records never generate epochs; epochs_ limits the comparison to
  // times that were actually stored.
  if (passing_ || !(fix.validFlags & GPSFIX_UTC)) return false;
  for (int i = 0; i < epochs_; ++i) {
    if (SameTime(fix.utc, recent_[i])) return false;
  }
  // Shifts the times, so the oldest drops out and only the last two epochs block a repeat.
  recent_[1] = recent_[0];
  recent_[0] = fix.utc;
  if (epochs_ < 2) ++epochs_;
  AppendNmeaEpoch(fix, out);
  return true;
}

}  // namespace kvgps
