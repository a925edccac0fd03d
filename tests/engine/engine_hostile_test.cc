// A real engine under attack by processes of its own user: messages that
// would be code if they were trusted, floods of unfinished frames and
// connections, descriptors running out, and clients that come and go
// after asking for notifications.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "contract/engine_messages.h"
#include "engine/devices/city_table.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/hostile_peers.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::HostilePeer;
using testing::WaitUntil;

constexpr UINT kWmTimer = 275;  // what a client may choose as its notification

// Counts notifications for the windows of this test.
size_t g_notes;
constexpr UINT kNotify = WM_USER + 7;
LRESULT CountNotes(HWND, UINT msg, WPARAM, LPARAM) {
  if (msg == kNotify) ++g_notes;
  return 0;
}

// A client of the engine with a window of this thread as its notification
// target; detached and gone again when it goes out of scope.
class NoteTarget {
 public:
  explicit NoteTarget(HWND engine) : engine_(engine) {
    static bool registered = [] {
      WNDCLASSW wc{CountNotes, u"HostileNoteTarget"};
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    window_ =
        CreateWindowExW(0, u"HostileNoteTarget", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    id_ = SendMessageW(engine_, GPSM_ATTACH, 0, 0);
    SendMessageW(engine_, GPSM_SETNOTIFYWINDOW, static_cast<WPARAM>(id_), window_);
    SendMessageW(engine_, GPSM_SETNOTIFYMESSAGE, static_cast<WPARAM>(id_), kNotify);
  }
  ~NoteTarget() {
    SendMessageW(engine_, GPSM_DETACH, static_cast<WPARAM>(id_), 0);
    DestroyWindow(window_);
  }
  bool attached() const { return window_ != 0 && id_ != 0; }

  // Runs this thread's loop until `count` notifications more have come to
  // the targets of this test.
  static bool WaitForNotes(size_t count) {
    const size_t until = g_notes + count;
    return WaitUntil(
        [until] {
          PumpMessages();
          return g_notes >= until;
        },
        15000);
  }

 private:
  HWND engine_;
  HWND window_ = 0;
  LRESULT id_ = 0;
};

class EngineHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    hwnd_ = engine_.WaitReady();
    ASSERT_NE(hwnd_, 0u);
  }

  // Whether the engine still does its work for a client of this thread: an
  // attach is answered with a client id, and the detach frees it again.
  bool Serves() {
    LRESULT id = SendMessageW(hwnd_, GPSM_ATTACH, 0, 0);
    return id != 0 && engine_.Running() &&
           SendMessageW(hwnd_, GPSM_DETACH, static_cast<WPARAM>(id), 0) == 0;
  }
  // Whether it answers a question that needs no descriptor of its own.
  bool Answers() { return SendMessageW(hwnd_, GPSM_GETSOUNDMODE, 0, 0) == 1; }
  // The same for a client that connects afresh, as a new client would.
  bool ServesNewClient() {
    bool served = false;
    std::thread([&] { served = Serves(); }).join();
    return served;
  }
  long RssKiB() { return testing::ResidentKiB(engine_.pid()); }
  // Waits until the engine's resident memory is at most `kib`.
  bool RssFallsTo(long kib) {
    return WaitUntil([&] { return RssKiB() <= kib; }, 20000);
  }
  // Starts the simulated receiver and waits for its first fix.
  bool RunSimulator() {
    if (SendMessageW(hwnd_, GPSM_SELECTDEVICE, 0, FindCity(u"Rio de Janeiro")) != 1 ||
        SendMessageW(hwnd_, GPSM_SETRUNNING, 0, 1) != 1) {
      return false;
    }
    LRESULT id = SendMessageW(hwnd_, GPSM_ATTACH, 0, 0);
    bool fixed = WaitUntil([&] { return SendMessageW(hwnd_, GPSM_GETFIX, id, 0) == 1; }, 10000);
    SendMessageW(hwnd_, GPSM_DETACH, static_cast<WPARAM>(id), 0);
    return fixed;
  }

  testing::TestHome home_;
  EngineProcess engine_{"GPSPERSISTENT"};
  HWND hwnd_ = 0;
};

TEST_F(EngineHostile, TimerMessagesFromOutsideAreNumbersNeverCode) {
  // Addresses that would crash the engine if it jumped there.
  for (LPARAM address : {LPARAM{0x41414141}, LPARAM{1}, LPARAM{-1}}) {
    EXPECT_TRUE(PostMessageW(hwnd_, kWmTimer, 1, address));
    EXPECT_TRUE(Serves()) << "after a posted WM_TIMER with lParam " << address;
    EXPECT_EQ(SendMessageW(hwnd_, kWmTimer, 1, address), 0);
    EXPECT_TRUE(Serves()) << "after a sent WM_TIMER with lParam " << address;
  }
}

