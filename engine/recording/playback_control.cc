#include "engine/recording/playback_control.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "contract/engine_messages.h"
#include "engine/devices/model_table.h"
#include "engine/protocol/comment_header.h"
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

// The player row for the log at `path`, chosen by its first bytes after
// any comment header (as `kvgps decode` chooses); null
// when it is no regular file that can be read. The folder is the user's,
// so anything may be at the name, swapped in at any time: only the opened
// file is judged, and the player opens it again the same way.
const char16_t* PlayerModelFor(const std::u16string& path) {
  FILE* file = OpenFileToRead(path);
  if (file == nullptr) return nullptr;
  uint8_t head[SiRFBinaryProtocol::kLogProbeBytes];
  const size_t got = ReadDataHead(file, head, sizeof head);
  fclose(file);
  return GetModelName(SiRFBinaryProtocol::IsSirfLog(head, got) ? kSirfLogPlayerRow
                                                               : kNmeaLogPlayerRow);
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
  const char16_t* model = PlayerModelFor(path);
  if (model == nullptr) return 0;

  s->enabled = s->running;
  uint32_t receiver_capabilities = 0;
  if (s->running) {
    receiver_capabilities = s->capabilities;
    SendMessageW(engine, GPSM_SETRUNNING, 0, 0);
  }
  s->device_option = path;
  s->device_model = model;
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
