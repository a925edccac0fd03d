// The shared settings and program launches every part of the system uses:
// finding the engine, the settings applet and the logger, starting them,
// and the model list and log location the engine publishes in
// "SOFTWARE\Kavrin\GPS Engine".
#ifndef KVGPS_CLIENT_SHARED_SETTINGS_H_
#define KVGPS_CLIENT_SHARED_SETTINGS_H_

#include <string>

#include "platform/process.h"
#include "platform/types.h"

namespace kvgps {

// The programs of the system: the registry value each writes its own path
// to, and the file name looked for when that value is stale.
struct ProgramRef {
  const char16_t* value_name;
  const char16_t* file_name;
};
inline constexpr ProgramRef kEngineProgram{u"FilePathEngine", u"kvgpseng"};
inline constexpr ProgramRef kAppletProgram{u"FilePathApplet", u"kavrin-gps"};
inline constexpr ProgramRef kLoggerProgram{u"FilePathLogger", u"kvgpslog"};

bool EngineKeyPresent();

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

// The model list the engine published ("Model0", "Model1", ...).
int GetPublishedModelCount();
// Model `index`, or an empty text.
std::u16string GetPublishedModelName(int index);

// Writes "LogPath" (a backslash appended when missing) and, when `file` is
// not null, "LogFile". True when every write succeeded.
bool WriteSharedLogLocation(std::u16string_view path, const char16_t* file);
// Reads "LogPath" (empty when unreadable, else ending in a backslash) and
// "LogFile" (empty when unreadable); outputs untouched without the key.
void ReadSharedLogLocation(std::u16string* path, std::u16string* file);

}  // namespace kvgps

#endif  // KVGPS_CLIENT_SHARED_SETTINGS_H_
