// Audible cues.
//
// Every beep is recorded (the newest few, and a line in the event log), so
// tests can check which cues the rules produced. A desktop adds a sink that
// plays them; the recording goes on beside it.
#ifndef KVGPS_PLATFORM_BEEP_H_
#define KVGPS_PLATFORM_BEEP_H_

#include <vector>

#include "platform/types.h"

namespace kvgps {

constexpr UINT MB_OK = 0x00;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONASTERISK = 0x40;

BOOL MessageBeep(UINT type);

// What plays a beep after it was recorded. Beeps come from any thread, often
// one that holds a lock the engine's other threads wait for (the fix store's
// writer), so OnBeep must return at once: hand the work to a thread of its own.
class BeepSink {
 public:
  virtual void OnBeep(UINT type) = 0;

 protected:
  ~BeepSink() = default;
};

// Installs `sink` (null: none) in place of the one before. Thread-safe; once
// it returns, the sink it replaced is not running and will not be called
// again, so its owner may destroy it.
void SetBeepSink(BeepSink* sink);

// Whether beeps are recorded; on from the start. Code that must not allocate
// while beeping (the allocation check of the protocol path, long fuzz runs)
// turns it off.
void SetBeepRecording(bool on);

// The beeps recorded since the last call, oldest first (the newest
// kRecentEventLimit of them).
std::vector<UINT> TakeRecordedBeeps();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BEEP_H_
