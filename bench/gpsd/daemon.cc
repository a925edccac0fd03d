#include "bench/gpsd/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/common/json_client.h"

extern char** environ;

namespace kvgps::bench {

namespace {

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// One row per segment after the heading: key, shmid, perms, size, cpid,
// lpid, nattch, ...
struct Segment {
  long key, id, creator, attached;
};
std::vector<Segment> Segments() {
  std::vector<Segment> segments;
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Segment s;
    long perms, size, last;
    if (fields >> s.key >> s.id >> perms >> size >> s.creator >> last >> s.attached) {
      segments.push_back(s);
    }
  }
  return segments;
}

// True once process `pid` has died, whether reaped or not.
bool Ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

// The guard of `daemon`: once every copy of the pipe's other end is
// closed, which the benchmark's death does, kills the daemon and removes
// the shared memory it made.
pid_t StartGuard(pid_t daemon, int read_end) {
  const pid_t guard = fork();
  if (guard != 0) return guard;
  // A Ctrl-C reaches the whole process group; the guard has to outlive the
  // benchmark to do its work.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_IGN);
  // Nothing else of the benchmark stays open here: not the terminals, and
  // not another guard's pipe, whose closing would wait for this guard.
  if (read_end != 3) dup2(read_end, 3);
  close_range(4, ~0u, 0);
  close_range(0, 2, 0);
  char byte;
  while (read(3, &byte, 1) < 0 && errno == EINTR) {
  }
  kill(daemon, SIGKILL);
  for (int i = 0; i < 200 && !Ended(daemon); ++i) usleep(10 * 1000);
  RemoveSegmentsCreatedBy(daemon);
  _exit(0);
}

}  // namespace

Daemon::Daemon(const std::vector<std::string>& argv, const Environment& extra_env,
               const std::string& log_path) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> env_text;
  for (const auto& [name, value] : extra_env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : extra_env) {
      replaced |= strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=';
    }
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    // Covers the moments before the guard is there, and a daemon that
    // keeps its privileges.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  if (null >= 0) close(null);
  if (pid_ <= 0) return;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) == 0) {
    guard_ = StartGuard(pid_, pipe_ends[0]);
    close(pipe_ends[0]);
    guard_pipe_ = pipe_ends[1];
  }
}

Daemon::~Daemon() { Stop(); }

void Daemon::EndGuard() {
  if (guard_ > 0) {
    kill(guard_, SIGKILL);
    waitpid(guard_, nullptr, 0);
    guard_ = -1;
  }
  if (guard_pipe_ >= 0) close(guard_pipe_);
  guard_pipe_ = -1;
}

bool Daemon::Running() {
  if (pid_ <= 0) return false;
  // Asked without reaping, so that the guard can go first.
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == 0) {
    return true;
  }
  EndGuard();
  waitpid(pid_, nullptr, 0);
  RemoveSegmentsCreatedBy(pid_);
  pid_ = -1;
  return false;
}

void Daemon::Stop() {
  if (!Running()) return;
  EndGuard();
  kill(pid_, SIGTERM);
  bool reaped = false;
  for (int i = 0; i < 200 && !reaped; ++i) {
    reaped = waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!reaped) SleepMs(10);
  }
  if (!reaped) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  RemoveSegmentsCreatedBy(pid_);
  pid_ = -1;
}

std::string FindProgram(const std::string& name) {
  std::string folders = getenv("PATH") ? getenv("PATH") : "";
  // Daemons live in the sbin folders, which a user's PATH may leave out.
  folders += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::istringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    if (folder.empty()) continue;
    const std::string path = folder + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool PortAccepts(int port) {
  return static_cast<bool>(testing::ConnectLoopback(static_cast<uint16_t>(port)));
}

int UnusedSegmentKey() {
  std::set<long> used;
  for (const Segment& s : Segments()) used.insert(s.key);
  // "KV" and a number of this process, moved on past any key in use.
  int key = 0x4b560000 | (getpid() & 0xffff);
  while (used.count(key)) key = 0x4b560000 | ((key + 1) & 0xffff);
  return key;
}

int RemoveSegmentsCreatedBy(pid_t pid) {
  int removed = 0;
  for (const Segment& s : Segments()) {
    if (s.creator == pid && s.attached == 0 &&
        shmctl(static_cast<int>(s.id), IPC_RMID, nullptr) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace kvgps::bench
