// The JSON service over real loopback sockets: what watching clients
// receive, and what hostile or slow clients cannot do to it.
#include "engine/gpsd/service.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/json_client.h"
#include "tests/gpsd/sample_fix.h"

namespace kvgps {
namespace {

using testing::JsonClient;

std::unique_ptr<GpsdService> StartService() {
  std::string error;
  auto service = GpsdService::Start({0, "9", "kvgpseng 9"}, &error);
  EXPECT_TRUE(service) << error;
  if (service) {
    service->SetDevice(ServiceDevice{"/dev/ttyUSB3", "NMEA 0183 V2.20",
                                     AltitudeDatum::kMeanSeaLevel, 4800, "COM3:"});
  }
  return service;
}

// A fix moved `step` hundred-thousandths of a degree north of the sample.
GPSFix FixNo(int step) {
  GPSFix fix = testing::SampleFix();
  fix.lat += step;
  return fix;
}

// Waits until a watcher's request was taken in: the WATCH answer is sent
// once the service counts the client as watching.
void Watch(JsonClient& client, std::string_view request) {
  ASSERT_TRUE(client.Send(request));
  ASSERT_NE(client.LineOf("WATCH"), "") << request;
}

TEST(GpsdServiceTest, WatchersGetEachNewFixAndTheSentences) {
  auto service = StartService();
  ASSERT_TRUE(service);
  JsonClient json(service->port()), nmea(service->port());
  ASSERT_TRUE(json.ok() && nmea.ok());
  EXPECT_NE(json.LineOf("VERSION").find(R"("proto_major":3)"), std::string::npos);
  Watch(json, "?WATCH={\"enable\":true,\"json\":true};\n");
  Watch(nmea, "?WATCH={\"enable\":true,\"nmea\":true}\r\n");

  service->SentenceReceived("junk$GPGGA,1*00");  // noise before the sentence is cut off
  service->SentenceReceived("$GP\x01\xB0RMC");    // no line for a client
  service->FixStored(FixNo(0), SkyView{});
  service->FixStored(FixNo(0), SkyView{});  // a repeat carries nothing new
  service->FixStored(FixNo(7), SkyView{});
  service->SetDevice(std::nullopt);

  EXPECT_EQ(nmea.Line(), "$GPGGA,1*00");
  std::string tpv = json.LineOf("TPV");
  EXPECT_NE(tpv.find(R"("device":"/dev/ttyUSB3","mode":3)"), std::string::npos) << tpv;
  EXPECT_NE(tpv.find(R"("lat":46.49834)"), std::string::npos) << tpv;
  EXPECT_NE(json.LineOf("SKY").find(R"("hdop":2.40)"), std::string::npos);
  // The next TPV is the moved fix: the repeat was not sent.
  EXPECT_NE(json.LineOf("TPV").find(R"("lat":46.49841)"), std::string::npos);
  // The receiver went away: both watchers hear it, under its old name.
  for (JsonClient* c : {&json, &nmea}) {
    const std::string device = c->LineOf("DEVICE");
    EXPECT_NE(device.find(R"("path":"/dev/ttyUSB3")"), std::string::npos) << device;
    EXPECT_NE(device.find(R"("activated":0)"), std::string::npos) << device;
  }
}

TEST(GpsdServiceTest, PollAnswersWithTheLastFixWithoutWatching) {
  auto service = StartService();
  ASSERT_TRUE(service);
  service->FixStored(FixNo(3), SkyView{});
  JsonClient client(service->port());
  ASSERT_TRUE(client.Send("?POLL;\n"));
  const std::string poll = client.LineOf("POLL");
  EXPECT_NE(poll.find(R"("active":1)"), std::string::npos) << poll;
  EXPECT_NE(poll.find(R"("lat":46.49837)"), std::string::npos) << poll;
}

TEST(GpsdServiceTest, BadRequestsGetAnErrorAndOverlongLinesAClose) {
  auto service = StartService();
  ASSERT_TRUE(service);
  JsonClient client(service->port());
  ASSERT_TRUE(client.Send("\x01\xff garbage\n?FOO;\n?WATCH={\"enable\":tru\n"));
  for (int i = 0; i < 3; ++i) EXPECT_NE(client.LineOf("ERROR"), "") << i;
  ASSERT_TRUE(client.Send("?VERSION;\n"));
  EXPECT_NE(client.LineOf("VERSION"), "") << "the client is still served";

  // A line of a megabyte is no request: an error, then the end.
  JsonClient flood(service->port());
  flood.Send(std::string(1 << 20, 'x'));
  EXPECT_NE(flood.LineOf("ERROR"), "");
  EXPECT_TRUE(flood.Closed());
  JsonClient after(service->port());
  ASSERT_TRUE(after.Send("?VERSION;\n"));
  EXPECT_NE(after.LineOf("VERSION"), "");
}

TEST(GpsdServiceTest, AClientThatNeverReadsDelaysNoOneAndLosesOldReports) {
  auto service = StartService();
  ASSERT_TRUE(service);
  JsonClient stuck(service->port(), 4096), reader(service->port());
  Watch(stuck, "?WATCH={\"enable\":true,\"json\":true,\"nmea\":true};\n");
  Watch(reader, "?WATCH={\"enable\":true,\"json\":true};\n");
  // Far more than the sockets and the backlog hold together.
  constexpr int kFixes = 20000;
  const std::string sentence = "$GPGGA," + std::string(200, '0');
  for (int i = 1; i <= kFixes; ++i) {
    service->SentenceReceived(sentence);
    service->FixStored(FixNo(i), SkyView{});
  }
  // The reader gets the newest fix, whatever it missed on the way.
  const std::string last = "\"lat\":" + std::to_string(46.49834 + kFixes / 1e5).substr(0, 8);
  std::string tpv;
  while ((tpv = reader.LineOf("TPV")) != "" && tpv.find(last) == std::string::npos) {
  }
  EXPECT_NE(tpv, "") << "the reading client never got the last fix";
  // The stuck client, once it reads, gets fewer reports than were made,
  // and the newest one too: old ones were dropped, not the new.
  int tpvs = 0;
  while ((tpv = stuck.LineOf("TPV")) != "") {
    ++tpvs;
    if (tpv.find(last) != std::string::npos) break;
  }
  EXPECT_NE(tpv, "") << "the slow client never caught up";
  EXPECT_LT(tpvs, kFixes);
}

TEST(GpsdServiceTest, ConnectionsBeyondTheLimitAreToldAndClosed) {
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  const rlimit raised{files.rlim_max, files.rlim_max};
  setrlimit(RLIMIT_NOFILE, &raised);
  auto service = StartService();
  ASSERT_TRUE(service);
  {
    std::vector<std::unique_ptr<JsonClient>> crowd;
    for (int i = 0; i < 1000; ++i) {
      crowd.push_back(std::make_unique<JsonClient>(service->port()));
      if (!crowd.back()->ok()) break;
    }
    ASSERT_GT(crowd.size(), kMaxJsonClients);
    int served = 0, refused = 0;
    for (auto& c : crowd) {
      const std::string first = c->Line();
      if (first.starts_with(R"({"class":"VERSION")")) ++served;
      if (first.starts_with(R"({"class":"ERROR")")) refused += c->Closed();
    }
    EXPECT_EQ(served, static_cast<int>(kMaxJsonClients));
    EXPECT_EQ(refused, static_cast<int>(crowd.size() - kMaxJsonClients));
  }
  // Once the service has seen the crowd go, newcomers are served again.
  bool served = false;
  for (int attempt = 0; attempt < 10000 && !served; ++attempt) {
    JsonClient late(service->port());
    served = late.Line().starts_with(R"({"class":"VERSION")");
  }
  EXPECT_TRUE(served);
  setrlimit(RLIMIT_NOFILE, &files);
}

TEST(GpsdServiceTest, ATakenPortIsRefusedWithTheReason) {
  auto first = StartService();
  ASSERT_TRUE(first);
  std::string error;
  EXPECT_FALSE(GpsdService::Start({first->port(), "9", "9"}, &error));
  EXPECT_NE(error.find("another GPS service"), std::string::npos) << error;
}

TEST(GpsdServiceTest, OtherUsersCannotTakeEveryPlace) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto service = StartService();
  ASSERT_TRUE(service);
  // Another user's program opens far more connections than it may hold,
  // keeps them, and reports how many were served.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setuid(65534) != 0) _exit(2);
    std::vector<std::unique_ptr<JsonClient>> crowd;
    int served = 0;
    for (size_t i = 0; i < kMaxJsonClients; ++i) {
      crowd.push_back(std::make_unique<JsonClient>(service->port()));
      served += crowd.back()->Line().starts_with(R"({"class":"VERSION")");
    }
    [[maybe_unused]] ssize_t n = write(report[1], &served, sizeof served);
    for (;;) pause();  // holds its connections until the parent is done
  }
  int served = -1;
  ASSERT_EQ(read(report[0], &served, sizeof served), static_cast<ssize_t>(sizeof served));
  // One other user gets its own small share, not the places every other
  // user may need.
  EXPECT_EQ(served, static_cast<int>(kPlacesPerOtherUser));
  // The engine's own user still finds every other place free.
  std::vector<std::unique_ptr<JsonClient>> ours;
  for (size_t i = 0; i < kMaxJsonClients - kMaxStrangerClients; ++i) {
    ours.push_back(std::make_unique<JsonClient>(service->port()));
    EXPECT_NE(ours.back()->LineOf("VERSION"), "") << i;
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(report[0]);
  close(report[1]);
}

}  // namespace
}  // namespace kvgps
