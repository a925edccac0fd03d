#include "platform/program_dir.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/files.h"
#include "platform/home.h"
#include "platform/unique_fd.h"

namespace kvgps {

namespace {

// Longest folder path the record may hold.
constexpr size_t kMaxRecordBytes = 4096;

// The folder of the module that runs this code: the main program's link
// map has an empty name, a shared library's holds the path it came from.
const std::string& ModuleDir() {
  static const std::string dir = [] {
    std::string module = "/proc/self/exe";
    Dl_info info;
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&ProgramDir), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) != 0 &&
        map && map->l_name && map->l_name[0]) {
      module = map->l_name;
    }
    std::string path = RealHostPath(module);
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }();
  return dir;
}

bool HoldsEngine(const std::string& dir) {
  return !dir.empty() && access((dir + "/" + kEngineProgramFile).c_str(), X_OK) == 0;
}

// A file that only we (or root) could have put there: what it says, or the
// program it is, may be trusted. A home or folder open to others must not
// let them choose the program our clients start.
bool Trusted(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool HoldsTrustedEngine(const std::string& dir) {
  return HoldsEngine(dir) && Trusted(dir) && Trusted(dir + "/" + kEngineProgramFile);
}

std::string RecordPath() { return HomeDir() + "/program-dir"; }

std::string RecordedDir() {
  if (!Trusted(RecordPath())) return {};
  std::ifstream in(RecordPath(), std::ios::binary);
  std::string dir;
  std::getline(in, dir);
  return dir.size() < kMaxRecordBytes && !dir.empty() && dir[0] == '/' ? dir : std::string();
}

}  // namespace

std::string ProgramDir() {
  if (const char* env = getenv("KVGPS_PROGRAM_DIR"); env && *env) {
    std::string dir = env;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  const std::string& own = ModuleDir();
  if (HoldsEngine(own)) return own;
  if (std::string recorded = RecordedDir(); HoldsTrustedEngine(recorded)) return recorded;
  if (!own.empty()) {
    std::string install = RealHostPath(own + "/" KVGPS_LIBDIR_TO_BINDIR);
    if (HoldsTrustedEngine(install)) return install;
  }
  if (HoldsTrustedEngine(KVGPS_INSTALL_BINDIR)) return KVGPS_INSTALL_BINDIR;
  return own;
}

bool RecordProgramDir() {
  const std::string& own = ModuleDir();
  if (!HoldsEngine(own)) return false;
  if (RecordedDir() == own) return true;
  // Written beside and renamed into place, so a reader never sees half.
  const std::string path = RecordPath();
  const std::string tmp = path + ".new";
  // Made anew: in a home open to others, a file already at that name may be
  // another user's, and written into and renamed it would stay theirs.
  unlink(tmp.c_str());
  UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return false;
  const std::string line = own + "\n";
  bool ok = write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = fd.Close() && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

}  // namespace kvgps
