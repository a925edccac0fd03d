#include "engine/share/nmea_feed.h"

#include <cstring>

#include "engine/share/nmea_writer.h"

namespace kvgps {

namespace {

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A receiver's line may hold noise before its first "$", binary bytes or
// a switch of protocol; any of them would break a reader's line framing.
std::string_view PrintableSentence(std::string_view line) {
  const size_t start = line.find_first_of("$!");
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  for (char c : line) {
    if (c < 0x20 || c > 0x7E) return {};
  }
  return line;
}

}  // namespace

void NmeaFeed::Restart() {
  passing_ = false;
  have_epoch_ = false;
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
  if (passing_ || !(fix.validFlags & GPSFIX_UTC)) return false;
  if (have_epoch_ && SameTime(fix.utc, epoch_)) return false;
  have_epoch_ = true;
  epoch_ = fix.utc;
  AppendNmeaEpoch(fix, out);
  return true;
}

}  // namespace kvgps
