// Clients whose processes end without detaching, against a real engine:
// their slots come back, the last one gone ends a non-persistent engine,
// and nothing of a live client is touched.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "engine/protocol/fix_store.h"
#include "platform/shared_block.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::WaitUntil;

constexpr int kDeadlineMs = 15000;

bool BlockExists(LRESULT id) {
  return static_cast<bool>(SharedBlock::Open(ClientBlockName(static_cast<ClientId>(id))));
}

// A client in a process of its own: a child that attaches to the engine,
// tells its id and then does what the test says.
class ClientProcess {
 public:
  explicit ClientProcess(HWND engine) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      LRESULT id = SendMessageW(engine, GPSM_ATTACH, 0, 0);
      (void)!write(up[1], &id, sizeof id);
      char order = 0;
      if (read(down[0], &order, 1) == 1 && order == 'd') {
        SendMessageW(engine, GPSM_DETACH, static_cast<WPARAM>(id), 0);
        (void)!write(up[1], &order, 1);
      }
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    from_child_ = up[0];
    to_child_ = down[1];
    if (pid_ < 0 || read(from_child_, &id_, sizeof id_) != sizeof id_) id_ = 0;
  }
  ~ClientProcess() {
    Kill();
    close(from_child_);
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // Its client id; 0 when the engine refused it.
  LRESULT id() const { return id_; }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap();
  }
  // Detaches as a client should, then ends.
  bool DetachAndExit() {
    char order = 'd';
    bool done = write(to_child_, &order, 1) == 1 && read(from_child_, &order, 1) == 1;
    Reap();
    return done;
  }

 private:
  void Reap() {
    close(to_child_);
    to_child_ = -1;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
  LRESULT id_ = 0;
};

std::vector<std::unique_ptr<ClientProcess>> StartClients(HWND engine, int n) {
  std::vector<std::unique_ptr<ClientProcess>> clients;
  for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<ClientProcess>(engine));
  return clients;
}

bool AllBlocksGone(const std::vector<std::unique_ptr<ClientProcess>>& clients) {
  for (const auto& c : clients) {
    if (BlockExists(c->id())) return false;
  }
  return true;
}

class DeadClients : public ::testing::Test {
 protected:
  HWND Start(const std::string& args) {
    engine_ = std::make_unique<EngineProcess>(args);
    hwnd_ = engine_->WaitReady();
    return hwnd_;
  }
  LRESULT Send(UINT msg, WPARAM wp = 0) { return SendMessageW(hwnd_, msg, wp, 0); }

  testing::TestHome home_;
  std::unique_ptr<EngineProcess> engine_;
  HWND hwnd_ = 0;
};

TEST_F(DeadClients, ThirtyTwoKilledClientsGiveEverySlotBack) {
  ASSERT_NE(Start("GPSPERSISTENT"), 0u);
  auto clients = StartClients(hwnd_, kMaxNotifyTargets);
  for (const auto& c : clients) ASSERT_NE(c->id(), 0);
  ASSERT_EQ(Send(GPSM_ATTACH), 0) << "the table is full";

  for (auto& c : clients) c->Kill();
  EXPECT_TRUE(WaitUntil([&] { return AllBlocksGone(clients); }, kDeadlineMs))
      << "the dead clients' blocks are closed";
  // Every slot serves again, and no more than that: the count went back to 0.
  for (int i = 0; i < kMaxNotifyTargets; ++i) {
    LRESULT id = Send(GPSM_ATTACH);
    ASSERT_NE(id, 0) << "attach " << i + 1 << " after the kills";
    EXPECT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(id)), 1);
  }
  EXPECT_EQ(Send(GPSM_ATTACH), 0);
  EXPECT_TRUE(engine_->Running());
}

