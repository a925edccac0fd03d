// GPS log files recorded by a real engine from a receiver on a pseudo
// terminal: what a log holds, how it is named while it runs and after, how
// it ends when nobody stops it, which log folders are refused, and a disk
// that fills up under a recording.
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/devices/model_table.h"
#include "engine/engine_device_host.h"
#include "engine/protocol/receiver_commands.h"
#include "platform/files.h"
#include "platform/registry_values.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

namespace fs = std::filesystem;
using testing::EngineProcess;
using testing::PtyReceiver;
using testing::WaitUntil;

constexpr char16_t kLogFolder[] = u"\\My Documents\\GPS Log\\";
constexpr char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
// What a time stamp sentence becomes in SplitLog's body.
constexpr char kStamp[] = "<stamp>\r\n";

// The names of the files in an engine folder.
std::vector<std::string> FileNames(std::u16string_view folder) {
  std::vector<std::string> names;
  for (const FindData& entry : FindFiles(std::u16string(folder) + u"*")) {
    names.push_back(ToUtf8(entry.name));
  }
  return names;
}

std::string ReadFile(std::u16string_view ce_path) {
  std::ifstream in(HostPathOf(ce_path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool IsBusyName(const std::string& name) {
  return std::regex_match(name, std::regex("GPS[0-9]{14}-busy\\.pgl"));
}

bool IsFinishedName(const std::string& name) {
  return std::regex_match(name, std::regex("GPS[0-9]{14}-[0-9]+\\.pgl"));
}

// A log as four header lines and the rest, each time stamp in the rest
// replaced by kStamp (its content is the clock's).
struct SplitLog {
  std::vector<std::string> header;
  std::string body;
};

SplitLog Split(const std::string& log) {
  SplitLog split;
  size_t at = 0;
  while (split.header.size() < 4) {
    const size_t end = log.find("\r\n", at);
    if (end == std::string::npos) return split;
    split.header.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  split.body = std::regex_replace(log.substr(at), std::regex("\\$PKVN103,[^\r]*\r\n"), kStamp);
  return split;
}

// Checks the four header sentences of a log started under `busy` in
// `folder`.
void ExpectHeader(const SplitLog& log, std::u16string_view folder, const std::string& busy) {
  ASSERT_EQ(log.header.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log.header[i].rfind("$PKVN10" + std::to_string(i + 1) + ",", 0), 0u) << i;
  }
  EXPECT_EQ(log.header[3].rfind("$PKVN104," + ToUtf8(folder) + busy + "*", 0), 0u) << log.header[3];
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0) {
  return SendMessageW(hwnd, msg, wp, lp);
}

void SetLogFolder(std::u16string_view folder) {
  RegKey key = CreateEngineKey();
  ASSERT_EQ(WriteRegText(key.get(), kLogPathValue.name, folder), ERROR_SUCCESS);
}

class EngineRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_->ok());
    ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", link_));
  }

  // Starts a persistent engine with the receiver as model `model` on the
  // terminal, running.
  HWND StartWith(EngineProcess* engine, std::u16string_view model) {
    HWND hwnd = engine->WaitReady();
    if (!hwnd) return 0;
    int index = -1;
    for (int i = 0; i < kSelectableModelCount; ++i) {
      if (GetModelName(i) == model) index = i;
    }
    EXPECT_EQ(Send(hwnd, GPSM_GETOPTIONCOUNT, index), 1);  // the terminal only
    EXPECT_EQ(Send(hwnd, GPSM_SELECTDEVICE, index, 0), 1);
    EXPECT_EQ(Send(hwnd, GPSM_SETRUNNING, 0, 1), 1);
    return hwnd;
  }

  // Waits until the only log in `folder` holds `body` after its header;
  // answers its name.
  std::string WaitForBody(std::u16string_view folder, const std::string& body) {
    std::string name;
    WaitUntil(
        [&] {
          const std::vector<std::string> names = FileNames(folder);
          if (names.size() != 1) return false;
          name = names[0];
          return Split(ReadFile(std::u16string(folder) + ToUtf16(name))).body == body;
        },
        5000);
    return name;
  }

  // Starts `engine` with an NMEA receiver on the terminal, recording into
  // the log folder; answers the log's name once it holds one sentence
  // (empty when the engine did not get that far).
  std::string RecordOneSentence(EngineProcess* engine, HWND* hwnd) {
    *hwnd = StartWith(engine, u"NMEA 0183v2 4800");
    if (*hwnd == 0 || Send(*hwnd, GPSM_STARTRECORDING) != 1) return "";
    receiver_->Send(kRmc);
    return WaitForBody(kLogFolder, kRmc);
  }

  testing::TestHome home_;
  const std::string link_ = home_.path() + "/ttyGPS";
  std::unique_ptr<PtyReceiver> receiver_ = std::make_unique<PtyReceiver>(link_);
};

