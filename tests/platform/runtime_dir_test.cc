// Where the runtime directory goes, and that names other users took first
// are passed over, never trusted, never changed.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/home.h"
#include "platform/shared_memory.h"
#include "tests/common/planted_names.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EveryTmpNameTaken;
using testing::kOtherUid;
using testing::LongHome;
using testing::PlantedObject;
using testing::ScopedEnv;
using testing::TmpRuntimeName;

enum class Xdg { kUnset, kOurs, kOpenToAll, kOthers };
enum class Expect { kXdg, kHomeRun, kTmp };

struct Plant {
  int index;  // of the /tmp name
  PlantedObject::Kind kind;
  bool ours;  // else another user's
  mode_t mode;
};

struct Case {
  const char* what;
  Xdg xdg;
  bool long_home;
  std::vector<Plant> plants;
  Expect expect;
  int tmp_index;  // for kTmp
};

const Case kCases[] = {
    {"a private XDG_RUNTIME_DIR", Xdg::kOurs, false, {}, Expect::kXdg, 0},
    {"an XDG_RUNTIME_DIR open to all is passed over",
     Xdg::kOpenToAll,
     false,
     {},
     Expect::kHomeRun,
     0},
    {"another user's XDG_RUNTIME_DIR is passed over", Xdg::kOthers, false, {}, Expect::kHomeRun, 0},
    {"no XDG_RUNTIME_DIR: inside the home", Xdg::kUnset, false, {}, Expect::kHomeRun, 0},
    {"a short home wins over planted /tmp names",
     Xdg::kUnset,
     false,
     {{0, PlantedObject::kFolder, false, 0777}},
     Expect::kHomeRun,
     0},
    {"a home too long for sockets: /tmp", Xdg::kUnset, true, {}, Expect::kTmp, 0},
    {"another user's folder under the first /tmp name",
     Xdg::kUnset,
     true,
     {{0, PlantedObject::kFolder, false, 0700}},
     Expect::kTmp,
     1},
    {"a file, a link and a folder of ours open to all are skipped",
     Xdg::kUnset,
     true,
     {{0, PlantedObject::kFile, false, 0600},
      {1, PlantedObject::kSymlink, false, 0777},
      {2, PlantedObject::kFolder, true, 0777}},
     Expect::kTmp,
     3},
    {"a folder of ours further along is found again once the first name is free",
     Xdg::kUnset,
     true,
     {{2, PlantedObject::kFolder, true, 0700}},
     Expect::kTmp,
     2},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class RuntimeDirTest : public ::testing::TestWithParam<Case> {
 protected:
  testing::TestHome home_;
};

TEST_P(RuntimeDirTest, ChoosesAPrivatePlaceAndLeavesPlantedNamesAlone) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.what);
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  std::string xdg = home_.path() + "/xdg";
  // mkdir's mode is reduced by the umask, so chmod sets the exact bits afterwards; without it the
  // kOpenToAll folder could end up not open to all. kOurs and kOthers both get 0700.
  ASSERT_EQ(mkdir(xdg.c_str(), c.xdg == Xdg::kOpenToAll ? 0777 : 0700), 0);
  chmod(xdg.c_str(), c.xdg == Xdg::kOpenToAll ? 0777 : 0700);
  if (c.xdg == Xdg::kOthers) {
    ASSERT_EQ(chown(xdg.c_str(), kOtherUid, kOtherUid), 0);
  }
  // For kUnset the variable is given nullptr rather than the folder's path, so RuntimeDir sees no
  // XDG_RUNTIME_DIR at all.
  ScopedEnv xdg_env("XDG_RUNTIME_DIR", c.xdg == Xdg::kUnset ? nullptr : xdg.c_str());
  std::unique_ptr<LongHome> long_home;
  // The unique_ptr keeps the LongHome alive until the test ends; only long-home cases make one,
  // and per the case texts those are the ones that fall through to /tmp.
  if (c.long_home) long_home = std::make_unique<LongHome>(home_.path());

  std::vector<std::unique_ptr<PlantedObject>> planted;
  for (const Plant& p : c.plants) {
    // Each plant is named by TmpRuntimeName with the test's own uid, so the planted names are
    // exactly the candidates RuntimeDir would try for this user; the owner is getuid() for ours,
    // else kOtherUid.
    planted.push_back(std::make_unique<PlantedObject>(TmpRuntimeName(getuid(), p.index), p.kind,
                                                      p.ours ? getuid() : kOtherUid, p.mode));
    ASSERT_TRUE(planted.back()->ok()) << planted.back()->path();
  }

  // Called only after the variable, the home and every plant are in place, so all of them bear on
  // the choice.
  std::string dir = RuntimeDir();
  switch (c.expect) {
    case Expect::kXdg:
      // rfind with position 0 is a starts-with test; whatever follows "kvgps-" is left to
      // RuntimeDir.
      EXPECT_EQ(dir.rfind(xdg + "/kvgps-", 0), 0u) << dir;
      break;
    case Expect::kHomeRun:
      EXPECT_EQ(dir, HomeDir() + "/run");
      break;
    case Expect::kTmp:
      EXPECT_EQ(dir, TmpRuntimeName(getuid(), c.tmp_index));
      break;
  }
  struct stat st;
  // lstat rather than stat, so a symlink at the chosen place fails the S_ISDIR check instead of
  // being followed.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RuntimeDirProblem(), "");

  // Blocks live there too, out of /dev/shm.
  FileMapping* block = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(lstat((dir + "/shm-KVGPSHWNDMAP").c_str(), &st), 0);
  CloseFileMapping(block);

  for (const auto& p : planted) {
    // The one plant RuntimeDir itself chose (our 0700 folder at index 2 in the last case) is
    // expected to be used, so only the others must be unchanged.
    if (p->path() != dir) {
      EXPECT_TRUE(p->Untouched()) << p->path();
    }
  }
}

