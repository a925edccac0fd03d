#include "engine/devices/serial_device.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/devices/model_table.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/receiver_commands.h"
#include "platform/files.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/sysfs.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::AddPortEntry;
using testing::PtyReceiver;
using testing::WaitUntil;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 48 deg 07.038 min N, 11 deg 31.000 min E.
constexpr char kRmc[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
constexpr int32_t kLat = 4811730;
constexpr int32_t kLon = 1151666;

// Flag sets of model rows: "NMEA 0183v2 4800", "Kavrin Navigator GPS" and
// "NMEA 0183v2 Bluetooth".
constexpr uint32_t kPlainNmea = MODEL_LOGGABLE;
constexpr uint32_t kSirfNmea = MODEL_LOGGABLE | MODEL_SIRF_RATES | MODEL_INIT_COMMANDS;
constexpr uint32_t kBluetooth = MODEL_DEFER_OPEN | MODEL_LOGGABLE | MODEL_WIRELESS;

// The engine's store, counting the "receiver active" records that Start
// hands it.
class CountingStore : public GPSFixStore {
 public:
  void Write(const GPSFix& f) override {
    GPSFix active_only{};
    active_only.validFlags = GPSFIX_ACTIVE;
    active_only.active = 1;
    if (memcmp(&f, &active_only, sizeof f) == 0) ++starts;
    GPSFixStore::Write(f);
  }
  bool HasPosition() const {
    GPSFix f;
    Read(&f);
    return (f.validFlags & GPSFIX_POS) != 0 && f.lat == kLat && f.lon == kLon;
  }
  std::atomic<int> starts{0};
};

// CPU time (clock ticks) of every thread of this process but the caller.
long OtherThreadsTicks() {
  long ticks = 0;
  const std::string self = std::to_string(gettid());
  for (const std::string& tid : ListSysfsFolder("/proc/self/task")) {
    if (tid == self) continue;
    std::ifstream in("/proc/self/task/" + tid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 13; ++i) fields >> skip;  // state .. cmajflt
    fields >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks;
}

// Runs this thread's message loop (the power watch's timer) for `ms`.
void Pump(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p = {GetMessageLoopFd(), POLLIN, 0};
    poll(&p, 1, 50);
    PumpMessages();
  }
}

// Keeps what the device tells its engine, so the order of a recording and
// the alerts show.
class TestHost : public DeviceHost {
 public:
  void Alert(std::u16string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    alerts_.emplace_back(text);
  }
  std::string LogHeader(std::u16string_view) override { return "<header>\r\n"; }
  std::string TimeStamp() override { return "<stamp>\r\n"; }
  void RecordingLost() override { ++lost; }

  std::vector<std::u16string> TakeAlerts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(alerts_, {});
  }

  std::atomic<int> lost{0};

 private:
  std::mutex mutex_;
  std::vector<std::u16string> alerts_;
};

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(sys_);
    SetSysfsRootForTesting(sys_);
  }
  void TearDown() override { SetSysfsRootForTesting(""); }

  // A device as the factory builds it for a model with these flags.
  CGPSDevSerial* Make(int baud, uint32_t flags) {
    auto* device = new CGPSDevSerial(baud, u"", flags);
    device_.reset(device);
    EXPECT_TRUE(device->AttachProtocol(std::make_unique<NMEAProtocol>(flags)));
    device->SetHost(&host_);
    device->SetSink(&store_);
    return device;
  }

  // Sends sentences until the store holds their position.
  // Long enough for a machine busy with other work; only a fault takes it.
  static constexpr int kFixGiveUpMs = 30000;

  bool FeedUntilFix(const PtyReceiver& receiver, int timeout_ms) {
    return WaitUntil(
        [&] {
          if (store_.HasPosition()) return true;
          receiver.Send(kRmc);
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
          return false;
        },
        timeout_ms);
  }

  // A plain NMEA device on COM4:, which leads to `path`, opened, started
  // and holding a first fix from `receiver`; null when a step fails.
  CGPSDevSerial* StartWithFix(const std::string& path, const PtyReceiver& receiver) {
    if (!receiver.ok() || !AddPortEntry(u"Pty", u"COM4:", path)) return nullptr;
    CGPSDevSerial* device = Make(4800, kPlainNmea);
    if (!device->Open(u"COM4:") || !device->Start() || !FeedUntilFix(receiver, kFixGiveUpMs)) {
      return nullptr;
    }
    return device;
  }

  bool FixCleared() const {
    GPSFix f;
    store_.Read(&f);
    return f.validFlags == 0;
  }

  std::vector<std::u16string> TakeAlerts() { return host_.TakeAlerts(); }

  testing::TestHome home_;
  const std::string sys_ = home_.path() + "/sys";
  const std::string link_ = home_.path() + "/ttyGPS";
  CountingStore store_;
  TestHost host_;  // outlives device_
  GPSDevicePtr device_;
};