// Attaches posted rather than sent take slots as well; a process that
// posted them and ended gives those slots back like any other.
TEST_F(DeadClients, SlotsOfPostedAttachesComeBackWhenThePosterEnds) {
  ASSERT_NE(Start("GPSPERSISTENT"), 0u);
  pid_t poster = fork();
  if (poster == 0) {
    for (int i = 0; i < 2 * kMaxNotifyTargets; ++i) PostMessageW(hwnd_, GPSM_ATTACH, 0, 0);
    // Stays until the engine has taken them all: the table is full.
    while (SendMessageW(hwnd_, GPSM_GETSOUNDMODE, 0, 0) >= 0 &&
           SendMessageW(hwnd_, GPSM_ATTACH, 0, 0) != 0) {
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(poster, &status, 0), poster);
  EXPECT_TRUE(WaitUntil([&] { return Send(GPSM_ATTACH) != 0; }, kDeadlineMs))
      << "the poster's slots never came back";
}

TEST_F(DeadClients, NonPersistentEngineEndsWithItsLastClient) {
  ASSERT_NE(Start(""), 0u);
  ClientProcess first(hwnd_), last(hwnd_);
  ASSERT_NE(first.id(), 0);
  ASSERT_NE(last.id(), 0);

  first.Kill();
  ASSERT_TRUE(WaitUntil([&] { return !BlockExists(first.id()); }, kDeadlineMs));
  EXPECT_TRUE(engine_->Running()) << "one client is left";
  EXPECT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(last.id())), 1);

  last.Kill();
  EXPECT_EQ(engine_->WaitExit(kDeadlineMs), 0) << "the engine ends as after the last detach";
}

TEST_F(DeadClients, LiveClientsKeepTheirSlots) {
  ASSERT_NE(Start("GPSPERSISTENT"), 0u);
  LRESULT own = Send(GPSM_ATTACH);  // a client of the test process itself
  ClientProcess live(hwnd_);
  auto dying = StartClients(hwnd_, 6);
  ClientProcess also_live(hwnd_);
  ASSERT_NE(own, 0);
  ASSERT_NE(live.id(), 0);
  ASSERT_NE(also_live.id(), 0);

  for (auto& c : dying) c->Kill();
  ASSERT_TRUE(WaitUntil([&] { return AllBlocksGone(dying); }, kDeadlineMs));
  for (LRESULT id : {own, live.id(), also_live.id()}) {
    EXPECT_TRUE(BlockExists(id)) << "client " << id;
    EXPECT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(id)), 1) << "client " << id;
  }
  EXPECT_TRUE(live.DetachAndExit());
  EXPECT_FALSE(BlockExists(live.id()));
  EXPECT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(also_live.id())), 1);
}

// A client that detached and then ended must not free, once more, the slot
// a newer client took in the meantime, nor count itself out twice.
TEST_F(DeadClients, DetachedClientIsNotFreedAgainWhenItEnds) {
  ASSERT_NE(Start(""), 0u);
  LRESULT keeper = Send(GPSM_ATTACH);  // slot 0: keeps the engine alive
  ASSERT_NE(keeper, 0);
  ClientProcess leaving(hwnd_);
  ASSERT_EQ(leaving.id() & 0xFF, 1);
  ASSERT_TRUE(leaving.DetachAndExit());
  LRESULT successor = Send(GPSM_ATTACH);
  ASSERT_EQ(successor & 0xFF, 1) << "the freed slot is taken again";

  // Once a client that ended later has been freed, the engine has seen the
  // end of the first one too.
  ClientProcess marker(hwnd_);
  ASSERT_NE(marker.id(), 0);
  marker.Kill();
  ASSERT_TRUE(WaitUntil([&] { return !BlockExists(marker.id()); }, kDeadlineMs));

  EXPECT_TRUE(BlockExists(successor));
  EXPECT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(successor)), 1);
  // Two clients remain: the first detach leaves the engine running.
  Send(GPSM_DETACH, static_cast<WPARAM>(successor));
  EXPECT_TRUE(engine_->Running());
  EXPECT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(keeper)), 1);
  Send(GPSM_DETACH, static_cast<WPARAM>(keeper));
  EXPECT_EQ(engine_->WaitExit(kDeadlineMs), 0);
}

}  // namespace
}  // namespace kvgps
