// Processes of the engine's own user that misuse its window's socket, and
// what /proc tells about the engine meanwhile.
//
// A hostile peer is a child process that opens raw connections to a
// window's socket, writes what its body decides (unfinished frames, a few
// bytes, nothing) and holds the connections until it is released, when it
// is killed and the kernel closes them all at once, as when an attacker
// exits.
#ifndef KVGPS_TESTS_COMMON_HOSTILE_PEERS_H_
#define KVGPS_TESTS_COMMON_HOSTILE_PEERS_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>

#include "platform/types.h"

namespace kvgps::testing {

// A raw connection to the socket of window `hwnd` in the current home, or
// -1. A non-blocking connect fails at once when the window's backlog is
// full rather than waiting for it to be accepted.
int ConnectRaw(HWND hwnd, bool nonblocking = false);

// Bodies for a hostile peer; each answers how many connections it holds
// open, whether the engine accepted them or closed them at once.
//
// `count` connections, each with the header of the largest WM_COPYDATA a
// send may carry and `bytes` of its payload, never finished.
int HoldIncompleteCopies(HWND hwnd, int count, size_t bytes);
// `count` connections, each with the first half of a frame header.
int HoldSlowConnections(HWND hwnd, int count);
// `count` connections that send nothing (as far as the backlog admits).
int HoldSilentConnections(HWND hwnd, int count);

class HostilePeer {
 public:
  // Runs `body` in a child process, which then holds what it opened.
  explicit HostilePeer(std::function<int()> body);
  ~HostilePeer();
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  // Waits until the body has run; answers what it answered, or -1.
  int WaitHolding(int timeout_ms = 60000);
  // Ends the child, which closes its connections; waits for it.
  void Release();

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;  // the child writes its count here
};

// Resident memory of process `pid` in KiB (VmRSS), or -1.
long ResidentKiB(pid_t pid);
// What a byte that a process holds adds to its resident memory: beside
// every byte in use ThreadSanitizer keeps two bytes of shadow.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVGPS_RESIDENT_SHADOWED 1
#endif
#endif
#ifdef KVGPS_RESIDENT_SHADOWED
inline constexpr long kResidentPerHeldByte = 3;
#else
inline constexpr long kResidentPerHeldByte = 1;
#endif
// User plus system CPU time of `pid` in clock ticks, or -1.
long CpuTicks(pid_t pid);
// The open descriptors of `pid`, or -1.
int OpenDescriptors(pid_t pid);

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_HOSTILE_PEERS_H_
