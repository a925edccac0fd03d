// What the engine's NMEA stream carries, decided record by record.
//
// A receiver that speaks NMEA is heard as it speaks: its own sentences go
// out as received, proprietary ones included, so that a program reading a
// virtual port sees the receiver it would see on the real one. Every other
// source (SiRF binary, the Simulator, a replayed SiRF log, a driver that
// pushes binary) only fills the fix record, and the stream then carries
// sentences generated from the record, one epoch for each new UTC time:
// such sources write the record several times per epoch (once per binary
// message), and a reader must see each epoch once. A SiRF receiver's
// tracking message of one second may follow the navigation message of the
// next, taking the record's time one step back: a time equal to either of
// the last two epochs' opens no epoch.
//
// Which of the two a source is shows itself: a protocol hands each received
// sentence over before it parses it, so the first sentence arrives before
// any record built from sentences. From then on, until the next receiver
// starts, nothing is generated.
#ifndef KVGPS_ENGINE_SHARE_NMEA_FEED_H_
#define KVGPS_ENGINE_SHARE_NMEA_FEED_H_

#include <string>
#include <string_view>

#include "contract/gps_fix.h"

namespace kvgps {

class NmeaFeed {
 public:
  // A new receiver starts: nothing heard from it yet.
  void Restart();

  // A sentence as the receiver sent it, without its line end. Appends it
  // with CR LF to `out` and answers true, unless it is nothing a line reader
  // could take (no "$" or "!", bytes that are not printable ASCII), which is
  // dropped.
  bool OnSentence(std::string_view sentence, std::string* out);

  // A stored record. Appends a generated epoch to `out` and answers true
  // when the receiver sends no sentences of its own and the record is the
  // first of a new UTC time (see above); a record without a time opens no
  // epoch.
  bool OnFix(const GPSFix& fix, std::string* out);

  // True once the receiver was heard speaking NMEA.
  bool passing() const { return passing_; }

 private:
  bool passing_ = false;
  int epochs_ = 0;          // generated since the receiver started, up to 2
  SYSTEMTIME recent_[2]{};  // the UTC times of the last two, newest first
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SHARE_NMEA_FEED_H_
