// A kavrin-gps of this build as a child process of the test.
#ifndef KVGPS_TESTS_APPLET_APPLET_PROCESS_H_
#define KVGPS_TESTS_APPLET_APPLET_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kvgps::testing {

// Started in the current home with the current environment (its Qt
// platform among it); killed if still running when it goes.
class AppletProcess {
 public:
  // With `error_file`, its standard error goes there.
  explicit AppletProcess(std::vector<std::string> args = {}, const std::string& error_file = "") {
    std::vector<char*> argv{const_cast<char*>("kavrin-gps")};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (!error_file.empty()) {
        const int fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
      }
      execv(KVGPS_BIN_DIR "/kavrin-gps", argv.data());
      _exit(127);
    }
  }
  ~AppletProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  AppletProcess(const AppletProcess&) = delete;
  AppletProcess& operator=(const AppletProcess&) = delete;

  // Whether it ended; its exit code (-1 for a signal) in *code.
  bool Ended(int* code) {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_APPLET_APPLET_PROCESS_H_