// A SiRF-chipset receiver is sent its rate commands: the log shows each
// line, the command it caused and a time stamp, in order, behind the
// header. A second start changes nothing; the stop gives the log its
// length.
TEST_F(EngineRecording, LogHoldsHeaderReceivedBytesAndCommands) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWith(&engine, u"Kavrin Navigator GPS");
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), 0);
  ASSERT_EQ(Send(hwnd, GPSM_STARTRECORDING), 1);
  std::vector<std::string> names = FileNames(kLogFolder);
  ASSERT_EQ(names.size(), 1u);
  const std::string busy = names[0];
  EXPECT_TRUE(IsBusyName(busy)) << busy;
  EXPECT_EQ(Send(hwnd, GPSM_STARTRECORDING), 1);
  EXPECT_EQ(FileNames(kLogFolder), names);
  EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), kAnswerYesAllBits);

  std::string body;
  for (int step = 0; step < kRateCommandCount; ++step) {
    const std::string line = "$GPTXT,01,01,02,line " + std::to_string(step) + "*00\r\n";
    char buffer[kReplyBufferMin];
    const std::string command(buffer, RateCommand(step, buffer));
    receiver_->Send(line);
    ASSERT_EQ(receiver_->Receive(command.size(), 3000), command) << step;
    body += line + command + kStamp;
  }
  receiver_->Send(kRmc);
  body += kRmc;
  ASSERT_EQ(WaitForBody(kLogFolder, body), busy);

  EXPECT_EQ(Send(hwnd, GPSM_STOPRECORDING), 0);
  EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), 0);
  names = FileNames(kLogFolder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsFinishedName(names[0])) << names[0];
  EXPECT_EQ(names[0].substr(0, 18), busy.substr(0, 18));
  const SplitLog log = Split(ReadFile(kLogFolder + ToUtf16(names[0])));
  ExpectHeader(log, kLogFolder, busy);
  EXPECT_EQ(log.body, body);
  // Stopping again finds nothing to stop.
  EXPECT_EQ(Send(hwnd, GPSM_STOPRECORDING), 0);
  EXPECT_EQ(FileNames(kLogFolder), names);
}

// A receiver pulled out and plugged back in while recording: the log goes
// on under its busy name with the bytes from before and after the gap.
TEST_F(EngineRecording, RecordingOutlivesAnUnpluggedReceiver) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = 0;
  const std::string busy = RecordOneSentence(&engine, &hwnd);
  ASSERT_TRUE(IsBusyName(busy)) << busy;

  // The old terminal is gone for good: whatever reaches the log from now
  // on came through a port the engine opened again.
  receiver_ = std::make_unique<PtyReceiver>(link_);
  ASSERT_TRUE(receiver_->ok());
  const std::string after = "$GPTXT,01,01,02,back again*00\r\n";
  // The engine reopens the port by itself; lines sent before that are lost.
  std::string body;
  EXPECT_TRUE(WaitUntil(
      [&] {
        receiver_->Send(after);
        body = Split(ReadFile(kLogFolder + ToUtf16(busy))).body;
        return body.find(after) != std::string::npos;
      },
      10000));
  EXPECT_EQ(body.rfind(kRmc, 0), 0u) << body;
  EXPECT_EQ(FileNames(kLogFolder), std::vector<std::string>{busy});
  EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), kAnswerYesAllBits);
  EXPECT_EQ(Send(hwnd, GPSM_STOPRECORDING), 0);
  const std::vector<std::string> names = FileNames(kLogFolder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsFinishedName(names[0])) << names[0];
  PostMessageW(hwnd, WM_DESTROY, 0, 0);
  EXPECT_EQ(engine.WaitExit(), 0);
}

