// The publisher's parts that need no broker: the broker URL, OwnTracks'
// payload, the publish rule, the durable queue and the credential files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/mqtt/backoff.h"
#include "engine/mqtt/broker_url.h"
#include "engine/mqtt/credential_files.h"
#include "engine/mqtt/owntracks_location.h"
#include "engine/mqtt/position_queue.h"
#include "engine/mqtt/publish_rule.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// mqtt defaults to port 1883 and mqtts to 8883 with TLS. Brackets around an IPv6 host are removed,
// and a single trailing "/" is allowed. A path, user info, an empty host, or a port that is empty,
// zero, above 65535 or not all digits is refused. Every refusal must fill why.
TEST(BrokerUrl, TakesTheTwoSchemesAndRefusesTheRest) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    bool tls;
  };
  const Case cases[] = {
      {"mqtt://127.0.0.1:1883", true, "127.0.0.1", 1883, false},
      {"mqtt://broker.example", true, "broker.example", 1883, false},
      {"mqtts://broker.example:8884/", true, "broker.example", 8884, true},
      {"mqtts://broker.example", true, "broker.example", 8883, true},
      {"mqtt://[::1]:1884", true, "::1", 1884, false},
      {"http://broker.example", false, "", 0, false},
      {"mqtt://", false, "", 0, false},
      {"mqtt://host:", false, "", 0, false},
      {"mqtt://host:0", false, "", 0, false},
      {"mqtt://host:65536", false, "", 0, false},
      {"mqtt://host:12x", false, "", 0, false},
      {"mqtt://user@host", false, "", 0, false},
      {"mqtt://host/path", false, "", 0, false},
      {"mqtt://[::1", false, "", 0, false},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto url = ParseBrokerUrl(c.url, &why);
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.url;
      continue;
    }
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->tls, c.tls) << c.url;
  }
}

// Each Next lies between half and all of a ceiling that doubles from the base up to kMaxWaitMs.
// With base 1000, the first wait is in [500, 1000] and the second in [1000, 2000].
TEST(Backoff, DoublesFromTheBaseUpToFiveMinutesLessUpToHalfAtRandom) {
  Backoff backoff(1000);
  uint64_t full = 1000;
  for (int failure = 0; failure < 14; ++failure) {
    const uint32_t wait = backoff.Next();
    EXPECT_GE(wait, full / 2) << failure;
    EXPECT_LE(wait, full) << failure;
    // The ceiling is kept as uint64_t, so doubling cannot overflow before min caps it.
    full = std::min<uint64_t>(full * 2, Backoff::kMaxWaitMs);
  }
  backoff.Reset();
  // Reset returns the ceiling to the base.
  EXPECT_LE(backoff.Next(), 1000u);
  // The waits of a fleet that failed together spread out.
  std::set<uint32_t> waits;
  // Twenty fresh instances with the same base must not all return one value, so the random part
  // differs between instances.
  for (int i = 0; i < 20; ++i) waits.insert(Backoff(1000).Next());
  EXPECT_GT(waits.size(), 1u);
}

// Coordinates count hundred-thousandths of a degree. The flags leave out the satellite data on
// purpose, so the payload shows only what is flagged.
GPSFix SampleFix() {
  GPSFix fix{};
  fix.lat = -3352000;  // -33.52
  fix.lon = 1512;      // 0.01512
  fix.altMtr = 34;
  fix.velKmh = 12;
  fix.course = 270;
  fix.hdop100 = 130;
  fix.utc = {2026, 12, 0, 13, 5, 40, 12, 500};
  fix.validFlags = GPSFIX_POS | GPSFIX_ALT | GPSFIX_SPEED | GPSFIX_COURSE | GPSFIX_HDOP | GPSFIX_UTC;
  return fix;
}

TEST(OwnTracksLocation, CarriesTheFixExactlyAndOnlyWhatIsKnown) {
  GPSFix fix = SampleFix();
  // With GPSFIX_UTC set the time comes from the fix. Once only POS is valid, the second argument
  // (42 below) is returned instead.
  const int64_t tst = FixTimestamp(fix, 0);
  EXPECT_EQ(tst, 1797140412);  // 2026-12-13T05:40:12Z
  // Only flagged fields appear, and lat and lon carry five decimals.
  EXPECT_EQ(OwnTracksLocation(fix, tst, "vn"),
            "{\"_type\":\"location\",\"tid\":\"vn\",\"tst\":1797140412,\"lat\":-33.52000,"
            "\"lon\":0.01512,\"alt\":34,\"vel\":12,\"cog\":270,\"acc\":7}");
  fix.validFlags = GPSFIX_POS;
  // -1 must print as "-0.00001": the sign is kept even when the whole degrees are zero.
  fix.lat = -1;  // the sign of a value under one degree
  EXPECT_EQ(FixTimestamp(fix, 42), 42);
  EXPECT_EQ(OwnTracksLocation(fix, 42, "vn"),
            "{\"_type\":\"location\",\"tid\":\"vn\",\"tst\":42,\"lat\":-0.00001,\"lon\":0.01512}");
  EXPECT_EQ(OwnTracksWill(7), "{\"_type\":\"lwt\",\"tst\":7}");
  // As the cases show, "Van-07.local" gives "va", while "-7" gives "kv".
  EXPECT_EQ(TrackerId("Van-07.local"), "va");
  EXPECT_EQ(TrackerId("-7"), "kv");
}

