#include "platform/window.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/home.h"
#include "platform/shared_memory.h"
#include "platform/window_table.h"
#include "platform/window_wire.h"
#include "tests/common/test_home.h"
#include "tests/common/write_all.h"

namespace kvgps {
namespace {

using testing::WriteAll;

constexpr UINT kEcho = WM_USER + 1;      // answers wParam + lParam
constexpr UINT kRecord = WM_USER + 2;    // remembers the posted values
constexpr UINT kHang = WM_USER + 3;      // never answers in time
constexpr UINT kQuit = WM_USER + 4;      // ends the peer's loop
constexpr UINT kSumBytes = WM_USER + 5;  // reports what WM_COPYDATA brought

std::vector<std::pair<WPARAM, LPARAM>> g_recorded;
uint64_t g_copy_sum;
DWORD g_copy_size;

uint64_t Checksum(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

LRESULT PeerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kEcho:
      return static_cast<LRESULT>(wp) + lp;
    case kRecord:
      g_recorded.emplace_back(wp, lp);
      return 0;
    case kHang:
      sleep(1);
      return 99;
    case kQuit: {
      // The exit code tells the other side whether every post came in order.
      bool in_order = true;
      for (size_t i = 0; i < g_recorded.size(); ++i) {
        in_order = in_order && g_recorded[i] == std::make_pair(WPARAM{i}, -static_cast<LPARAM>(i));
      }
      PostQuitMessage(in_order ? static_cast<int>(wp) + static_cast<int>(g_recorded.size()) : 1);
      return 0;
    }
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      g_copy_size = cds->cbData;
      g_copy_sum = Checksum(static_cast<const uint8_t*>(cds->lpData), cds->cbData);
      return static_cast<LRESULT>(cds->dwData);
    }
    case kSumBytes:
      return wp == 0 ? static_cast<LRESULT>(g_copy_sum) : static_cast<LRESULT>(g_copy_size);
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterPeerClass() {
  static bool done = false;
  if (done) return;
  WNDCLASSW wc{PeerProc, u"KvPeer"};
  ASSERT_TRUE(RegisterClassW(&wc));
  done = true;
}

// A child process that owns one window titled `title` and runs its loop
// until told to quit; its exit status is the quit code.
class Peer {
 public:
  explicit Peer(const char16_t* title) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      WNDCLASSW wc{PeerProc, u"KvPeer"};
      RegisterClassW(&wc);
      HWND hwnd = CreateWindowExW(0, u"KvPeer", title, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
      // Published the way the engine publishes its window, for finders.
      FileMapping* map = CreateFileMappingW(u"PEERMAP", sizeof hwnd, PageAccess::kReadWrite);
      if (void* view = map ? MapViewOfFile(map, true) : nullptr) memcpy(view, &hwnd, sizeof hwnd);
      (void)!write(ready[1], &hwnd, sizeof hwnd);
      MSG msg;
      while (GetMessageW(&msg, 0, 0, 0)) {
        // Posted records are answered back through the loop, to prove order.
        DispatchMessageW(&msg);
      }
      _exit(static_cast<int>(msg.wParam));
    }
    close(ready[1]);
    EXPECT_EQ(read(ready[0], &hwnd_, sizeof hwnd_), static_cast<ssize_t>(sizeof hwnd_));
    close(ready[0]);
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  HWND hwnd() const { return hwnd_; }
  pid_t pid() const { return pid_; }
  // Waits for the child and answers its exit status.
  int Join() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  HWND hwnd_ = 0;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPeerClass();
    g_recorded.clear();
    SetSendTimeout(5000);
  }
  testing::TestHome home_;
};

// The window another process published in a named shared block.
HWND PublishedPeer() {
  FileMapping* map = OpenFileMappingW(u"PEERMAP", PageAccess::kReadOnly);
  HWND hwnd = 0;
  if (const void* view = map ? MapViewOfFile(map, false) : nullptr) {
    memcpy(&hwnd, view, sizeof hwnd);
    UnmapViewOfFile(view);
  }
  CloseFileMapping(map);
  return hwnd;
}

TEST_F(WindowTest, AnotherProcessFindsSendsAndPosts) {
  Peer peer(u"Peer Window (1)");
  ASSERT_NE(peer.hwnd(), 0u);
  EXPECT_EQ(PublishedPeer(), peer.hwnd());
  EXPECT_EQ(FindWindowW(nullptr, u"Peer Window (1)"), peer.hwnd());
  EXPECT_EQ(FindWindowW(u"kvpeer", u"Peer Window (1)"), peer.hwnd());
  EXPECT_EQ(FindWindowW(u"EDIT", u"Peer Window (1)"), 0u);
  EXPECT_EQ(FindWindowW(nullptr, u"Peer Window"), 0u);
  EXPECT_TRUE(IsWindow(peer.hwnd()));

  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 40, 2), 42);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 0, -7), -7);
  // Pointer-sized parameters survive the trip whole.
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, WPARAM{1} << 40, 1), (LRESULT{1} << 40) + 1);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostMessageW(peer.hwnd(), kRecord, i, -i));
  EXPECT_TRUE(PostMessageW(peer.hwnd(), kQuit, 7, 0));
  EXPECT_EQ(peer.Join(), 107);
}

