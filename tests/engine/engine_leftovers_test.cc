// Engines killed without warning, again and again: what they leave in the
// runtime directory is swept by the next engine, so the directory stays
// small and holds only objects of live processes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/gps_fix.h"
#include "platform/home.h"
#include "platform/shared_block.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

bool Listening(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A block file that some process holds (its shared lock).
bool Held(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// Why the entry `name` of `dir` belongs to no live process; empty when it
// does. Mutex lock files are few, fixed and meant to stay.
std::string Stale(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  unsigned hwnd = 0;
  int end = 0;
  if (name.rfind("mutex-", 0) == 0) return {};
  if (name.rfind("shm-", 0) == 0) return Held(path) ? "" : "a block nobody holds";
  if (sscanf(name.c_str(), "w%8x%n", &hwnd, &end) == 1 && end == 9) {
    std::string socket_path = path.substr(0, path.size() - name.size() + 9);
    if (name.size() == 9) return Listening(path) ? "" : "a socket nobody listens on";
    if (name == name.substr(0, 9) + ".t") return Listening(socket_path) ? "" : "a dead title";
  }
  if (pid_t pid = TemporaryNameOwner(name)) return kill(pid, 0) == 0 ? "" : "a dead temporary";
  return "unknown";
}

TEST(EngineLeftovers, KilledEnginesLeaveABoundedDirectoryOfLiveObjects) {
  testing::TestHome home;
  const std::string dir = RuntimeDir();
  ASSERT_FALSE(dir.empty());
  constexpr int kKills = 25;
  size_t first_count = 0;
  SharedBlock kept;  // a client block this test holds across a kill
  for (int i = 0; i < kKills; ++i) {
    EngineProcess engine("GPSPERSISTENT");
    HWND hwnd = engine.WaitReady(15000);
    ASSERT_NE(hwnd, 0u) << "start " << i;
    kept.reset();  // its engine is gone: the block goes with its last holder
    if (i % 3 == 0) {
      LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
      ASSERT_NE(id, 0);
      if (i % 6 == 0) {
        kept = SharedBlock::Open(ClientBlockName(static_cast<ClientId>(id)));
        EXPECT_TRUE(kept);
      }
    }
    size_t count = Entries(dir).size();
    if (i == 0) first_count = count;
    EXPECT_LE(count, first_count + 4) << "entries after " << i << " killed engines";
    engine.Kill(SIGKILL);
    engine.WaitExit(10000);
  }
  kept.reset();

  EngineProcess last("GPSPERSISTENT");
  HWND hwnd = last.WaitReady(15000);
  ASSERT_NE(hwnd, 0u);
  std::vector<std::string> names = Entries(dir);
  EXPECT_LE(names.size(), first_count);
  for (const std::string& name : names) EXPECT_EQ(Stale(dir, name), "") << name;
  PostMessageW(hwnd, WM_DESTROY, 0, 0);
  EXPECT_EQ(last.WaitExit(10000), 0);
}

// A client of a killed engine keeps its block alive while it runs; the next
// engine numbers its clients from the start again and meets that block's
// name at its first attach.
TEST(EngineLeftovers, ABlockKeptFromAKilledEngineNeitherRefusesNorJoinsTheNextClient) {
  testing::TestHome home;
  SharedBlock kept;
  LRESULT old_id = 0;
  {
    EngineProcess engine("GPSPERSISTENT");
    HWND hwnd = engine.WaitReady(15000);
    ASSERT_NE(hwnd, 0u);
    old_id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
    ASSERT_NE(old_id, 0);
    kept = SharedBlock::Open(ClientBlockName(static_cast<ClientId>(old_id)), sizeof(GPSFix));
    ASSERT_TRUE(kept);
    engine.Kill(SIGKILL);
    engine.WaitExit(10000);
  }
  const GPSFix before = *kept.As<const GPSFix>();
  EngineProcess next("GPSPERSISTENT");
  HWND hwnd = next.WaitReady(15000);
  ASSERT_NE(hwnd, 0u);
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0) << "refused, as if 32 clients were attached";
  EXPECT_NE(id, old_id);
  EXPECT_EQ(SendMessageW(hwnd, GPSM_GETFIX, static_cast<WPARAM>(id), 0), 1);
  EXPECT_EQ(memcmp(kept.As<const GPSFix>(), &before, sizeof before), 0)
      << "the new client's fix went into the old client's block";
  PostMessageW(hwnd, WM_DESTROY, 0, 0);
  EXPECT_EQ(next.WaitExit(10000), 0);
}

}  // namespace
}  // namespace kvgps
