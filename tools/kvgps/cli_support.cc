/*
 * Implements the helpers the kvgps subcommands share: prefixed stderr messages, reading the
 * engine's published block, connecting with an explanation of any failure, and parsing switches,
 * numbers and names. It also reads and writes the engine's registry values. Every message goes
 * through PrintMessage, which adds the "kvgps <command>: " prefix. The name helpers build on each
 * other: MatchName resolves an argument, while EditDistance ranks candidates for NearestName and
 * NearestNames. SaveLogPath and RestoreLogPath work as a pair around a change the engine may
 * refuse.
 */
#include "tools/kvgps/cli_support.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/engine_block.h"
#include "client/shared_settings.h"
#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "launch/programs.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/registry_errors.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// Only an empty path, or a file system that statvfs can read and that has no blocks available to
// unprivileged users, gives an answer. Otherwise a failed statvfs counts as not full.
bool FileSystemFull(const std::string& path) {
  struct statvfs fs;
  return !path.empty() && statvfs(path.c_str(), &fs) == 0 && fs.f_bavail == 0;
}

// The va_list can be used only once. Each caller brackets this call with va_start and va_end.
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

// A block that cannot be read, or one whose magic is not kHwndMapMagic, means the engine is on its
// way out. *window is written only for kRunning, and window may be null.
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

std::unique_ptr<EngineLink> ConnectOrComplain(const char* command, StartMode mode) {
  ConnectFailure failure = ConnectFailure::kNone;
  std::unique_ptr<EngineLink> link = EngineLink::Connect(mode, &failure);
  if (link) return link;
  // A runtime folder that nothing can be had for explains every failure.
  if (std::string problem = RuntimeDirProblem(); !problem.empty()) {
    Note(command, "cannot reach the GPS engine: %s", problem.c_str());
    return nullptr;
  }
  // The path is looked up only to name the program in the messages. When FindProgram finds
  // nothing, the message names the kvgpseng that sits next to this tool.
  char16_t path[kPathChars] = {};
  FindProgram(kEngineProgram, path, kPathChars);
  const std::string program = path[0] ? HostPathOf(path) : ProgramDir() + "/kvgpseng";
  switch (failure) {
    case ConnectFailure::kNone:
    // A null link that reports no failure reason is treated like a missing program.
    case ConnectFailure::kNoProgram:
      Note(command, "no engine program: %s does not exist", program.c_str());
      break;
    case ConnectFailure::kNotStarted:
      // The full-disk check runs only after a failed start, so an ordinary start pays nothing for
      // it.
      if (FileSystemFull(RuntimeDir())) {
        Note(command, "the GPS engine %s could not start: the disk holding %s is full",
             program.c_str(), RuntimeDir().c_str());
      } else {
        Note(command, "the GPS engine %s did not start", program.c_str());
      }
      break;
    case ConnectFailure::kEngineEnding:
      Note(command, "the GPS engine was ending and no new one came up in time");
      break;
    case ConnectFailure::kNoAnswer:
      Note(command, "the GPS engine does not answer");
      break;
    case ConnectFailure::kEngineFull:
      // The engine refuses a client whose block it cannot make, too.
      if (FileSystemFull(RuntimeDir())) {
        Note(command, "the GPS engine cannot take a client: the disk holding %s is full",
             RuntimeDir().c_str());
      } else {
        Note(command, "the GPS engine already serves 32 clients");
      }
      break;
    case ConnectFailure::kUnreadable:
      Note(command, "the GPS engine's shared block cannot be read");
      break;
  }
  return nullptr;
}

// Only the exact lowercase words are accepted. On any other text *on is left untouched.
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
  // strtol leaves end at the start of an empty string, which would pass the *end check, so empty
  // text is refused here. strtol still accepts leading blanks and a sign.
  if (*arg == 0) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(arg, &end, 10);
  // errno catches out-of-range values (ERANGE). *end catches trailing text such as "5x".
  if (errno != 0 || *end != 0 || v < min || v > max) return false;
  *out = v;
  return true;
}