TEST_F(EngineHostile, NotificationsAsTimerMessagesToTheEngineAreNumbers) {
  // Through documented messages only: a client names the engine window as
  // its notification target and WM_TIMER as its message, so the engine
  // posts itself WM_TIMER with a longitude as lParam on every fix.
  ASSERT_TRUE(RunSimulator());
  LRESULT id = SendMessageW(hwnd_, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);
  ASSERT_EQ(SendMessageW(hwnd_, GPSM_SETNOTIFYWINDOW, static_cast<WPARAM>(id), hwnd_), 1);
  ASSERT_EQ(SendMessageW(hwnd_, GPSM_SETNOTIFYMESSAGE, static_cast<WPARAM>(id), kWmTimer), 1);
  // A witness client is notified of the same fixes: once it has seen a few,
  // so has the engine.
  NoteTarget witness(hwnd_);
  ASSERT_TRUE(witness.attached());
  ASSERT_TRUE(NoteTarget::WaitForNotes(6));
  EXPECT_TRUE(Serves());
  EXPECT_EQ(SendMessageW(hwnd_, GPSM_ISRUNNING, 0, 0), 1) << "the receiver still runs";
}

// Memory the engine may gain while attacked; what it needs for itself
// comes on top. Far below what the attacks below cost without bounds.
constexpr long kGrowthLimitKiB = 128 * 1024 * testing::kResidentPerHeldByte;
// What may stay once the attackers are gone.
constexpr long kLeftoverKiB = 16 * 1024 * testing::kResidentPerHeldByte;

TEST_F(EngineHostile, UnfinishedCopiesCannotExhaustMemory) {
  ASSERT_TRUE(Serves());
  const long before = RssKiB();
  // 100 connections with 4 MiB of a 16 MiB copy each: 400 MiB if held.
  HostilePeer attacker([this] { return testing::HoldIncompleteCopies(hwnd_, 100, 4u << 20); });
  ASSERT_GT(attacker.WaitHolding(), 0);
  EXPECT_TRUE(Serves()) << "a normal client is served meanwhile";
  EXPECT_TRUE(ServesNewClient());
  EXPECT_LT(RssKiB() - before, kGrowthLimitKiB);

  attacker.Release();
  EXPECT_TRUE(RssFallsTo(before + kLeftoverKiB))
      << "now " << RssKiB() << " KiB, before " << before << " KiB";
  EXPECT_TRUE(Serves());
}

TEST_F(EngineHostile, ThousandSlowConnectionsCostAlmostNothing) {
  ASSERT_TRUE(Serves());
  const long before = RssKiB();
  // From many processes, as each process may hold only a few connections.
  std::vector<std::unique_ptr<HostilePeer>> attackers;
  for (int i = 0; i < 20; ++i) {
    attackers.push_back(
        std::make_unique<HostilePeer>([this] { return testing::HoldSlowConnections(hwnd_, 50); }));
  }
  for (auto& attacker : attackers) ASSERT_EQ(attacker->WaitHolding(), 50);
  EXPECT_TRUE(Serves());
  EXPECT_TRUE(ServesNewClient());
  // A thousand connections at 64 KiB each would be 64 MiB.
  EXPECT_LT(RssKiB() - before, 16 * 1024 * testing::kResidentPerHeldByte);

  for (auto& attacker : attackers) attacker->Release();
  EXPECT_TRUE(RssFallsTo(before + kLeftoverKiB))
      << "now " << RssKiB() << " KiB, before " << before << " KiB";
  EXPECT_TRUE(ServesNewClient());
}

TEST_F(EngineHostile, OutOfDescriptorsTheEngineWaitsIdleAndServesAgain) {
  ASSERT_TRUE(Serves());
  // Room for a few more descriptors only.
  const int open = testing::OpenDescriptors(engine_.pid());
  ASSERT_GT(open, 0);
  rlimit low{static_cast<rlim_t>(open + 8), static_cast<rlim_t>(open + 8)};
  ASSERT_EQ(prlimit(engine_.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  HostilePeer attacker([this] { return testing::HoldSilentConnections(hwnd_, 40); });
  ASSERT_GT(attacker.WaitHolding(), 8);
  ASSERT_TRUE(WaitUntil([&] { return testing::OpenDescriptors(engine_.pid()) >= open + 8; }, 5000));
  EXPECT_TRUE(Answers()) << "a connected client is answered meanwhile";

  // A loop spinning on the listening socket takes a whole core, or at
  // least its share of a busy one; a paused one wakes once a second.
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  const long cpu_before = testing::CpuTicks(engine_.pid());
  sleep(3);
  const long spent = testing::CpuTicks(engine_.pid()) - cpu_before;
  EXPECT_LT(spent, ticks_per_second / 5) << "CPU ticks in 3 s at the descriptor limit";

  attacker.Release();
  EXPECT_TRUE(WaitUntil([&] { return ServesNewClient(); }, 10000));
}

TEST_F(EngineHostile, NotificationLinksCloseWhenTheirClientsGo) {
  ASSERT_TRUE(RunSimulator());
  const int start = testing::OpenDescriptors(engine_.pid());
  // Forty clients in rounds of ten, each notified of position and motion
  // at least once, then gone.
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<NoteTarget>> clients;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(std::make_unique<NoteTarget>(hwnd_));
      ASSERT_TRUE(clients.back()->attached());
    }
    ASSERT_TRUE(NoteTarget::WaitForNotes(2 * clients.size()));
  }
  // One more client, which is what makes the engine connect again.
  NoteTarget last(hwnd_);
  ASSERT_TRUE(NoteTarget::WaitForNotes(1));
  EXPECT_LE(testing::OpenDescriptors(engine_.pid()), start + 3)
      << "descriptors at the start: " << start;
}

}  // namespace
}  // namespace kvgps
