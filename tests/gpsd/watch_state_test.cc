// What one client gets: the policy its ?WATCH requests build, and the lines
// each stored fix and each sentence become for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gpsd/watch_state.h"
#include "tests/gpsd/sample_fix.h"

namespace kvgps {
namespace {

using testing::SampleDevice;
using testing::SampleFix;

// The "class" of each line in `out`, in order ("TPV", "SKY"), or the line
// itself when it is not a report (a sentence).
std::vector<std::string> Classes(const std::string& out) {
  // The output is split at each "\r\n", and report lines are reduced to their class. For example,
  // a TPV line followed by a sentence gives {"TPV", "$GPGGA..."}. Bytes after the last "\r\n" are
  // kept as "unterminated: ...", so a missing line end makes the comparison fail.
  std::vector<std::string> classes;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find("\r\n", start);
    if (end == std::string::npos) {
      classes.push_back("unterminated: " + out.substr(start));
      break;
    }
    const std::string line = out.substr(start, end - start);
    const std::string key = R"({"class":")";
    // If the class has no closing quote, find returns npos and substr takes the rest of the line.
    classes.push_back(line.starts_with(key)
                          ? line.substr(key.size(), line.find('"', key.size()) - key.size())
                          : line);
    // Adding 2 skips the "\r\n" just found.
    start = end + 2;
  }
  return classes;
}

using Lines = std::vector<std::string>;

// This stands for "?WATCH={}": an object with no members, which callers then fill in.
WatchRequest Object() {
  WatchRequest r;
  r.hasObject = true;
  return r;
}

// All steps share one WatchState, so each step starts from the policy the previous one left. An
// accepted request answers DEVICES then WATCH, and a bare ?WATCH reports without changing
// anything. An object with enable unset turns watching on, which is why the step with only nmea
// enables again. A request naming an unknown device gets only an ERROR, and none of its other
// members apply.
TEST(WatchStateTest, RequestsBuildThePolicy) {
  const ReportDevice devices[] = {SampleDevice()};
  WatchState state;
  struct Step {
    const char* what;
    WatchRequest request;
    Lines lines;
    bool enable, json, nmea;
    int raw;
    const char* device;
  } steps[] = {
      {"a bare ?WATCH only reports",
       WatchRequest{},
       {"DEVICES", "WATCH"},
       false,
       false,
       false,
       0,
       ""},
      {"an object turns watching on",
       [] {
         WatchRequest r = Object();
         r.json = true;
         return r;
       }(),
       {"DEVICES", "WATCH"},
       true,
       true,
       false,
       0,
       ""},
      {"members left out keep their values",
       [] {
         WatchRequest r = Object();
         r.enable = false;
         r.raw = 2;
         return r;
       }(),
       {"DEVICES", "WATCH"},
       false,
       true,
       false,
       2,
       ""},
      {"an unknown device changes nothing",
       [] {
         WatchRequest r = Object();
         r.nmea = true;
         r.device = "/dev/ttyS9";
         return r;
       }(),
       {"ERROR"},
       false,
       true,
       false,
       2,
       ""},
      {"a known device is kept",
       [] {
         WatchRequest r = Object();
         r.nmea = true;
         r.device = "/dev/ttyUSB0";
         return r;
       }(),
       {"DEVICES", "WATCH"},
       true,
       true,
       true,
       2,
       "/dev/ttyUSB0"},
  };
  for (const Step& s : steps) {
    std::string out;
    // Apply writes its answer lines into out, and the policy is read back after each step.
    state.Apply(s.request, devices, &out);
    EXPECT_EQ(Classes(out), s.lines) << s.what;
    const WatchPolicy& p = state.policy();
    EXPECT_EQ(p.enable, s.enable) << s.what;
    EXPECT_EQ(p.json, s.json) << s.what;
    EXPECT_EQ(p.nmea, s.nmea) << s.what;
    EXPECT_EQ(p.raw, s.raw) << s.what;
    EXPECT_EQ(p.device, s.device) << s.what;
  }
  // Beyond its class, the error names the unknown path and ends in "\r\n" like every other line.
  std::string out;
  WatchRequest unknown = Object();
  unknown.device = "/dev/ttyS9";
  state.Apply(unknown, devices, &out);
  EXPECT_EQ(out, "{\"class\":\"ERROR\",\"message\":\"No such device as /dev/ttyS9\"}\r\n");
}