TEST_F(WindowTest, PostedMessagesKeepTheirOrder) {
  // Within one process, across threads: the receiving loop sees posts in order.
  std::atomic<HWND> target{0};
  std::thread owner([&] {
    HWND hwnd = CreateWindowExW(0, u"KvPeer", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    target = hwnd;
    MSG msg;
    while (GetMessageW(&msg, 0, 0, 0)) DispatchMessageW(&msg);
    DestroyWindow(hwnd);
  });
  while (!target) std::this_thread::yield();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(PostMessageW(target, kRecord, i, -i));
  // A send from another thread goes through the owner's loop, not around it.
  EXPECT_EQ(SendMessageW(target, kEcho, 1, 1), 2);
  PostMessageW(target, kQuit, 0, 0);
  owner.join();
  ASSERT_EQ(g_recorded.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(g_recorded[i].first, static_cast<WPARAM>(i));
}

TEST_F(WindowTest, CopyDataOfOneMebibyteArrivesIntact) {
  Peer peer(u"Copy Target");
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  COPYDATASTRUCT cds{0x5151, static_cast<DWORD>(data.size()), data.data()};
  EXPECT_EQ(SendMessageW(peer.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0x5151);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kSumBytes, 1, 0), static_cast<LRESULT>(data.size()));
  EXPECT_EQ(static_cast<uint64_t>(SendMessageW(peer.hwnd(), kSumBytes, 0, 0)),
            Checksum(data.data(), data.size()));

  COPYDATASTRUCT empty{1, 0, nullptr};
  EXPECT_EQ(SendMessageW(peer.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&empty)), 1);
  COPYDATASTRUCT oversize{1, static_cast<DWORD>(kMaxCopyDataBytes + 1), data.data()};
  EXPECT_EQ(SendMessageW(peer.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&oversize)), 0);
  EXPECT_EQ(PostMessageW(peer.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 1, 2), 3) << "refusals must not hurt the link";
}

