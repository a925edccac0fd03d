/*
 * Opens the MQTT password and CA files and checks each one through its open descriptor. The
 * password file must also belong to this user, be closed to others and fit in 4096 bytes.
 */
#include "engine/mqtt/credential_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvgps {

namespace {

// Longer than any password or CA bundle line anybody types; a bigger file
// is not a password file.
constexpr off_t kMaxPasswordFile = 4096;

UniqueFd OpenRegular(const std::string& path, struct stat* st, std::string* why_not) {
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO named here
  // from blocking the open.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    *why_not = path + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    return UniqueFd();
  }
  if (fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) {
    *why_not = path + ": not a regular file";
    return UniqueFd();
  }
  return fd;
}

}  // namespace

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* why_not) {
  struct stat st{};
  UniqueFd fd = OpenRegular(path, &st, why_not);
  if (!fd) return false;
  if (st.st_uid != geteuid()) {
    *why_not = path + ": the password file belongs to another user";
    return false;
  }
  // Any group or other permission bit refuses the file: 0640 fails, while 0600 and 0400 pass.
  if (st.st_mode & 077) {
    *why_not = path + ": the password file may be read by others (it must be mode 0600)";
    return false;
  }
  if (st.st_size > kMaxPasswordFile) {
    *why_not = path + ": too long for a password file";
    return false;
  }
  std::string text(static_cast<size_t>(kMaxPasswordFile), '\0');
  size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why_not = path + ": " + std::strerror(errno);
      return false;
    }
    // Reading stops at end of file or when the buffer is full; fstat has already bounded the size.
    if (n == 0 || (used += static_cast<size_t>(n)) == text.size()) break;
  }
  // Only the first line is kept: "secret\r\n" gives "secret", and a file with no line end keeps
  // everything read.
  text.resize(std::min(used, text.find_first_of("\r\n")));
  *password = std::move(text);
  return true;
}

UniqueFd OpenCaFile(const std::string& path, std::string* why_not) {
  struct stat st{};
  return OpenRegular(path, &st, why_not);
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace kvgps
