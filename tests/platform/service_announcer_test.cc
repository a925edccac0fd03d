// The NMEA stream's announcement, against a real avahi-daemon of the test's
// own on a private system bus, seen through avahi-browse as the desktop's
// tools see it.
#include "platform/zeroconf/service_announcer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <dbus/dbus.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "contract/engine_registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "tests/common/engine_process.h"
#include "tests/common/json_client.h"
#include "tests/common/private_bus.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::PrivateBus;
using testing::WaitUntil;

// Generous: the daemon probes its names for about a second, and CI
// machines are busy.
constexpr int kDeadlineMs = 30000;

// The daemon keeps its pid file in /run/avahi-daemon whatever its
// configuration says, so only one runs per machine: tests of every build
// tree take this lock first.
constexpr const char* kMachineLock = "/tmp/kvgps-private-avahi.lock";

// A child process with its output on a pipe, read line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A test killed by its time-out must not leave a daemon behind, which
      // would make every later run skip.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    Stop();
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Ends the process and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool Exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  // The next whole line, or nothing once the output ends or `deadline`
  // passes.
  std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p = {out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[512];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Everything it wrote, until it ends.
  std::string Drain() {
    std::string all = buffer_;
    char chunk[512];
    ssize_t n;
    while ((n = read(out_, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<size_t>(n));
    return all;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// avahi-daemon on the private bus, on the loopback interface only, so that
// nothing of the test reaches the LAN.
class PrivateAvahi {
 public:
  PrivateAvahi() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvgps-avahi-XXXXXX";
    if (mkdtemp(dir.data())) dir_ = dir;
    config_ = dir_ + "/avahi-daemon.conf";
    std::ofstream(config_) << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                              "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                              "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  }

  // Starts the daemon; empty once it serves on the bus, else why it cannot
  // run here.
  std::string Start(sd_bus* probe) {
    daemon_.emplace(std::vector<std::string>{"avahi-daemon", "--file=" + config_,
                                             "--no-drop-root", "--no-chroot", "--no-rlimits",
                                             "--no-proc-title"});
    bool exited = false;
    const bool serving = WaitUntil(
        [&] { return (exited = daemon_->Exited()) || HasName(probe); }, kDeadlineMs);
    if (serving && !exited) return "";
    return "avahi-daemon did not start: " + (exited ? daemon_->Drain() : "no answer");
  }

  void Stop() { daemon_.reset(); }

  ~PrivateAvahi() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

 private:
  static bool HasName(sd_bus* probe) {
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(probe, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                           "org.freedesktop.Avahi") >= 0) {
      sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    return has != 0;
  }

  std::string dir_;
  std::string config_;
  std::optional<Child> daemon_;
};

// One line of `avahi-browse -p`: '+' found, '-' gone, '=' resolved.
struct BrowseLine {
  char event = 0;
  std::string interface, protocol, name, host, address;
  int port = 0;
  std::string txt;
};

// avahi-browse -p writes a name's bytes outside letters and digits as
// "\DDD" (decimal) and escapes '.' and '\' with a backslash.
std::string Unescape(const std::string& field) {
  const auto digit = [&](size_t i) {
    return i < field.size() && field[i] >= '0' && field[i] <= '9';
  };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3)));
      i += 3;
    } else if (field[i] == '\\' && i + 1 < field.size()) {
      out += field[++i];
    } else {
      out += field[i];
    }
  }
  return out;
}

BrowseLine Parse(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  for (std::string part; std::getline(in, part, ';');) f.push_back(part);
  BrowseLine b;
  if (f.size() < 6 || f[0].size() != 1) return b;
  b.event = f[0][0];
  b.interface = f[1];
  b.protocol = f[2];
  b.name = Unescape(f[3]);
  if (b.event == '=' && f.size() >= 10) {
    b.host = f[6];
    b.address = f[7];
    b.port = std::stoi(f[8]);
    b.txt = f[9];
  }
  return b;
}

// Browses the NMEA services until told to stop, as the desktop's location
// service does.
class Browser {
 public:
  Browser() : child_({"avahi-browse", "-rp", "_nmea-0183._tcp"}) {}

