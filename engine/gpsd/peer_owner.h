// Who is at the other end of a loopback TCP connection.
//
// A TCP socket carries no credentials, unlike a Unix socket, but on the
// loopback address both ends are sockets of this machine, and the kernel's
// socket table knows who owns the peer's. The JSON service asks it so that
// another user's programs cannot take every place it has.
#ifndef KVGPS_ENGINE_GPSD_PEER_OWNER_H_
#define KVGPS_ENGINE_GPSD_PEER_OWNER_H_

#include <sys/types.h>

namespace kvgps {

// Who is at the other end of an accepted connection.
enum class PeerOwner {
  kKnown,    // a live peer; its user is in `uid`
  kGone,     // the peer closed already: a closed socket's owner means nothing
  kUnknown,  // the kernel cannot tell: assume a stranger
};

// The user owning the peer's socket of the accepted loopback connection
// `fd`. Only a connected peer counts: the kernel reports the socket of one
// that closed as root's.
PeerOwner LoopbackPeerOwner(int fd, uid_t* uid);

// The same for a connection accepted on a TCP (`unix_socket` false) or
// Unix socket; a Unix socket's peer carries its user itself.
PeerOwner PeerOwnerOf(int fd, bool unix_socket, uid_t* uid);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_PEER_OWNER_H_