TEST_F(SerialDeviceTest, FixesReachTheStoreAtTheModelsRate) {
  PtyReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(AddPortEntry(u"Pty", u"COM4:", receiver.slave_path()));
  const struct {
    int baud;
    speed_t speed;
  } cases[] = {{4800, B4800},  {9600, B9600}, {57600, B57600}, {115200, B115200},
               {12345, B4800}, {2400, B4800}, {230400, B4800}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    store_.Clear();
    CGPSDevSerial* device = Make(c.baud, kPlainNmea);
    ASSERT_TRUE(device->Open(u"COM4:"));
    ASSERT_TRUE(device->Start());
    EXPECT_EQ(store_.starts, 1);
    ASSERT_TRUE(FeedUntilFix(receiver, kFixGiveUpMs));
    const termios t = receiver.Settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    store_.starts = 0;
  }
  EXPECT_TRUE(TakeAlerts().empty());
}

// A SiRF-chipset model answers the first six lines with the output-rate
// commands; they reach the receiver byte for byte, and the recording holds
// each line, the command it caused and the engine's time stamp, in order.
TEST_F(SerialDeviceTest, RateCommandsReachTheReceiverAndTheRecording) {
  PtyReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(AddPortEntry(u"Pty", u"COM4:", receiver.slave_path()));
  CGPSDevSerial* device = Make(4800, kSirfNmea);
  ASSERT_TRUE(device->StartLog(u"\\My Documents\\rates.pgl"));
  ASSERT_TRUE(device->Open(u"COM4:"));
  ASSERT_TRUE(device->Start());

  std::string commands, recording = "<header>\r\n";
  for (int step = 0; step < kRateCommandCount; ++step) {
    const std::string line = "$GPTXT,01,01,02,line " + std::to_string(step) + "*00\r\n";
    char command[kReplyBufferMin];
    std::string expected(command, RateCommand(step, command));
    ASSERT_EQ(expected.rfind("$PSRF103,", 0), 0u);
    receiver.Send(line);
    EXPECT_EQ(receiver.Receive(expected.size(), 3000), expected) << "step " << step;
    recording += line + expected + "<stamp>\r\n";
  }
  // The seventh line is a sentence again and gets no answer.
  receiver.Send(kRmc);
  recording += kRmc;
  ASSERT_TRUE(WaitUntil([&] { return store_.HasPosition(); }, 3000));
  EXPECT_EQ(receiver.Receive(1, 200), "");

  device->Stop();
  EXPECT_EQ(device->StopLog(), 0);
  std::ifstream in(HostPathOf(u"\\My Documents\\rates.pgl"), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), recording);
}