TEST_F(WindowTest, DeadPeersFailCleanly) {
  Peer peer(u"Doomed");
  HWND hwnd = peer.hwnd();
  ASSERT_EQ(SendMessageW(hwnd, kEcho, 1, 1), 2);  // a cached connection exists now
  kill(peer.pid(), SIGKILL);
  peer.Join();
  EXPECT_FALSE(PostMessageW(hwnd, kRecord, 1, 1));
  EXPECT_EQ(SendMessageW(hwnd, kEcho, 1, 1), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  // Its leftovers are swept by the next search instead of being found.
  EXPECT_EQ(FindWindowW(nullptr, u"Doomed"), 0u);
  EXPECT_EQ(SendMessageW(0x12345678, kEcho, 1, 1), 0) << "never existed";
}

TEST_F(WindowTest, SendToAHungPeerGivesUpWithinTheTimeout) {
  Peer peer(u"Hung");
  SetSendTimeout(300);
  DWORD start = GetTickCount();
  EXPECT_EQ(SendMessageW(peer.hwnd(), kHang, 0, 0), 0);
  DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 2500u);
  // Once the peer is responsive again a fresh connection works, and the late
  // answer (99) of the abandoned send is never mistaken for this one.
  SetSendTimeout(5000);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 3, 4), 7);
}

TEST_F(WindowTest, PostsToAPeerThatDoesNotReadFailWithoutWaiting) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    HWND h = CreateWindowExW(0, u"KvPeer", u"Stalled", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    (void)!write(ready[1], &h, sizeof h);
    sleep(30);  // never runs its loop
    _exit(0);
  }
  HWND hwnd = 0;
  ASSERT_EQ(read(ready[0], &hwnd, sizeof hwnd), static_cast<ssize_t>(sizeof hwnd));
  DWORD start = GetTickCount();
  int posted = 0;
  while (posted < 1000000 && PostMessageW(hwnd, kRecord, posted, 0)) ++posted;
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_GT(posted, 100) << "a receiver has room for a backlog";
  EXPECT_LT(GetTickCount() - start, 2000u) << "a full queue refuses, it does not stall the sender";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// Raw bytes on a window's socket, as a buggy or hostile peer would send.
void SendRaw(HWND hwnd, const void* bytes, size_t n, bool keep_open_ms = false) {
  std::string path = RuntimeDir();
  char name[16];
  snprintf(name, sizeof name, "/w%08x", hwnd);
  path += name;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(write(fd, bytes, n), static_cast<ssize_t>(n));
  if (keep_open_ms) usleep(100 * 1000);
  close(fd);
}

// A raw connection to a window's socket, kept open for answers; -1 on
// failure.
int RawConnect(HWND hwnd) {
  std::string path = SocketPathOf(WindowDir(), hwnd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The answer on a raw connection, or `fallback` when none comes.
int64_t ReadAnswer(int fd, int64_t fallback = -12345) {
  wire::Header reply{};
  size_t got = 0;
  while (got < sizeof reply) {
    ssize_t n = recv(fd, reinterpret_cast<char*>(&reply) + got, sizeof reply - got, 0);
    if (n <= 0) return fallback;
    got += static_cast<size_t>(n);
  }
  return reply.kind == wire::kReply ? reply.lparam : fallback;
}

// Timer procedures that count their calls, and a window that records the
// WM_TIMER messages it is given.
int g_canary_calls;
std::vector<DWORD> g_canary_ticks;
void Canary(HWND, UINT, uintptr_t, DWORD tick) {
  ++g_canary_calls;
  g_canary_ticks.push_back(tick);
}
std::vector<MSG> g_timer_messages;
LRESULT TimerSinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) g_timer_messages.push_back(MSG{hwnd, msg, wp, lp, 0});
  return 0;
}