// PublishRule takes seconds and metres. A position is due when it is the first, when the interval
// has passed since the last published one, or when it lies at least the distance from it. Due's
// arguments are latitude and longitude in hundred-thousandths of a degree, then the time in
// seconds.
TEST(PublishRule, IntervalAndDistanceEachMakeAPositionDue) {
  // 0.001 degree of latitude is about 111 m.
  PublishRule rule(10, 100);
  EXPECT_TRUE(rule.Due(0, 0, 100));
  EXPECT_FALSE(rule.Due(50, 0, 105));    // 56 m after 5 s
  EXPECT_TRUE(rule.Due(100, 0, 106));    // 111 m
  EXPECT_FALSE(rule.Due(150, 0, 115));   // 56 m from the last published, 9 s
  EXPECT_TRUE(rule.Due(150, 0, 116));    // 10 s
  EXPECT_TRUE(rule.Due(150, 0, 50));     // the clock went back: a replay began again
  PublishRule every(0, 0);
  EXPECT_TRUE(every.Due(0, 0, 1));
  EXPECT_TRUE(every.Due(0, 0, 1));
  PublishRule time_only(5, 0);
  EXPECT_TRUE(time_only.Due(0, 0, 1));
  // A distance of 0 turns the distance test off, so only time decides.
  EXPECT_FALSE(time_only.Due(900000, 0, 2));  // far, but distance plays no part
  // 100 units is 0.001 degree along the equator, about 111.2 m.
  EXPECT_NEAR(DistanceMetres(0, 0, 100, 0), 111.2, 0.1);
}

// Pushing five rows with a limit of 3 keeps p3..p5 and counts p1 and p2 as dropped. The rows, the
// link state and the counts must all survive closing and reopening. The file must be created with
// mode 0600.
TEST(PositionQueue, DropsTheOldestBeyondItsLimitAndKeepsTheRestAcrossOpens) {
  testing::TestHome home;
  const std::string path = PositionQueue::DefaultPath();
  std::string why;
  {
    auto queue = PositionQueue::Open(path, true, &why);
    ASSERT_TRUE(queue) << why;
    for (int64_t t = 1; t <= 5; ++t) ASSERT_TRUE(queue->Push({{0, t, "p" + std::to_string(t)}}, 3));
    queue->SetLink("connected");
  }
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto queue = PositionQueue::Open(path, true, &why);
  ASSERT_TRUE(queue) << why;
  auto rows = queue->After(0, 10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].payload, "p3");
  EXPECT_EQ(rows[2].tst, 5);
  // After returns only rows whose id is greater than the one given, up to the count.
  EXPECT_EQ(queue->After(rows[0].id, 1)[0].payload, "p4");
  // Acknowledging p3 leaves 2 rows queued and makes its tst, 3, the last published.
  ASSERT_TRUE(queue->Acknowledge(rows[0].id, rows[0].tst));
  // Opened with false, the queue still reports everything the earlier opens stored.
  const PublisherStatus status = PositionQueue::Open(path, false, &why)->Status();
  EXPECT_EQ(status.queued, 2u);
  EXPECT_EQ(status.dropped, 2u);
  EXPECT_EQ(status.last_published, 3);
  EXPECT_EQ(status.link, "connected");
}

TEST(PositionQueue, RefusesALinkPlantedUnderItsName) {
  testing::TestHome home;
  const std::string path = home.path() + "/planted.sqlite3";
  ASSERT_EQ(symlink((home.path() + "/elsewhere").c_str(), path.c_str()), 0);
  std::string why;
  // A symlink at the queue path is refused with a reason.
  EXPECT_FALSE(PositionQueue::Open(path, true, &why));
  EXPECT_FALSE(why.empty());
  // Open did not create the link's target on the way.
  EXPECT_NE(access((home.path() + "/elsewhere").c_str(), F_OK), 0);
}

// A group-readable password file is refused with a reason that names 0600 but never quotes the
// password. Only the first line is returned as the password. A symlink is refused for both the
// password and the CA file, and so is a directory.
TEST(CredentialFiles, APasswordFileMustBeOwnAndPrivate) {
  testing::TestHome home;
  const std::string file = home.path() + "/password";
  std::ofstream(file) << "s3cret\nsecond line\n";
  std::string password, why;
  chmod(file.c_str(), 0640);
  EXPECT_FALSE(ReadPasswordFile(file, &password, &why));
  EXPECT_NE(why.find("0600"), std::string::npos) << why;
  EXPECT_EQ(why.find("s3cret"), std::string::npos);
  chmod(file.c_str(), 0600);
  ASSERT_TRUE(ReadPasswordFile(file, &password, &why)) << why;
  EXPECT_EQ(password, "s3cret");
  const std::string link = home.path() + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ReadPasswordFile(link, &password, &why));
  EXPECT_FALSE(OpenCaFile(link, &why));
  EXPECT_FALSE(OpenCaFile(home.path(), &why));  // a folder
  EXPECT_TRUE(OpenCaFile(file, &why));
}

}  // namespace
}  // namespace kvgps
