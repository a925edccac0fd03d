// The listening sockets of the engine's NMEA stream: TCP on the loopback
// address, and a Unix socket at a path the user chose for the desktop's
// location service.
#ifndef KVGPS_ENGINE_SHARE_STREAM_LISTENERS_H_
#define KVGPS_ENGINE_SHARE_STREAM_LISTENERS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace kvgps {

// Listens on 127.0.0.1:`port` (0: a port the system picks; see BoundPort).
// Empty, with the reason in `error`, when the port is taken or refused.
UniqueFd ListenNmeaTcp(uint16_t port, std::string* error);
// The TCP port `fd` is bound to.
uint16_t BoundPort(int fd);

// Listens on the Unix socket `path`, which every local user may connect to:
// the desktop's location service runs as a user of its own. A socket left
// at the path by an engine that was killed is replaced; a socket some
// program still listens on, or anything that is no socket of ours, is not
// touched, and the stream is refused with the reason in `error`. `made`
// identifies the socket's file, for RemoveNmeaSocket.
struct SocketFile {
  dev_t dev = 0;
  ino_t ino = 0;
};
UniqueFd ListenNmeaSocket(const std::string& path, SocketFile* made, std::string* error);

// Removes the socket file at `path` when it is still the one made; one
// another program put there since stays.
void RemoveNmeaSocket(const std::string& path, const SocketFile& made);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SHARE_STREAM_LISTENERS_H_
