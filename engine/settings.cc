#include "engine/settings.h"

#include <string>

#include "engine/devices/model_table.h"
#include "platform/process.h"
#include "platform/program_dir.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"

namespace kvgps {

namespace {

// Model values above the table's are pruned up to the first gap, and no
// further than this.
constexpr int kMaxModelValues = 1000;
constexpr size_t kOwnPathChars = 128;

void ReadFlag(HKEY key, const char16_t* name, bool* flag) {
  DWORD value;
  if (ReadRegDword(key, name, &value)) *flag = value != 0;
}

int32_t ReadSigned(HKEY key, const char16_t* name) {
  DWORD value = 0;
  return ReadRegDword(key, name, &value) ? static_cast<int32_t>(value) : 0;
}

}  // namespace

bool LoadSettings(EngineState* state) {
  bool found_device = false;
  {
    RegKey key = OpenEngineKey();
    if (!key) return false;
    // Receivers of several systems are the rule now; only an explicit 0
    // keeps the GPS talker alone.
    bool any_talker = true;
    ReadFlag(key.get(), kAcceptAnyTalkerValue, &any_talker);
    state->receiver_settings.nmea_talkers = any_talker ? NmeaTalkers::kAny : NmeaTalkers::kGpsOnly;
    DWORD port;
    if (ReadRegDword(key.get(), kGpsdPortValue, &port)) {
      state->gpsd_port = port;
    } else {
      // Present, but no number: the default port serves, and the engine
      // says why.
      state->gpsd_port_unreadable =
          RegQueryValueExW(key.get(), kGpsdPortValue, nullptr, nullptr, nullptr, nullptr) ==
          ERROR_SUCCESS;
    }
    ReadRegDword(key.get(), kVirtualPortsValue, &state->virtual_ports);
    ReadRegDword(key.get(), kNmeaTcpPortValue, &state->nmea_tcp_port);
    ReadRegText(key.get(), kNmeaSocketValue.name, kNmeaSocketValue.max_bytes, &state->nmea_socket);
    std::u16string device;
    if (ReadRegText(key.get(), kDeviceValue.name, kDeviceValue.max_bytes, &device)) {
      found_device = true;
      state->device_model = device;
      ReadRegText(key.get(), kOptionValue.name, kOptionValue.max_bytes, &state->device_option);
      ReadFlag(key.get(), kEnabledValue, &state->enabled);
      ReadFlag(key.get(), kSleepModeValue, &state->sleep_mode);
      bool beep = state->fix_state.beepOnFix;
      ReadFlag(key.get(), kSoundModeValue, &beep);
      state->fix_state.beepOnFix = beep;
      state->fix_store.SetLastValidPosition(ReadSigned(key.get(), kLastLatitudeValue),
                                            ReadSigned(key.get(), kLastLongitudeValue));
      DWORD interval;
      if (ReadRegDword(key.get(), kMinLogIntervalValue, &interval)) {
        state->min_log_interval_ms = interval;
      }
    }
  }
  ReadLogLocation(state);
  state->playing = false;
  if (RegKey key = OpenEngineKey()) {
    DWORD playing;
    if (ReadRegDword(key.get(), kLogPlayerValue, &playing)) state->playing = playing != 0;
  }
  return found_device;
}

void ReadLogLocation(EngineState* state) {
  RegKey key = OpenEngineKey();
  if (!key) return;
  std::u16string path;
  if (!ReadRegText(key.get(), kLogPathValue.name, kLogPathValue.max_bytes, &path)) {
    path = kDefaultLogPath;
  } else if (path.empty() || path.back() != u'\\') {
    path += u'\\';
  }
  state->log_path = path;
  if (!ReadRegText(key.get(), kLogFileValue.name, kLogFileValue.max_bytes, &state->log_file)) {
    state->log_file.clear();
  }
}

namespace {

// Keeps the first failure of a run of writes, so that the caller learns
// its cause after the rest were tried.
class Writes {
 public:
  void operator()(LONG err) {
    if (err_ == ERROR_SUCCESS) err_ = err;
  }
  bool ok() const {
    if (err_ != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(err_));
    return err_ == ERROR_SUCCESS;
  }

 private:
  LONG err_ = ERROR_SUCCESS;
};

}  // namespace

bool StoreSwitch(const char16_t* name, bool on) {
  RegKey key = CreateEngineKey();
  if (!key) return false;
  Writes writes;
  writes(WriteRegDword(key.get(), name, on ? 1 : 0));
  return writes.ok();
}

bool StoreLastPosition(int32_t lat, int32_t lon) {
  RegKey key = CreateEngineKey();
  if (!key) return false;
  Writes writes;
  writes(WriteRegDword(key.get(), kLastLatitudeValue, static_cast<DWORD>(lat)));
  writes(WriteRegDword(key.get(), kLastLongitudeValue, static_cast<DWORD>(lon)));
  return writes.ok();
}

bool SaveSettings(EngineState* state) {
  Writes writes;
  if (RegKey key = CreateEngineKey()) {
    HKEY k = key.get();
    int32_t lat, lon;
    state->fix_store.LastValidPosition(&lat, &lon);
    writes(WriteRegDword(k, kBuildValue, ENGINE_BUILD));
    writes(WriteRegText(k, kLogPathValue.name, state->log_path));
    writes(WriteRegText(k, kDeviceValue.name, state->device_model));
    writes(WriteRegText(k, kOptionValue.name, state->device_option));
    writes(WriteRegDword(k, kEnabledValue, state->running ? 1 : 0));
    writes(WriteRegDword(k, kSleepModeValue, state->sleep_mode ? 1 : 0));
    writes(WriteRegDword(k, kSoundModeValue, state->fix_state.beepOnFix ? 1 : 0));
    writes(WriteRegDword(k, kLastLatitudeValue, static_cast<DWORD>(lat)));
    writes(WriteRegDword(k, kLastLongitudeValue, static_cast<DWORD>(lon)));
    // Names of models the table no longer has, up to the first gap. A value
    // of that name goes whatever it holds: one the client library cannot
    // read as a name would otherwise keep every stale one after it.
    for (int i = kSelectableModelCount; i < kMaxModelValues; ++i) {
      std::u16string name = ModelValueName(i);
      DWORD size = 0;
      if (RegQueryValueExW(k, name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        break;
      }
      RegDeleteValueW(k, name.c_str());
    }
  } else {
    writes(static_cast<LONG>(GetLastError()));
  }
  PublishModelList();
  return writes.ok();
}

void WritePlaybackFlag(const EngineState& state) {
  if (RegKey key = CreateEngineKey())
    WriteRegDword(key.get(), kLogPlayerValue, state.playing ? 1 : 0);
}

void PublishModelList() {
  RegKey key = CreateEngineKey();
  if (!key) return;
  for (int i = 0; i < kSelectableModelCount; ++i) {
    WriteRegText(key.get(), ModelValueName(i).c_str(), GetModelName(i));
  }
}

void WriteOwnPath() {
  // Clients from other folders find "\Windows\" through this record.
  RecordProgramDir();
  char16_t path[kOwnPathChars];
  if (GetModuleFileNameW(path, kOwnPathChars) == 0) return;
  if (RegKey key = CreateEngineKey()) WriteRegText(key.get(), kEnginePathValue.name, path);
}

}  // namespace kvgps
