// A client's conversation with the service: each request's answer, and a
// client that breaks the protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gpsd/client_session.h"
#include "tests/gpsd/sample_fix.h"

namespace kvgps {
namespace {

// The "class" of each object in `out`, nested ones included, in order.
std::vector<std::string> Classes(const std::string& out) {
  // Only the JSON writer's compact form is matched, with no space around the colon, so a key
  // written with spaces would not be counted.
  std::vector<std::string> classes;
  const std::string key = R"({"class":")";
  // Each search restarts just past the previous key, so a nested object's class is listed where
  // its key appears in the text, after its parent's.
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at)) {
    at += key.size();
    // The class value runs from just after the key to the next double quote.
    classes.push_back(out.substr(at, out.find('"', at) - at));
  }
  return classes;
}

TEST(ClientSessionTest, RequestsAndTheirAnswers) {
  const ReportDevice device = testing::SampleDevice();
  const GPSFix fix = testing::SampleFix();
  // The last field is the same millisecond instant the POLL report test uses as its current time.
  ServiceView view{"0.1", "0.1-test", &device, &fix, 1118327700500};
  // The copy keeps every field and drops only the device, so the two views differ in that alone.
  ServiceView noDevice = view;
  noDevice.device = nullptr;
  struct Case {
    const char* bytes;
    // Held by reference, which is sound because both views are declared before the table and
    // outlive it.
    const ServiceView& view;
    std::vector<std::string> classes;
    const char* contains;
  } cases[] = {
      {"?VERSION;\n", view, {"VERSION"}, R"("release":"0.1","rev":"0.1-test")"},
      {"?DEVICES;\n", view, {"DEVICES", "DEVICE"}, R"("path":"/dev/ttyUSB0")"},
      {"?DEVICES;\n", noDevice, {"DEVICES"}, R"("devices":[])"},
      {"?POLL;\n", view, {"POLL", "TPV", "SKY"}, R"("active":1)"},
      {"?POLL;\n", noDevice, {"POLL"}, R"("active":0)"},
      {"?WATCH={\"json\":true}\n", view, {"DEVICES", "DEVICE", "WATCH"}, R"("json":true)"},
      {"?WATCH={\"device\":\"/dev/ttyUSB0\"}\n", noDevice, {"ERROR"}, "No such device"},
      {"?VERSION;?FOO;\n?POLL", view, {"VERSION", "ERROR"}, "Unrecognized request '?FOO;'"},
  };
  for (const Case& c : cases) {
    // A fresh session for each case, so no case sees the watch state or buffered bytes left by
    // another.
    ClientSession session;
    std::string out;
    // In the last case the trailing ?POLL has no newline, so it stays unanswered, and the unknown
    // ?FOO; gives an ERROR while the connection is still kept.
    EXPECT_EQ(session.Receive(c.bytes, c.view, &out), ReadVerdict::kKeep) << c.bytes;
    EXPECT_EQ(Classes(out), c.classes) << c.bytes;
    EXPECT_NE(out.find(c.contains), std::string::npos) << c.bytes << " gave " << out;
  }
}

TEST(ClientSessionTest, WatchingAndBreakingTheProtocol) {
  const ReportDevice device = testing::SampleDevice();
  const ServiceView view{"0.1", "0.1-test", &device, nullptr, 0};
  ClientSession session;
  std::string out;
  // Greet is static and writes only the VERSION banner, before any request arrives.
  ClientSession::Greet(view, &out);
  EXPECT_EQ(Classes(out), std::vector<std::string>{"VERSION"});
  // The verdict is not checked here, and out keeps growing, which is why it is cleared before the
  // next step.
  session.Receive("?WATCH={\"enable\":true,\"nmea\":true}\n", view, &out);
  EXPECT_TRUE(session.watch().policy().nmea);

  out.clear();
  // A line one byte over kMaxRequestLine, with no newline, is enough for one ERROR and a request
  // to close.
  EXPECT_EQ(session.Receive(std::string(kMaxRequestLine + 1, '?'), view, &out),
            ReadVerdict::kClose);
  EXPECT_EQ(Classes(out), std::vector<std::string>{"ERROR"});
}

}  // namespace
}  // namespace kvgps
