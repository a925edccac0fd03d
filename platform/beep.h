// Audible cues.
//
// Without a desktop (tests, servers) a beep is only recorded, so tests can
// check which cues the rules produced; a desktop build installs a sink that
// plays a sound.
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

// Replaces what a beep does; null restores the recording sink. Thread-safe.
using BeepSink = void (*)(UINT type);
void SetBeepSink(BeepSink sink);

// The beeps recorded since the last call, oldest first (recording sink only;
// the newest kRecentEventLimit of them).
std::vector<UINT> TakeRecordedBeeps();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_BEEP_H_
