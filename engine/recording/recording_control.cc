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
  SYSTEMTIME now;
  GetLocalTime(&now);
  s->log_file = BusyLogName(now);
  if (!s->device->StartLog(s->log_path + s->log_file)) return 0;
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
