// An open file descriptor that closes itself.
//
// Every descriptor this system opens is held by one UniqueFd from the call
// that made it to the close: passing it on is a move, and an object that
// only looks at a descriptor some other object owns takes the plain int.
//
// Closing keeps errno as it was, so code that fails, closes what it had
// opened and then reports errno reports the failure, not the close.
// Close() is for the caller that wants to hear what the close said (a file
// just written may report its write failing only there).
#ifndef KVGPS_PLATFORM_UNIQUE_FD_H_
#define KVGPS_PLATFORM_UNIQUE_FD_H_

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kvgps {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; a negative value (a failed open) holds nothing.
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { reset(); }

  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }

  // Gives the descriptor up without closing it; the caller owns it then.
  int release() { return std::exchange(fd_, -1); }

  // Closes the held descriptor, if any, errno untouched, and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      Close();
      errno = saved;
    }
    fd_ = fd < 0 ? -1 : fd;
  }

  // Closes now; false (errno set) when the close reported an error.
  // Holding nothing answers true.
  bool Close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_UNIQUE_FD_H_
