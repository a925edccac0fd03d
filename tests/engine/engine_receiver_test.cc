// A real engine with a pseudo-terminal as its receiver: what the receiver
// sends reaches clients, those of the engine's own protocol and those of
// its JSON service, the wake-up word reopens the port, a port that cannot be
// opened raises one alert.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/devices/model_table.h"
#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "platform/registry_values.h"
#include "platform/shared_block.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/json_client.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::JsonClient;
using testing::PtyReceiver;
using testing::RunEngineToEnd;
using testing::WaitUntil;

// One second of a receiver with a three-dimensional fix south of the
// equator and west of Greenwich.
const char kSentences[] =
    "$GPGGA,123519,3436.123,S,05822.456,W,1,08,0.9,545.4,M,46.9,M,,*7A\r\n"
    "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n"
    "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n"
    "$GPGSV,2,2,08,15,10,100,30,04,55,200,44,05,30,020,40,09,12,250,35*79\r\n"
    "$GPRMC,123519,A,3436.123,S,05822.456,W,022.4,084.4,230394,003.1,W*62\r\n";

// The same second from a receiver of several systems, which sends its
// combined solution under the "GN" talker (checksums are made by Fixed).
const char kCombinedSentences[] =
    "$GNGGA,123519,3436.123,S,05822.456,W,1,08,0.9,545.4,M,46.9,M,,*00\r\n"
    "$GNGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*00\r\n"
    "$GNGSA,A,3,65,71,,,,,,,,,,,2.5,1.3,2.1*00\r\n"
    "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*00\r\n"
    "$GPGSV,2,2,08,15,10,100,30,04,55,200,44,05,30,020,40,09,12,250,35*00\r\n"
    "$GLGSV,1,1,02,65,30,120,33,71,10,300,25*00\r\n"
    "$GNRMC,123519,A,3436.123,S,05822.456,W,022.4,084.4,230394,003.1,W*00\r\n";

std::string Fixed(const char* text) {
  // Recomputes each sentence's checksum so the fixture stays readable.
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    size_t star = line.find('*');
    unsigned char sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(line[i]);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    out += line.substr(0, star) + tail;
  }
  return out;
}

class EngineReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.ok());
    ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver_.slave_path()));
  }
  // Starts a persistent engine with the receiver selected and running.
  HWND StartWithReceiver(EngineProcess* engine) {
    HWND hwnd = engine->WaitReady();
    if (!hwnd) return 0;
    int model = -1;
    for (int i = 0; i < kSelectableModelCount; ++i) {
      if (std::u16string_view(GetModelName(i)) == u"NMEA 0183v2 4800") model = i;
    }
    LRESULT option = -1;
    for (int i = 0; i < SendMessageW(hwnd, GPSM_GETOPTIONCOUNT, model, 0); ++i) {
      SendMessageW(hwnd, GPSM_GETOPTIONNAME, model, i);
      option = i;  // the only port there is
    }
    EXPECT_EQ(SendMessageW(hwnd, GPSM_SELECTDEVICE, model, option), 1);
    EXPECT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 1);
    return hwnd;
  }
  // The fix a client sees now, with the store's time stamp left out.
  bool ClientFix(HWND hwnd, LRESULT id, GPSFix* out) {
    if (SendMessageW(hwnd, GPSM_GETFIX, static_cast<WPARAM>(id), 0) != 1) return false;
    const SharedBlock block =
        SharedBlock::Open(ClientBlockName(static_cast<ClientId>(id)), sizeof(GPSFix));
    if (!block) return false;
    memcpy(out, block.As<const GPSFix>(), sizeof *out);
    out->tick = 0;
    return true;
  }

  // What the engine's store holds after `bytes`, by our own parser and
  // store, with the store's time stamp left out.
  static GPSFix Expected(const std::string& bytes, NmeaTalkers talkers) {
    GPSFixStore store;
    NMEAProtocol nmea(MODEL_LOGGABLE, nullptr, talkers);
    nmea.SetSink(&store);
    GPSFix start{};  // what the device hands the store when it starts
    start.validFlags = GPSFIX_ACTIVE;
    start.active = 1;
    store.Write(start);
    char reply[kReplyBufferMin];
    for (char c : bytes) nmea.PutByte(static_cast<uint8_t>(c), reply, false);
    GPSFix expected;
    store.Read(&expected);
    expected.tick = 0;
    return expected;
  }
  // Sends `bytes`, waits until client `id` has seen all of them and checks
  // that its record then equals `expected` byte for byte.
  void ExpectClientFix(HWND hwnd, LRESULT id, const std::string& bytes, const GPSFix& expected) {
    receiver_.Send(bytes);
    GPSFix got{};
    ASSERT_TRUE(WaitUntil(
        [&] { return ClientFix(hwnd, id, &got) && got.sentenceCount == expected.sentenceCount; },
        5000))
        << "sentences seen: " << got.sentenceCount << ", expected " << expected.sentenceCount;
    EXPECT_EQ(memcmp(&got, &expected, sizeof got), 0);
  }

  testing::TestHome home_;
  PtyReceiver receiver_;
};

