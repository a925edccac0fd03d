#include "platform/runtime_sweep.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/home.h"
#include "platform/shared_memory.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/window_table.h"

namespace kvgps {

namespace {

constexpr char kBlockPrefix[] = "shm-";

// A window's socket ("w<8 hex>") or title file ("w<8 hex>.t"); 0 otherwise.
HWND WindowOf(const std::string& name, bool* title) {
  unsigned hwnd = 0;
  int end = 0;
  if (name.size() != 9 && name.size() != 11) return 0;
  if (sscanf(name.c_str(), "w%8x%n", &hwnd, &end) != 1 || end != 9) return 0;
  *title = name.size() == 11;
  if (*title && name.compare(9, 2, ".t") != 0) return 0;
  return hwnd;
}

// Whether nothing listens on the socket at `path` any more. A listener with
// a full backlog still counts as alive; nothing here waits for it.
bool NobodyListens(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  return connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
         errno == ECONNREFUSED;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool ProcessEnded(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Opening a block that nobody holds removes it (the block's own rule); one
// that is held is only opened and closed again.
bool SweepBlock(const std::string& name) {
  FileMapping* map = OpenFileMappingW(ToUtf16(name), PageAccess::kReadOnly);
  if (map) CloseFileMapping(map);
  return !map && GetLastError() == ERROR_FILE_NOT_FOUND;
}

// Removes the entry `name` of `dir` when it belongs to no live process;
// answers how many entries went.
int SweepEntry(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  if (name.rfind(kBlockPrefix, 0) == 0) return SweepBlock(name.substr(strlen(kBlockPrefix)));
  if (pid_t pid = TemporaryNameOwner(name)) {
    return ProcessEnded(pid) && unlink(path.c_str()) == 0;
  }
  bool title = false;
  HWND hwnd = WindowOf(name, &title);
  if (hwnd == 0) return 0;
  std::string socket_path = SocketPathOf(dir, hwnd);
  if (title) return !Exists(socket_path) && unlink(path.c_str()) == 0;
  if (!NobodyListens(socket_path)) return 0;
  // The title first, as a window that is destroyed removes it.
  int removed = unlink((socket_path + ".t").c_str()) == 0 ? 1 : 0;
  return removed + (unlink(socket_path.c_str()) == 0 ? 1 : 0);
}

}  // namespace

int SweepRuntimeDir() {
  std::string dir = RuntimeDir();
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(d);
  int removed = 0;
  for (const std::string& name : names) removed += SweepEntry(dir, name);
  return removed;
}

}  // namespace kvgps
