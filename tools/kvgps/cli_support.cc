#include "tools/kvgps/cli_support.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/engine_block.h"
#include "client/engine_messages.h"
#include "client/shared_settings.h"
#include "platform/home.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

inline constexpr const char16_t* kEngineKey = u"SOFTWARE\\Kavrin\\GPS Engine";
constexpr size_t kReceiverTextBytes = 520;
constexpr size_t kProgramPathChars = 260;

void PrintMessage(const char* command, const char* format, va_list args) {
  std::fprintf(stderr, "kvgps %s: ", command);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

void Note(const char* command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintMessage(command, format, args);
  va_end(args);
}

int Fail(int code, const char* command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintMessage(command, format, args);
  va_end(args);
  return code;
}

int UsageError(const char* command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintMessage(command, format, args);
  va_end(args);
  std::fprintf(stderr, "Try 'kvgps %s --help'.\n", command);
  return kExitUsage;
}

EnginePresence ProbeEngine(HWND* window) {
  uint32_t magic = 0;
  HWND hwnd = 0;
  switch (ReadEngineBlock(&magic, &hwnd)) {
    case BlockState::kAbsent:
      return EnginePresence::kAbsent;
    case BlockState::kUnreadable:
      return EnginePresence::kEnding;
    case BlockState::kRead:
      break;
  }
  if (magic != kHwndMapMagic) return EnginePresence::kEnding;
  if (window) *window = hwnd;
  return EnginePresence::kRunning;
}

std::unique_ptr<EngineLink> ConnectOrComplain(const char* command) {
  std::unique_ptr<EngineLink> link = EngineLink::Connect();
  if (link) return link;
  char16_t path[kProgramPathChars];
  if (std::string problem = RuntimeDirProblem(); !problem.empty()) {
    Note(command, "cannot reach the GPS engine: %s", problem.c_str());
  } else if (!FindProgram(kEngineProgram, path, kProgramPathChars)) {
    Note(command,
         "no engine program found (kvgpseng is neither beside kvgps nor where "
         "\"FilePathEngine\" points)");
  } else {
    Note(command,
         "cannot reach the GPS engine (%s did not start, or it already serves "
         "32 clients)",
         ToUtf8(path).c_str());
  }
  return nullptr;
}

bool ParseSwitch(const char* arg, bool* on) {
  if (!std::strcmp(arg, "on")) {
    *on = true;
  } else if (!std::strcmp(arg, "off")) {
    *on = false;
  } else {
    return false;
  }
  return true;
}

bool ParseInteger(const char* arg, long min, long max, long* out) {
  if (*arg == 0) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(arg, &end, 10);
  if (errno != 0 || *end != 0 || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ResolveModel(const char* arg, int* model) {
  const int count = GetPublishedModelCount();
  long index;
  if (ParseInteger(arg, 0, count - 1, &index)) {
    *model = static_cast<int>(index);
    return true;
  }
  const std::u16string name = ToUtf16(arg);
  for (int i = 0; i < count; ++i) {
    if (GetPublishedModelName(i) == name) {
      *model = i;
      return true;
    }
  }
  return false;
}

bool ResolveOption(EngineLink* link, int model, const char* arg, int* option) {
  const int count = link->OptionCount(model);
  long index;
  if (ParseInteger(arg, 0, count - 1, &index)) {
    *option = static_cast<int>(index);
    return true;
  }
  const std::u16string wanted = ToUtf16(arg);
  std::u16string name;
  for (int i = 0; i < count; ++i) {
    if (link->OptionName(model, i, &name) && name == wanted) {
      *option = i;
      return true;
    }
  }
  return false;
}

void StoredReceiver(std::string* model, std::string* option) {
  std::u16string device, port;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ReadRegText(key, u"Device", kReceiverTextBytes, &device);
    ReadRegText(key, u"Option", kReceiverTextBytes, &port);
    RegCloseKey(key);
  }
  *model = ToUtf8(device);
  *option = ToUtf8(port);
}

std::u16string LogFolder() {
  std::u16string path, file;
  ReadSharedLogLocation(&path, &file);
  return path.empty() ? u"\\My Documents\\GPS Log\\" : path;
}

}  // namespace kvgps
