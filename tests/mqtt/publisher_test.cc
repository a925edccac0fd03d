// The publisher against Debian's real mosquitto broker on loopback, and
// against brokers that misbehave (tests/mqtt/fake_broker.py): what
// subscribers receive, what waits in the queue, and what the status says.
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mqtt/mqtt_publisher.h"
#include "engine/mqtt/position_queue.h"
#include "tests/common/test_home.h"
#include "tests/mqtt/test_broker.h"

namespace kvgps {
namespace {

using testing::JsonField;
using testing::Shell;
using testing::Subscriber;
using testing::TestBroker;
using testing::WaitFor;

constexpr const char* kTopic = "owntracks/test/van";

// A moving fix, one second and 0.0001 degree further for each `n`.
GPSFix MovingFix(int n) {
  GPSFix fix{};
  fix.lat = 5252000 + 10 * n;
  fix.lon = 1340500 - 10 * n;
  fix.velKmh = 36;
  fix.course = 45;
  fix.utc = UnixMsToSystemTime((int64_t{1796793132} + n) * 1000);
  fix.validFlags = GPSFIX_POS | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_UTC;
  return fix;
}

class PublisherTest : public ::testing::Test {
 protected:
  MqttOptions Options(const std::string& url) {
    MqttOptions o;
    std::string why;
    o.url = url;
    o.broker = *ParseBrokerUrl(url, &why);
    o.topic = kTopic;
    o.client_id = "kvgps-test-publisher";
    o.tid = "vn";
    o.retry_base_ms = 20;  // the tests never wait for a real back-off
    o.queue_path = PositionQueue::DefaultPath();
    return o;
  }
  std::unique_ptr<MqttPublisher> Start(const MqttOptions& options) {
    std::string why;
    auto p = MqttPublisher::Start(options, &why);
    EXPECT_TRUE(p) << why;
    return p;
  }
  PublisherStatus Status() {
    std::string why;
    auto queue = PositionQueue::Open(PositionQueue::DefaultPath(), false, &why);
    return queue ? queue->Status() : PublisherStatus{};
  }
  bool WaitLink(const std::string& part) {
    return WaitFor([&] { return Status().link.find(part) != std::string::npos; });
  }
  // The distinct location payloads in the order first received: what a
  // subscriber that drops a position it already has (by tst) keeps.
  static std::vector<std::string> Distinct(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& line : lines) {
      const std::string payload = line.substr(line.find(' ') + 1);
      if (seen.insert(payload).second) out.push_back(payload);
    }
    return out;
  }

  testing::TestHome home_;
  const std::string dir_ = home_.path();
};

TEST_F(PublisherTest, SubscribersGetEachFixInOrderTheLastRetainedAndTheWill) {
  TestBroker broker(dir_);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(dir_, broker.port(), kTopic);
  ASSERT_TRUE(sub.WaitSubscribed());
  auto publisher = Start(Options(broker.url()));
  ASSERT_TRUE(WaitLink("connected"));
  GPSFix no_position{};
  no_position.validFlags = GPSFIX_UTC;
  publisher->FixStored(no_position, SkyView{});  // nothing to publish
  for (int n = 0; n < 5; ++n) publisher->FixStored(MovingFix(n), SkyView{});
  ASSERT_TRUE(sub.WaitLocations(5)) << sub.Lines().size();
  const std::vector<std::string> got = sub.Locations();
  ASSERT_EQ(got.size(), 5u);
  const char* lat[] = {"52.52000", "52.52010", "52.52020", "52.52030", "52.52040"};
  const char* lon[] = {"13.40500", "13.40490", "13.40480", "13.40470", "13.40460"};
  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(JsonField(got[n], "lat"), lat[n]) << got[n];
    EXPECT_EQ(JsonField(got[n], "lon"), lon[n]) << got[n];
    EXPECT_EQ(JsonField(got[n], "tst"), std::to_string(1796793132 + n));
    EXPECT_EQ(JsonField(got[n], "vel"), "36");
  }
  ASSERT_TRUE(WaitFor([&] { return Status().queued == 0 && Status().last_published == 1796793136; }));