// Dispatches what is queued now, as the engine's loop does.
void DispatchQueued() {
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST_F(WindowTest, OnlyTheLoopsOwnTicksCallTimerProcedures) {
  WNDCLASSW wc{TimerSinkProc, u"KvTimerSink"};
  RegisterClassW(&wc);
  HWND sink = CreateWindowExW(0, u"KvTimerSink", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(sink, 0u);
  // Real timers with the canary as procedure, too slow to fire during the
  // test: a forged message naming them must not call it either.
  constexpr UINT kHour = 3600 * 1000;
  ASSERT_EQ(SetTimer(sink, 7, kHour, Canary), 7u);
  uintptr_t thread_timer = SetTimer(0, 0, kHour, Canary);
  ASSERT_NE(thread_timer, 0u);
  const auto canary = reinterpret_cast<LPARAM>(&Canary);
  struct Case {
    HWND hwnd;  // 0: a thread message
    WPARAM id;
    LPARAM lparam;
  } cases[] = {
      {sink, 7, canary},          // the id of a real timer of the window
      {sink, 8, canary},          // no such timer
      {sink, 7, 0},               // as a tick of a timer without procedure
      {0, thread_timer, canary},  // the id of a real thread timer
      {0, thread_timer + 1, canary},
  };
  g_canary_calls = 0;
  g_timer_messages.clear();
  for (const Case& c : cases) {
    if (c.hwnd) {
      ASSERT_TRUE(PostMessageW(c.hwnd, WM_TIMER, c.id, c.lparam));
      EXPECT_EQ(SendMessageW(c.hwnd, WM_TIMER, c.id, c.lparam), 0);
    } else {
      ASSERT_TRUE(PostThreadMessageToSelf(WM_TIMER, c.id, c.lparam));
    }
    DispatchQueued();
  }
  EXPECT_EQ(g_canary_calls, 0);
  // Posted and sent ones alike reach the window procedure as plain numbers.
  std::vector<std::pair<WPARAM, LPARAM>> expected, seen;
  for (const Case& c : cases) {
    if (c.hwnd) expected.insert(expected.end(), 2, {c.id, c.lparam});
  }
  for (const MSG& m : g_timer_messages) seen.emplace_back(m.wParam, m.lParam);
  EXPECT_EQ(seen, expected);

  // A real tick still calls its procedure, with the time it fired at.
  ASSERT_EQ(SetTimer(sink, 7, 10, Canary), 7u);
  MSG tick{};
  ASSERT_TRUE(GetMessageW(&tick, 0, 0, 0));
  ASSERT_EQ(tick.message, WM_TIMER);
  usleep(30 * 1000);  // dispatched well after it fired
  g_canary_ticks.clear();
  DispatchMessageW(&tick);
  ASSERT_EQ(g_canary_ticks.size(), 1u);
  EXPECT_EQ(g_canary_ticks[0], tick.time);
  // The same message again is no longer a tick of ours.
  DispatchMessageW(&tick);
  EXPECT_EQ(g_canary_ticks.size(), 1u);
  KillTimer(sink, 7);
  KillTimer(0, thread_timer);
  DestroyWindow(sink);
}

TEST_F(WindowTest, MessagesFromAnotherProcessAreNeverCalledOrDereferenced) {
  Peer peer(u"Target");
  // lParams that are addresses, or would be if they were trusted.
  for (LPARAM lp : {LPARAM{0x41414141}, LPARAM{-1}, LPARAM{1}}) {
    EXPECT_TRUE(PostMessageW(peer.hwnd(), WM_TIMER, 1, lp));
    EXPECT_EQ(SendMessageW(peer.hwnd(), WM_TIMER, 1, lp), 0);
    EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 1, 2), 3) << "after WM_TIMER with lParam " << lp;
  }

  // A sent WM_COPYDATA gets an lParam of the receiver's making, whatever
  // the frame said; a posted one is refused and closes its connection.
  int fd = RawConnect(peer.hwnd());
  ASSERT_GE(fd, 0);
  const char data[] = "abc";
  uint64_t dw = 0x77;
  wire::Header sent{wire::kMagic,
                    wire::kSend,
                    1,
                    peer.hwnd(),
                    WM_COPYDATA,
                    static_cast<uint32_t>(wire::kCopyDataPrefix + 3),
                    0,
                    0x41414141};
  ASSERT_TRUE(WriteAll(fd, &sent, sizeof sent));
  ASSERT_TRUE(WriteAll(fd, &dw, sizeof dw));
  ASSERT_TRUE(WriteAll(fd, data, 3));
  EXPECT_EQ(ReadAnswer(fd), 0x77);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kSumBytes, 0, 0),
            static_cast<LRESULT>(Checksum(reinterpret_cast<const uint8_t*>(data), 3)));
  wire::Header posted = sent;
  posted.kind = wire::kPost;
  ASSERT_TRUE(WriteAll(fd, &posted, sizeof posted));
  WriteAll(fd, &dw, sizeof dw);
  WriteAll(fd, data, 3);
  // Closed with the payload still unread, the connection may end in a
  // reset rather than an orderly end: either way nothing more comes.
  char c;
  errno = 0;
  const ssize_t got = recv(fd, &c, 1, 0);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the connection is closed";
  close(fd);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 2, 2), 4);
  // Nor can this process queue one for itself.
  EXPECT_FALSE(PostThreadMessageToSelf(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(data)));
}

