// kvgps share: the receiver as NMEA 0183 for programs that are no clients
// (the virtual serial ports and the stream for the desktop's location
// service), and kvgps ports --virtual, which says where the ports are.
//
// The engine reads these settings as it starts, so each command says when
// a running engine has yet to be restarted to follow them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "contract/engine_registry.h"
#include "contract/virtual_ports.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"
#include "tools/kvgps/service_probe.h"

namespace kvgps {

namespace {

DWORD StoredDword(const char16_t* name) {
  DWORD value = 0;
  if (RegKey key = OpenEngineKey()) ReadRegDword(key.get(), name, &value);
  return value;
}

bool StoreSocket(const char* command, const std::string& path) {
  return StoreEngineText(command, kNmeaSocketValue.name, path);
}

// Where the terminal behind port `index` is now, or why there is none.
std::string PortState(int index) {
  const std::string link = VirtualPortRuntimeLink(index);
  char target[4096];
  const ssize_t n = link.empty() ? -1 : readlink(link.c_str(), target, sizeof target - 1);
  if (n < 0) return "not open (no engine serves it)";
  target[n] = '\0';
  return std::string("-> ") + target;
}

int ListVirtualPorts() {
  const DWORD count = std::min<DWORD>(StoredDword(kVirtualPortsValue), kMaxVirtualPorts);
  for (int i = 0; i < static_cast<int>(count); ++i) {
    std::printf("%s  %s\n", VirtualPortPath(i).c_str(), PortState(i).c_str());
  }
  if (count == 0) {
    Note("ports", "no virtual ports are set up ('kvgps share ports N' sets them up)");
  }
  return kExitOk;
}

int SharePorts(int argc, char** argv) {
  long count = 0;
  if (argc != 1 || !ParseInteger(argv[0], 0, kMaxVirtualPorts, &count)) {
    return UsageError("share", "'ports' expects a count from 0 to %d", kMaxVirtualPorts);
  }
  if (!EnsureStored("share", kVirtualPortsValue, static_cast<DWORD>(count))) return kExitFailed;
  for (int i = 0; i < count; ++i) std::printf("%s\n", VirtualPortPath(i).c_str());
  if (count == 0) std::printf("virtual ports off\n");
  NoteRestartNeeded("share");
  return kExitOk;
}

int ShareDesktop(int argc, char** argv) {
  long port = kCustomaryNmeaTcpPort;
  std::string socket_path;
  bool off = false;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--off")) {
      off = true;
    } else if (!std::strcmp(argv[i], "--port") && i + 1 < argc) {
      if (!ParseInteger(argv[++i], 1, 0xFFFF, &port)) {
        return UsageError("share", "--port expects a TCP port from 1 to 65535");
      }
    } else if (!std::strcmp(argv[i], "--socket") && i + 1 < argc) {
      socket_path = argv[++i];
      if (socket_path.empty() || socket_path[0] != '/' || socket_path.size() > 107) {
        return UsageError("share", "--socket expects an absolute path of at most 107 bytes");
      }
    } else {
      return UsageError("share", "unexpected \"%s\"", argv[i]);
    }
  }
  if (off) {
    if (!EnsureStored("share", kNmeaTcpPortValue, 0) || !StoreSocket("share", "")) {
      return kExitFailed;
    }
    std::printf("NMEA stream off\n");
    NoteRestartNeeded("share");
    return kExitOk;
  }
  if (!socket_path.empty()) {
    // GeoClue reads the socket and nothing announces it: the stream on TCP
    // is not needed beside it.
    if (!StoreSocket("share", socket_path) || !EnsureStored("share", kNmeaTcpPortValue, 0)) {
      return kExitFailed;
    }
    // GeoClue runs as a user of its own: the socket is open to every user,
    // but only reachable through folders that let others pass.
    const std::string closed = FolderClosedToOthers(socket_path);
    std::printf("NMEA stream on the Unix socket %s%s.\n", socket_path.c_str(),
                closed.empty() ? " (every local user may read it)" : "");
    if (!closed.empty()) {
      Note("share",
           "GeoClue's user will not reach the socket: %s lets no other user through; choose a "
           "folder that does",
           closed.c_str());
    }
    if (const std::string problem = SocketPathProblem(socket_path); !problem.empty()) {
      Note("share", "the engine cannot make the socket there: %s", problem.c_str());
    }
    std::printf(
        "Put these lines into /etc/geoclue/geoclue.conf and restart GeoClue:\n\n"
        "[network-nmea]\nenable=true\nnmea-socket=%s\n",
        socket_path.c_str());
  } else {
    if (!EnsureStored("share", kNmeaTcpPortValue, static_cast<DWORD>(port)) ||
        !StoreSocket("share", "")) {
      return kExitFailed;
    }
    std::printf(
        "NMEA stream on TCP 127.0.0.1:%ld, announced as _nmea-0183._tcp while avahi-daemon "
        "runs.\nGeoClue finds it with, in /etc/geoclue/geoclue.conf:\n\n"
        "[network-nmea]\nenable=true\n",
        port);
  }
  NoteRestartNeeded("share");
  return kExitOk;
}

}  // namespace

int ShareMain(int argc, char** argv) {
  if (argc >= 1 && !std::strcmp(argv[0], "desktop")) return ShareDesktop(argc - 1, argv + 1);
  if (argc >= 1 && !std::strcmp(argv[0], "ports")) return SharePorts(argc - 1, argv + 1);
  return UsageError("share", "expects 'desktop' or 'ports N'");
}

int VirtualPortsMain() { return ListVirtualPorts(); }

std::string VirtualPortState(int index) { return PortState(index); }

}  // namespace kvgps