  // A subscriber that comes later is given the last position, retained.
  Subscriber late(dir_, broker.port(), kTopic);
  ASSERT_TRUE(late.WaitLocations(1, 30, true));
  EXPECT_EQ(late.Locations(true)[0], "1 " + got[4].substr(2));

  // The engine ending tells subscribers the device went offline.
  publisher.reset();
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& line : sub.Lines()) {
      if (line.find("\"_type\":\"lwt\"") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_NE(Status().link.find("stopped"), std::string::npos);
}

TEST_F(PublisherTest, IntervalAndDistanceThinThePositions) {
  TestBroker broker(dir_);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(dir_, broker.port(), kTopic);
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttOptions options = Options(broker.url());
  options.interval_s = 3;
  options.min_distance_m = 50;
  auto publisher = Start(options);
  ASSERT_TRUE(WaitLink("connected"));
  // n 0..6 moves 1.1 m a second: only the interval counts. Then a jump of
  // 0.001 degree (111 m) one second later is published for its distance.
  for (int n = 0; n <= 6; ++n) publisher->FixStored(MovingFix(n), SkyView{});
  GPSFix jump = MovingFix(7);
  jump.lat += 100;
  publisher->FixStored(jump, SkyView{});
  ASSERT_TRUE(sub.WaitLocations(4));
  ASSERT_TRUE(WaitFor([&] { return Status().queued == 0; }));
  std::vector<std::string> tst;
  for (const std::string& line : sub.Locations()) tst.push_back(JsonField(line, "tst"));
  EXPECT_EQ(tst, (std::vector<std::string>{"1796793132", "1796793135", "1796793138", "1796793139"}));
}

TEST_F(PublisherTest, AnOutageLosesNothingAndKeepsTheOrderAndTheTimes) {
  TestBroker broker(dir_);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(dir_, broker.port(), kTopic);
  ASSERT_TRUE(sub.WaitSubscribed());
  auto publisher = Start(Options(broker.url()));
  ASSERT_TRUE(WaitLink("connected"));
  // The broker goes while positions are on their way: some may have reached
  // it whose acknowledgement never came back.
  for (int n = 0; n < 100; ++n) publisher->FixStored(MovingFix(n), SkyView{});
  broker.Stop();
  ASSERT_TRUE(WaitLink("not connected"));
  // Thirty seconds of a 10 Hz replay are 300 positions; what matters is
  // that they queue while the broker is away, not how long it is away.
  for (int n = 100; n < 300; ++n) publisher->FixStored(MovingFix(n), SkyView{});
  ASSERT_TRUE(WaitFor([&] { return Status().queued >= 200; }));
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitFor([&] { return Status().queued == 0; }, 60)) << Status().queued;
  ASSERT_TRUE(WaitFor([&] { return Distinct(sub.Locations()).size() == 300; }, 60))
      << Distinct(sub.Locations()).size();
  // Every position, in order, with its own time stamp. A position whose
  // acknowledgement was lost is sent again after the outage (QoS 1): the
  // subscriber sees it twice, same payload, same tst, and keeps the first.
  const std::vector<std::string> got = Distinct(sub.Locations());
  for (int n = 0; n < 300; ++n) {
    ASSERT_EQ(JsonField(got[n], "tst"), std::to_string(1796793132 + n)) << n;
  }
  EXPECT_LE(sub.Locations().size() - got.size(), MqttPublisher::kWindow);
  EXPECT_EQ(Status().dropped, 0u);
}

