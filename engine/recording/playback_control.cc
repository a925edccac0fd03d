#include "engine/recording/playback_control.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "contract/engine_messages.h"
#include "engine/devices/model_table.h"
#include "engine/protocol/sirf_protocol.h"
#include "contract/log_names.h"
#include "engine/settings.h"
#include "platform/files.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// The log player rows close the model table: SiRF binary first, then NMEA.
constexpr int kSirfLogPlayerRow = kModelCount - 2;
constexpr int kNmeaLogPlayerRow = kModelCount - 1;

// The player row for the log at `path`, chosen by its first bytes; a log
// that cannot be read is played as NMEA (and then fails to open).
const char16_t* PlayerModelFor(const std::u16string& path) {
  uint8_t head[SiRFBinaryProtocol::kLogProbeBytes];
  size_t got = 0;
  if (FILE* file = OpenStream(path, "rb")) {
    got = fread(head, 1, sizeof head, file);
    fclose(file);
  }
  return GetModelName(SiRFBinaryProtocol::IsSirfLog(head, got) ? kSirfLogPlayerRow
                                                               : kNmeaLogPlayerRow);
}

// Only files and folders have attributes; a pipe or a device, which could
// keep the engine waiting on its open, has none.
bool IsFile(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Puts the receiver's model and option (and the rest of the stored
// settings) back in place of the player's. `enabled` keeps its meaning,
// whether the receiver ran before the replay: the registry's "Enabled" was
// written by the switches of the replay itself. Nothing plays afterwards,
// whatever "LogPlayerEnabled" says: a replay that failed to resume at
// start-up leaves it set for the next start.
void ReloadReceiverSettings(EngineState* s) {
  const bool enabled = s->enabled;
  LoadSettings(s);
  s->enabled = enabled;
  s->playing = false;
}

}  // namespace

LRESULT StartPlayback(EngineState* s, HWND engine) {
  if (!s->device || s->recording || s->playing) return 0;
  ReadLogLocation(s);
  // The names come from the registry, where any program may write them.
  if (!IsSafeLogFolder(s->log_path) || !IsSafeLogFileName(s->log_file)) return 0;
  const std::u16string path = s->log_path + s->log_file;
  if (!IsFile(path)) return 0;

  s->enabled = s->running;
  uint32_t receiver_capabilities = 0;
  if (s->running) {
    receiver_capabilities = s->capabilities;
    SendMessageW(engine, GPSM_SETRUNNING, 0, 0);
  }
  s->device_option = path;
  s->device_model = PlayerModelFor(path);
  if (SendMessageW(engine, GPSM_SETRUNNING, 0, 1) == 1) {
    s->capabilities = receiver_capabilities;
    s->playing = true;
    WritePlaybackFlag(*s);
    return 1;
  }
  ReloadReceiverSettings(s);
  if (s->enabled) PostMessageW(engine, GPSM_SETRUNNING, 0, 1);
  return 0;
}

LRESULT StopPlayback(EngineState* s, HWND engine) {
  if (!s->playing) return 1;
  SendMessageW(engine, GPSM_SETRUNNING, 0, 0);
  s->capabilities = 0;
  s->playing = false;
  WritePlaybackFlag(*s);
  ReloadReceiverSettings(s);
  if (s->enabled) PostMessageW(engine, GPSM_SETRUNNING, 0, 1);
  return 1;
}

}  // namespace kvgps
