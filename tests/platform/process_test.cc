/*
 * Checks that programs are started with the right arguments, output and session, and that the
 * module path maps back to the real executable. MakeProgram writes a shell script that records
 * what it saw into a file named out beside itself. WaitForReport polls for that file and reads it
 * one line per field. Eventually bounds each wait, so a program that never runs fails the test
 * instead of hanging it.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

namespace fs = std::filesystem;

// Waits (bounded) until `done` holds; the bound only keeps a broken build
// from hanging, it measures nothing.
template <typename Done>
bool Eventually(Done done) {
  // 2000 polls of 5 ms give a bound of about ten seconds.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string Link(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

// What the started program saw, written by the script below.
struct Report {
  // Each field is one line of the report, kept as text. An empty field means the report was never
  // read.
  std::string argc, arg, stdout_target, session, pid;
};

class ProcessTest : public ::testing::Test {
 protected:
  // A program that reports its arguments, where its stdout goes, its
  // session and its pid into `out` beside itself.
  std::string MakeProgram(const std::string& folder) {
    fs::create_directories(folder);
    std::string path = folder + "/report.sh";
    // The script writes to out.tmp and renames it to out only when done. Once out exists its five
    // lines are complete, so the reader never sees a half-written report.
    std::ofstream(path) << "#!/bin/sh\n"
                           "out=\"$(dirname \"$0\")/out\"\n"
                           "fd1=$(readlink /proc/$$/fd/1)\n"
                           "{ echo \"$#\"; echo \"$1\"; echo \"$fd1\";\n"
                           "  cut -d' ' -f6 /proc/$$/stat; echo $$; } > \"$out.tmp\"\n"
                           "mv \"$out.tmp\" \"$out\"\n";
    // Without the execute bits StartProgram would refuse the script, as
    // ReportsProgramsThatCannotRun expects for a plain file.
    chmod(path.c_str(), 0755);
    return path;
  }

  Report WaitForReport(const std::string& folder) {
    std::string out = folder + "/out";
    // If the report never appears, the failure is recorded here and the reads below leave every
    // field empty.
    EXPECT_TRUE(Eventually([&] { return fs::exists(out); }));
    Report r;
    std::ifstream in(out);
    std::getline(in, r.argc);
    std::getline(in, r.arg);
    std::getline(in, r.stdout_target);
    std::getline(in, r.session);
    std::getline(in, r.pid);
    return r;
  }

  testing::TestHome home_;
};

TEST_F(ProcessTest, StartsDetachedHiddenWithOneArgumentAndLeavesNoZombie) {
  std::string program = MakeProgram(home_.path() + "/bin");
  ASSERT_TRUE(StartProgram(program, u"GPSPERSISTENT", ShowMode::kHidden));
  Report r = WaitForReport(home_.path() + "/bin");
  EXPECT_EQ(r.argc, "1");
  EXPECT_EQ(r.arg, "GPSPERSISTENT");
  EXPECT_EQ(r.stdout_target, "/dev/null");
  // The script writes field 6 of /proc/$$/stat, its session id. That id equals its pid only when
  // the program leads a new session.
  EXPECT_EQ(r.session, r.pid);  // a session of its own
  pid_t pid = atoi(r.pid.c_str());
  ASSERT_GT(pid, 0);
  // Once it has ended it is reaped: a zombie would still answer kill().
  EXPECT_TRUE(Eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST_F(ProcessTest, ShownProgramWithoutArgumentsSharesOurOutput) {
  std::string program = MakeProgram(home_.path() + "/bin");
  ASSERT_TRUE(StartProgram(program, u"", ShowMode::kShown));
  Report r = WaitForReport(home_.path() + "/bin");
  EXPECT_EQ(r.argc, "0");
  // A shown program inherits our stdout, so its fd 1 resolves to the same target as the test's
  // own.
  EXPECT_EQ(r.stdout_target, Link("/proc/self/fd/1"));
}

TEST_F(ProcessTest, StartsAProgramNamedByCePath) {
  MakeProgram(home_.path() + "/fs/Storage Card/GPS");
  // The backslash path is resolved under the home's fs folder, keeping the spaces in its names.
  ASSERT_TRUE(ShellExecuteW(u"\\Storage Card\\GPS\\report.sh", u"GPSKILL", ShowMode::kHidden));
  EXPECT_EQ(WaitForReport(home_.path() + "/fs/Storage Card/GPS").arg, "GPSKILL");
  // A path that climbs above the root with .. is refused rather than resolved.
  EXPECT_FALSE(ShellExecuteW(u"\\..\\report.sh", u"", ShowMode::kHidden));
}

TEST_F(ProcessTest, ReportsProgramsThatCannotRun) {
  EXPECT_FALSE(StartProgram(home_.path() + "/missing", u"", ShowMode::kHidden));
  // A missing file reports ERROR_FILE_NOT_FOUND. An existing file without execute bits reports
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::string plain = home_.path() + "/plain";
  std::ofstream(plain) << "not a program\n";
  EXPECT_FALSE(StartProgram(plain, u"", ShowMode::kHidden));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ShellExecuteW(u"\\Windows\\no-such-program", u"", ShowMode::kHidden));
}

TEST_F(ProcessTest, OwnModulePathIsInTheWindowsFolder) {
  char16_t buffer[128];
  // The length returned counts the characters without the terminating NUL.
  DWORD length = GetModuleFileNameW(buffer, 128);
  ASSERT_GT(length, 0u);
  std::u16string path(buffer, length);
  EXPECT_EQ(path, u"\\Windows\\platform_process_test");
  EXPECT_EQ(buffer[length], u'\0');
  EXPECT_EQ(HostPathOf(path), fs::canonical("/proc/self/exe").string());

  // A path that does not fit is not cut to another name.
  std::vector<char16_t> small(length, u'x');
  // A buffer of exactly length characters has no room for the NUL. The call returns 0 rather than
  // a shortened name, and one more character lets it succeed.
  EXPECT_EQ(GetModuleFileNameW(small.data(), length), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetModuleFileNameW(buffer, length + 1), length);
}

}  // namespace
}  // namespace kvgps
