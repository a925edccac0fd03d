/*
 * Counts places held in total, by other users together, and per other user. Take checks every
 * bound before counting, Give undoes that count, and a user whose count reaches zero leaves the
 * map.
 */
#include "engine/gpsd/peer_shares.h"

#include <unistd.h>

namespace kvgps {

bool PeerShares::IsOther(uid_t uid) const { return uid != geteuid(); }

bool PeerShares::Take(uid_t uid) {
  if (held_ >= total_) return false;
  if (IsOther(uid)) {
    size_t& mine = by_other_[uid];
    if (held_by_others_ >= others_ || mine >= kPlacesPerOtherUser) {
      if (mine == 0) by_other_.erase(uid);
      return false;
    }
    ++mine;
    ++held_by_others_;
  }
  ++held_;
  return true;
}

void PeerShares::Give(uid_t uid) {
  --held_;
  if (!IsOther(uid)) return;
  --held_by_others_;
  if (--by_other_[uid] == 0) by_other_.erase(uid);
}

}  // namespace kvgps
