// Another user who takes the engine's names first: planted block names in
// /dev/shm, a planted runtime directory in /tmp. Real engines must still
// start and serve fixes, and the planted objects stay as they were; when
// every name is taken, the engine and kvgps say which path and whose.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/gps_fix.h"
#include "engine/devices/city_table.h"
#include "platform/home.h"
#include "platform/shared_block.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/planted_names.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::EveryTmpNameTaken;
using testing::kOtherUid;
using testing::LongHome;
using testing::PlantedObject;
using testing::ScopedEnv;
using testing::TmpRuntimeName;

bool HasPosition(LRESULT id) {
  const SharedBlock block =
      SharedBlock::Open(ClientBlockName(static_cast<ClientId>(id)), sizeof(GPSFix));
  return block && (block.As<const GPSFix>()->validFlags & GPSFIX_POS) != 0;
}

// Starts a real engine in the current home, attaches two clients (their
// blocks are "256" and "513") and waits for a simulated fix in both.
// Answers what went wrong, or an empty string. Uses no test assertions, so
// that it can run in a child process as another user.
std::string StartEngineAndServeTwoClients() {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady(15000);
  if (!hwnd) return "the engine did not come up";
  LRESULT ids[2] = {SendMessageW(hwnd, GPSM_ATTACH, 0, 0), SendMessageW(hwnd, GPSM_ATTACH, 0, 0)};
  if (!ids[0] || !ids[1]) return "an attach was refused";
  if (SendMessageW(hwnd, GPSM_SELECTDEVICE, 0, FindCity(u"Rio de Janeiro")) != 1 ||
      SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1) != 1) {
    return "the simulated receiver did not start";
  }
  for (LRESULT id : ids) {
    bool fixed = testing::WaitUntil(
        [&] {
          return SendMessageW(hwnd, GPSM_GETFIX, static_cast<WPARAM>(id), 0) == 1 &&
                 HasPosition(id);
        },
        15000);
    if (!fixed) return "client " + std::to_string(id) + " got no fix";
  }
  for (LRESULT id : ids) SendMessageW(hwnd, GPSM_DETACH, static_cast<WPARAM>(id), 0);
  PostMessageW(hwnd, WM_DESTROY, 0, 0);
  if (engine.WaitExit(10000) != 0) return "the engine did not end cleanly";
  return {};
}

// Runs `body` in a child process as `uid` (also its group, no others);
// answers what the body answered.
std::string RunAs(uid_t uid, std::string (*body)()) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      result = "cannot become uid " + std::to_string(uid);
    } else {
      result = body();
      std::error_code ec;
      std::filesystem::remove_all(RuntimeDir(), ec);
    }
    (void)!write(fds[1], result.data(), result.size());
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the victim process died: " + result;
  return result;
}

struct Plant {
  bool in_shm;        // /dev/shm/kvgps-<token>-<block>, else the /tmp runtime name
  const char* block;  // for /dev/shm
  int index;          // for /tmp
  PlantedObject::Kind kind;
};

struct Case {
  const char* what;
  bool victim_is_other;  // the victim is "nobody", the planter root
  bool long_home;        // too long for sockets: the runtime directory goes to /tmp
  std::vector<Plant> plants;
};

