// The places of a service that every local user may connect to, shared so
// that nobody can take what the others need.
//
// The engine's own user may take every place. Other users together hold at
// most a part of them, and each other user only a small share of that part:
// one user that opens connections for ever cannot lock out the desktop's
// location service or a time daemon, which run as users of their own.
// Peers whose user the kernel cannot tell share one such share.
#ifndef KVGPS_ENGINE_GPSD_PEER_SHARES_H_
#define KVGPS_ENGINE_GPSD_PEER_SHARES_H_

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

namespace kvgps {

// A user id no user has: the peers whose user is unknown.
inline constexpr uid_t kUnknownPeerUid = static_cast<uid_t>(-1);

// Places each other user may hold at most.
inline constexpr size_t kPlacesPerOtherUser = 4;

class PeerShares {
 public:
  // `total` places, of which other users hold at most `others`, each at
  // most kPlacesPerOtherUser.
  PeerShares(size_t total, size_t others) : total_(total), others_(others) {}

  // Takes a place for a peer of `uid`; false when none is left for it.
  bool Take(uid_t uid);
  // Gives back a place Take gave to a peer of `uid`.
  void Give(uid_t uid);

 private:
  bool IsOther(uid_t uid) const;

  const size_t total_;
  const size_t others_;
  size_t held_ = 0;
  size_t held_by_others_ = 0;
  std::unordered_map<uid_t, size_t> by_other_;  // places held per other user
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_PEER_SHARES_H_
