// Programs outside the system's program folder find the engine: a client
// program and the control-panel library, each copied to folders of their
// own as a user's program and an installed lib/ folder would be.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/client/engine_home.h"

namespace kvgps {
namespace {

namespace fs = std::filesystem;
using testing::EngineProcess;
using testing::PublishedEngineWindow;
using testing::WaitUntil;

struct ProgramRun {
  int status;
  std::string out;
};

ProgramRun RunProgram(const std::string& command) {
  ProgramRun run{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return run;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
  int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ForeignFolder : public testing::EngineHome {
 protected:
  void SetUp() override {
    const std::string bin = std::string(KVGPS_BIN_DIR);
    elsewhere_ = home_.path() + "/elsewhere";
    fs::create_directories(elsewhere_ + "/bin");
    fs::create_directories(elsewhere_ + "/lib");
    fs::copy_file(bin + "/foreign_client", client_);
    fs::copy_file(bin + "/libkvgpscpl.so", library_);
    unsetenv("KVGPS_PROGRAM_DIR");
  }

  std::string elsewhere_;
  std::string client_ = home_.path() + "/elsewhere/bin/foreign_client";
  std::string library_ = home_.path() + "/elsewhere/lib/libkvgpscpl.so";
};

TEST_F(ForeignFolder, AClientProgramFindsTheRunningEngineAndStartsOne) {
  {
    EngineProcess engine("GPSPERSISTENT");
    HWND hwnd = engine.WaitReady();
    ASSERT_NE(hwnd, 0u);
    ProgramRun run = RunProgram(client_ + " link");
    EXPECT_EQ(run.status, 0) << "the running engine is found from another folder";
    char expected[32];
    snprintf(expected, sizeof expected, "engine %08x\n", hwnd);
    EXPECT_EQ(run.out, expected);
    PostMessageW(hwnd, WM_DESTROY, 0, 0);
    EXPECT_EQ(engine.WaitExit(), 0);
  }
  // None runs: the client starts the one the home knows.
  ProgramRun run = RunProgram(client_ + " link");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(testing::WaitEngineEnded()) << "the engine it started ends with its only client";
}

// A record anyone may have written names no program to start: in a home
// open to others, they must not choose what our clients run.
TEST_F(ForeignFolder, ARecordOthersCouldWriteIsIgnored) {
  ASSERT_EQ(RunProgram(std::string(KVGPS_BIN_DIR) + "/kvgpseng GPSKILL").status, 0);
  const std::string record = home_.path() + "/program-dir";
  ASSERT_EQ(RunProgram(client_ + " link").status, 0);
  ASSERT_TRUE(testing::WaitEngineEnded());
  ASSERT_EQ(chmod(record.c_str(), 0666), 0);
  EXPECT_EQ(RunProgram(client_ + " link").status, 1);
  EXPECT_EQ(PublishedEngineWindow(), 0u);
}

// In a home open to others, another user may have put a file where the
// record is written before it is renamed into place; the record must still
// be ours, or no client from another folder finds the engine.
TEST_F(ForeignFolder, ARecordIsWrittenAnewNotIntoAFileOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot plant a file of another user";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(home_.path().c_str(), 0777), 0);
  const std::string record = home_.path() + "/program-dir";
  const std::string planted = record + ".new";
  int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, kNobody, kNobody), 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  close(fd);
  unlink(record.c_str());

  ASSERT_EQ(RunProgram(std::string(KVGPS_BIN_DIR) + "/kvgpseng GPSKILL").status, 0);
  struct stat st;
  ASSERT_EQ(stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(RunProgram(client_ + " link").status, 0);
  EXPECT_TRUE(testing::WaitEngineEnded());
}

TEST_F(ForeignFolder, TheLibraryLoadedFromElsewhereStartsTheEngine) {
  // Any run of the engine tells the home where the programs are.
  ASSERT_EQ(RunProgram(std::string(KVGPS_BIN_DIR) + "/kvgpseng GPSKILL").status, 0);
  const std::string events = home_.path() + "/events.log";
  setenv("KVGPS_EVENT_LOG", events.c_str(), 1);
  ProgramRun run = RunProgram(client_ + " cpl " + library_);
  unsetenv("KVGPS_EVENT_LOG");
  ASSERT_EQ(run.status, 0);
  // The default receiver takes no outside data, so the attach is refused;
  // the engine that was started to be asked shows its icon.
  EXPECT_EQ(run.out, "refused\n");
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::ifstream in(events);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("icon add") != std::string::npos;
      },
      5000));
}

// Installed to a prefix other than the one it was built for, and before any
// engine has run in the home: the library finds the engine of its own
// install, bin/ beside its lib/.
TEST_F(ForeignFolder, TheLibraryOfAnInstallStartsTheEngineOfThatInstall) {
  const std::string install_bin = elsewhere_ + "/lib/" KVGPS_LIBDIR_TO_BINDIR;
  fs::create_directories(install_bin);
  fs::copy_file(std::string(KVGPS_BIN_DIR) + "/kvgpseng", install_bin + "/kvgpseng");
  ASSERT_FALSE(fs::exists(home_.path() + "/program-dir"));

  ProgramRun run = RunProgram(client_ + " cpl " + library_);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "refused\n") << "an engine was started and asked";
  std::ifstream record(home_.path() + "/program-dir");
  std::string recorded;
  std::getline(record, recorded);
  EXPECT_EQ(recorded, fs::canonical(install_bin).string()) << "the engine that ran is the install's";
  EXPECT_TRUE(testing::WaitEngineEnded());
}

}  // namespace
}  // namespace kvgps
