#include "platform/home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kvgps {

namespace {

// Makes every missing component of `path` with mode 0700.
bool MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// FNV-1a, 32 bits: short, stable across builds, good enough to tell homes apart.
uint32_t Hash(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string HashHex(const std::string& s) {
  char buf[9];
  snprintf(buf, sizeof buf, "%08x", Hash(s));
  return buf;
}

}  // namespace

std::string HomeDir() {
  std::string home;
  if (const char* h = getenv("KVGPS_HOME"); h && *h) {
    home = h;
  } else if (const char* x = getenv("XDG_DATA_HOME"); x && *x) {
    home = std::string(x) + "/kvgps";
  } else {
    const char* u = getenv("HOME");
    home = std::string(u && *u ? u : "/tmp") + "/.local/share/kvgps";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  MakeDirs(home);
  // A relative home would name different places from different working
  // directories; resolve it once it exists.
  if (char* real = realpath(home.c_str(), nullptr)) {
    home = real;
    free(real);
  }
  return home;
}

std::string HomeToken() {
  return std::to_string(getuid()) + "-" + HashHex(HomeDir());
}

std::string RuntimeDir() {
  std::string dir;
  if (const char* r = getenv("XDG_RUNTIME_DIR"); r && *r) {
    dir = std::string(r) + "/kvgps-" + HashHex(HomeDir());
  } else {
    dir = "/tmp/kvgps-" + HomeToken();
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else may have planted the directory in /tmp first: use it only
  // when it is really ours and closed to everyone else.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return dir;
}

}  // namespace kvgps
