// Cost of a cross-process SendMessageW and throughput of PostMessageW, each
// beside a bare Unix-socket exchange of the same frame size in the same run.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/common/ratio_report.h"
#include "platform/window.h"

namespace kvgps {
namespace {

constexpr size_t kFrame = 40;  // the size of one message on our wire
constexpr UINT kEcho = WM_USER + 1;
constexpr UINT kCount = WM_USER + 2;
constexpr UINT kHowMany = WM_USER + 3;

long g_posts_seen;

LRESULT PeerProc(HWND, UINT msg, WPARAM wp, LPARAM) {
  if (msg == kEcho) return static_cast<LRESULT>(wp);
  if (msg == kCount) ++g_posts_seen;
  if (msg == kHowMany) return g_posts_seen;
  return 0;
}

// A child that owns a window and pumps its loop until killed.
pid_t StartWindowPeer(HWND* hwnd) {
  int ready[2];
  if (pipe(ready) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    WNDCLASSW wc{PeerProc, u"BenchPeer"};
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, u"BenchPeer", u"Bench Peer", 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr);
    (void)!write(ready[1], &h, sizeof h);
    MSG msg;
    while (GetMessageW(&msg, 0, 0, 0)) DispatchMessageW(&msg);
    _exit(0);
  }
  if (read(ready[0], hwnd, sizeof *hwnd) != sizeof *hwnd) abort();
  close(ready[0]);
  close(ready[1]);
  return pid;
}

// A child on the other end of a socket pair: echoes each frame when `echo`,
// else reads frames and acknowledges every `batch` of them with one byte.
pid_t StartSocketPeer(int* fd, bool echo, long batch) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    char buf[64 * 1024];
    long bytes = 0;
    for (;;) {
      ssize_t n = read(sv[1], buf, echo ? kFrame : sizeof buf);
      if (n <= 0) _exit(0);
      if (echo) {
        (void)!write(sv[1], buf, static_cast<size_t>(n));
        continue;
      }
      bytes += n;
      while (bytes >= batch * static_cast<long>(kFrame)) {
        bytes -= batch * static_cast<long>(kFrame);
        (void)!write(sv[1], "k", 1);
      }
    }
  }
  close(sv[1]);
  *fd = sv[0];
  return pid;
}

void Reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void BM_BareSocketRoundTrip(benchmark::State& state) {
  int fd;
  pid_t pid = StartSocketPeer(&fd, true, 0);
  char frame[kFrame] = {1};
  for (auto _ : state) {
    if (write(fd, frame, kFrame) != kFrame) abort();
    size_t got = 0;
    while (got < kFrame) got += static_cast<size_t>(read(fd, frame + got, kFrame - got));
  }
  close(fd);
  Reap(pid);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

void BM_SendMessageRoundTrip(benchmark::State& state) {
  HWND hwnd;
  pid_t pid = StartWindowPeer(&hwnd);
  WPARAM i = 0;
  for (auto _ : state) {
    ++i;
    if (SendMessageW(hwnd, kEcho, i, 0) != static_cast<LRESULT>(i)) abort();
  }
  Reap(pid);
}
BENCHMARK(BM_SendMessageRoundTrip)->UseRealTime();

constexpr long kBatch = 1000;

void BM_BareSocketOneWay(benchmark::State& state) {
  int fd;
  pid_t pid = StartSocketPeer(&fd, false, kBatch);
  char frame[kFrame] = {2};
  for (auto _ : state) {
    for (long i = 0; i < kBatch; ++i) {
      if (write(fd, frame, kFrame) != kFrame) abort();
    }
    char ack;
    if (read(fd, &ack, 1) != 1) abort();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  close(fd);
  Reap(pid);
}
BENCHMARK(BM_BareSocketOneWay)->UseRealTime();

void BM_PostMessageThroughput(benchmark::State& state) {
  HWND hwnd;
  pid_t pid = StartWindowPeer(&hwnd);
  long posted = 0;
  for (auto _ : state) {
    for (long i = 0; i < kBatch; ++i) {
      if (!PostMessageW(hwnd, kCount, 0, 0)) abort();
    }
    posted += kBatch;
    // Wait until the peer has dispatched them all, as the bare peer has read them.
    while (SendMessageW(hwnd, kHowMany, 0, 0) < posted) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  Reap(pid);
}
BENCHMARK(BM_PostMessageThroughput)->UseRealTime();

}  // namespace
}  // namespace kvgps

int main(int argc, char** argv) {
  std::string home = std::filesystem::temp_directory_path() / "kvgps-bench-XXXXXX";
  if (!mkdtemp(home.data())) return 1;
  setenv("KVGPS_HOME", home.c_str(), 1);
  kvgps::bench::AddRatio("SendMessageW round trip / bare socket",
                         "BM_SendMessageRoundTrip/real_time", "BM_BareSocketRoundTrip/real_time",
                         1.5);
  kvgps::bench::AddRatio("PostMessageW batch / bare socket", "BM_PostMessageThroughput/real_time",
                         "BM_BareSocketOneWay/real_time");
  int rc = kvgps::bench::RunBenchmarksWithRatios(argc, argv);
  std::filesystem::remove_all(home);
  return rc;
}