TEST_F(EngineReceiver, ClientBlockHoldsTheStoredFixByteForByte) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWithReceiver(&engine);
  ASSERT_NE(hwnd, 0u);
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);
  const std::string bytes = Fixed(kSentences);
  const GPSFix expected = Expected(bytes, NmeaTalkers::kGpsOnly);
  ExpectClientFix(hwnd, id, bytes, expected);
  EXPECT_LT(expected.lat, 0);
  EXPECT_LT(expected.lon, 0);
  EXPECT_TRUE(expected.validFlags & GPSFIX_SATS);
}

TEST_F(EngineReceiver, AcceptAnyTalkerReachesTheRunningReceiver) {
  ASSERT_EQ(WriteRegDword(CreateEngineKey().get(), kAcceptAnyTalkerValue, 1), ERROR_SUCCESS);
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWithReceiver(&engine);
  ASSERT_NE(hwnd, 0u);
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);
  const std::string bytes = Fixed(kCombinedSentences);
  const GPSFix expected = Expected(bytes, NmeaTalkers::kAny);
  ExpectClientFix(hwnd, id, bytes, expected);
  // Only the setting makes these sentences a position.
  EXPECT_EQ(expected.lat, Expected(Fixed(kSentences), NmeaTalkers::kGpsOnly).lat);
  EXPECT_TRUE(expected.validFlags & GPSFIX_POS);
  EXPECT_FALSE(Expected(bytes, NmeaTalkers::kGpsOnly).validFlags & GPSFIX_POS);
}

TEST_F(EngineReceiver, UnsuspendClosesAndReopensARunningReceiver) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWithReceiver(&engine);
  ASSERT_NE(hwnd, 0u);
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  std::string bytes = Fixed(kSentences);
  receiver_.Send(bytes);
  GPSFix fix{};
  ASSERT_TRUE(
      WaitUntil([&] { return ClientFix(hwnd, id, &fix) && (fix.validFlags & GPSFIX_POS); }, 5000));

  EXPECT_EQ(RunEngineToEnd("GPSUNSUSPEND"), 0);
  // Closing the receiver cleared the fix; the reopened port delivers again.
  ASSERT_TRUE(
      WaitUntil([&] { return ClientFix(hwnd, id, &fix) && !(fix.validFlags & GPSFIX_POS); }, 3000));
  EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 1);
  receiver_.Send(bytes);
  EXPECT_TRUE(
      WaitUntil([&] { return ClientFix(hwnd, id, &fix) && (fix.validFlags & GPSFIX_POS); }, 5000));
}

TEST_F(EngineReceiver, AMissingFirstPortRaisesOneAlert) {
  ASSERT_TRUE(testing::AddPortEntry(u"GPS1", u"COM1:", home_.path() + "/no-such-tty"));
  std::string log = home_.path() + "/events";
  EngineProcess engine("GPSPERSISTENT", log);
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  // The default receiver sits on COM1:, which now names a missing device.
  EXPECT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 0);
  EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0);
  std::string events;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::ifstream in(log);
        events.assign(std::istreambuf_iterator<char>(in), {});
        return events.find("alert") != std::string::npos;
      },
      3000));
  EXPECT_NE(events.find("beep 48\n"), std::string::npos);
  EXPECT_NE(events.find("alert GPS: Cannot open COM1:\nPort does not exist"), std::string::npos)
      << events;
}

// The engine's JSON service on a port of the test's own.
uint16_t UseJsonPort() {
  const uint16_t port = testing::FreeLoopbackPort();
  EXPECT_NE(port, 0);
  EXPECT_EQ(WriteRegDword(CreateEngineKey().get(), kGpsdPortValue, port), ERROR_SUCCESS);
  return port;
}

// "lat":<degrees> as a TPV report carries the fix's latitude.
std::string LatitudeField(const GPSFix& fix) {
  char text[32];
  snprintf(text, sizeof text, "\"lat\":%.5f,", fix.lat / 1e5);
  return text;
}