TEST_F(PublisherTest, WhatWasQueuedIsPublishedByTheNextRunAndTheLimitDropsTheOldest) {
  TestBroker broker(dir_);  // not started yet: nobody listens on its port
  MqttOptions options = Options(broker.url());
  options.queue_limit = 8;
  {
    auto publisher = Start(options);
    ASSERT_TRUE(WaitLink("not connected"));
    for (int n = 0; n < 10; ++n) publisher->FixStored(MovingFix(n), SkyView{});
  }
  EXPECT_EQ(Status().queued, 8u);
  EXPECT_EQ(Status().dropped, 2u);
  ASSERT_TRUE(broker.Start());
  Subscriber sub(dir_, broker.port(), kTopic);
  ASSERT_TRUE(sub.WaitSubscribed());
  auto publisher = Start(options);
  ASSERT_TRUE(sub.WaitLocations(8));
  ASSERT_TRUE(WaitFor([&] { return Status().queued == 0; }));
  const std::vector<std::string> got = sub.Locations();
  ASSERT_EQ(got.size(), 8u);
  for (int n = 2; n < 10; ++n) EXPECT_EQ(JsonField(got[n - 2], "tst"), std::to_string(1796793132 + n));
}

// A CA of the test's own and a certificate it signed for 127.0.0.1; another
// CA that signed nothing.
bool MakeCertificates(const std::string& dir) {
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  return Shell("cd " + dir + " && openssl req -x509" + key +
             " -keyout ca.key -out ca.crt -days 2 -subj /CN=kvgps-test-ca 2>/dev/null"
             " && openssl req -x509" + key +
             " -keyout other.key -out other.crt -days 2 -subj /CN=kvgps-other-ca 2>/dev/null"
             " && openssl req" + key +
             " -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null"
             " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
             " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
             " -out server.crt -days 2 -extfile san.ext 2>/dev/null");
}

TEST_F(PublisherTest, TlsWithTheRightAuthorityOnlyAndTheReasonInTheStatus) {
  ASSERT_TRUE(MakeCertificates(dir_));
  TestBroker broker(dir_, "cafile " + dir_ + "/ca.crt\ncertfile " + dir_ +
                              "/server.crt\nkeyfile " + dir_ + "/server.key\n");
  ASSERT_TRUE(broker.Start());
  Subscriber sub(dir_, broker.port(), kTopic, {"--cafile", dir_ + "/ca.crt"});
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttOptions options = Options("mqtts://127.0.0.1:" + std::to_string(broker.port()));
  options.ca_file = dir_ + "/other.crt";
  {
    auto publisher = Start(options);
    ASSERT_TRUE(WaitLink("not connected")) << Status().link;
    EXPECT_NE(Status().link.find("certificate verify failed"), std::string::npos) << Status().link;
  }
  options.ca_file = dir_ + "/ca.crt";
  auto publisher = Start(options);
  ASSERT_TRUE(WaitLink("connected")) << Status().link;
  publisher->FixStored(MovingFix(0), SkyView{});
  ASSERT_TRUE(sub.WaitLocations(1));
  EXPECT_EQ(JsonField(sub.Locations()[0], "lat"), "52.52000");
}

TEST_F(PublisherTest, AWrongPasswordIsRefusedWithTheReasonAndNeverShown) {
  const std::string passwd = dir_ + "/broker.passwd";
  ASSERT_TRUE(Shell("mosquitto_passwd -c -b " + passwd + " van right-one 2>/dev/null"));
  TestBroker broker(dir_, "password_file " + passwd + "\nallow_anonymous false\n");
  ASSERT_TRUE(broker.Start());
  const std::string file = dir_ + "/password";
  std::ofstream(file) << "wrong-one\n";
  chmod(file.c_str(), 0600);
  MqttOptions options = Options(broker.url());
  options.user = "van";
  options.password_file = file;
  {
    auto publisher = Start(options);
    ASSERT_TRUE(WaitLink("refused")) << Status().link;
    EXPECT_NE(Status().link.find("refused the connection: Not authorized"), std::string::npos)
        << Status().link;
    EXPECT_EQ(Status().link.find("wrong-one"), std::string::npos);
  }
  std::ofstream(file) << "right-one\n";
  auto publisher = Start(options);
  ASSERT_TRUE(WaitLink("connected")) << Status().link;
  // A password file others may read is refused before anything is sent.
  publisher.reset();
  chmod(file.c_str(), 0644);
  publisher = Start(options);
  ASSERT_TRUE(WaitLink("mode 0600")) << Status().link;
}