// Three tries in order. With names {"GPS", "Gps", "Glonass"}, "2" picks index 2, "GPS" matches
// exactly, and "gps" matches two names when case is ignored, so it answers -1. An argument that is
// a number in range is always taken as an index, even when a name is spelt the same.
int MatchName(const char* arg, const std::vector<std::u16string>& names) {
  long index;
  // The empty check keeps max from becoming -1.
  if (!names.empty() && ParseInteger(arg, 0, static_cast<long>(names.size()) - 1, &index)) {
    return static_cast<int>(index);
  }
  const std::u16string wanted = ToUtf16(arg);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == wanted) return static_cast<int>(i);
  }
  int found = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!WideEqualsNoCase(names[i], wanted)) continue;
    if (found >= 0) return -1;  // "gps" for "GPS" and "Gps": the user must say which
    found = static_cast<int>(i);
  }
  return found;
}

// row[j] holds the distance from the letters of w seen so far to the first j letters of n, and
// diagonal keeps the previous row's row[j - 1]. For example, "gsp" against "GPS" gives 2.
size_t EditDistance(const char* word, std::u16string_view name) {
  const std::u16string w = WideLower(ToUtf16(word));
  const std::u16string n = WideLower(name);
  // Levenshtein's distance, one row at a time.
  std::vector<size_t> row(n.size() + 1);
  for (size_t j = 0; j <= n.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= w.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= n.size(); ++j) {
      const size_t above = row[j];
      // The three terms are a deletion, an insertion, and a substitution that costs 1 only when
      // the letters differ.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (w[i - 1] != n[j - 1])});
      diagonal = above;
    }
  }
  return row[n.size()];
}

namespace {

// The indexes of `names`, nearest to `word` first; ties keep their order.
std::vector<size_t> RankByDistance(const char* word, const std::vector<std::u16string>& names) {
  std::vector<std::pair<size_t, size_t>> ranked;  // distance, index
  for (size_t i = 0; i < names.size(); ++i) ranked.emplace_back(EditDistance(word, names[i]), i);
  // Pairs compare by distance first and then by index, so equal distances keep the names' order.
  std::stable_sort(ranked.begin(), ranked.end());
  std::vector<size_t> order;
  for (const auto& r : ranked) order.push_back(r.second);
  return order;
}

}  // namespace

int NearestName(const char* word, const std::vector<std::u16string>& names) {
  const std::vector<size_t> order = RankByDistance(word, names);
  // For a non-empty list this always answers some index, however far the nearest name is.
  return order.empty() ? -1 : static_cast<int>(order[0]);
}

std::string NearestNames(const char* word, const std::vector<std::u16string>& names,
                         size_t count) {
  std::string text;
  for (size_t index : RankByDistance(word, names)) {
    // The test happens before the decrement, so count 0 gives an empty text.
    if (count-- == 0) break;
    if (!text.empty()) text += ", ";
    text += "\"" + ToUtf8(names[index]) + "\"";
  }
  return text;
}

std::vector<std::u16string> PublishedModels() {
  std::vector<std::u16string> names;
  const int count = GetPublishedModelCount();
  // The order is the order of publication, and that is the order MatchName's numeric indexes refer
  // to.
  for (int i = 0; i < count; ++i) names.push_back(GetPublishedModelName(i));
  return names;
}

std::vector<std::u16string> OptionNames(EngineLink* link, int model) {
  std::vector<std::u16string> names;
  const int count = link->OptionCount(model);
  std::u16string name;
  for (int i = 0; i < count; ++i) {
    // Cleared before each call so that one option's name cannot carry over into the next.
    name.clear();
    link->OptionName(model, i, &name);
    names.push_back(name);
  }
  return names;
}

bool ResolveModel(const char* arg, int* model) {
  *model = MatchName(arg, PublishedModels());
  return *model >= 0;
}

bool ResolveOption(EngineLink* link, int model, const char* arg, int* option) {
  *option = MatchName(arg, OptionNames(link, model));
  return *option >= 0;
}