const Case kCases[] = {
    {"the engine block's name in /dev/shm",
     false,
     false,
     {{true, "KVGPSHWNDMAP", 0, PlantedObject::kFile}}},
    {"the first client block's name in /dev/shm",
     false,
     false,
     {{true, "256", 0, PlantedObject::kFile}}},
    {"the runtime directory's name in /tmp",
     false,
     true,
     {{false, nullptr, 0, PlantedObject::kFolder},
      {true, "KVGPSHWNDMAP", 0, PlantedObject::kFile}}},
    {"a victim who is no root: the engine block's name, by root",
     true,
     false,
     {{true, "KVGPSHWNDMAP", 0, PlantedObject::kFile}, {true, "256", 0, PlantedObject::kFile}}},
    {"a victim who is no root: the first two /tmp names, by root",
     true,
     true,
     {{false, nullptr, 0, PlantedObject::kFolder}, {false, nullptr, 1, PlantedObject::kFile}}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class EngineNamesTest : public ::testing::TestWithParam<Case> {
 protected:
  testing::TestHome home_;
  ScopedEnv no_xdg_{"XDG_RUNTIME_DIR", nullptr};
};

TEST_P(EngineNamesTest, PlantedNamesNeitherStopTheEngineNorAreTouched) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.what);
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  std::unique_ptr<LongHome> long_home;
  if (c.long_home) long_home = std::make_unique<LongHome>(home_.path());
  uid_t victim = c.victim_is_other ? kOtherUid : getuid();
  uid_t planter = c.victim_is_other ? 0 : kOtherUid;

  std::vector<std::unique_ptr<PlantedObject>> planted;
  for (const Plant& p : c.plants) {
    std::string path = p.in_shm ? "/dev/shm/kvgps-" + testing::HomeTokenOf(victim) + "-" + p.block
                                : TmpRuntimeName(victim, p.index);
    planted.push_back(std::make_unique<PlantedObject>(path, p.kind, planter, 0600));
    ASSERT_TRUE(planted.back()->ok()) << path;
  }

  std::string failure;
  if (c.victim_is_other) {
    // The victim's home is its own, however deep.
    std::string home = HomeDir();
    for (std::string dir = home; dir.size() >= home_.path().size();
         dir = dir.substr(0, dir.rfind('/'))) {
      ASSERT_EQ(chown(dir.c_str(), victim, victim), 0) << dir;
    }
    failure = RunAs(victim, StartEngineAndServeTwoClients);
  } else {
    failure = StartEngineAndServeTwoClients();
  }
  EXPECT_EQ(failure, "");
  for (const auto& p : planted) EXPECT_TRUE(p->Untouched()) << p->path();
}

INSTANTIATE_TEST_SUITE_P(Planted, EngineNamesTest, ::testing::ValuesIn(kCases));

// Runs `command` through the shell; its exit status and everything it wrote.
int RunCapturing(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every guessable name taken, and a home open to others that can record no
// other: nothing works, and both programs say what is in the way.
TEST(EngineNamesAllTaken, EngineAndKvgpsNameThePathAndItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  testing::TestHome home;
  EveryTmpNameTaken taken(home.path());
  ASSERT_TRUE(taken.ok());
  HomeDir();  // made now, so that it can be opened up
  ASSERT_EQ(chmod(taken.home.path().c_str(), 0777), 0);
  const passwd* pw = getpwuid(kOtherUid);
  ASSERT_NE(pw, nullptr) << "no user name for uid " << kOtherUid;
  const std::string owner = pw->pw_name;
  const std::string first = TmpRuntimeName(getuid(), 0);

  std::string engine_says;
  EXPECT_NE(RunCapturing(std::string(KVGPS_BIN_DIR) + "/kvgpseng", &engine_says), 0);
  EXPECT_NE(engine_says.find(first), std::string::npos) << engine_says;
  EXPECT_NE(engine_says.find(owner), std::string::npos) << engine_says;

  std::string kvgps_says;
  EXPECT_NE(RunCapturing(std::string(KVGPS_BIN_DIR) + "/kvgps off", &kvgps_says), 0);
  EXPECT_NE(kvgps_says.find(first), std::string::npos) << kvgps_says;
  EXPECT_NE(kvgps_says.find(owner), std::string::npos) << kvgps_says;

  EXPECT_TRUE(taken.Untouched());
}

// Every guessable name taken, in a home of our own: the engine runs in a
// folder nobody could guess, which its clients find through the home.
TEST(EngineNamesAllTaken, AFolderRecordedInTheHomeServes) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  testing::TestHome home;
  EveryTmpNameTaken taken(home.path());
  ASSERT_TRUE(taken.ok());
  {
    EngineProcess engine("GPSPERSISTENT");
    ASSERT_NE(engine.WaitReady(), 0u);
    std::string said;
    EXPECT_EQ(RunCapturing(std::string(KVGPS_BIN_DIR) + "/kvgps sound off", &said), 0) << said;
    EXPECT_EQ(RunCapturing(std::string(KVGPS_BIN_DIR) + "/kvgps kill", &said), 0) << said;
  }
  EXPECT_EQ(RuntimeDir().rfind(TmpRuntimeName(getuid(), 0) + "-", 0), 0u) << RuntimeDir();
  EXPECT_TRUE(taken.Untouched());
}

}  // namespace
}  // namespace kvgps
