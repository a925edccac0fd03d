// The programs of the system and how any of them finds and starts another:
// the engine finds the settings applet, a client finds the engine. Each
// program writes its own path to the engine's settings key when it starts;
// a stale path falls back to the places a program is installed.
#ifndef KVGPS_LAUNCH_PROGRAMS_H_
#define KVGPS_LAUNCH_PROGRAMS_H_

#include <cstddef>
#include <string_view>

#include "contract/engine_registry.h"
#include "platform/process.h"

namespace kvgps {

// The programs of the system: the registry value each writes its own path
// to, and the file name looked for when that value is stale.
struct ProgramRef {
  const char16_t* value_name;
  const char16_t* file_name;
};
inline constexpr ProgramRef kEngineProgram{kEnginePathValue.name, u"kvgpseng"};
inline constexpr ProgramRef kAppletProgram{kAppletPathValue.name, u"kavrin-gps"};
inline constexpr ProgramRef kLoggerProgram{kLoggerPathValue.name, u"kvgpslog"};

// Finds a program: its registry value when that file exists, else
// "\Windows\<file>", else "<file>" in a top-level folder of a storage card.
// Writes the CE path into `buffer` (`capacity` characters with the NUL) and
// answers true; false with the buffer zeroed when nothing is found. A path
// on a card that does not fit counts as found with an empty buffer.
bool FindProgram(const ProgramRef& program, char16_t* buffer, size_t capacity);

// Starts the settings applet on `page` (-1: leave "LastPage" alone).
bool OpenSettingsApplet(int page);
bool StartLogger();
// Starts a found program, shown or hidden, with `parameters`.
bool StartFoundProgram(const ProgramRef& program, std::u16string_view parameters, ShowMode show);

}  // namespace kvgps

#endif  // KVGPS_LAUNCH_PROGRAMS_H_
