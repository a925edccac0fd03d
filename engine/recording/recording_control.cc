#include "engine/recording/recording_control.h"

#include "contract/engine_messages.h"
#include "contract/log_names.h"
#include "engine/settings.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace kvgps {

namespace {

// The tick count wraps after 2^32 ms; a recording that spans the wrap
// still gets its length.
constexpr int32_t kSecondsPerTickWrap = 4294967;

int32_t TickSeconds() { return static_cast<int32_t>(GetTickCount() / 1000); }

// How many seconds on a recording may be named after its start, when the
// names of the seconds before are all taken.
constexpr int kNameSecondsAhead = 60;

// Whether the folder holds a log of the second `busy` names, busy or
// finished: the new one would replace it, now or when it is renamed.
bool SecondTaken(const std::u16string& folder, const std::u16string& busy) {
  return !FindFiles(folder + busy.substr(0, kLogNameStemChars) + u"*").empty();
}

// Starts the device's log under the busy name of the first second from
// `start` on that no log of the folder has yet. A recording started within
// the second of the last one is named a second later: the name keeps the
// form every reader of logs expects, and no log is ever overwritten.
bool StartLogUnderFreeName(EngineState* s, SYSTEMTIME start) {
  int64_t ms = SystemTimeToUnixMs(start);
  for (int i = 0; i < kNameSecondsAhead; ++i, ms += 1000) {
    const std::u16string name = BusyLogName(UnixMsToSystemTime(ms));
    if (SecondTaken(s->log_path, name)) continue;
    if (s->device->StartLog(s->log_path + name)) {
      s->log_file = name;
      return true;
    }
    // Another program made the name first: take the next second.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace

LRESULT StartRecording(EngineState* s) {
  if (!s->device || s->playing) return 0;
  if (s->recording) return 1;
  if ((s->device->GetModelFlags() & MODEL_LOGGABLE) == 0) return 0;
  ReadLogLocation(s);
  // Any program may have written the folder; the engine creates a folder
  // and writes a file there.
  if (!IsSafeLogFolder(s->log_path)) return 0;
  // The folder the user chose may not exist yet; when it cannot be made,
  // StartLog fails below.
  CreateDirectoryW(std::u16string_view(s->log_path).substr(0, s->log_path.size() - 1));
  SYSTEMTIME start;
  GetLocalTime(&start);
  if (!StartLogUnderFreeName(s, start)) return 0;
  // The rename at the end goes to this folder, whatever "LogPath" says by then.
  s->recording_folder = s->log_path;
  s->recording_start = TickSeconds();
  s->recording = true;
  return 1;
}

LRESULT StopRecording(EngineState* s) {
  if (!s->device || !s->recording) return 0;
  s->device->StopLog();
  int32_t seconds = TickSeconds() - s->recording_start;
  if (seconds < 0) seconds += kSecondsPerTickWrap;
  const std::u16string busy = s->log_file;
  s->log_file = FinishedLogName(busy, seconds);
  MoveFileW(s->recording_folder + busy, s->recording_folder + s->log_file);
  s->recording_start = 0;
  s->recording = false;
  return 0;
}

void EndLostRecording(EngineState* s) {
  if (s->device && s->recording && !s->device->IsLogOpen()) StopRecording(s);
}

}  // namespace kvgps
