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

// The user owning the peer's socket of the accepted loopback connection
// `fd`. False when the kernel cannot tell (the peer already closed, or the
// table cannot be read): the caller must then assume a stranger.
bool LoopbackPeerOwner(int fd, uid_t* uid);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_PEER_OWNER_H_