// The state remembers what it last sent. TPV goes out when position or time changed, SKY when the
// sky data changed, and an identical record sends nothing.
TEST(WatchStateTest, FixesBecomeTpvAndSkyWithoutRepeats) {
  const ReportDevice device = SampleDevice();
  const ReportDevice devices[] = {device};
  WatchState state;
  WatchRequest json = Object();
  json.json = true;
  std::string ignored;
  state.Apply(json, devices, &ignored);

  GPSFix moved = SampleFix();
  moved.lat += 1;
  GPSFix resky = moved;
  resky.sat[0].snr = 20;
  GPSFix later = resky;
  // One second later with the same sky gives TPV only: time counts for TPV but not for SKY.
  later.utc.wSecond += 1;
  // A record taken while the receiver sends its next table.
  GPSFix noSky = resky;
  // With GPSFIX_SATS cleared no SKY is sent, even though hdop changed; the changed lon still gives
  // a TPV.
  noSky.validFlags &= ~GPSFIX_SATS;
  noSky.hdop100 += 10;
  noSky.lon += 1;
  struct Step {
    const char* what;
    GPSFix fix;
    Lines lines;
  } steps[] = {
      {"first fix", SampleFix(), {"TPV", "SKY"}},
      {"the same record again", SampleFix(), {}},
      {"a new position", moved, {"TPV"}},
      {"a new sky view", resky, {"SKY"}},
      {"the same sky a second later", later, {"TPV"}},
      {"no sky view", noSky, {"TPV"}},
  };
  for (const Step& s : steps) {
    std::string out;
    state.AppendFixLines(s.fix, device, &out);
    EXPECT_EQ(Classes(out), s.lines) << s.what;
  }
  // Watching turned on again starts afresh.
  state.Apply(json, devices, &ignored);
  std::string out;
  state.AppendFixLines(resky, device, &out);
  EXPECT_EQ(Classes(out), (Lines{"TPV", "SKY"}));
}

// Each case uses a fresh state. enable=false silences json and nmea alike, raw 1 alone still
// passes sentences, and raw 2 with json passes both. A device filter drops everything from any
// other device.
TEST(WatchStateTest, WhoGetsWhat) {
  const ReportDevice device = SampleDevice();
  ReportDevice other = SampleDevice();
  other.path = "/dev/ttyS1";
  const ReportDevice devices[] = {device, other};
  const std::string sentence = "$GPGGA,143455.28,4629.9004,N,00734.0437,E,1,05,2.4,1344.9,M,,,,*3A";
  struct Case {
    const char* what;
    std::optional<bool> enable, json, nmea;
    std::optional<int> raw;
    std::optional<std::string> device;
    const ReportDevice& from;
    Lines fixLines;
    bool sentenceLine;
  } cases[] = {
      {"not watching", false, true, true, 1, {}, device, {}, false},
      {"reports only", {}, true, {}, {}, {}, device, {"TPV", "SKY"}, false},
      {"sentences only", {}, {}, true, {}, {}, device, {}, true},
      {"raw sentences", {}, {}, {}, 1, {}, device, {}, true},
      {"verbatim sentences and reports", {}, true, {}, 2, {}, device, {"TPV", "SKY"}, true},
      {"the watched device", {}, true, true, {}, "/dev/ttyS1", other, {"TPV", "SKY"}, true},
      {"another device", {}, true, true, {}, "/dev/ttyS1", device, {}, false},
  };
  for (const Case& c : cases) {
    WatchRequest r = Object();
    r.enable = c.enable;
    r.json = c.json;
    r.nmea = c.nmea;
    r.raw = c.raw;
    r.device = c.device;
    WatchState state;
    std::string out;
    state.Apply(r, devices, &out);
    // Clearing out drops the DEVICES and WATCH answer, so only fix lines are compared.
    out.clear();
    state.AppendFixLines(SampleFix(), c.from, &out);
    EXPECT_EQ(Classes(out), c.fixLines) << c.what;
    // Whatever ending a sentence arrives with, it goes out with exactly one "\r\n".
    for (const char* ending : {"", "\r\n", "\n"}) {
      out.clear();
      state.AppendSentenceLines(sentence + ending, c.from, &out);
      EXPECT_EQ(out, c.sentenceLine ? sentence + "\r\n" : "") << c.what;
    }
  }
}

}  // namespace
}  // namespace kvgps