// Whether the window's loop has closed `fd`, or else taken every byte sent
// on it; waits until one of the two is true or `patience_ms` has passed.
enum class Fate { kClosed, kAllTaken, kUndecided };
Fate AwaitFate(int fd, int patience_ms) {
  for (int waited = 0; waited <= patience_ms; waited += 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1) {
      char c;
      const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return Fate::kClosed;
    }
    int unread = 0;
    if (ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0) return Fate::kAllTaken;
    usleep(10 * 1000);
  }
  return Fate::kUndecided;
}

TEST_F(WindowTest, OnePeerCannotMakeAWindowHoldUnboundedUnfinishedCopies) {
  Peer peer(u"Bounded");
  // Each connection starts the largest copy and sends all but its last
  // bytes; one process may hold a few of those at once, not five. Which
  // one the window drops is whichever read crossed the bound, which on a
  // busy machine need not be the last one written.
  const size_t payload = wire::kMaxPayload;
  std::vector<uint8_t> chunk(1 << 20, 0x5A);
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) {
    int fd = RawConnect(peer.hwnd());
    ASSERT_GE(fd, 0);
    // A loaded machine may take its time to read megabytes.
    const timeval patient{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patient, sizeof patient);
    fds.push_back(fd);
    wire::Header h{wire::kMagic,
                   wire::kSend,
                   1,
                   peer.hwnd(),
                   WM_COPYDATA,
                   static_cast<uint32_t>(payload),
                   0,
                   0};
    bool ok = WriteAll(fd, &h, sizeof h);
    for (size_t sent = 0; ok && sent + chunk.size() < payload; sent += chunk.size()) {
      ok = WriteAll(fd, chunk.data(), chunk.size());
    }
  }
  int held = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    const Fate fate = AwaitFate(fds[i], 60000);
    ASSERT_NE(fate, Fate::kUndecided) << "connection " << i;
    held += fate == Fate::kAllTaken;
    if (i == 0) {
      EXPECT_EQ(fate, Fate::kAllTaken) << "one largest copy at a time is always allowed";
    }
  }
  EXPECT_LE(held, 4) << "five unfinished largest copies were held";
  // The copies that were allowed still complete.
  std::vector<uint8_t> rest(payload % chunk.size() ? payload % chunk.size() : chunk.size(), 0x5A);
  ASSERT_TRUE(WriteAll(fds[0], rest.data(), rest.size()));
  EXPECT_EQ(ReadAnswer(fds[0]), 0x5A5A5A5A5A5A5A5A) << "dwData of the first copy";
  for (int fd : fds) close(fd);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 2, 3), 5);
}

int OwnDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST_F(WindowTest, LinksToWindowsThatWentAwayAreClosed) {
  const int before = OwnDescriptors();
  // Eight peers in turn, each posted to and then gone, as clients of the
  // engine come and go; posting to the next one closes the stale links.
  for (int i = 0; i < 8; ++i) {
    Peer peer(u"Passing");
    ASSERT_TRUE(PostMessageW(peer.hwnd(), kRecord, 0, 0));
    ASSERT_TRUE(PostMessageW(peer.hwnd(), kQuit, 0, 0));
    EXPECT_EQ(peer.Join(), 1);
  }
  Peer last(u"Last");
  ASSERT_TRUE(PostMessageW(last.hwnd(), kRecord, 0, 0));
  EXPECT_LE(OwnDescriptors(), before + 1) << "the link to the last peer only";
}

