// Debian's mosquitto broker, started by a test on a free loopback port in a
// folder of its own, and what tests need around it: certificates made with
// openssl, a password file, and mosquitto_sub as the subscriber.
//
//   TestBroker broker(dir);                   // plain, anonymous
//   ASSERT_TRUE(broker.Start());
//   Subscriber sub(broker.port(), "owntracks/#");
//   ASSERT_TRUE(sub.WaitLines(3));
//
// The broker keeps its sessions on disk (persistence), so a subscriber with
// a lasting session misses nothing while the broker is stopped and started
// again on the same port. Every process here dies with the test.
#ifndef KVGPS_TESTS_MQTT_TEST_BROKER_H_
#define KVGPS_TESTS_MQTT_TEST_BROKER_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvgps::testing {

// A port nobody listens on now (the system's choice, let go at once).
inline uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits for `condition` (checked every 20 ms) up to `seconds`.
inline bool WaitFor(const std::function<bool()>& condition, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts `argv` with its output into `log`; it gets SIGKILL should the test
// die first.
inline pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

inline void StopProcess(pid_t* pid, int sig = SIGTERM) {
  if (*pid <= 0) return;
  kill(*pid, sig);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

class TestBroker {
 public:
  // `listener_lines` go into the listener's part of the configuration
  // (certificates, a password file).
  explicit TestBroker(std::string dir, std::string listener_lines = "")
      : dir_(std::move(dir)), extra_(std::move(listener_lines)), port_(FreeLoopbackPort()) {}
  ~TestBroker() { Stop(); }
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // Starts (or starts again) the broker and waits until it takes connections.
  bool Start() {
    std::ofstream(dir_ + "/broker.conf")
        << "listener " << port_ << " 127.0.0.1\n"
        << extra_ << (extra_.find("password_file") == std::string::npos ? "allow_anonymous true\n" : "")
        << "persistence true\npersistence_location " << dir_ << "/\n"
        << "log_dest file " << dir_ << "/broker.log\n"
        << (geteuid() == 0 ? "user root\n" : "");
    pid_ = SpawnLogged({"mosquitto", "-c", dir_ + "/broker.conf"}, dir_ + "/broker.out");
    return WaitFor([&] { return Accepts(port_); });
  }
  // SIGTERM: the broker saves its sessions and ends.
  void Stop() { StopProcess(&pid_); }

 private:
  std::string dir_;
  std::string extra_;
  uint16_t port_;
  pid_t pid_ = -1;
};

// mosquitto_sub on `topic`, QoS 1, with a lasting session of its own (it
// reconnects by itself after the broker comes back), printing "R PAYLOAD"
// per message, R 1 for one the broker kept (retained) and gives a new
// subscription. Extra arguments (TLS, a user) may be
// added.
class Subscriber {
 public:
  Subscriber(const std::string& dir, uint16_t port, const std::string& topic,
             std::vector<std::string> extra = {})
      : log_(dir + "/sub-" + std::to_string(++count_) + ".out"), port_(port), topic_(topic),
        extra_(std::move(extra)) {
    std::vector<std::string> argv = {"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                     "-t", topic, "-q", "1", "-c", "-i",
                                     "kvgps-test-sub-" + std::to_string(count_), "-F", "%r %p"};
    argv.insert(argv.end(), extra_.begin(), extra_.end());
    pid_ = SpawnLogged(argv, log_);
  }

  // Waits until the subscription stands: a message of the test's own,
  // published again and again with mosquitto_pub, has come through.
  bool WaitSubscribed() const {
    std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " -t '" +
                          topic_ + "' -m subscribed";
    for (const std::string& a : extra_) command += " '" + a + "'";
    return WaitFor([&] {
      std::system((command + " >/dev/null 2>&1").c_str());
      for (const std::string& line : Lines()) {
        if (line == "0 subscribed") return true;
      }
      return false;
    });
  }
  ~Subscriber() { StopProcess(&pid_); }

  // The lines so far.
  std::vector<std::string> Lines() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (in.eof()) break;  // a line still being written
      lines.push_back(line);
    }
    return lines;
  }
  // Lines holding a payload of OwnTracks' location as published; with
  // `retained`, also those the broker gave from its store on subscribing
  // (again after each reconnection).
  std::vector<std::string> Locations(bool retained = false) const {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      if (line.find("\"_type\":\"location\"") == std::string::npos) continue;
      if (retained || line.rfind("0 ", 0) == 0) out.push_back(line);
    }
    return out;
  }
  bool WaitLocations(size_t count, int seconds = 30, bool retained = false) const {
    return WaitFor([&] { return Locations(retained).size() >= count; }, seconds);
  }

 private:
  static inline int count_ = 0;
  std::string log_;
  uint16_t port_;
  std::string topic_;
  std::vector<std::string> extra_;
  pid_t pid_ = -1;
};

// The value of `"key":` in a flat JSON object, as text; empty when missing.
inline std::string JsonField(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return "";
  const size_t begin = at + tag.size();
  const size_t end = json.find_first_of(",}", begin);
  return json.substr(begin, end - begin);
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_MQTT_TEST_BROKER_H_