TEST_F(EngineReceiver, JsonClientsGetTheStoredFixAndTheSentences) {
  const uint16_t port = UseJsonPort();
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWithReceiver(&engine);
  ASSERT_NE(hwnd, 0u);
  JsonClient json(port), raw(port);
  ASSERT_TRUE(json.ok() && raw.ok()) << "nothing listens on " << port;
  ASSERT_TRUE(json.Send("?WATCH={\"enable\":true,\"json\":true};\n"));
  // The host's device, as the usual daemon's programs show it; the COM
  // name beside it.
  const std::string devices = json.LineOf("DEVICES");
  EXPECT_NE(devices.find(R"("path":")" + receiver_.slave_path() +
                         R"(","driver":"NMEA 0183 V2.20","subtype":"COM7:")"),
            std::string::npos)
      << devices;
  ASSERT_NE(json.LineOf("WATCH"), "");
  ASSERT_TRUE(raw.Send("?WATCH={\"enable\":true,\"raw\":1};\n"));
  ASSERT_NE(raw.LineOf("WATCH"), "");

  const std::string bytes = Fixed(kSentences);
  receiver_.Send(bytes);
  // The sentences as the receiver sent them, line for line.
  std::istringstream sent(bytes);
  for (std::string line; std::getline(sent, line);) {
    line.pop_back();  // CR
    EXPECT_EQ(raw.Line(), line);
  }
  // The last TPV of the second is the record every client of the engine reads.
  const GPSFix expected = Expected(bytes, NmeaTalkers::kGpsOnly);
  std::string tpv;
  while ((tpv = json.LineOf("TPV")) != "" && tpv.find(R"("speed")") == std::string::npos) {
  }
  EXPECT_NE(tpv.find(LatitudeField(expected)), std::string::npos) << tpv;
  EXPECT_NE(tpv.find(R"("mode":3)"), std::string::npos) << tpv;
  char time[48];
  snprintf(time, sizeof time, R"("time":"%04d-03-23T12:35:19.000Z")", expected.utc.wYear);
  EXPECT_NE(tpv.find(time), std::string::npos) << tpv;

  // Switching the receiver off is a device leaving.
  EXPECT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 0), 1);
  EXPECT_NE(json.LineOf("DEVICE").find(R"("activated":0)"), std::string::npos);
}

TEST_F(EngineReceiver, HostileJsonClientsDisturbNeitherTheReceiverNorOtherClients) {
  rlimit files;
  getrlimit(RLIMIT_NOFILE, &files);
  const rlimit raised{files.rlim_max, files.rlim_max};
  setrlimit(RLIMIT_NOFILE, &raised);
  const uint16_t port = UseJsonPort();
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = StartWithReceiver(&engine);
  ASSERT_NE(hwnd, 0u);
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);

  // Garbage, a request the service does not know, a line of a megabyte.
  JsonClient garbage(port), flood(port);
  const char bad[] = "\0\x01\xfe{}\n?NOSUCH;\n?WATCH={[\n";
  ASSERT_TRUE(garbage.Send(std::string_view(bad, sizeof bad - 1)));
  for (int i = 0; i < 3; ++i) EXPECT_NE(garbage.LineOf("ERROR"), "") << i;
  flood.Send(std::string(1 << 20, '?'));
  EXPECT_TRUE(flood.Closed());
  // A watcher that never reads, and a crowd far beyond the service's limit.
  JsonClient stuck(port, 4096);
  ASSERT_TRUE(stuck.Send("?WATCH={\"enable\":true,\"json\":true,\"raw\":1};\n"));
  std::vector<std::unique_ptr<JsonClient>> crowd;
  for (int i = 0; i < 1000; ++i) crowd.push_back(std::make_unique<JsonClient>(port));

  // The receiver talks on: a few thousand seconds of sentences in a rush.
  const std::string second = Fixed(kSentences);
  std::string rush;
  for (int i = 0; i < 2000; ++i) rush += second;
  receiver_.Send(rush);
  // Then one second that differs: the engine's own client gets it, and so
  // does a JSON client that came after the crowd left.
  crowd.clear();
  std::string last = second;
  last.replace(last.find("3436.123"), 8, "3436.999");
  last.replace(last.find("3436.123"), 8, "3436.999");
  last = Fixed(last.c_str());
  const GPSFix expected = Expected(last, NmeaTalkers::kGpsOnly);
  GPSFix got{};
  receiver_.Send(last);
  ASSERT_TRUE(WaitUntil(
      [&] { return ClientFix(hwnd, id, &got) && got.lat == expected.lat; }, 30000));
  bool served = false;
  for (int attempt = 0; attempt < 10000 && !served; ++attempt) {
    JsonClient late(port);
    if (!late.ok() || !late.Send("?POLL;\n")) continue;
    const std::string poll = late.LineOf("POLL");
    served = poll.find(LatitudeField(expected)) != std::string::npos;
  }
  EXPECT_TRUE(served) << "no JSON client got the last fix";
  EXPECT_TRUE(engine.Running());
  setrlimit(RLIMIT_NOFILE, &files);
}

TEST_F(EngineReceiver, ATakenJsonPortIsSaidOnceAndTheEngineRunsOn) {
  const uint16_t port = UseJsonPort();
  // Another service holds the port on the IPv4 loopback address.
  UniqueFd other(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(other.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(other.get(), 1), 0);
  const std::string log = home_.path() + "/events";
  EngineProcess engine("GPSPERSISTENT", log);
  HWND hwnd = StartWithReceiver(&engine);
  ASSERT_NE(hwnd, 0u);
  LRESULT id = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  const std::string bytes = Fixed(kSentences);
  ExpectClientFix(hwnd, id, bytes, Expected(bytes, NmeaTalkers::kGpsOnly));
  std::ifstream in(log);
  const std::string events(std::istreambuf_iterator<char>(in), {});
  const std::string said = "service the JSON service cannot use port " + std::to_string(port);
  EXPECT_NE(events.find(said), std::string::npos) << events;
  EXPECT_EQ(events.find(said), events.rfind(said)) << events;
}

}  // namespace
}  // namespace kvgps