TEST_F(WindowTest, MalformedFramesAreDroppedWithoutHarm) {
  Peer peer(u"Robust");
  struct Frame {
    uint32_t magic, kind, seq, hwnd, message, payload_len;
    uint64_t wparam;
    int64_t lparam;
  };
  const uint32_t magic = 0x4D47564B;
  const Frame bad[] = {
      {0xDEADBEEF, 1, 1, peer.hwnd(), kEcho, 0, 1, 1},             // wrong magic
      {magic, 9, 1, peer.hwnd(), kEcho, 0, 1, 1},                  // unknown kind
      {magic, 1, 1, peer.hwnd() ^ 1, kEcho, 0, 1, 1},              // wrong window
      {magic, 1, 1, peer.hwnd(), kEcho, 16, 1, 1},                 // stray payload
      {magic, 1, 1, peer.hwnd(), WM_COPYDATA, 0xFFFFFFF0u, 1, 1},  // oversize
      {magic, 1, 1, peer.hwnd(), WM_COPYDATA, 4, 1, 1},            // too short
      {magic, 3, 1, peer.hwnd(), kEcho, 0, 1, 1},                  // reply to nobody
      {magic, 2, 1, peer.hwnd(), kRecord, 0, 1, 1},                // good, but cut off
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    size_t n = i + 1 == std::size(bad) ? sizeof(Frame) - 5 : sizeof(Frame);
    SendRaw(peer.hwnd(), &bad[i], n, i % 2 == 0);
    EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, i, 1), static_cast<LRESULT>(i + 1))
        << "after bad frame " << i;
  }
  SendRaw(peer.hwnd(), "garbage", 7);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 5, 5), 10);
}

WNDPROC g_previous;
LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kEcho) return 1000 + CallWindowProcW(g_previous, hwnd, msg, wp, lp);
  return CallWindowProcW(g_previous, hwnd, msg, wp, lp);
}

TEST_F(WindowTest, SubclassedEditWindowOnTheSameThread) {
  HWND hwnd = CreateWindowExW(0, u"EDIT", u"Engine Like", 0x00080804, 0, 0, 0, 0, 0, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, 0u);
  // The predefined class answers 0 to everything.
  EXPECT_EQ(SendMessageW(hwnd, kEcho, 1, 2), 0);
  g_previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWL_WNDPROC, reinterpret_cast<intptr_t>(SubclassProc)));
  ASSERT_NE(g_previous, nullptr);
  EXPECT_EQ(SendMessageW(hwnd, kEcho, 1, 2), 1000);  // direct call, no loop needed
  EXPECT_EQ(FindWindowW(nullptr, u"Engine Like"), hwnd);
  EXPECT_EQ(SetWindowLongPtrW(hwnd, GWL_USERDATA, 77), 0);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_USERDATA), 77);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(FindWindowW(nullptr, u"Engine Like"), 0u);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"x", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr),
            0u);
}

std::vector<DWORD> g_ticks;
void CountTick(HWND, UINT msg, uintptr_t, DWORD tick) {
  EXPECT_EQ(msg, WM_TIMER);
  g_ticks.push_back(tick);
  if (g_ticks.size() == 3) PostQuitMessage(5);
}

