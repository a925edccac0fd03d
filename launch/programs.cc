#include "launch/programs.h"

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

bool Exists(std::u16string_view path) {
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool FindProgram(const ProgramRef& program, char16_t* buffer, size_t capacity) {
  if (capacity == 0) return false;
  if (RegKey key = OpenEngineKey()) {
    std::u16string stored;
    // The byte limit passed is the buffer's own size, so the stored text is bounded by what the
    // buffer holds.
    bool read = ReadRegText(key.get(), program.value_name, capacity * sizeof(char16_t), &stored);
    if (read && !stored.empty() && Exists(stored)) {
      WideCopy(buffer, capacity, stored);
      return true;
    }
  }
  // Zeroed so that a failed registry step leaves no partial path behind.
  memset(buffer, 0, capacity * sizeof(char16_t));
  std::u16string in_windows = std::u16string(u"\\Windows\\") + program.file_name;
  // The check is strict to leave room for the NUL: with capacity 260, at most 259 characters are
  // copied.
  if (Exists(in_windows) && in_windows.size() < capacity) {
    WideCopy(buffer, capacity, in_windows);
    return true;
  }
  memset(buffer, 0, capacity * sizeof(char16_t));
  for (const FindData& card : FindStorageCards()) {
    std::u16string root = u"\\" + card.name + u"\\";
    for (const FindData& entry : FindFiles(root + u"*")) {
      // Only directories directly under a card's root are searched; plain files there are skipped.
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
  char16_t path[kPathChars];
  // An empty first character catches a card path that was found but did not fit.
  if (!FindProgram(program, path, kPathChars) || path[0] == 0) return false;
  return ShellExecuteW(path, parameters, show);
}

bool OpenSettingsApplet(int page) {
  if (page != -1) {
    RegKey key = CreateEngineKey();
    // A failed key create skips the write but still starts the applet.
    if (key) WriteRegDword(key.get(), kLastPageValue, static_cast<DWORD>(page));
  }
  return StartFoundProgram(kAppletProgram, u"", ShowMode::kShown);
}

bool StartLogger() { return StartFoundProgram(kLoggerProgram, u"", ShowMode::kShown); }

}  // namespace kvgps