// Pulling the receiver clears the fix but keeps the recording; plugging
// one in at the same place brings the data back without anyone touching
// the device, and its bytes go on in the same file.
TEST_F(SerialDeviceTest, PulledReceiverClearsTheFixAndComesBack) {
  auto receiver = std::make_unique<PtyReceiver>(link_);
  CGPSDevSerial* device = StartWithFix(link_, *receiver);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->StartLog(u"\\My Documents\\pulled.pgl"));
  std::string recorded = std::string("<header>\r\n") + kRmc;
  auto log = [] {
    std::ifstream in(HostPathOf(u"\\My Documents\\pulled.pgl"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  receiver->Send(kRmc);
  ASSERT_TRUE(WaitUntil([&] { return log() == recorded; }, 3000));

  receiver.reset();
  EXPECT_TRUE(WaitUntil([&] { return FixCleared(); }, 3000));
  EXPECT_TRUE(device->IsLogOpen());

  receiver = std::make_unique<PtyReceiver>(link_);
  ASSERT_TRUE(receiver->ok());
  EXPECT_TRUE(FeedUntilFix(*receiver, kFixGiveUpMs));
  EXPECT_EQ(store_.starts, 1);  // the reader came back by itself
  EXPECT_EQ(host_.lost, 0);
  EXPECT_TRUE(device->IsLogOpen());
  const std::string after = log();
  ASSERT_EQ(after.rfind(recorded, 0), 0u);  // the old bytes, then the new receiver's
  // Sentences sent before the reader had the new terminal raw come through
  // its line discipline with their CR turned into LF; a bare LF ends a
  // sentence, so one of those may give the fix. The sentence is what counts.
  const std::string sentence(kRmc, sizeof kRmc - 3);
  EXPECT_NE(after.find(sentence, recorded.size()), std::string::npos);
}

// A Bluetooth model opens a port whose link is not up yet and starts
// delivering once it is; a USB port that is not plugged in waits the same
// way. Neither is worth an alert.
TEST_F(SerialDeviceTest, DeferredPortDeliversOnceItAppears) {
  const struct {
    uint32_t flags;
    bool usb;
  } cases[] = {{kBluetooth, false}, {kPlainNmea, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usb ? "usb" : "bluetooth");
    store_.Clear();
    unlink(link_.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Drivers\\Active");
    ASSERT_TRUE(AddPortEntry(u"Link", u"COM1:", link_,
                             {{u"PnpId", c.usb ? u"USB-GPS-0001" : u"Link-0001"}}));
    CGPSDevSerial* device = Make(4800, c.flags);
    ASSERT_TRUE(device->Open(u"COM1:"));
    ASSERT_TRUE(device->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PtyReceiver receiver(link_);
    ASSERT_TRUE(receiver.ok());
    EXPECT_TRUE(FeedUntilFix(receiver, kFixGiveUpMs));
    device_.reset();
  }
  EXPECT_TRUE(TakeAlerts().empty());
}

TEST_F(SerialDeviceTest, StopThenStartReusesTheOpenPort) {
  PtyReceiver receiver;
  CGPSDevSerial* device = StartWithFix(receiver.slave_path(), receiver);
  ASSERT_NE(device, nullptr);

  device->Stop();
  // Still ours while stopped: nobody else can open it.
  EXPECT_EQ(SerialPort::Open(u"COM4:"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(device->GetIdleCount(), 0);

  store_.Clear();
  ASSERT_TRUE(device->Start());
  EXPECT_EQ(store_.starts, 2);
  EXPECT_TRUE(FeedUntilFix(receiver, kFixGiveUpMs));

  device->Stop();
  device->Close();
  EXPECT_NE(SerialPort::Open(u"COM4:"), nullptr);
  EXPECT_FALSE(device->Start());  // closed: nothing to read
}

// Silence costs nothing but the idle count; a vanished receiver is retried
// without spinning; Stop ends the reader at once either way.
TEST_F(SerialDeviceTest, ReaderRestsWhileSilentOrGone) {
  auto receiver = std::make_unique<PtyReceiver>(link_);
  CGPSDevSerial* device = StartWithFix(link_, *receiver);
  ASSERT_NE(device, nullptr);

  long before = OtherThreadsTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_LE(OtherThreadsTicks() - before, 1) << "reader busy while the receiver is silent";
  EXPECT_GE(device->GetIdleCount(), 2);

  receiver.reset();
  ASSERT_TRUE(WaitUntil([&] { return FixCleared(); }, 3000));
  before = OtherThreadsTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_LE(OtherThreadsTicks() - before, 5) << "reader spins on a vanished port";

  for (bool gone : {true, false}) {
    if (!gone) {
      receiver = std::make_unique<PtyReceiver>(link_);
      ASSERT_TRUE(FeedUntilFix(*receiver, kFixGiveUpMs));
    }
    const auto start = Clock::now();
    device->Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "gone " << gone;
    ASSERT_TRUE(device->Start());
  }
}

TEST_F(SerialDeviceTest, FailedOpensAlertWithTheirCause) {
  PtyReceiver busy;
  ASSERT_TRUE(busy.ok());
  const struct {
    const char16_t* name;
    const char* device;  // "busy", "missing" or "folder"
    bool usb;
    uint32_t flags;
    bool opened;
    const char16_t* alert;  // null: none
  } cases[] = {
      {u"COM1:", "busy", false, kPlainNmea, false, u"Cannot open COM1:\nPort is in use"},
      {u"COM1:", "missing", false, kPlainNmea, false, u"Cannot open COM1:\nPort does not exist"},
      {u"COM1:", "folder", false, kPlainNmea, false, u"Cannot open COM1:"},
      {u"COM2:", "busy", false, kPlainNmea, false, nullptr},  // only COM1: is raised
      {u"COM2:", "missing", false, kPlainNmea, false, nullptr},
      {u"COM1:", "busy", false, kBluetooth, true, u"Cannot open COM1:\nPort is in use"},
      {u"COM1:", "missing", false, kBluetooth, true, nullptr},
      {u"COM1:", "missing", true, kPlainNmea, true, nullptr},
      {u"COM1:", "busy", true, kPlainNmea, false, u"Cannot open COM1:\nPort is in use"},
      {u"COM1:", "folder", true, kPlainNmea, false, u"Cannot open COM1:"},
  };
  for (const auto& c : cases) {
    const std::string device = c.device;
    SCOPED_TRACE(ToUtf8(c.name) + " " + device + (c.usb ? " usb" : "") + " flags " +
                 std::to_string(c.flags));
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Drivers\\Active");
    const std::string path = device == "busy"      ? busy.slave_path()
                             : device == "missing" ? home_.path() + "/missing"
                                                   : home_.path();
    ASSERT_TRUE(
        AddPortEntry(u"Port", c.name, path, {{u"PnpId", c.usb ? u"USB-GPS-0001" : u"GPS-0001"}}));
    std::unique_ptr<SerialPort> holder;
    if (device == "busy") {
      holder = SerialPort::Open(c.name);
      ASSERT_NE(holder, nullptr);
    }
    CGPSDevSerial* dev = Make(4800, c.flags);
    EXPECT_EQ(dev->Open(c.name), c.opened);
    std::vector<std::u16string> alerts = TakeAlerts();
    if (c.alert == nullptr) {
      EXPECT_TRUE(alerts.empty());
    } else {
      EXPECT_EQ(alerts, std::vector<std::u16string>{c.alert});
    }
    device_.reset();
  }

  // Names outside the list, and a first Open without a name, touch nothing.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Drivers\\Active");
  ASSERT_TRUE(AddPortEntry(u"Port", u"COM1:", home_.path() + "/missing"));
  CGPSDevSerial* dev = Make(4800, kBluetooth);
  EXPECT_FALSE(dev->Open(u"COM7:"));
  EXPECT_FALSE(dev->Open(u"COM1"));
  EXPECT_FALSE(dev->Open(nullptr));
  EXPECT_FALSE(dev->Start());
  EXPECT_TRUE(TakeAlerts().empty());
}

void WriteSupply(const std::string& sys, const std::string& name, const char* type,
                 const char* online) {
  const std::string dir = sys + "/class/power_supply/" + name;
  fs::create_directories(dir);
  std::ofstream(dir + "/type") << type << "\n";
  if (online != nullptr) std::ofstream(dir + "/online") << online << "\n";
}

TEST_F(SerialDeviceTest, ExternalPowerFromSupplies) {
  const struct {
    std::vector<std::array<const char*, 3>> supplies;  // name, type, online
    bool external;
  } cases[] = {
      {{}, true},  // a desktop lists none
      {{{"BAT0", "Battery", nullptr}}, false},
      {{{"BAT0", "Battery", nullptr}, {"AC", "Mains", "0"}}, false},
      {{{"BAT0", "Battery", nullptr}, {"AC", "Mains", "1"}}, true},
      {{{"AC", "Mains", "0"}}, false},
      {{{"BAT0", "Battery", nullptr}, {"usb", "USB", "1"}}, true},
      {{{"BAT0", "Battery", nullptr}, {"usb", "USB_C", "1"}, {"AC", "Mains", "0"}}, true},
      {{{"BAT0", "Battery", nullptr}, {"ups", "UPS", "1"}}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sys = sys_ + std::to_string(n++);
    fs::create_directories(sys);
    for (const auto& s : c.supplies) WriteSupply(sys, s[0], s[1], s[2]);
    SetSysfsRootForTesting(sys);
    EXPECT_EQ(OnExternalPower(), c.external) << "case " << n;
  }
}

// Docking a handheld resets its USB port: when external power returns, a
// running device on a USB port reopens it and reads on; other ports are
// left alone.
TEST_F(SerialDeviceTest, ExternalPowerReopensAUsbPort) {
  WriteSupply(sys_, "BAT0", "Battery", nullptr);
  for (bool usb : {true, false}) {
    SCOPED_TRACE(usb ? "usb" : "cable");
    WriteSupply(sys_, "usb", "USB", "0");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Drivers\\Active");
    PtyReceiver receiver;
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(AddPortEntry(u"Pty", u"COM4:", receiver.slave_path(),
                             {{u"PnpId", usb ? u"USB-GPS-0001" : u"GPS-0001"}}));
    store_.starts = 0;
    CGPSDevSerial* device = Make(4800, kPlainNmea);
    ASSERT_TRUE(device->Open(u"COM4:"));
    ASSERT_TRUE(device->Start());
    Pump(700);
    EXPECT_EQ(store_.starts, 1);

    WriteSupply(sys_, "usb", "USB", "1");
    Pump(700);
    EXPECT_EQ(store_.starts, usb ? 2 : 1);
    Pump(700);  // staying on power is no new event
    EXPECT_EQ(store_.starts, usb ? 2 : 1);
    store_.Clear();
    EXPECT_TRUE(FeedUntilFix(receiver, kFixGiveUpMs));
    device_.reset();
  }
}

}  // namespace
}  // namespace kvgps
