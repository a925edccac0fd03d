// The share with real pseudo-terminals and sockets, in process: its lines
// are fed straight in as a receiver's sentences.
#include "engine/share/nmea_share.h"

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "contract/virtual_ports.h"
#include "platform/unique_fd.h"
#include "tests/common/json_client.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::JsonClient;
using testing::TestHome;

constexpr int kPatienceMs = 20000;

// A program reading a serial port, or a Unix socket, line by line.
class LineReader {
 public:
  // Opens the port as a serial program does: raw, no controlling terminal.
  static LineReader Port(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd) {
      termios tio;
      tcgetattr(fd.get(), &tio);
      cfmakeraw(&tio);
      tcsetattr(fd.get(), TCSANOW, &tio);
    }
    return LineReader(std::move(fd));
  }

  static LineReader Socket(const std::string& path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
    return LineReader(std::move(fd));
  }

  bool ok() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // The next line without CR LF; empty when none comes in time or the
  // other end closed.
  std::string Line() {
    for (;;) {
      const size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (poll(&p, 1, kPatienceMs) != 1) return "";
      char buf[4096];
      const ssize_t n = read(fd_.get(), buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  void Close() { fd_.reset(); }

 private:
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  std::string buffer_;
};

std::string Sentence(int n, size_t padding = 0) {
  return "$GPTXT," + std::to_string(n) + "," + std::string(padding, 'x');
}

class NmeaShareTest : public ::testing::Test {
 protected:
  std::unique_ptr<NmeaShare> Start(int ports, std::string socket_path = {}) {
    NmeaShare::Options options;
    options.virtual_ports = ports;
    options.tcp = true;  // every test watches the TCP stream to know a line went out
    options.socket_path = std::move(socket_path);
    std::vector<std::string> problems;
    auto share = NmeaShare::Start(options, &problems);
    problems_ = problems;
    return share;
  }

  // Feeds sentence `n` and waits until it went out: the ports are served
  // before the connections.
  void Feed(NmeaShare* share, JsonClient* witness, int n, size_t padding = 0) {
    share->SentenceReceived(Sentence(n, padding));
    ASSERT_EQ(witness->Line(), Sentence(n, padding));
  }

  TestHome home_;
  std::vector<std::string> problems_;
};

TEST_F(NmeaShareTest, EveryReaderOfEveryPortGetsTheSameLines) {
  auto share = Start(2);
  ASSERT_TRUE(share) << ::testing::PrintToString(problems_);
  ASSERT_EQ(share->terminals().size(), 2u);
  JsonClient witness(share->tcp_port());
  LineReader first = LineReader::Port(VirtualPortPath(0));
  LineReader second = LineReader::Port(VirtualPortPath(1));
  ASSERT_TRUE(first.ok() && second.ok());
  // What a reader writes goes nowhere and holds nothing up.
  const std::string chatter(8192, 'w');
  ASSERT_EQ(write(first.fd(), chatter.data(), chatter.size()), ssize_t(chatter.size()));
  for (int n = 0; n < 20; ++n) Feed(share.get(), &witness, n);
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(first.Line(), Sentence(n));
    EXPECT_EQ(second.Line(), Sentence(n));
  }
}

TEST_F(NmeaShareTest, AReaderThatReturnsGetsNothingStale) {
  auto share = Start(1);
  ASSERT_TRUE(share);
  JsonClient witness(share->tcp_port());
  // Lines while nobody has the port open are not kept for a later reader.
  for (int n = 0; n < 5; ++n) Feed(share.get(), &witness, n);
  LineReader reader = LineReader::Port(VirtualPortPath(0));
  Feed(share.get(), &witness, 5);
  EXPECT_EQ(reader.Line(), Sentence(5));
  // A reader that leaves lines unread and closes; the lines after it went
  // are not kept either.
  for (int n = 6; n < 10; ++n) Feed(share.get(), &witness, n);
  reader.Close();
  for (int n = 10; n < 12; ++n) Feed(share.get(), &witness, n);
  // The same path, a new reader: data resumes with the next line.
  reader = LineReader::Port(VirtualPortPath(0));
  ASSERT_TRUE(reader.ok());
  Feed(share.get(), &witness, 12);
  EXPECT_EQ(reader.Line(), Sentence(12));
}

TEST_F(NmeaShareTest, AReaderThatNeverReadsLosesOnlyItsOwnOldestLines) {
  auto share = Start(2);
  ASSERT_TRUE(share);
  JsonClient witness(share->tcp_port());
  LineReader stuck = LineReader::Port(VirtualPortPath(0));
  LineReader reading = LineReader::Port(VirtualPortPath(1));
  ASSERT_TRUE(stuck.ok() && reading.ok());
  // Long lines fill the terminal and then the port's queue.
  int n = 0;
  while (share->dropped(0) == 0) {
    ASSERT_LT(n, 2000) << "the unread port never dropped";
    Feed(share.get(), &witness, n, 1000);
    ASSERT_EQ(reading.Line(), Sentence(n, 1000));
    ++n;
  }
  EXPECT_EQ(share->dropped(1), 0u);
  // The stuck reader, reading at last, finds whole lines in order, with a
  // gap where its oldest went, and then the newest.
  Feed(share.get(), &witness, n, 1000);
  int last = -1;
  bool gap = false;
  for (std::string line = stuck.Line();; line = stuck.Line()) {
    ASSERT_TRUE(line.starts_with("$GPTXT,")) << line.substr(0, 40);
    const int got = std::stoi(line.substr(7));
    ASSERT_EQ(line, Sentence(got, 1000));
    ASSERT_GT(got, last);
    gap |= got != last + 1;
    last = got;
    if (got == n) break;
  }
  EXPECT_TRUE(gap);
}

TEST_F(NmeaShareTest, TheSocketStreamReplacesOnlyALeftoverSocket) {
  const std::string path = home_.path() + "/nmea.sock";
  // A socket file whose program was killed: nobody listens.
  {
    UniqueFd dead(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(dead.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  auto share = Start(0, path);
  ASSERT_TRUE(share) << ::testing::PrintToString(problems_);
  EXPECT_TRUE(problems_.empty());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "the location service runs as another user";

  JsonClient witness(share->tcp_port());
  LineReader reader = LineReader::Socket(path);
  ASSERT_TRUE(reader.ok());
  // A reader that talks is not disturbed by it.
  ASSERT_EQ(write(reader.fd(), "?\r\n", 3), 3);
  Feed(share.get(), &witness, 1);
  EXPECT_EQ(reader.Line(), Sentence(1));

  // A second share finds the first one listening there, and a plain file
  // where a socket should be, and touches neither.
  auto second = Start(0, path);
  EXPECT_TRUE(second);  // its TCP stream runs
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_NE(problems_[0].find("in use"), std::string::npos) << problems_[0];
  const std::string file = home_.path() + "/not-a-socket";
  std::ofstream(file) << "keep";
  second = Start(0, file);
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_NE(problems_[0].find("no socket"), std::string::npos) << problems_[0];
  std::string kept;
  std::ifstream(file) >> kept;
  EXPECT_EQ(kept, "keep");

  share.reset();
  EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket stays behind";
}

TEST_F(NmeaShareTest, ConnectionsBeyondTheLimitAreClosed) {
  auto share = Start(0);
  ASSERT_TRUE(share);
  std::vector<std::unique_ptr<JsonClient>> clients;
  for (size_t i = 0; i < kMaxStreamClients; ++i) {
    clients.push_back(std::make_unique<JsonClient>(share->tcp_port()));
  }
  JsonClient extra(share->tcp_port());
  EXPECT_TRUE(extra.Closed());
  share->SentenceReceived(Sentence(1));
  for (auto& client : clients) EXPECT_EQ(client->Line(), Sentence(1));
}

// A connection that arrived while the engine had no descriptor left waits
// in the listener's queue and raises no new event: it is taken once a
// descriptor is free, without another connection coming to wake the share.
TEST_F(NmeaShareTest, AConnectionThatWaitedForADescriptorIsServedLater) {
  auto share = Start(0);
  ASSERT_TRUE(share);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(share->tcp_port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The readers' own descriptors exist before the limit falls.
  UniqueFd readers[2] = {UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
                         UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))};
  rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const int next_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(next_free, 0);
  close(next_free);
  const rlimit none_left{static_cast<rlim_t>(next_free), files.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
  for (UniqueFd& reader : readers) {
    ASSERT_EQ(connect(reader.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Whatever the share tried meanwhile found no descriptor.
  share->SentenceReceived(Sentence(1));
  pollfd first{readers[0].get(), POLLIN, 0};
  EXPECT_EQ(poll(&first, 1, 200), 0) << "served without a descriptor";
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  for (UniqueFd& reader : readers) {
    bool served = false;
    for (int n = 2; n < 2 + kPatienceMs / 100 && !served; ++n) {
      share->SentenceReceived(Sentence(n));
      pollfd p{reader.get(), POLLIN, 0};
      served = poll(&p, 1, 100) == 1;
    }
    EXPECT_TRUE(served) << "a connection that waited for a descriptor is never served";
  }
}

}  // namespace
}  // namespace kvgps
