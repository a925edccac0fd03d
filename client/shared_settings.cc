#include "client/shared_settings.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

inline constexpr const char16_t* kKey = u"SOFTWARE\\Kavrin\\GPS Engine";
constexpr size_t kModelBytes = 128;
constexpr int kMaxModels = 256;
constexpr size_t kLogTextBytes = 518;
constexpr size_t kProgramPathChars = 260;

bool Exists(std::u16string_view path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

std::u16string ModelValueName(int i) {
  std::string name = "Model" + std::to_string(i);
  return std::u16string(name.begin(), name.end());
}

HKEY OpenKey() {
  HKEY key = nullptr;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) == ERROR_SUCCESS ? key
                                                                                        : nullptr;
}

HKEY CreateKey() {
  HKEY key = nullptr;
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS
             ? key
             : nullptr;
}

std::u16string WithBackslash(std::u16string path) {
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return path;
}

}  // namespace

bool EngineKeyPresent() {
  HKEY key = OpenKey();
  if (!key) return false;
  RegCloseKey(key);
  return true;
}

bool FindProgram(const ProgramRef& program, char16_t* buffer, size_t capacity) {
  if (capacity == 0) return false;
  if (HKEY key = OpenKey()) {
    std::u16string stored;
    bool read = ReadRegText(key, program.value_name, capacity * sizeof(char16_t), &stored);
    RegCloseKey(key);
    if (read && !stored.empty() && Exists(stored)) {
      WideCopy(buffer, capacity, stored);
      return true;
    }
  }
  memset(buffer, 0, capacity * sizeof(char16_t));
  std::u16string in_windows = std::u16string(u"\\Windows\\") + program.file_name;
  if (Exists(in_windows) && in_windows.size() < capacity) {
    WideCopy(buffer, capacity, in_windows);
    return true;
  }
  memset(buffer, 0, capacity * sizeof(char16_t));
  for (const FindData& card : FindStorageCards()) {
    std::u16string root = u"\\" + card.name + u"\\";
    for (const FindData& entry : FindFiles(root + u"*")) {
      if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      std::u16string candidate = root + entry.name + u"\\" + program.file_name;
      if (Exists(candidate)) {
        // Found, even when the path does not fit: the caller's start fails.
        if (candidate.size() < capacity) WideCopy(buffer, capacity, candidate);
        return true;
      }
    }
  }
  return false;
}

bool StartFoundProgram(const ProgramRef& program, std::u16string_view parameters, ShowMode show) {
  char16_t path[kProgramPathChars];
  if (!FindProgram(program, path, kProgramPathChars) || path[0] == 0) return false;
  return ShellExecuteW(path, parameters, show);
}

bool OpenSettingsApplet(int page) {
  if (page != -1) {
    if (HKEY key = CreateKey()) {
      WriteRegDword(key, u"LastPage", static_cast<DWORD>(page));
      RegCloseKey(key);
    }
  }
  return StartFoundProgram(kAppletProgram, u"", ShowMode::kShown);
}

bool StartLogger() { return StartFoundProgram(kLoggerProgram, u"", ShowMode::kShown); }

int GetPublishedModelCount() {
  HKEY key = OpenKey();
  if (!key) return 0;
  int count = 0;
  std::u16string name;
  while (count < kMaxModels &&
         ReadRegText(key, ModelValueName(count).c_str(), kModelBytes, &name)) {
    ++count;
  }
  RegCloseKey(key);
  return count;
}

std::u16string GetPublishedModelName(int index) {
  std::u16string name;
  if (HKEY key = OpenKey()) {
    ReadRegText(key, ModelValueName(index).c_str(), kModelBytes, &name);
    RegCloseKey(key);
  }
  return name;
}

bool WriteSharedLogLocation(std::u16string_view path, const char16_t* file) {
  HKEY key = CreateKey();
  if (!key) return false;
  bool ok = WriteRegText(key, u"LogPath", WithBackslash(std::u16string(path))) == ERROR_SUCCESS;
  if (file) ok = WriteRegText(key, u"LogFile", file) == ERROR_SUCCESS && ok;
  RegCloseKey(key);
  return ok;
}

void ReadSharedLogLocation(std::u16string* path, std::u16string* file) {
  HKEY key = OpenKey();
  if (!key) return;
  if (ReadRegText(key, u"LogPath", kLogTextBytes, path)) {
    *path = WithBackslash(*path);
  } else {
    path->clear();
  }
  if (!ReadRegText(key, u"LogFile", kLogTextBytes, file)) file->clear();
  RegCloseKey(key);
}

}  // namespace kvgps