// A recording nobody stops still ends as a stop ends it: renamed, with all
// it got, and the engine no longer records, also once the receiver runs
// again.
TEST_F(EngineRecording, RecordingEndsWithItsReceiverOrItsEngine) {
  enum class End { kSwitchOff, kEngineEnds };
  for (End end : {End::kSwitchOff, End::kEngineEnds}) {
    SCOPED_TRACE(static_cast<int>(end));
    for (const std::string& name : FileNames(kLogFolder)) DeleteFileW(kLogFolder + ToUtf16(name));
    receiver_ = std::make_unique<PtyReceiver>(link_);
    EngineProcess engine("GPSPERSISTENT");
    HWND hwnd = 0;
    const std::string busy = RecordOneSentence(&engine, &hwnd);
    ASSERT_TRUE(IsBusyName(busy)) << busy;

    switch (end) {
      case End::kSwitchOff:
        EXPECT_EQ(Send(hwnd, GPSM_SETRUNNING, 0, 0), 1);
        EXPECT_EQ(Send(hwnd, GPSM_SETRUNNING, 0, 1), 1);
        EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), 0);
        break;
      case End::kEngineEnds:
        PostMessageW(hwnd, WM_DESTROY, 0, 0);
        EXPECT_EQ(engine.WaitExit(), 0);
        break;
    }
    const std::vector<std::string> names = FileNames(kLogFolder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(IsFinishedName(names[0])) << names[0];
    const SplitLog log = Split(ReadFile(kLogFolder + ToUtf16(names[0])));
    ExpectHeader(log, kLogFolder, busy);
    EXPECT_EQ(log.body, kRmc);
    if (end != End::kEngineEnds) {
      PostMessageW(hwnd, WM_DESTROY, 0, 0);
      EXPECT_EQ(engine.WaitExit(), 0);
    }
    ASSERT_TRUE(testing::WaitEngineEnded());
  }
}

// Every entry below `root`, links not followed.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    all.push_back(it->path().string());
  }
  return all;
}

// "LogPath" may have been written by any program: a folder that leaves the
// handheld's files, reaches into the programs' folder or holds a control
// character is refused, and nothing is made for it. A message that says a
// recording was lost, sent by a stranger, ends nothing.
TEST_F(EngineRecording, UnsafeLogFoldersAreRefused) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWith(&engine, u"NMEA 0183v2 4800");
  ASSERT_NE(hwnd, 0u);
  // The settings and the fresh home's folders are all there before the
  // snapshot.
  SetLogFolder(kLogFolder);
  const std::string programs = HostPathOf(u"\\Windows\\");
  const std::vector<std::string> home_before = Tree(home_.path());
  const std::vector<std::string> programs_before = Tree(programs);
  const std::u16string folders[] = {
      u"\\..\\outside\\",                    // above the root
      u"\\My Documents\\..\\..\\outside\\",  // climbs out on the way
      u"\\Windows\\",                        // the programs' own folder
      u"\\windows\\Logs\\",                  // in any case
      u"\\My Documents\\a\x01z\\",           // a control character
      u"My Documents\\",                     // not from the root
  };
  for (const std::u16string& folder : folders) {
    SCOPED_TRACE(ToUtf8(folder));
    SetLogFolder(folder);
    EXPECT_EQ(Send(hwnd, GPSM_STARTRECORDING), 0);
    EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), 0);
  }
  EXPECT_EQ(Tree(home_.path()), home_before);
  EXPECT_EQ(Tree(programs), programs_before);

  SetLogFolder(kLogFolder);
  ASSERT_EQ(Send(hwnd, GPSM_STARTRECORDING), 1);
  EXPECT_EQ(Send(hwnd, kRecordingLostMessage), 0);
  EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), kAnswerYesAllBits);
}

