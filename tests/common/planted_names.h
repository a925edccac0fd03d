// Objects another user planted under names the platform could use, for tests
// showing that such names never deny service. Planting for another uid needs
// root (tests run as root in CI); the tests skip with a message otherwise.
#ifndef KVGPS_TESTS_COMMON_PLANTED_NAMES_H_
#define KVGPS_TESTS_COMMON_PLANTED_NAMES_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/home.h"

namespace kvgps::testing {

// "nobody": the other user of these tests.
inline constexpr uid_t kOtherUid = 65534;

// Sets (or, given null, removes) one environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) {
      old_ = old;
      had_ = true;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// A home inside `parent` whose path leaves no room for a socket name in a
// folder beneath it, so that the runtime directory must fall back to /tmp.
// Removes its runtime directory when it ends.
class LongHome {
 public:
  explicit LongHome(const std::string& parent)
      : path_(parent + "/" + std::string(100, 'h')), env_("KVGPS_HOME", path_.c_str()) {}
  ~LongHome() {
    std::error_code ec;
    std::string runtime = RuntimeDir();
    if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  ScopedEnv env_;
};

// HomeToken() as the user `uid` computes it for the current home.
inline std::string HomeTokenOf(uid_t uid) {
  std::string token = HomeToken();
  return std::to_string(uid) + token.substr(token.find('-'));
}

// The i-th name the /tmp fallback probes for user `uid`.
inline std::string TmpRuntimeName(uid_t uid, int index) {
  std::string base = "/tmp/kvgps-" + HomeTokenOf(uid);
  return index == 0 ? base : base + "-" + std::to_string(index);
}

// A file, folder or symbolic link made under `path` and handed to `owner`;
// removed again when the test ends (the test's own clean-up, as root).
class PlantedObject {
 public:
  enum Kind { kFile, kFolder, kSymlink };
  PlantedObject(std::string path, Kind kind, uid_t owner, mode_t mode = 0700)
      : path_(std::move(path)) {
    bool made = false;
    switch (kind) {
      case kFile: {
        int fd = open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        made = fd >= 0 && write(fd, "planted", 7) == 7 && fchmod(fd, mode) == 0;
        if (fd >= 0) close(fd);
        break;
      }
      case kFolder:
        made = mkdir(path_.c_str(), mode) == 0 && chmod(path_.c_str(), mode) == 0;
        break;
      case kSymlink:
        made = symlink("/tmp", path_.c_str()) == 0;
        break;
    }
    ok_ = made && lchown(path_.c_str(), owner, owner) == 0 && lstat(path_.c_str(), &st_) == 0;
  }
  ~PlantedObject() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PlantedObject(const PlantedObject&) = delete;
  PlantedObject& operator=(const PlantedObject&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // Still there exactly as planted: same object, owner, mode, size and
  // entries (a folder's change time moves when anything is added).
  bool Untouched() const {
    struct stat now;
    return lstat(path_.c_str(), &now) == 0 && now.st_ino == st_.st_ino &&
           now.st_uid == st_.st_uid && now.st_mode == st_.st_mode && now.st_size == st_.st_size &&
           now.st_nlink == st_.st_nlink && now.st_ctim.tv_sec == st_.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == st_.st_ctim.tv_nsec;
  }

 private:
  std::string path_;
  struct stat st_ {};
  bool ok_ = false;
};

// Every name the /tmp fallback would probe, taken as folders by `owner`:
// nothing of ours can be had there. Check ok() on each.
inline std::vector<std::unique_ptr<PlantedObject>> PlantEveryTmpRuntimeName(uid_t owner) {
  std::vector<std::unique_ptr<PlantedObject>> planted;
  for (int i = 0; i < kTmpRuntimeDirProbes; ++i) {
    planted.push_back(std::make_unique<PlantedObject>(TmpRuntimeName(getuid(), i),
                                                      PlantedObject::kFolder, owner));
  }
  return planted;
}

// The set-up of the "every name taken" cases: no $XDG_RUNTIME_DIR, a home
// under `parent` too long for sockets, and every /tmp probe name taken as a
// folder of another user.
struct EveryTmpNameTaken {
  explicit EveryTmpNameTaken(const std::string& parent)
      : no_xdg("XDG_RUNTIME_DIR", nullptr),
        home(parent),
        planted(PlantEveryTmpRuntimeName(kOtherUid)) {}
  bool ok() const {
    for (const auto& object : planted) {
      if (!object->ok()) return false;
    }
    return true;
  }
  bool Untouched() const {
    for (const auto& object : planted) {
      if (!object->Untouched()) return false;
    }
    return true;
  }

  ScopedEnv no_xdg;
  LongHome home;
  std::vector<std::unique_ptr<PlantedObject>> planted;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_PLANTED_NAMES_H_
