// The sending side of messages to windows of other threads and processes.
//
// Internal to the window layer. Each thread keeps one connection per target
// window and reuses it, so that a send costs one write and one read. A
// connection that failed or timed out is closed, never reused: a late answer
// must not be taken for the answer to a later message. Nor does a cached
// connection outlive its peer for long: whenever a new one is made, those
// whose peer hung up are closed, and the cache keeps a bounded number.
#ifndef KVGPS_PLATFORM_WINDOW_LINK_H_
#define KVGPS_PLATFORM_WINDOW_LINK_H_

#include "platform/window.h"

namespace kvgps::window_link {

// Answers the procedure's result, or 0 with the last error set when the
// window is missing, dead or does not answer within the send time-out.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, const COPYDATASTRUCT* data);
bool Post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Whether a window listens under `hwnd`. kGone only when nothing listens
// there any more (its process ended), never merely because it is slow.
enum class Liveness { kAlive, kGone, kUnknown };
Liveness Probe(HWND hwnd);

}  // namespace kvgps::window_link

#endif  // KVGPS_PLATFORM_WINDOW_LINK_H_