  // The first `event` line about `name` (resolved or gone), seen before or
  // coming now; nothing when none comes in time.
  std::optional<BrowseLine> WaitFor(char event, const std::string& name) {
    for (const BrowseLine& b : seen_) {
      if (b.event == event && b.name == name) return b;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (auto line = child_.ReadLine(deadline)) {
      seen_.push_back(Parse(*line));
      if (seen_.back().event == event && seen_.back().name == name) return seen_.back();
    }
    return {};
  }

 private:
  Child child_;
  std::vector<BrowseLine> seen_;
};

// libdbus (under Avahi's client) reads the system bus's address once per
// process; this makes it read the next test's.
void ForgetBusAddress() { dbus_shutdown(); }

class ServiceAnnouncerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "avahi-daemon runs only as root";
    lock_ = open(kMachineLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(flock(lock_, LOCK_EX), 0);
    if (system("avahi-daemon --check 2>/dev/null") == 0) {
      GTEST_SKIP() << "an avahi-daemon runs on this machine already, and a second cannot "
                      "start beside it (its pid file's place is fixed)";
    }
    ASSERT_TRUE(bus_.ok());
    bus_.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
    probe_ = bus_.Connect();
    ASSERT_NE(probe_, nullptr);
    avahi_.emplace();
    const std::string why = avahi_->Start(probe_);
    if (!why.empty()) GTEST_SKIP() << why;
  }

  void TearDown() override {
    avahi_.reset();
    if (probe_) sd_bus_flush_close_unref(probe_);
    if (lock_ >= 0) close(lock_);  // lets the next test's daemon start
    ForgetBusAddress();
  }

  std::unique_ptr<ServiceAnnouncer> Announce(const std::string& name, uint16_t port) {
    std::string why;
    auto announcer = ServiceAnnouncer::Start(name, port, &why);
    EXPECT_NE(announcer, nullptr) << why;
    return announcer;
  }

  int lock_ = -1;
  PrivateBus bus_;
  sd_bus* probe_ = nullptr;
  std::optional<PrivateAvahi> avahi_;
};

// Reachable from this machine only: on lo, at 127.0.0.1, under a host name
// of the announcer's own; gone once the announcer is.
TEST_F(ServiceAnnouncerTest, AnnouncesTheLoopbackStreamAndWithdrawsIt) {
  Browser browser;
  auto announcer = Announce("GPS engine on test", 10110);
  const auto found = browser.WaitFor('=', "GPS engine on test");
  ASSERT_TRUE(found) << "avahi-browse never resolved the service";
  EXPECT_EQ(found->interface, "lo");
  EXPECT_EQ(found->protocol, "IPv4");
  EXPECT_EQ(found->address, "127.0.0.1");
  EXPECT_EQ(found->port, 10110);
  EXPECT_EQ(found->host, "loopback-nmea-10110.local");
  EXPECT_EQ(found->txt, "\"accuracy=exact\"");

  announcer.reset();
  EXPECT_TRUE(browser.WaitFor('-', "GPS engine on test")) << "the service outlived its announcer";
}

// A second engine under a name already announced (another user's, say)
// takes Avahi's alternative name, and neither hides the other.
TEST_F(ServiceAnnouncerTest, SecondAnnouncerOfANameTakesTheAlternative) {
  Browser browser;
  auto first = Announce("GPS engine", 10110);
  const auto a = browser.WaitFor('=', "GPS engine");
  ASSERT_TRUE(a) << "the first service was not resolved";
  auto second = Announce("GPS engine", 10111);
  const auto b = browser.WaitFor('=', "GPS engine #2");
  ASSERT_TRUE(b) << "the second service was not resolved under the alternative name";
  EXPECT_EQ(a->port, 10110);
  EXPECT_EQ(b->port, 10111);
  EXPECT_EQ(b->address, "127.0.0.1");
}