// A broker of tests/mqtt/fake_broker.py, and what it counted.
class FakeBroker {
 public:
  FakeBroker(const std::string& dir, const char* mode)
      : port_(testing::FreeLoopbackPort()), counts_(dir + "/fake-" + mode + ".count") {
    pid_ = testing::SpawnLogged({"python3", KVGPS_SOURCE_DIR "/tests/mqtt/fake_broker.py",
                                 std::to_string(port_), mode, counts_},
                                dir + "/fake-" + mode + ".out");
  }
  ~FakeBroker() { testing::StopProcess(&pid_, SIGKILL); }
  bool Ready() const { return WaitFor([&] { return testing::Accepts(port_); }); }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // Connections taken and PUBLISH packets read.
  std::pair<int, int> Counts() const {
    std::ifstream in(counts_);
    int connections = 0, publishes = 0;
    in >> connections >> publishes;
    return {connections, publishes};
  }

 private:
  uint16_t port_;
  std::string counts_;
  pid_t pid_ = -1;
};

TEST_F(PublisherTest, ABrokerThatNeverAcknowledgesGetsNoMoreThanTheWindow) {
  FakeBroker fake(dir_, "silent");
  ASSERT_TRUE(fake.Ready());
  auto publisher = Start(Options(fake.url()));
  ASSERT_TRUE(WaitLink("connected"));
  for (int n = 0; n < 2000; ++n) publisher->FixStored(MovingFix(n), SkyView{});
  ASSERT_TRUE(WaitFor([&] { return Status().queued == 2000; }));
  ASSERT_TRUE(WaitFor([&] { return fake.Counts().second == int{MqttPublisher::kWindow}; }));
  // The rest waits on disk, not in memory: the broker was sent no more.
  ASSERT_TRUE(WaitFor([&] { return Status().queued == 2000; }));
  EXPECT_EQ(fake.Counts().second, int{MqttPublisher::kWindow});
  EXPECT_EQ(Status().link, "connected");
}

TEST_F(PublisherTest, BrokersThatCloseOrSpeakGarbageAreTriedAgainWithTheReasonShown) {
  struct Case {
    const char* mode;
    const char* reason;
  };
  uint64_t queued = 0;
  for (const Case& c : {Case{"close", "closed the connection"}, Case{"garbage", "protocol"}}) {
    SCOPED_TRACE(c.mode);
    FakeBroker fake(dir_, c.mode);
    ASSERT_TRUE(fake.Ready());
    auto publisher = Start(Options(fake.url()));
    publisher->FixStored(MovingFix(0), SkyView{});
    ASSERT_TRUE(WaitLink(c.reason)) << Status().link;
    // Tried again (the tests' back-off starts at 20 ms), and nothing lost.
    ASSERT_TRUE(WaitFor([&] { return fake.Counts().first >= 3; }));
    EXPECT_EQ(Status().queued, ++queued);
  }
}

TEST_F(PublisherTest, ABrokerOfMqtt311OnlyIsSpokenToIn311) {
  FakeBroker fake(dir_, "v311");
  ASSERT_TRUE(fake.Ready());
  auto publisher = Start(Options(fake.url()));
  for (int n = 0; n < 40; ++n) publisher->FixStored(MovingFix(n), SkyView{});
  // Refused once in MQTT 5, then connected in 3.1.1, where every PUBACK
  // empties the queue.
  ASSERT_TRUE(WaitFor([&] { return Status().queued == 0 && Status().link == "connected"; }))
      << Status().link << ", " << Status().queued << " queued";
  EXPECT_EQ(fake.Counts().first, 3);  // Ready()'s probe, the MQTT 5 try, the 3.1.1 one
}

}  // namespace
}  // namespace kvgps
