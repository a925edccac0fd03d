#include "engine/settings.h"

#include <string>

#include "engine/devices/model_table.h"
#include "platform/process.h"
#include "platform/program_dir.h"
#include "platform/registry_values.h"

namespace kvgps {

namespace {

// Buffer sizes in bytes, as the values are read: a longer value is
// unreadable.
constexpr size_t kDeviceBytes = 520;
constexpr size_t kLogTextBytes = 518;
constexpr int kMaxModelValues = 1000;
constexpr size_t kOwnPathChars = 128;

std::u16string ModelValueName(int i) {
  std::string name = "Model" + std::to_string(i);
  return std::u16string(name.begin(), name.end());
}

// Holds a key open for the length of one operation.
class Key {
 public:
  static Key Open() {
    Key k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, KEY_READ, &k.key_) != ERROR_SUCCESS) {
      k.key_ = nullptr;
    }
    return k;
  }
  // On failure the last error holds the cause.
  static Key Create() {
    Key k;
    LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k.key_, nullptr);
    if (err != ERROR_SUCCESS) {
      k.key_ = nullptr;
      SetLastError(static_cast<DWORD>(err));
    }
    return k;
  }
  Key(Key&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  Key() = default;
  HKEY key_ = nullptr;
};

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
    Key key = Key::Open();
    if (!key) return false;
    std::u16string device;
    if (ReadRegText(key.get(), u"Device", kDeviceBytes, &device)) {
      found_device = true;
      state->device_model = device;
      ReadRegText(key.get(), u"Option", kDeviceBytes, &state->device_option);
      ReadFlag(key.get(), u"Enabled", &state->enabled);
      ReadFlag(key.get(), u"SleepMode", &state->sleep_mode);
      bool beep = state->fix_state.beepOnFix;
      ReadFlag(key.get(), u"SoundMode", &beep);
      state->fix_state.beepOnFix = beep;
      state->fix_store.SetLastValidPosition(ReadSigned(key.get(), u"LastPositionLatitude"),
                                            ReadSigned(key.get(), u"LastPositionLongitude"));
      DWORD interval;
      if (ReadRegDword(key.get(), u"MinLogIntervalInMSec", &interval)) {
        state->min_log_interval_ms = interval;
      }
    }
  }
  ReadLogLocation(state);
  state->playing = false;
  if (Key key = Key::Open()) {
    DWORD playing;
    if (ReadRegDword(key.get(), u"LogPlayerEnabled", &playing)) state->playing = playing != 0;
  }
  return found_device;
}

void ReadLogLocation(EngineState* state) {
  Key key = Key::Open();
  if (!key) return;
  std::u16string path;
  if (!ReadRegText(key.get(), u"LogPath", kLogTextBytes, &path)) {
    path = u"\\My Documents\\GPS Log\\";
  } else if (path.empty() || path.back() != u'\\') {
    path += u'\\';
  }
  state->log_path = path;
  if (!ReadRegText(key.get(), u"LogFile", kLogTextBytes, &state->log_file)) {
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
  Key key = Key::Create();
  if (!key) return false;
  Writes writes;
  writes(WriteRegDword(key.get(), name, on ? 1 : 0));
  return writes.ok();
}

bool StoreLastPosition(int32_t lat, int32_t lon) {
  Key key = Key::Create();
  if (!key) return false;
  Writes writes;
  writes(WriteRegDword(key.get(), u"LastPositionLatitude", static_cast<DWORD>(lat)));
  writes(WriteRegDword(key.get(), u"LastPositionLongitude", static_cast<DWORD>(lon)));
  return writes.ok();
}

bool SaveSettings(EngineState* state) {
  Writes writes;
  if (Key key = Key::Create()) {
    HKEY k = key.get();
    int32_t lat, lon;
    state->fix_store.LastValidPosition(&lat, &lon);
    writes(WriteRegDword(k, u"Build", ENGINE_BUILD));
    writes(WriteRegText(k, u"LogPath", state->log_path));
    writes(WriteRegText(k, u"Device", state->device_model));
    writes(WriteRegText(k, u"Option", state->device_option));
    writes(WriteRegDword(k, u"Enabled", state->running ? 1 : 0));
    writes(WriteRegDword(k, u"SleepMode", state->sleep_mode ? 1 : 0));
    writes(WriteRegDword(k, u"SoundMode", state->fix_state.beepOnFix ? 1 : 0));
    writes(WriteRegDword(k, u"LastPositionLatitude", static_cast<DWORD>(lat)));
    writes(WriteRegDword(k, u"LastPositionLongitude", static_cast<DWORD>(lon)));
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
  if (Key key = Key::Create()) WriteRegDword(key.get(), u"LogPlayerEnabled", state.playing ? 1 : 0);
}

void PublishModelList() {
  Key key = Key::Create();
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
  if (Key key = Key::Create()) WriteRegText(key.get(), u"FilePathEngine", path);
}

}  // namespace kvgps
