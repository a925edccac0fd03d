#include "platform/home.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/mutex.h"
#include "platform/unique_fd.h"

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

// Why nobody else can reach into the existing folder `path`, or why they
// can: empty when it is a directory of ours that others may not write.
std::string NotOursToWrite(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path + ": " + strerror(errno);
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != getuid()) return path + " belongs to " + UserName(st.st_uid);
  if ((st.st_mode & 022) != 0) return path + " may be written by other users";
  return {};
}

// Whether a socket and an unnamed file can be made in `dir`.
std::string CannotHoldObjects(const std::string& dir) {
  if (!UniqueFd(open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600))) {
    return dir + " cannot hold unnamed files: " + strerror(errno);
  }
  std::string probe = TemporaryPath(dir + "/probe", getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, probe.c_str(), probe.size() + 1);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::string("no socket: ") + strerror(errno);
  unlink(probe.c_str());  // our own pid's name: only this process makes it
  int rc = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int err = errno;
  unlink(probe.c_str());
  return rc == 0 ? std::string() : dir + " cannot hold sockets: " + strerror(err);
}

// Makes `dir` (mode 0700) when missing and checks that it can be the
// runtime directory; answers why not, or empty when it can.
std::string Unusable(const std::string& dir) {
  if (dir.size() + 1 + kRuntimeSocketNameMax >= sizeof(sockaddr_un{}.sun_path)) {
    return dir + " is too long a path for sockets";
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + dir + ": " + strerror(errno);
  }
  // lstat: a symbolic link planted under the name is somebody else's path.
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return dir + ": " + strerror(errno);
  if (st.st_uid != getuid()) return dir + " belongs to " + UserName(st.st_uid);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  if ((st.st_mode & 077) != 0) return dir + " is open to other users";
  return CannotHoldObjects(dir);
}

