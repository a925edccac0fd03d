/*
 * Finds the folder that stands for /sys and reads under it. The test hook's root comes first, then
 * KVGPS_SYSFS_ROOT, then "/sys". The attribute reader and the folder lister answer empty on any
 * failure.
 */
#include "platform/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/mutex.h"

#include "platform/unique_fd.h"

namespace kvgps {

namespace {

Mutex g_root_mutex;
std::string g_root GUARDED_BY(g_root_mutex);  // empty: the real /sys

}  // namespace

std::string SysfsRoot() {
  MutexLock lock(&g_root_mutex);
  // The environment is read again on each call, so a change to it takes effect at the next call.
  if (!g_root.empty()) return g_root;
  // A whole process (an engine under test) is pointed elsewhere this way.
  const char* env = getenv("KVGPS_SYSFS_ROOT");
  return env && *env ? std::string(env) : std::string("/sys");
}

void SetSysfsRootForTesting(std::string root) {
  MutexLock lock(&g_root_mutex);
  g_root = std::move(root);
}

std::string ReadSysfsAttribute(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {};
  char buf[256];
  const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
  // A read error and an empty file both give an empty string. Only one read is made, so longer
  // text is cut at 255 bytes.
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  // With no newline, find gives npos and the whole text stays. A read of "9600 \r\n" keeps "9600
  // \r", which the loop then trims to "9600"; leading blanks stay.
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

std::vector<std::string> ListSysfsFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  // readdir gives no fixed order, so sorting makes the listing the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kvgps
