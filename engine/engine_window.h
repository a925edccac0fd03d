// The engine window: the one door through which other programs reach the
// engine.
//
// A hidden "EDIT" window titled "GPS Engine (364)" whose procedure the
// engine replaces with its own. It answers the engine messages
// (GPSM_ATTACH .. GPSM_GETCAPABILITIES), keeps the client table and each
// client's shared block, starts and stops the receiver, shows the engine's
// state as a notification-area icon and shows alerts. Everything runs on
// the thread that created the window; only the fix store's Write runs on
// device threads.
#ifndef KVGPS_ENGINE_ENGINE_WINDOW_H_
#define KVGPS_ENGINE_ENGINE_WINDOW_H_

#include <string_view>

#include "engine/engine_state.h"

namespace kvgps {

// Notification-area icons (resource numbers) and the icon's identifier.
constexpr int kIconFix = 103;
constexpr int kIconNoFix = 104;
constexpr UINT kTrayIconId = 5000;

// From now on the engine is on its way out: clients that look at its block
// wait for it to go and start a new one, and no new client is taken. Done
// before anything slow, so no client attaches to an engine about to vanish.
void MarkEngineEnding(EngineState* state);

// Creates and subclasses an engine window for `state`, which must outlive
// it, and gives `state` the device host that reports to this window.
// Answers 0 with the last error set.
HWND CreateEngineWindow(EngineState* state);

// Destroys a window CreateEngineWindow made; nothing for any other handle.
void DestroyEngineWindow(HWND hwnd);

// Adds the window's notification-area icon in its no-fix form.
void AddTrayIcon(HWND hwnd);

// Shows `text` in an alert captioned "GPS" with the exclamation cue, unless
// one of `state` is showing already or the text is empty.
void ShowEngineAlert(EngineState* state, std::u16string_view text);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_ENGINE_WINDOW_H_
