// What the engine's services for other programs look like from outside: the
// JSON service and the NMEA streams, as a user's program would meet them,
// and whether a socket path can serve at all.
//
// The engine tells its own problems only on its standard error, which a
// user who started it with 'kvgps on' never sees; these probes let 'kvgps
// status' and 'kvgps share' say them instead. None of them changes
// anything: a port is tried by connecting, a path by looking at it.
#ifndef KVGPS_TOOLS_KVGPS_SERVICE_PROBE_H_
#define KVGPS_TOOLS_KVGPS_SERVICE_PROBE_H_

#include <cstdint>
#include <string>

namespace kvgps {

// "listening", or "not listening" and why, for the engine's JSON service
// on TCP `port` of 127.0.0.1. Another program on the port is told apart by
// the greeting the service sends first.
std::string JsonServiceState(uint16_t port);

// "listening" or "not listening" for the NMEA stream on TCP `port` of
// 127.0.0.1.
std::string NmeaTcpState(uint16_t port);

// "listening", or "not listening" and why, for the NMEA stream on the Unix
// socket at `path`.
std::string NmeaSocketState(const std::string& path);

// Why the engine, running as this user, cannot make a socket at `path`
// (its folder is missing or closed to this user); empty when it can.
std::string SocketPathProblem(const std::string& path);

// The first folder on the way to `path` that other users cannot pass
// through (so a service running as its own user cannot connect), with its
// mode; empty when every folder lets them through.
std::string FolderClosedToOthers(const std::string& path);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_SERVICE_PROBE_H_