// Runs the kvgps program with `args`; its exit code, its output in `out`.
int RunKvgps(const std::string& args, std::string* out) {
  const std::string command = std::string(KVGPS_BIN_DIR) + "/kvgps " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  out->clear();
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(EngineRecording, KvgpsStartsAndStopsARecording) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWith(&engine, u"NMEA 0183v2 4800");
  ASSERT_NE(hwnd, 0u);
  std::string out;
  EXPECT_EQ(RunKvgps("record start '\\Windows\\'", &out), 1) << out;
  EXPECT_NE(out.find("refused"), std::string::npos) << out;
  EXPECT_EQ(RunKvgps("record start '\\My Documents\\Tracks'", &out), 0) << out;
  constexpr char16_t kTracks[] = u"\\My Documents\\Tracks\\";
  std::vector<std::string> names = FileNames(kTracks);
  ASSERT_EQ(names.size(), 1u);
  const std::string busy = names[0];
  EXPECT_TRUE(IsBusyName(busy)) << busy;
  // The log by both its names: the engine's and this machine's.
  auto both = [&](const std::string& name) {
    const std::u16string ce = kTracks + ToUtf16(name);
    return ToUtf8(ce) + " (" + HostPathOf(ce) + ")";
  };
  EXPECT_NE(out.find("recording into " + both(busy) + "\n"), std::string::npos) << out;
  EXPECT_EQ(Send(hwnd, GPSM_ISRECORDING), kAnswerYesAllBits);
  receiver_->Send(kRmc);
  EXPECT_EQ(WaitForBody(kTracks, kRmc), busy);

  EXPECT_EQ(RunKvgps("record stop", &out), 0) << out;
  names = FileNames(kTracks);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsFinishedName(names[0])) << names[0];
  EXPECT_NE(out.find("recording stopped: " + both(names[0]) + "\n"), std::string::npos) << out;

  // The finished log replays by its path on this machine; with the
  // receiver off the reason is said.
  const std::string host_path = HostPathOf(kTracks + ToUtf16(names[0]));
  EXPECT_EQ(RunKvgps("play '" + host_path + "'", &out), 0) << out;
  EXPECT_NE(out.find("playing " + both(names[0])), std::string::npos) << out;
  EXPECT_EQ(RunKvgps("stop-play", &out), 0) << out;
  EXPECT_EQ(RunKvgps("off", &out), 0) << out;
  EXPECT_EQ(RunKvgps("play '" + host_path + "'", &out), 1) << out;
  EXPECT_NE(out.find("the receiver is off"), std::string::npos) << out;
  EXPECT_EQ(RunKvgps("record start", &out), 1) << out;
  EXPECT_NE(out.find("the receiver is off"), std::string::npos) << out;
  PostMessageW(hwnd, WM_DESTROY, 0, 0);
  EXPECT_EQ(engine.WaitExit(), 0);
}

// The log folder on a small file system of its own, which the receiver
// fills. Needs the right to mount (root); skipped otherwise.
class FullDiskRecording : public EngineRecording {
 protected:
  void SetUp() override {
    EngineRecording::SetUp();
    fs::create_directories(disk_);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
  }

  const std::string disk_ = home_.path() + "/fs/Small";
  bool mounted_ = false;
};

// Writes all of `bytes` to the receiver's terminal, waiting while it is
// full; false when the terminal is gone.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The disk fills: the engine runs on and no longer records, and the log
// keeps its header and a prefix of what the receiver sent, under its
// finished name.
TEST_F(FullDiskRecording, FullDiskEndsTheRecordingAndKeepsWhatFitted) {
  constexpr char16_t kSmall[] = u"\\Small\\";
  SetLogFolder(kSmall);
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWith(&engine, u"NMEA 0183v2 4800");
  ASSERT_NE(hwnd, 0u);
  ASSERT_EQ(Send(hwnd, GPSM_STARTRECORDING), 1);

  std::string sent;
  constexpr size_t kMostBytes = 4 << 20;  // far beyond the disk
  for (int i = 0; sent.size() < kMostBytes; ++i) {
    const std::string line = "$GPTXT,01,01,02,line " + std::to_string(i) + "*00\r\n";
    ASSERT_TRUE(SendAll(receiver_->master(), line));
    sent += line;
    if (i % 50 == 0 && Send(hwnd, GPSM_ISRECORDING) == 0) break;
  }
  ASSERT_TRUE(WaitUntil([&] { return Send(hwnd, GPSM_ISRECORDING) == 0; }, 5000));
  EXPECT_TRUE(engine.Running());
  EXPECT_EQ(Send(hwnd, GPSM_ISRUNNING), 1);

  const std::vector<std::string> names = FileNames(kSmall);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(IsFinishedName(names[0])) << names[0];
  const std::string log = ReadFile(kSmall + ToUtf16(names[0]));
  const SplitLog split = Split(log);
  ASSERT_EQ(split.header.size(), 4u);
  EXPECT_EQ(split.header[3].rfind("$PKVN104,\\Small\\GPS", 0), 0u) << split.header[3];
  EXPECT_GT(log.size(), 32u * 1024);  // the disk was filled, not given up early
  EXPECT_FALSE(split.body.empty());
  EXPECT_EQ(sent.compare(0, split.body.size(), split.body), 0);
}

}  // namespace
}  // namespace kvgps