void StoredReceiver(std::string* model, std::string* option) {
  std::u16string device, port;
  // When the engine key cannot be opened, both texts stay empty.
  if (RegKey key = OpenEngineKey()) {
    ReadRegText(key.get(), kDeviceValue.name, kDeviceValue.max_bytes, &device);
    ReadRegText(key.get(), kOptionValue.name, kOptionValue.max_bytes, &port);
  }
  *model = ToUtf8(device);
  *option = ToUtf8(port);
}

std::u16string LogFolder() {
  std::u16string path, file;
  ReadSharedLogLocation(&path, &file);
  // Only the folder is used. The file part that ReadSharedLogLocation also returns is ignored.
  return path.empty() ? kDefaultLogPath : path;
}

StoredLogPath SaveLogPath() {
  StoredLogPath saved;
  RegKey key = OpenEngineKey();
  if (!key) return saved;
  const char16_t* name = kLogPathValue.name;
  DWORD size = 0;
  // The first query, with no buffer, learns the size. The second reads the bytes. present is true
  // only when both queries succeed.
  if (RegQueryValueExW(key.get(), name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
    saved.data.resize(size);
    saved.present = RegQueryValueExW(key.get(), name, nullptr, &saved.type, saved.data.data(),
                                     &size) == ERROR_SUCCESS;
    // Trimmed to the number of bytes the second read actually returned.
    saved.data.resize(size);
  }
  return saved;
}

// Puts back the exact type and bytes, or deletes the value if none was stored. Failures are not
// reported.
void RestoreLogPath(const StoredLogPath& saved) {
  RegKey key = OpenEngineKey(KEY_ALL_ACCESS);
  if (!key) return;
  if (saved.present) {
    RegSetValueExW(key.get(), kLogPathValue.name, 0, saved.type, saved.data.data(),
                   static_cast<DWORD>(saved.data.size()));
  } else {
    RegDeleteValueW(key.get(), kLogPathValue.name);
  }
}

bool StoreEngineText(const char* command, const char16_t* name, const std::string& text) {
  RegKey key = CreateEngineKey();
  // The error is taken right after the failed create, before any other call can change it.
  LONG err = key ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
  if (err == ERROR_SUCCESS) err = WriteRegText(key.get(), name, ToUtf16(text));
  if (err == ERROR_SUCCESS) return true;
  Note(command, "the setting could not be stored: %s", RegistryErrorText(err).c_str());
  return false;
}

void NoteRestartNeeded(const char* command) {
  // ProbeEngine starts nothing, so only an engine that is already running gets the note.
  if (ProbeEngine() != EnginePresence::kRunning) return;
  Note(command,
       "the running engine follows this once it starts again ('kvgps kill', then any "
       "client or 'kvgps on' starts it)");
}

bool EnsureStored(const char* command, const char16_t* name, DWORD value) {
  RegKey key = CreateEngineKey();
  LONG err = key ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
  if (err == ERROR_SUCCESS) {
    DWORD stored = 0;
    // Writes only when the value is missing, unreadable or different, so a value that already
    // matches causes no write.
    if (!ReadRegDword(key.get(), name, &stored) || stored != value) {
      err = WriteRegDword(key.get(), name, value);
    }
  }
  if (err == ERROR_SUCCESS) return true;
  Note(command, "the setting could not be stored: %s", RegistryErrorText(err).c_str());
  return false;
}

std::string StoreProblem() {
  // The file system says first: a write that happens to fit into space the
  // registry already has would tell nothing.
  struct statvfs fs;
  // A read-only file system and a full disk are recognised from the file system before any write
  // is tried.
  if (statvfs(HomeDir().c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
    return RegistryErrorText(ERROR_WRITE_PROTECT);
  }
  if (FileSystemFull(HomeDir())) return RegistryErrorText(ERROR_DISK_FULL);
  RegKey key = CreateEngineKey();
  LONG err = key ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
  if (err == ERROR_SUCCESS) {
    DWORD build = 0;
    // The build value is read (0 when it cannot be read) and written back. The error from that
    // write, if any, is the answer.
    ReadRegDword(key.get(), kBuildValue, &build);
    err = WriteRegDword(key.get(), kBuildValue, build);
  }
  return err == ERROR_SUCCESS ? std::string() : RegistryErrorText(err);
}

}  // namespace kvgps
