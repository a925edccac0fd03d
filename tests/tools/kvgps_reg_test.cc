/*
 * Runs the kvgps-reg tool as a child process and checks its exit status, its stdout and stderr,
 * and what the registry API reads afterwards. RunTool forks and execs the binary with stdin on
 * /dev/null, so the tool sees no terminal and must be given /f before it will overwrite or delete.
 * Each fixture holds a TestHome for the whole test. The tool then runs in the same home the
 * in-process RegGetValueW and RegOpenKeyExW calls read, so both sides see the same data.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// status stays -1 when the pipes cannot be made or the child does not exit normally, so neither
// case can pass as success.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Appends chunks until read returns 0 at end of file or -1 on error, then closes the descriptor,
// so each pipe end is read and closed exactly once.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
  close(fd);
  return text;
}

// Runs kvgps-reg with `args` in the current home, with no terminal on stdin
// as in a script.
Outcome RunTool(std::vector<std::string> args) {
  std::string program = std::string(KVGPS_BIN_DIR) + "/kvgps-reg";
  // The program path goes first as argv[0], the usual execv convention.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // data() gives the non-const char* that execv wants, so args must not change until execv has
  // run.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Putting /dev/null on stdin is what makes the tool see no terminal, as under a script.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child only writes, so it drops its copies of the read ends.
    close(out[0]);
    close(err[0]);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; _exit skips the forked copy's atexit and gtest cleanup, and the
    // test then sees status 127.
    _exit(127);
  }
  // The parent must close its write ends, or ReadAll never sees end of file and blocks forever.
  close(out[1]);
  close(err[1]);
  Outcome o;
  o.out = ReadAll(out[0]);  // small outputs: the pipes never fill
  o.err = ReadAll(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports -1 rather than an exit code.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// Exact stdout expected after every successful add.
constexpr const char* kDone = "The operation completed successfully.\n";

class KvgpsRegTest : public ::testing::Test {
 protected:
  testing::TestHome home_;
};

// The adds vary the command's case, the root's spelling, the type's case, '-' against '/' for
// options, hex input and /ve for the default value.
TEST_F(KvgpsRegTest, ValuesSetByHandAreWhatTheProgramsRead) {
  const std::string engine = "HKLM\\SOFTWARE\\Kavrin\\GPS Engine";
  for (std::vector<std::string> args : {
           std::vector<std::string>{"add", engine, "/v", "MinLogIntervalInMSec", "/t", "REG_DWORD",
                                    "/d", "250"},
           {"add", engine, "/v", "LastPositionLatitude", "/t", "reg_dword", "/d", "-3412345"},
           {"add", engine, "/v", "BattPowerOff", "-t", "REG_DWORD", "-d", "0xB4"},
           {"ADD", "hkey_local_machine\\Drivers\\Active\\90", "/v", "Name", "/d", "COM9:"},
           {"add", "HKLM\\Drivers\\Active\\90", "/v", "DevicePath", "/d", "/dev/ttyUSB0"},
           {"add", "HKLM\\Drivers\\Active\\90", "/ve", "/t", "REG_BINARY", "/d", "00ff10"},
       }) {
    Outcome o = RunTool(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, kDone);
  }

  // size is the DWORD's 4 bytes; the second call reuses it unchanged.
  DWORD v = 0, size = 4;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"software\\kavrin\\gps engine",
                         u"MinLogIntervalInMSec", RRF_RT_REG_DWORD, nullptr, &v, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 250u);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kavrin\\GPS Engine",
                         u"LastPositionLatitude", RRF_RT_REG_DWORD, nullptr, &v, &size),
            ERROR_SUCCESS);
  // The stored DWORD reads back as -3412345 once cast to int32_t; the tool later prints it as
  // 0xffcbee87, which is 2^32 - 3412345.
  EXPECT_EQ(static_cast<int32_t>(v), -3412345);
  char16_t name[8];
  size = sizeof name;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Drivers\\Active\\90", u"Name", RRF_RT_REG_SZ,
                         nullptr, name, &size),
            ERROR_SUCCESS);
  // "COM9:" is 5 UTF-16 units plus a terminator, so 12 bytes out of the 16-byte buffer.
  EXPECT_EQ(size, (5u + 1) * 2);
  EXPECT_EQ(std::u16string(name), u"COM9:");

  // With /s every key header follows a blank line. Values come in the order they were added, the
  // default shows as (Default), and the binary data prints in upper-case hex.
  Outcome o = RunTool({"query", "HKLM\\Drivers", "/s"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "\n"
            "HKEY_LOCAL_MACHINE\\Drivers\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Drivers\\Active\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Drivers\\Active\\90\n"
            "    Name    REG_SZ    COM9:\n"
            "    DevicePath    REG_SZ    /dev/ttyUSB0\n"
            "    (Default)    REG_BINARY    00FF10\n"
            "\n");
  // Without /s a key with no values prints only its own header and each subkey's full path.
  o = RunTool({"query", "HKLM\\SOFTWARE\\Kavrin"});
  EXPECT_EQ(o.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kavrin\n\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavrin\\GPS Engine\n");
  o = RunTool({"query", engine, "/v", "LastPositionLatitude"});
  EXPECT_EQ(o.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Kavrin\\GPS Engine\n"
            "    LastPositionLatitude    REG_DWORD    0xffcbee87\n\n");
}

TEST_F(KvgpsRegTest, ChangesNeedForceWithoutATerminal) {
  const std::string key = "HKCU\\Software\\Test";
  ASSERT_EQ(RunTool({"add", key, "/v", "V", "/d", "one"}).status, 0);

  // "v" names the same value as "V", so this is an overwrite; with no terminal and no /f it fails
  // and stderr names /f.
  Outcome o = RunTool({"add", key, "/v", "v", "/d", "two"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("/f"), std::string::npos) << o.err;
  EXPECT_EQ(RunTool({"delete", key, "/v", "V"}).status, 1);
  EXPECT_EQ(RunTool({"query", key, "/v", "V"}).out,
            "\nHKEY_CURRENT_USER\\Software\\Test\n"
            "    V    REG_SZ    one\n\n");

  // With /f the data is replaced, but the query still shows the name as first written, "V".
  EXPECT_EQ(RunTool({"add", key, "/v", "v", "/d", "two", "/f"}).status, 0);
  EXPECT_EQ(RunTool({"query", key, "/v", "V"}).out,
            "\nHKEY_CURRENT_USER\\Software\\Test\n"
            "    V    REG_SZ    two\n\n");
  o = RunTool({"delete", key, "/v", "V", "/f"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(RunTool({"query", key, "/v", "V"}).status, 1);

  ASSERT_EQ(RunTool({"add", key + "\\Below", "/v", "W", "/d", "x"}).status, 0);
  // Deleting a key with /f also removes its subkeys, including Test and Below.
  EXPECT_EQ(RunTool({"delete", "HKCU\\Software", "/f"}).status, 0);
  HKEY k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

TEST_F(KvgpsRegTest, MistakesAreExplainedAndFail) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"query", "HKXX\\Software"}, "Invalid key name"},
      {{"query", "HKLM\\Missing"}, "unable to find"},
      {{"query", "HKLM\\A\\\\B"}, "not valid"},
      {{"add", "HKLM\\A", "/v", "N", "/t", "REG_DWORD", "/d", "4294967296"}, "not a REG_DWORD"},
      {{"add", "HKLM\\A", "/v", "N", "/t", "REG_DWORD", "/d", "12abc"}, "not a REG_DWORD"},
      {{"add", "HKLM\\A", "/v", "N", "/t", "REG_BINARY", "/d", "0g"}, "not hex"},
      {{"add", "HKLM\\A", "/v", "N", "/t", "REG_QWORD", "/d", "1"}, "Invalid type"},
      {{"add", "HKLM\\A", "/v"}, "needs a value"},
      {{"add", "HKLM\\A", "/d", "1"}, "need the value's name"},
      {{"query", "HKLM\\A", "/f"}, "Invalid argument"},
      {{"delete", "HKLM", "/f"}, "root key"},
      {{"frobnicate", "HKLM\\A"}, "Unknown command"},
      {{}, "Too few arguments"},
  };
  for (const Case& c : cases) {
    Outcome o = RunTool(c.args);
    // Every mistake must exit with 1, name itself on stderr and print nothing on stdout;
    // 4294967296 is 2^32, one past the largest DWORD.
    EXPECT_EQ(o.status, 1) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "") << c.message;
  }
  HKEY k;
  // None of the failed adds may have created HKLM\A.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  // /? is not an error: it exits 0 and prints usage on stdout.
  Outcome help = RunTool({"/?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kvgps-reg query"), std::string::npos);
}

}  // namespace
}  // namespace kvgps