// One test instance per kCases entry, each named in output through PrintTo.
INSTANTIATE_TEST_SUITE_P(Places, RuntimeDirTest, ::testing::ValuesIn(kCases));

// Falls back to "uid N" when passwd has no entry, e.g. "uid 1234"; the problem text is searched
// for whichever form this yields.
std::string UserNameOf(uid_t uid) {
  passwd* pw = getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

// Nothing works when every guessable name is taken and the home, open to
// others, can record no other.
TEST(RuntimeDirProblemTest, EveryNameTakenIsToldWithPathAndOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  testing::TestHome home;
  EveryTmpNameTaken taken(home.path());
  ASSERT_TRUE(taken.ok());
  HomeDir();  // made now, so that it can be opened up
  ASSERT_EQ(chmod(taken.home.path().c_str(), 0777), 0);
  // With nowhere to go, RuntimeDir answers with an empty string, and the problem text must then
  // name the first /tmp candidate, its owner and the home's path.
  EXPECT_EQ(RuntimeDir(), "");
  std::string problem = RuntimeDirProblem();
  EXPECT_NE(problem.find(TmpRuntimeName(getuid(), 0)), std::string::npos) << problem;
  EXPECT_NE(problem.find(UserNameOf(kOtherUid)), std::string::npos) << problem;
  EXPECT_NE(problem.find(taken.home.path()), std::string::npos) << "why the home is no place";
  EXPECT_EQ(CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite), nullptr);
  // With no runtime directory, making a block fails and leaves ERROR_ACCESS_DENIED.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(taken.Untouched());
}

// With every guessable name taken, a home of our own records a folder of a
// name nobody could guess, and every process of the home finds that one.
TEST(RuntimeDirProblemTest, EveryNameTakenGivesAFolderTheHomeRecords) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's objects needs root";
  testing::TestHome home;
  EveryTmpNameTaken taken(home.path());
  ASSERT_TRUE(taken.ok());
  const std::string dir = RuntimeDir();
  // The chosen folder's name is the first /tmp candidate plus "-" and a suffix this test does not
  // fix.
  ASSERT_EQ(dir.rfind(TmpRuntimeName(getuid(), 0) + "-", 0), 0u) << dir;
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RuntimeDirProblem(), "");
  // Another process of the home, choosing afresh, lands in the same one.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  // The child calls RuntimeDir on its own and writes its answer into the pipe; _exit leaves
  // without running the test framework's exit handlers in the forked copy.
  if (child == 0) {
    std::string again = RuntimeDir();
    (void)!write(fds[1], again.data(), again.size());
    _exit(0);
  }
  // The parent closes its copy of the write end, so the read ends at end-of-file if the child
  // writes nothing.
  close(fds[1]);
  char buf[512];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  waitpid(child, nullptr, 0);
  // A failed or empty read (n <= 0) gives an empty string, which cannot equal dir.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), dir);
  EXPECT_TRUE(taken.Untouched());
}

TEST(TemporaryNameTest, CarriesItsMakersPid) {
  // A name made by TemporaryPath yields back its pid; a ".t" title, a bare ".~" and ".~12x" with a
  // non-digit all yield 0.
  EXPECT_EQ(TemporaryNameOwner(TemporaryPath("w0000abcd", 4321)), 4321);
  EXPECT_EQ(TemporaryNameOwner("w0000abcd.t"), 0);
  EXPECT_EQ(TemporaryNameOwner("w0000abcd.~"), 0);
  EXPECT_EQ(TemporaryNameOwner("w0000abcd.~12x"), 0);
}

}  // namespace
}  // namespace kvgps