// A host name makes the caller's name longer than a DNS label: the name is
// cut to 63 bytes without splitting the two-byte 'é' that straddles the
// limit, rather than refused.
TEST_F(ServiceAnnouncerTest, NameLongerThanALabelIsCutAtACharacter) {
  const std::string prefix(62, 'a');
  Browser browser;
  auto announcer = Announce(prefix + "\xC3\xA9" + "tail", 10110);
  EXPECT_TRUE(browser.WaitFor('=', prefix)) << "the cut name was not announced";
}

// The daemon restarts (an upgrade, a crash): the announcer publishes again
// once the new one serves.
TEST_F(ServiceAnnouncerTest, AnnouncesAgainAfterTheDaemonRestarts) {
  auto announcer = Announce("GPS engine", 10110);
  {
    Browser browser;
    ASSERT_TRUE(browser.WaitFor('=', "GPS engine"));
  }
  avahi_->Stop();
  const std::string why = avahi_->Start(probe_);
  ASSERT_EQ(why, "");
  Browser browser;
  EXPECT_TRUE(browser.WaitFor('=', "GPS engine")) << "not announced to the new daemon";
}

// The engine's TCP stream, as the desktop's location service finds it.
void SetNmeaTcpPort(uint16_t port) {
  RegKey key = CreateEngineKey();
  ASSERT_TRUE(key);
  ASSERT_EQ(WriteRegDword(key.get(), kNmeaTcpPortValue, port), ERROR_SUCCESS);
  ASSERT_EQ(WriteRegDword(key.get(), kGpsdPortValue, 0), ERROR_SUCCESS);
}

std::string EngineServiceName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string("GPS engine on ") + host;
}

TEST_F(ServiceAnnouncerTest, TheEngineAnnouncesItsTcpStream) {
  testing::TestHome home;
  const uint16_t port = testing::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  SetNmeaTcpPort(port);
  Browser browser;
  testing::EngineProcess engine("GPSPERSISTENT");
  ASSERT_NE(engine.WaitReady(), 0);
  const auto found = browser.WaitFor('=', EngineServiceName());
  ASSERT_TRUE(found) << "avahi-browse never resolved the engine's service";
  EXPECT_EQ(found->port, port);
  EXPECT_EQ(found->address, "127.0.0.1");
  engine.Kill(SIGTERM);
  EXPECT_EQ(engine.WaitExit(), 0);
  EXPECT_TRUE(browser.WaitFor('-', EngineServiceName())) << "the service outlived the engine";
}

// Without Avahi the stream runs unannounced, and the engine says so once.
TEST(ServiceAnnouncerWithoutDaemonTest, TheEngineServesUnannounced) {
  testing::TestHome home;
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  bus.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
  const uint16_t port = testing::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  SetNmeaTcpPort(port);
  const std::string log = home.path() + "/events.log";
  testing::EngineProcess engine("GPSPERSISTENT", log);
  ASSERT_NE(engine.WaitReady(), 0);
  testing::JsonClient reader(port);
  EXPECT_TRUE(reader.ok()) << "no stream on port " << port;
  engine.Kill(SIGTERM);
  EXPECT_EQ(engine.WaitExit(), 0);
  std::ifstream in(log);
  std::string line;
  int said = 0;
  while (std::getline(in, line)) {
    said += line.find("runs unannounced: avahi-daemon does not run") != std::string::npos;
  }
  EXPECT_EQ(said, 1);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Without a daemon, or without a bus to reach one through, Start answers
// at once with the reason, for the caller to say once.
TEST(ServiceAnnouncerWithoutDaemonTest, StartSaysWhy) {
  PrivateBus bus;  // a bus where nobody owns Avahi's name
  ASSERT_TRUE(bus.ok());
  const struct {
    std::string bus_address;
    const char* why;
  } kCases[] = {
      {bus.address(), "avahi-daemon does not run"},
      {"unix:path=/nonexistent/kvgps-test-bus", "the system bus cannot be reached"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bus_address);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", c.bus_address.c_str(), 1);
    std::string why;
    EXPECT_EQ(ServiceAnnouncer::Start("GPS engine", 10110, &why), nullptr);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    ForgetBusAddress();
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace kvgps
