/*
 * Reads and writes the values of the engine's settings key that clients share: the published model
 * list and the log location. Each function opens the key itself and holds it for that one call;
 * readers use OpenEngineKey, while the writer uses CreateEngineKey, which makes the key when
 * missing.
 */
#include "client/shared_settings.h"

#include <cstring>
#include <string>

#include "contract/engine_registry.h"
#include "platform/files.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// Client lists stop here even when the engine published more.
constexpr int kMaxModels = 256;

// An empty path becomes a lone backslash; "\Logs" becomes "\Logs\" and "\Logs\" stays as it is.
std::u16string WithBackslash(std::u16string path) {
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path;
}

}  // namespace

bool EngineKeyPresent() { return static_cast<bool>(OpenEngineKey()); }

int GetPublishedModelCount() {
  RegKey key = OpenEngineKey();
  if (!key) return 0;
  int count = 0;
  std::u16string name;
  // Counting stops at the first name that cannot be read or at kMaxModels, so a gap ends the list.
  while (count < kMaxModels &&
         ReadRegText(key.get(), ModelValueName(count).c_str(), kModelNameBytes, &name)) {
    ++count;
  }
  return count;
}

std::u16string GetPublishedModelName(int index) {
  std::u16string name;
  if (RegKey key = OpenEngineKey()) {
    ReadRegText(key.get(), ModelValueName(index).c_str(), kModelNameBytes, &name);
  }
  return name;
}

bool WriteSharedLogLocation(std::u16string_view path, const char16_t* file) {
  RegKey key = CreateEngineKey();
  if (!key) return false;
  bool ok = WriteRegText(key.get(), kLogPathValue.name, WithBackslash(std::u16string(path))) ==
            ERROR_SUCCESS;
  // The file is written even when the path write failed, and `ok` stays false if either failed.
  if (file) ok = WriteRegText(key.get(), kLogFileValue.name, file) == ERROR_SUCCESS && ok;
  return ok;
}

void ReadSharedLogLocation(std::u16string* path, std::u16string* file) {
  RegKey key = OpenEngineKey();
  if (!key) return;
  if (ReadRegText(key.get(), kLogPathValue.name, kLogPathValue.max_bytes, path)) {
    *path = WithBackslash(*path);
  } else {
    path->clear();
  }
  if (!ReadRegText(key.get(), kLogFileValue.name, kLogFileValue.max_bytes, file)) file->clear();
}

}  // namespace kvgps
