// A trace of the cues and alerts a headless process produced.
//
// When KVGPS_EVENT_LOG names a file, every beep, icon change, alert and
// idle-timer reset of the recording sinks is appended to it as one line, so
// that a test can watch what a separate engine process did.
#ifndef KVGPS_PLATFORM_EVENT_LOG_H_
#define KVGPS_PLATFORM_EVENT_LOG_H_

#include <string_view>

namespace kvgps {

// Appends `line` and a newline in one write; does nothing without the file.
void LogEvent(std::string_view line);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_EVENT_LOG_H_