TEST_F(WindowTest, ThreadTimerRunsUntilQuit) {
  g_ticks.clear();
  uintptr_t id = SetTimer(0, 0, 20, CountTick);
  ASSERT_NE(id, 0u);
  MSG msg;
  while (GetMessageW(&msg, 0, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_TRUE(KillTimer(0, id));
  ASSERT_EQ(g_ticks.size(), 3u);
  EXPECT_GE(g_ticks[2] - g_ticks[0], 30u);
  EXPECT_FALSE(KillTimer(0, id));
}

// A timer that carries its object: two of them each reach their own, and a
// forged tick reaches neither.
struct TickCounter {
  int ticks = 0;
  int* done;  // counters that have seen two ticks
};
void CountOwnTick(void* context, DWORD) {
  auto* counter = static_cast<TickCounter*>(context);
  if (++counter->ticks == 2 && ++*counter->done == 2) PostQuitMessage(0);
}

TEST_F(WindowTest, ThreadTimersCarryTheirObject) {
  int done = 0;
  TickCounter slow{0, &done}, a{0, &done}, b{0, &done};
  constexpr UINT kHour = 3600 * 1000;
  uintptr_t slow_id = SetThreadTimer(kHour, CountOwnTick, &slow);
  ASSERT_NE(slow_id, 0u);
  ASSERT_TRUE(PostThreadMessageToSelf(WM_TIMER, slow_id, 0));
  DispatchQueued();
  EXPECT_EQ(slow.ticks, 0) << "a posted WM_TIMER is not a tick";
  EXPECT_TRUE(KillTimer(0, slow_id));

  uintptr_t a_id = SetThreadTimer(10, CountOwnTick, &a);
  uintptr_t b_id = SetThreadTimer(10, CountOwnTick, &b);
  ASSERT_NE(a_id, 0u);
  ASSERT_NE(b_id, a_id);
  MSG msg;
  while (GetMessageW(&msg, 0, 0, 0)) DispatchMessageW(&msg);
  EXPECT_TRUE(KillTimer(0, a_id));
  EXPECT_TRUE(KillTimer(0, b_id));
  EXPECT_GE(a.ticks, 2);
  EXPECT_GE(b.ticks, 2);
}

TEST_F(WindowTest, ForeignLoopDrivesThroughThePollableFd) {
  // As the applet's toolkit would: wait on the fd, then pump.
  HWND hwnd = CreateWindowExW(0, u"KvPeer", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  int fd = GetMessageLoopFd();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(PumpMessages());
  fd_set set;
  timeval zero{0, 0};
  FD_ZERO(&set);
  FD_SET(fd, &set);
  EXPECT_EQ(select(fd + 1, &set, nullptr, nullptr, &zero), 0) << "idle loop must not be readable";

  PostMessageW(hwnd, kRecord, 9, 9);
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval second{1, 0};
  EXPECT_EQ(select(fd + 1, &set, nullptr, nullptr, &second), 1);
  EXPECT_TRUE(PumpMessages());
  ASSERT_EQ(g_recorded.size(), 1u);
  EXPECT_EQ(g_recorded[0].first, 9u);

  // A send from another thread is answered only while this loop is pumped.
  std::atomic<bool> answered{false};
  std::thread sender([&] {
    EXPECT_EQ(SendMessageW(hwnd, kEcho, 20, 1), 21);
    answered = true;
  });
  for (int i = 0; i < 500 && !answered; ++i) {
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tick{0, 10000};
    if (select(fd + 1, &set, nullptr, nullptr, &tick) > 0) PumpMessages();
  }
  sender.join();
  EXPECT_TRUE(answered);
  PostQuitMessage(3);
  int code = 0;
  EXPECT_FALSE(PumpMessages(&code));
  EXPECT_EQ(code, 3);
  DestroyWindow(hwnd);
}

TEST_F(WindowTest, OtherUsersAreRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Peer peer(u"Private");
  pid_t child = fork();
  if (child == 0) {
    if (setuid(65534) != 0) _exit(2);
    _exit(SendMessageW(peer.hwnd(), kEcho, 1, 1) == 0 && FindWindowW(nullptr, u"Private") == 0 ? 0
                                                                                               : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(SendMessageW(peer.hwnd(), kEcho, 1, 1), 2);
}

}  // namespace
}  // namespace kvgps
