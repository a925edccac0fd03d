#include "platform/serial_port.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/sysfs.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::AddPortEntry;
using testing::PtyReceiver;

// COM4: is a pseudo terminal; the host's own ports are hidden.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sys = home_.path() + "/sys";
    ASSERT_EQ(mkdir(sys.c_str(), 0700), 0);
    SetSysfsRootForTesting(sys);
    ASSERT_TRUE(pty_.ok());
    ASSERT_TRUE(AddPortEntry(u"Pty", u"COM4:", pty_.slave_path()));
  }
  void TearDown() override { SetSysfsRootForTesting(""); }

  std::unique_ptr<SerialPort> OpenCom4() {
    auto port = SerialPort::Open(u"COM4:");
    EXPECT_NE(port, nullptr) << "error " << GetLastError();
    return port;
  }

  testing::TestHome home_;
  PtyReceiver pty_;
};

constexpr COMMTIMEOUTS kReceiverTimeouts = {MAXDWORD, MAXDWORD, 1000, 250, 1000};

// Bytes pass both ways untouched: no echo, no CR/LF translation, no line
// buffering, also for bytes a terminal would take as control characters.
TEST_F(SerialPortTest, PortIsRawBothWays) {
  auto port = OpenCom4();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->path(), pty_.slave_path());
  ASSERT_TRUE(port->SetCommTimeouts(kReceiverTimeouts));

  const std::string in("$GP\r\n\x03\x11\x13\x7f\xa0\xa2\r", 12);
  pty_.Send(in);
  std::string got;
  while (got.size() < in.size()) {
    char buf[64];
    DWORD n = 0;
    ASSERT_TRUE(port->Read(buf, sizeof buf, &n));
    ASSERT_GT(n, 0u) << "timed out after " << got.size() << " bytes";
    got.append(buf, n);
  }
  EXPECT_EQ(got, in);
  EXPECT_EQ(pty_.Receive(1, 100), "") << "echoed";

  const std::string out("$PSRF103,00,00,01,01*25\r\n\xa0\xa2", 27);
  DWORD written = 0;
  ASSERT_TRUE(port->Write(out.data(), static_cast<DWORD>(out.size()), &written));
  EXPECT_EQ(written, out.size());
  EXPECT_EQ(pty_.Receive(out.size(), 2000), out);
}

TEST_F(SerialPortTest, CommStateMapsOntoTermios) {
  // Leave the terminal as another program might have: two stop bits,
  // parity checked. (A pseudo terminal always keeps 8 bits and no parity.)
  termios t = pty_.Settings();
  t.c_cflag |= CSTOPB;
  t.c_iflag |= INPCK;
  ASSERT_EQ(tcsetattr(pty_.master(), TCSANOW, &t), 0);

  auto port = OpenCom4();
  ASSERT_NE(port, nullptr);
  DCB dcb{};
  ASSERT_TRUE(port->GetCommState(&dcb));
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_TRUE(dcb.fParity);

  const struct {
    DWORD baud;
    speed_t speed;
  } rates[] = {{4800, B4800},   {9600, B9600},   {19200, B19200},
               {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const auto& r : rates) {
    dcb = DCB{r.baud, false, 8, NOPARITY, ONESTOPBIT};
    ASSERT_TRUE(port->SetCommState(dcb)) << r.baud;
    t = pty_.Settings();
    EXPECT_EQ(cfgetospeed(&t), r.speed) << r.baud;
    EXPECT_EQ(cfgetispeed(&t), r.speed) << r.baud;
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8}) << r.baud;
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
    DCB back{};
    ASSERT_TRUE(port->GetCommState(&back));
    EXPECT_EQ(back.BaudRate, r.baud);
  }

  // What a port cannot take is refused and changes nothing.
  const DCB refused[] = {{12345, false, 8, NOPARITY, ONESTOPBIT},
                         {4800, false, 9, NOPARITY, ONESTOPBIT},
                         {4800, false, 8, 3, ONESTOPBIT},
                         {4800, false, 8, NOPARITY, 1}};
  for (const DCB& bad : refused) {
    SetLastError(0);
    EXPECT_FALSE(port->SetCommState(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    t = pty_.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t{B115200});
  }
}

