// A message bus of the test's own: a dbus-daemon started for one test, so
// that the desktop services can be tried against stand-in services without
// ever reaching the machine's real buses (which tests/common/test_home.cc
// points every test program away from).
//
//   PrivateBus bus;
//   ASSERT_TRUE(bus.ok());
//   bus.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");  // engines started now use it
//   sd_bus* service = bus.Connect();           // a stand-in's connection
#ifndef KVGPS_TESTS_COMMON_PRIVATE_BUS_H_
#define KVGPS_TESTS_COMMON_PRIVATE_BUS_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kvgps::testing {

class PrivateBus {
 public:
  // Writes a config into a new temporary folder and starts dbus-daemon on
  // a socket there; ok() tells whether it came up and gave its address.
  PrivateBus() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvgps-bus-XXXXXX";
    if (!mkdtemp(templ.data())) return;
    dir_ = templ;
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << kConfigHead << "<listen>unix:path=" << dir_ << "/socket</listen>"
                          << kConfigTail;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A test killed by its time-out must not leave its daemon behind.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(pipe_fds[0]);
      // Its complaints (it cannot raise its file limit, a client went away)
      // are kept beside its socket rather than mixed into the test's output.
      const int log = open((dir_ + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) dup2(log, STDERR_FILENO);
      const std::string config_arg = "--config-file=" + config;
      const std::string print_arg = "--print-address=" + std::to_string(pipe_fds[1]);
      execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), print_arg.c_str(), "--nofork",
             "--nopidfile", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    if (pid_ > 0) address_ = ReadLine(pipe_fds[0]);
    close(pipe_fds[0]);
  }

  // Stops the daemon and removes its folder.
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    for (auto& [name, value] : exported_) {
      if (value.empty()) unsetenv(name.c_str()); else setenv(name.c_str(), value.c_str(), 1);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // Points the environment variable `name` (DBUS_SYSTEM_BUS_ADDRESS or
  // DBUS_SESSION_BUS_ADDRESS) at this bus until the bus goes; processes
  // started meanwhile inherit it.
  void ExportAs(const char* name) {
    const char* previous = getenv(name);
    exported_.emplace_back(name, previous ? previous : "");
    setenv(name, address_.c_str(), 1);
  }

  // A new client connection to this bus, for a stand-in service or a probe
  // run by the test; null when it cannot connect. The caller owns it
  // (sd_bus_flush_close_unref).
  sd_bus* Connect() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
    return bus;
  }

 private:
  static constexpr const char* kConfigHead =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><auth>EXTERNAL</auth>";
  // Anyone may own any name and call anything: stand-ins take the names of
  // the services they play.
  static constexpr const char* kConfigTail =
      "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
      "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
      "</policy></busconfig>\n";

  // The daemon's first line on `fd`: its address. Empty when it gives none
  // within ten seconds (it failed to start).
  static std::string ReadLine(int fd) {
    std::string line;
    char c;
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fd, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  std::string dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::vector<std::pair<std::string, std::string>> exported_;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_PRIVATE_BUS_H_
