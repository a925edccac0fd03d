// The frame that carries one message between two message windows.
//
// Internal to the window layer. Every frame is a fixed header, followed for
// WM_COPYDATA by the copied bytes. The receiver trusts nothing: a frame with
// a wrong magic, an unknown kind, a payload on a message that carries none,
// or a payload over the limit closes the connection it arrived on.
#ifndef KVGPS_PLATFORM_WINDOW_WIRE_H_
#define KVGPS_PLATFORM_WINDOW_WIRE_H_

#include <cstddef>
#include <cstdint>

#include "platform/window.h"

namespace kvgps::wire {

constexpr uint32_t kMagic = 0x4D47564B;  // "KVGM"

enum Kind : uint32_t {
  kSend = 1,   // the sender waits for a kReply with the same sequence number
  kPost = 2,   // queued by the receiver; no answer
  kReply = 3,  // `lparam` carries the procedure's answer
};

struct Header {
  uint32_t magic;
  uint32_t kind;
  uint32_t seq;
  uint32_t hwnd;
  uint32_t message;
  uint32_t payload_len;  // WM_COPYDATA only: 8 bytes of dwData, then the data
  uint64_t wparam;
  int64_t lparam;
};
static_assert(sizeof(Header) == 40);

constexpr size_t kCopyDataPrefix = 8;
constexpr size_t kMaxPayload = kMaxCopyDataBytes + kCopyDataPrefix;

// True when a received header may be acted on (see the file comment).
inline bool IsValid(const Header& h) {
  if (h.magic != kMagic) return false;
  if (h.kind != kSend && h.kind != kPost && h.kind != kReply) return false;
  if (h.kind == kReply) return h.payload_len == 0;
  if (h.message == WM_COPYDATA) {
    return h.kind == kSend && h.payload_len >= kCopyDataPrefix && h.payload_len <= kMaxPayload;
  }
  return h.payload_len == 0;
}

}  // namespace kvgps::wire

#endif  // KVGPS_PLATFORM_WINDOW_WIRE_H_