// Whether `dir` exists as a folder of ours closed to everyone else.
bool Private(const std::string& dir) {
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// The candidates in /tmp, in the order every process probes them.
std::string TmpCandidate(int index) {
  std::string base = "/tmp/kvgps-" + HomeToken();
  return index == 0 ? base : base + "-" + std::to_string(index);
}

// Where the home records a folder in /tmp of a name nobody could guess,
// made when every probed name was taken.
std::string TmpRecordPath(const std::string& home) { return home + "/tmp-runtime-dir"; }

// The recorded folder, when the record is ours alone and names a private
// folder of ours; empty otherwise.
std::string RecordedTmpDir(const std::string& home) {
  UniqueFd fd(open(TmpRecordPath(home).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {};
  struct stat st;
  char buf[256];
  ssize_t n = 0;
  if (fstat(fd.get(), &st) == 0 && st.st_uid == getuid() && (st.st_mode & 022) == 0) {
    n = read(fd.get(), buf, sizeof buf - 1);
  }
  std::string dir(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return dir.rfind("/tmp/kvgps-", 0) == 0 && Private(dir) && Unusable(dir).empty() ? dir
                                                                                   : std::string();
}

// Makes a folder in /tmp whose name nobody can take first (mkdtemp), and
// records it in the home, where every process of this home finds it again.
// Runs under a lock in the home, so that two processes at once agree.
std::string MakeRecordedTmpDir(const std::string& home) {
  UniqueFd lock(open((TmpRecordPath(home) + ".lock").c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return {};
  std::string dir;
  if (flock(lock.get(), LOCK_EX) == 0) {
    dir = RecordedTmpDir(home);  // another process may have made it meanwhile
    if (dir.empty()) {
      std::string name = "/tmp/kvgps-" + HomeToken() + "-XXXXXX";
      if (mkdtemp(name.data()) && Unusable(name).empty()) {
        const std::string record = TmpRecordPath(home);
        const std::string tmp = TemporaryPath(record, getpid());
        unlink(tmp.c_str());
        UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        bool ok =
            fd && write(fd.get(), name.data(), name.size()) == static_cast<ssize_t>(name.size());
        ok = fd.Close() && ok;
        if (ok && rename(tmp.c_str(), record.c_str()) == 0) {
          dir = name;
        } else {
          unlink(tmp.c_str());
          rmdir(name.c_str());
        }
      }
    }
  }
  return dir;
}

// Held while the runtime directory is chosen: choosing makes a probe
// socket under a name of this process.
Mutex g_mu;

// Chooses the runtime directory; on failure, `problems` says why.
std::string Choose(std::vector<std::string>* problems) REQUIRES(g_mu) {
  std::string home = HomeDir();
  if (const char* r = getenv("XDG_RUNTIME_DIR"); r && *r) {
    std::string why = NotOursToWrite(r);
    if (why.empty()) {
      std::string dir = std::string(r) + "/kvgps-" + HashHex(home);
      why = Unusable(dir);
      if (why.empty()) return dir;
    }
    problems->push_back(why);
  }
  std::string why = NotOursToWrite(home);
  const bool home_is_ours = why.empty();
  if (home_is_ours) {
    std::string dir = home + "/run";
    why = Unusable(dir);
    if (why.empty()) return dir;
    // A folder of /tmp that the home recorded wins: it exists because every
    // probed name was taken when it was made.
    if (std::string recorded = RecordedTmpDir(home); !recorded.empty()) return recorded;
  }
  problems->push_back(why);
  // A folder of ours further along wins over a free name before it: the
  // first names may have been taken when it was made and freed since, and
  // the processes that use it must still be found.
  for (int i = 0; i < kTmpRuntimeDirProbes; ++i) {
    std::string dir = TmpCandidate(i);
    if (Private(dir) && Unusable(dir).empty()) return dir;
  }
  std::string first;
  for (int i = 0; i < kTmpRuntimeDirProbes; ++i) {
    std::string dir = TmpCandidate(i);
    why = Unusable(dir);
    if (why.empty()) return dir;
    if (i == 0) first = why;
  }
  // Every name anyone can guess is taken: one nobody can guess, found
  // again through the home. Only a home that is ours alone can keep it.
  if (home_is_ours) {
    if (std::string made = MakeRecordedTmpDir(home); !made.empty()) return made;
  }
  problems->push_back(first + "; the next " + std::to_string(kTmpRuntimeDirProbes - 1) +
                      " names, up to " + TmpCandidate(kTmpRuntimeDirProbes - 1) +
                      ", cannot be used either (the last: " + why + ")");
  if (!home_is_ours) {
    problems->push_back("no other folder can be recorded in the home: " + NotOursToWrite(home));
  }
  return {};
}

std::string g_key GUARDED_BY(g_mu);  // the environment g_dir was chosen in
std::string g_dir GUARDED_BY(g_mu);

std::string EnvironmentKey() {
  std::string key = std::to_string(getuid());
  for (const char* name : {"KVGPS_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "HOME"}) {
    const char* v = getenv(name);
    key += '\n';
    key += v ? v : "";
  }
  return key;
}

}  // namespace

std::string UserName(uid_t uid) {
  passwd pw;
  passwd* found = nullptr;
  char buf[1024];
  std::string id = "uid " + std::to_string(uid);
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) {
    return "user \"" + std::string(found->pw_name) + "\" (" + id + ")";
  }
  return id;
}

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

std::string HomeToken() { return std::to_string(getuid()) + "-" + HashHex(HomeDir()); }

std::string RuntimeDir() {
  std::string key = EnvironmentKey();
  MutexLock lock(&g_mu);
  // Choosing probes the file system; the choice stands while the directory
  // does (a test home removes it when it ends).
  if (key == g_key && !g_dir.empty() && Private(g_dir)) return g_dir;
  std::vector<std::string> problems;
  g_dir = Choose(&problems);
  g_key = key;
  return g_dir;
}

bool OwnFolder(const std::string& path) {
  mkdir(path.c_str(), 0700);
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

std::string RuntimeDirProblem() {
  std::vector<std::string> problems;
  {
    MutexLock lock(&g_mu);
    if (!Choose(&problems).empty()) return {};
  }
  std::string text = "no private folder for the engine's sockets and shared memory";
  for (const std::string& p : problems) text += (&p == &problems[0] ? ": " : "; ") + p;
  return text;
}

std::string TemporaryPath(const std::string& path, pid_t pid) {
  return path + ".~" + std::to_string(pid);
}

pid_t TemporaryNameOwner(const std::string& name) {
  size_t mark = name.rfind(".~");
  if (mark == std::string::npos || mark + 2 == name.size()) return 0;
  pid_t pid = 0;
  for (size_t i = mark + 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 99999999) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

}  // namespace kvgps
