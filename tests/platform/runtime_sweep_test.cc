// The start-up sweep: what ended processes left goes, nothing of a live
// process does, even while that process is making windows.
#include "platform/runtime_sweep.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/home.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "platform/window.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// A listening socket bound at `path`; closed (but left in place, as by a
// killed process) when `keep_listening` is false.
int BindAt(const std::string& path, bool keep_listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A failed bind or listen is recorded as a non-fatal failure; the descriptor is still returned
  // or closed below.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    ADD_FAILURE() << "cannot bind " << path;
  }
  if (keep_listening) return fd;
  // Closing leaves the socket file in the folder with nobody listening, as a killed process would.
  close(fd);
  return -1;
}

void Touch(const std::string& path, mode_t mode = 0600) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  // fchmod sets the exact mode, which the umask may have cut from open's mode.
  fchmod(fd, mode);
  ASSERT_EQ(ftruncate(fd, 8), 0);
  close(fd);
}

pid_t DeadPid() {
  pid_t pid = fork();
  // The child exits at once and is reaped, so its pid belongs to no running process.
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat, so a socket, or a link whose target is gone, still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// What the sweep finds, and whether it must go.
struct Entry {
  const char* what;
  std::string name;
  bool swept;
  // Builds the entry at its full path; some entries ignore the path and name their object instead.
  std::function<void(const std::string& path)> make;
};

class RuntimeSweepTest : public ::testing::Test {
 protected:
  testing::TestHome home_;
  // Members are initialized in declaration order, so home_ exists before RuntimeDir() is asked.
  std::string dir_ = RuntimeDir();
};

TEST_F(RuntimeSweepTest, RemovesLeftoversOfEndedProcessesOnly) {
  ASSERT_FALSE(dir_.empty());
  std::vector<int> live_fds;
  FileMapping* held = nullptr;
  NamedMutex* mutex = nullptr;
  // A pid after ".~" marks a temporary name: the reaped child's pid marks an ended maker, getpid()
  // a live one.
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(getpid());
  // Pairs go together: w00000001 has no listener, so it and its title are swept; w00000002
  // listens, so both stay; a title without a socket goes. Blocks go only when unheld, mutex files
  // stay held or not, and unknown names stay.
  const Entry entries[] = {
      {"a socket nobody listens on", "w00000001", true, [](auto& p) { BindAt(p, false); }},
      {"its title", "w00000001.t", true, [](auto& p) { Touch(p); }},
      {"a listening socket", "w00000002", false,
       [&](auto& p) { live_fds.push_back(BindAt(p, true)); }},
      {"its title", "w00000002.t", false, [](auto& p) { Touch(p); }},
      {"a title without a socket", "w00000003.t", true, [](auto& p) { Touch(p); }},
      {"a dead process's temporary socket", "w00000004.~" + dead, true,
       [](auto& p) { BindAt(p, false); }},
      {"a dead process's temporary title", "w00000004.t.~" + dead, true, [](auto& p) { Touch(p); }},
      {"a live process's temporary title", "w00000005.t.~" + self, false,
       [](auto& p) { Touch(p); }},
      {"a block nobody holds", "shm-77", true, [](auto& p) { Touch(p); }},
      {"a held block", "shm-78", false,
       [&](auto&) { held = CreateFileMappingW(u"78", 8, PageAccess::kReadWrite); }},
      {"a mutex lock file nobody holds", "mutex-Idle", false, [](auto& p) { Touch(p); }},
      {"a held mutex", "mutex-Held", false, [&](auto&) { mutex = CreateMutexW(u"Held"); }},
      {"something unknown", "notes", false, [](auto& p) { Touch(p); }},
  };
  for (const Entry& e : entries) {
    std::string path = dir_ + "/" + e.name;
    e.make(path);
    ASSERT_TRUE(Exists(path)) << e.what;
  }

  SweepRuntimeDir();
  // After a single sweep each entry exists exactly when it was not to be swept.
  for (const Entry& e : entries) EXPECT_EQ(Exists(dir_ + "/" + e.name), !e.swept) << e.what;
  // Sockets, block and mutex are held through the sweep and let go only after the checks.
  for (int fd : live_fds) close(fd);
  CloseFileMapping(held);
  CloseMutex(mutex);
}

constexpr UINT kEcho = WM_USER + 1;
LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return msg == kEcho ? static_cast<LRESULT>(wp) + lp : DefWindowProcW(hwnd, msg, wp, lp);
}

// The sweeps run while another thread makes and destroys windows as fast as
// it can: a window is never swept away from under its owner, neither while
// it is being made nor later, and it answers other threads.
TEST_F(RuntimeSweepTest, WindowsMadeAndDestroyedBesideSweepsStayReachable) {
  WNDCLASSW wc{EchoProc, u"KvChurn"};
  ASSERT_TRUE(RegisterClassW(&wc));
  constexpr int kWindows = 6000;
  constexpr int kAskEvery = 100;  // windows that wait for a message from another thread
  // The window the owner thread is waiting with, or 0 when none is.
  std::atomic<HWND> asking{0};
  std::atomic<bool> answered{false}, done{false};
  std::atomic<int> made{0}, lost{0};
  std::thread owner([&] {
    char name[16];
    for (int i = 0; i < kWindows; ++i) {
      HWND h =
          CreateWindowExW(0, u"KvChurn", u"Churn", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
      if (!h) break;
      ++made;
      // The path the test expects for this window's socket: "/w" and the handle as eight hex
      // digits.
      snprintf(name, sizeof name, "/w%08x", h);
      // Checked right after creation and again after any wait, while the sweeper runs; each miss
      // adds to lost.
      if (!Exists(dir_ + name)) ++lost;
      // Windows 0, 100, ..., 5900 (60 in all) wait until the main thread has answered.
      if (i % kAskEvery == 0) {
        answered = false;
        asking = h;
        while (!answered) {
          // Pumping lets the main thread's SendMessageW be handled while this thread waits.
          PumpMessages();
          usleep(500);
        }
        asking = 0;
      }
      if (!Exists(dir_ + name)) ++lost;
      DestroyWindow(h);
    }
    done = true;
  });
  std::thread sweeper([&] {
    while (!done) SweepRuntimeDir();
  });
  int reached = 0, found = 0;
  for (int i = 0; i < kWindows / kAskEvery; ++i) {
    HWND h = 0;
    // Waits up to 30 s for an asking window or the end; h is 0 only if the owner finished first.
    ASSERT_TRUE(testing::WaitUntil([&] { return (h = asking) != 0 || done; }, 30000));
    if (!h) break;
    if (FindWindowW(u"KvChurn", u"Churn") == h) ++found;
    if (SendMessageW(h, kEcho, 40, 2) == 42) ++reached;
    answered = true;
    // Waits for asking to move off h, so the next round cannot take the same window again.
    testing::WaitUntil([&] { return asking != h; }, 10000);
  }
  owner.join();
  sweeper.join();
  // made reaches 6000 only if no CreateWindowExW call failed.
  EXPECT_EQ(made, kWindows);
  EXPECT_EQ(lost, 0) << "sockets of live windows swept away";
  EXPECT_EQ(reached, kWindows / kAskEvery) << "windows that answered another thread";
  EXPECT_EQ(found, kWindows / kAskEvery) << "windows found by their title";
}

}  // namespace
}  // namespace kvgps
