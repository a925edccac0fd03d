// Host files in tests: reading one whole, and making the disk "full".
#ifndef KVGPS_TESTS_COMMON_HOST_FILES_H_
#define KVGPS_TESTS_COMMON_HOST_FILES_H_

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kvgps::testing {

// The bytes of the host file at `path`; empty when it cannot be read.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lets files of this process grow to `bytes` only, as a full disk would:
// the write that reaches the limit is cut short, the next one fails rather
// than raising a signal. Undone when the scope ends.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
  bool ok_ = false;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_HOST_FILES_H_
