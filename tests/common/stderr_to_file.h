// Sends this process's standard error, and so that of every process started
// meanwhile, to a file until it goes: for tests of what a program tells its
// user there.
#ifndef KVGPS_TESTS_COMMON_STDERR_TO_FILE_H_
#define KVGPS_TESTS_COMMON_STDERR_TO_FILE_H_

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kvgps::testing {

class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) : saved_(dup(STDERR_FILENO)) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  const int saved_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_STDERR_TO_FILE_H_
