/*
 * Keeps each notification as a small text file in HomeDir()/notifications, named by its handle in
 * eight hex digits. CeSetUserNotificationEx writes the file, and CeGetUserNotificationHandles
 * lists the names that parse as handles. CeGetUserNotification reads one file back through Load
 * and lays Win32-style structs out in the caller's buffer. FireWakeupNotifications starts the
 * programs of the wake-up records, and CeClearUserNotification deletes a file. The format is
 * line-based, so the application and the arguments must each fit on one line.
 */
#include "platform/user_notification.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/home.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace kvgps {

namespace {

// One stored notification, as the file holds it: a line of numbers
// "<type> <event> <has user part>", then the application and the arguments,
// each on its own line.
struct Stored {
  DWORD type = 0;
  DWORD event = 0;
  bool has_user = false;
  // Tells arguments that were never given, which come back as a null pointer, apart from empty
  // ones.
  bool has_args = false;
  std::u16string application;
  std::u16string arguments;
};

std::string Dir() { return HomeDir() + "/notifications"; }

std::string PathOf(HANDLE_NOTIFICATION h) {
  char name[16];
  // Handle 0x1a2b gives the name "/00001a2b". The name always has eight digits, which is what the
  // listing looks for.
  snprintf(name, sizeof name, "/%08x", h);
  return Dir() + name;
}

bool Load(HANDLE_NOTIFICATION h, Stored* out) {
  std::ifstream in(PathOf(h), std::ios::binary);
  std::string numbers, app, args;
  // The numbers line and the application line are required; a missing arguments line leaves the
  // arguments empty.
  if (!std::getline(in, numbers) || !std::getline(in, app)) return false;
  int user = 0, has_args = 0;
  // All four numbers must parse, or the whole record is refused.
  if (sscanf(numbers.c_str(), "%u %u %d %d", &out->type, &out->event, &user, &has_args) != 4) {
    return false;
  }
  std::getline(in, args);
  out->has_user = user != 0;
  out->has_args = has_args != 0;
  out->application = ToUtf16(app);
  out->arguments = ToUtf16(args);
  return true;
}

bool OneLine(const char16_t* s) {
  // A null string counts as one line. A line end inside the string would shift every later field
  // of the file.
  for (; s && *s; ++s) {
    if (*s == u'\n' || *s == u'\r') return false;
  }
  return true;
}

size_t Align(size_t n) {
  // Rounds up to the strictest fundamental alignment; with an alignment of 16, 40 becomes 48.
  return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

}  // namespace

HANDLE_NOTIFICATION CeSetUserNotificationEx(HANDLE_NOTIFICATION replace,
                                            const CE_NOTIFICATION_TRIGGER* trigger,
                                            const CE_USER_NOTIFICATION* user) {
  if (!trigger || !trigger->lpszApplication || !OneLine(trigger->lpszApplication) ||
      !OneLine(trigger->lpszArguments)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Each record names a program to start: one in a folder another user
  // made is never written, nor read (below).
  if (!OwnFolder(Dir())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  std::string text = std::to_string(trigger->dwType) + " " + std::to_string(trigger->dwEvent) +
                     " " + (user ? "1" : "0") + " " + (trigger->lpszArguments ? "1" : "0") + "\n" +
                     ToUtf8(trigger->lpszApplication) + "\n" +
                     ToUtf8(trigger->lpszArguments ? trigger->lpszArguments : u"") + "\n";
  for (int attempt = 0; attempt < 16; ++attempt) {
    HANDLE_NOTIFICATION h = replace;
    // Handle 0 means none, so the random draw is repeated until it gives a nonzero value. A
    // replacing call uses the handle it was given instead.
    while (h == 0) {
      if (getrandom(&h, sizeof h, 0) != sizeof h) h = 0;
    }
    // A new record is opened with O_EXCL, so a drawn handle that already has a file fails and
    // another handle is drawn, up to 16 times in all. A replacement truncates the existing file,
    // or creates it if there is none.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
    UniqueFd fd(open(PathOf(h).c_str(), flags, 0600));
    if (!fd) {
      if (replace) break;
      continue;  // that handle is taken
    }
    bool ok = write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync runs even after a short write, and either failure removes the file, so no partly
    // written record is left behind to be loaded.
    ok = fsync(fd.get()) == 0 && ok;
    if (ok) return h;
    unlink(PathOf(h).c_str());
    break;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

BOOL CeGetUserNotificationHandles(HANDLE_NOTIFICATION* handles, DWORD capacity, DWORD* count) {
  std::vector<HANDLE_NOTIFICATION> found;
  // The folder is opened only when OwnFolder accepts it. Otherwise the listing is empty, and the
  // call still succeeds.
  if (DIR* d = OwnFolder(Dir()) ? opendir(Dir().c_str()) : nullptr) {
    while (dirent* e = readdir(d)) {
      unsigned h = 0;
      // Only names of exactly eight characters that parse to a nonzero hex value count; anything
      // else in the folder is skipped.
      if (strlen(e->d_name) == 8 && sscanf(e->d_name, "%8x", &h) == 1 && h) found.push_back(h);
    }
    closedir(d);
  }
  // *count is the total number found, even when capacity holds fewer.
  if (count) *count = static_cast<DWORD>(found.size());
  for (DWORD i = 0; handles && i < capacity && i < found.size(); ++i) handles[i] = found[i];
  return 1;
}

BOOL CeGetUserNotification(HANDLE_NOTIFICATION handle, DWORD buffer_size, DWORD* needed,
                           uint8_t* buffer) {
  Stored s;
  if (!Load(handle, &s)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  size_t app_bytes = (s.application.size() + 1) * sizeof(char16_t);
  size_t args_bytes = s.has_args ? (s.arguments.size() + 1) * sizeof(char16_t) : 0;
  size_t trigger_at = Align(sizeof(CE_NOTIFICATION_INFO_HEADER));
  size_t user_at = Align(trigger_at + sizeof(CE_NOTIFICATION_TRIGGER));
  // The buffer holds the header, then the trigger, then a user part only when one was stored, then
  // the application string and the arguments string, each with its NUL. Each struct starts at an
  // aligned offset.
  size_t app_at = s.has_user ? Align(user_at + sizeof(CE_USER_NOTIFICATION)) : user_at;
  size_t total = app_at + app_bytes + args_bytes;
  // *needed is set before the size check, so a caller can ask with a null buffer and then call
  // again with that size.
  if (needed) *needed = static_cast<DWORD>(total);
  if (!buffer || buffer_size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Zeroing leaves dwStatus, the start and end times and every field of a user part at zero. It
  // also leaves lpszArguments null when no arguments were stored.
  memset(buffer, 0, total);
  auto* header = reinterpret_cast<CE_NOTIFICATION_INFO_HEADER*>(buffer);
  auto* trigger = reinterpret_cast<CE_NOTIFICATION_TRIGGER*>(buffer + trigger_at);
  auto* app = reinterpret_cast<char16_t*>(buffer + app_at);
  memcpy(app, s.application.c_str(), app_bytes);
  trigger->dwSize = sizeof *trigger;
  trigger->dwType = s.type;
  trigger->dwEvent = s.event;
  trigger->lpszApplication = app;
  if (s.has_args) {
    auto* args = reinterpret_cast<char16_t*>(buffer + app_at + app_bytes);
    memcpy(args, s.arguments.c_str(), args_bytes);
    trigger->lpszArguments = args;
  }
  header->hNotification = handle;
  header->pcent = trigger;
  header->pceun = s.has_user ? reinterpret_cast<CE_USER_NOTIFICATION*>(buffer + user_at) : nullptr;
  return 1;
}

int FireWakeupNotifications() {
  DWORD count = 0;
  // Asks first for the count, then for the handles. The loop is bounded by both the count and the
  // vector's size, because the second call may report a different total.
  CeGetUserNotificationHandles(nullptr, 0, &count);
  std::vector<HANDLE_NOTIFICATION> handles(count);
  CeGetUserNotificationHandles(handles.data(), count, &count);
  int started = 0;
  for (DWORD i = 0; i < count && i < handles.size(); ++i) {
    Stored s;
    // A record that no longer loads, or that is not an event trigger for the wake-up event, is
    // skipped.
    if (!Load(handles[i], &s) || s.type != CNT_EVENT || s.event != NOTIFICATION_EVENT_WAKEUP) {
      continue;
    }
    if (ShellExecuteW(s.application, s.arguments, ShowMode::kHidden)) ++started;
  }
  return started;
}

BOOL CeClearUserNotification(HANDLE_NOTIFICATION handle) {
  // Handle 0 is refused without touching the folder. A handle that has no file fails in unlink.
  if (handle == 0 || unlink(PathOf(handle).c_str()) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

}  // namespace kvgps