TEST_F(SerialPortTest, OpenFailuresTellTheCause) {
  const std::string file = home_.path() + "/not-a-tty";
  std::ofstream(file) << "keep";
  ASSERT_TRUE(AddPortEntry(u"Gone", u"COM5:", home_.path() + "/missing"));
  ASSERT_TRUE(AddPortEntry(u"File", u"COM6:", file));
  ASSERT_TRUE(AddPortEntry(u"NoPath", u"COM7:", ""));
  ASSERT_TRUE(AddPortEntry(u"Dir", u"COM8:", home_.path()));

  auto held = OpenCom4();
  ASSERT_NE(held, nullptr);
  const struct {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"COM4:", ERROR_ACCESS_DENIED},  // held above
      {u"COM5:", ERROR_DEV_NOT_EXIST},  // the device is not there
      {u"COM6:", ERROR_DEV_NOT_EXIST},  // not a terminal: never written to
      {u"COM7:", ERROR_DEV_NOT_EXIST},  // an entry without a path
      {u"COM9:", ERROR_DEV_NOT_EXIST},  // no entry at all
      {u"COM4", ERROR_DEV_NOT_EXIST},   // names carry their colon
      {u"COM8:", ERROR_GEN_FAILURE},    // a folder
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(SerialPort::Open(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error) << std::string(c.name, c.name + 5);
  }
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep");

  // Names compare as the platform's device names do, without case.
  held.reset();
  EXPECT_NE(SerialPort::Open(u"com4:"), nullptr);
}

TEST_F(SerialPortTest, SilentReadTimesOutAndWakeEndsItEarly) {
  auto port = OpenCom4();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetCommTimeouts({MAXDWORD, MAXDWORD, 200, 0, 0}));
  char buf[8];
  DWORD got = 99;
  ASSERT_TRUE(port->Read(buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);

  // A wake ends even a long wait; a wait that was never woken would hold
  // this test for a minute.
  ASSERT_TRUE(port->SetCommTimeouts({MAXDWORD, MAXDWORD, 60000, 0, 0}));
  int wake = eventfd(1, EFD_CLOEXEC);
  ASSERT_GE(wake, 0);
  got = 99;
  ASSERT_TRUE(port->Read(buf, sizeof buf, &got, wake));
  EXPECT_EQ(got, 0u);

  // Bytes that are there are answered at once, wake or not.
  pty_.Send("ab");
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return port->Read(buf, sizeof buf, &got, wake) && got == 2; }, 2000));
  close(wake);
}

TEST_F(SerialPortTest, StalledWriteTimesOutOrIsAborted) {
  auto port = OpenCom4();
  ASSERT_NE(port, nullptr);
  // The receiver reads nothing, so the terminal's buffer fills up.
  std::string big(1 << 20, 'x');
  ASSERT_TRUE(port->SetCommTimeouts({0, 0, 0, 0, 100}));
  DWORD written = 0;
  EXPECT_FALSE(port->Write(big.data(), static_cast<DWORD>(big.size()), &written));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_LT(written, big.size());

  ASSERT_TRUE(port->SetCommTimeouts({0, 0, 0, 0, 60000}));
  int wake = eventfd(1, EFD_CLOEXEC);
  EXPECT_FALSE(port->Write(big.data(), static_cast<DWORD>(big.size()), &written, wake));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  close(wake);
}

// A receiver that goes away fails every read at once; it never turns into
// an endless run of empty reads (a reader would spin on those).
TEST_F(SerialPortTest, HangUpFailsEveryRead) {
  auto port = OpenCom4();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetCommTimeouts(kReceiverTimeouts));
  pty_.Close();
  char buf[8];
  for (int i = 0; i < 3; ++i) {
    DWORD got = 0;
    SetLastError(0);
    EXPECT_FALSE(port->Read(buf, sizeof buf, &got));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  }
  DWORD written = 0;
  EXPECT_FALSE(port->Write("x", 1, &written));
}

}  // namespace
}  // namespace kvgps
