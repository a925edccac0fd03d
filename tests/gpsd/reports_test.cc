// The reports as a client reads them: exact lines for a fix whose validity
// bits are switched on and off.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/gpsd/reports.h"
#include "tests/gpsd/sample_fix.h"

namespace kvgps {
namespace {

using testing::SampleDevice;
using testing::SampleFix;

// The full sample report: coordinates have five decimals, and with a mean-sea-level datum the
// height goes out twice, as altMSL and alt.
constexpr const char* kFullTpv =
    R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"time":"2005-06-09T14:34:55.280Z",)"
    R"("lat":46.49834,"lon":7.56739,"altMSL":1344.0,"alt":1344.0,"track":10.0,"speed":2.778})"
    "\r\n";

// Each case starts from the full sample and changes only what its lambda touches.
TEST(ReportsTest, TpvFollowsTheValidityBits) {
  struct Case {
    const char* what;
    std::function<void(GPSFix&, ReportDevice&)> change;
    const char* expected;
  } cases[] = {
      {"all valid", [](GPSFix&, ReportDevice&) {}, kFullTpv},
      {"nothing valid", [](GPSFix& f, ReportDevice&) { f.validFlags = 0; },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})"},
      {"height above the ellipsoid",
       [](GPSFix& f, ReportDevice& d) {
         // With the ellipsoid datum the height appears only as altHAE, never as altMSL or alt; -12
         // gives -12.0.
         f.validFlags = GPSFIX_ALT;
         f.altMtr = -12;
         d.datum = AltitudeDatum::kEllipsoid;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1,"altHAE":-12.0})"},
      {"south and west, under one degree",
       [](GPSFix& f, ReportDevice&) {
         // Coordinates are integers in units of 1e-5 degree: -5 gives -0.00005 and -17999999 gives
         // -179.99999, and the sign stays even under one degree.
         f.validFlags = GPSFIX_POS | GPSFIX_MODE;
         f.fixMode = 2;
         f.lat = -5;
         f.lon = -17999999;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":2,"lat":-0.00005,"lon":-179.99999})"},
      {"speed and course alone",
       [](GPSFix& f, ReportDevice&) {
         // Speed is km/h turned into m/s with three decimals: 1 / 3.6 = 0.2777… is written 0.278,
         // and course goes out as track with one decimal.
         f.validFlags = GPSFIX_SPEED | GPSFIX_COURSE;
         f.velKmh = 1;
         f.course = 359;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1,"track":359.0,"speed":0.278})"},
      {"standing still",
       [](GPSFix& f, ReportDevice&) {
         // A valid zero speed is still written, as 0.000, rather than left out.
         f.validFlags = GPSFIX_SPEED;
         f.velKmh = 0;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1,"speed":0.000})"},
      {"receiver says no fix",
       [](GPSFix& f, ReportDevice&) {
         // A fix mode of 1, or of 0 in the next case, with no position yields mode 1 and nothing
         // more.
         f.validFlags = GPSFIX_MODE;
         f.fixMode = 1;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})"},
      {"mode unknown",
       [](GPSFix& f, ReportDevice&) {
         f.validFlags = GPSFIX_MODE;
         f.fixMode = 0;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})"},
      {"an older GSA's no fix, a position",
       [](GPSFix& f, ReportDevice&) {
         // A valid position lifts the reported mode to at least 2 even when the fix mode says 1;
         // with a valid height too and no mode bit, the following case reaches 3.
         f.validFlags = GPSFIX_MODE | GPSFIX_POS;
         f.fixMode = 1;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":2,"lat":46.49834,"lon":7.56739})"},
      {"no mode reported, a position", [](GPSFix& f, ReportDevice&) { f.validFlags = GPSFIX_POS; },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":2,"lat":46.49834,"lon":7.56739})"},
      {"no mode reported, a position and height",
       [](GPSFix& f, ReportDevice&) { f.validFlags = GPSFIX_POS | GPSFIX_ALT; },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3,"lat":46.49834,"lon":7.56739,)"
       R"("altMSL":1344.0,"alt":1344.0})"},
      {"a damaged date",
       [](GPSFix& f, ReportDevice&) {
         // A month of 13 makes the date unusable, so time is left out although its bit is set.
         f.validFlags = GPSFIX_UTC;
         f.utc.wMonth = 13;
       },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":1})"},
      {"time without its bit", [](GPSFix& f, ReportDevice&) { f.validFlags = GPSFIX_MODE; },
       R"({"class":"TPV","device":"/dev/ttyUSB0","mode":3})"},
  };
  for (const Case& c : cases) {
    GPSFix fix = SampleFix();
    ReportDevice device = SampleDevice();
    c.change(fix, device);
    // out starts with "kept" to prove the report is appended and does not overwrite what was
    // there.
    std::string out = "kept";
    AppendTpvReport(fix, device, &out);
    std::string expected = std::string("kept") + c.expected;
    // Case strings are written without the CRLF that ends every report line, so it is added here
    // where missing.
    if (!expected.ends_with("\r\n")) expected += "\r\n";
    EXPECT_EQ(out, expected) << c.what;
  }
}

TEST(ReportsTest, SkyFollowsTheValidityBits) {
  // PRN equals svid and gnssid is 0 for these entries; uSat counts the two marked used out of
  // three.
  const std::string sats = R"("satellites":[{"PRN":23,"gnssid":0,"svid":23,"el":6,"az":84,"ss":0,"used":false},)"
                           R"({"PRN":8,"gnssid":0,"svid":8,"el":66,"az":189,"ss":45,"used":true},)"
                           R"({"PRN":27,"gnssid":0,"svid":27,"el":71,"az":76,"ss":43,"used":true}])";
  struct Case {
    uint32_t valid;
    std::string expected;
  } cases[] = {
      {GPSFIX_ALL, R"({"class":"SKY","device":"/dev/ttyUSB0","time":"2005-06-09T14:34:55.280Z",)"
                   R"("hdop":2.40,"nSat":3,"uSat":2,)" +
                       sats + "}\r\n"},
      {GPSFIX_SATS,
       R"({"class":"SKY","device":"/dev/ttyUSB0","nSat":3,"uSat":2,)" + sats + "}\r\n"},
      {GPSFIX_HDOP, R"({"class":"SKY","device":"/dev/ttyUSB0","hdop":2.40,"satellites":[]})"
                    "\r\n"},
      {0, R"({"class":"SKY","device":"/dev/ttyUSB0","satellites":[]})"
          "\r\n"},
  };
  // Without the satellites bit, nSat and uSat are dropped but satellites is still written as an
  // empty array; time appears only in the all-bits case.
  for (const Case& c : cases) {
    GPSFix fix = SampleFix();
    fix.validFlags = c.valid;
    std::string out;
    AppendSkyReport(fix, SampleDevice(), &out);
    EXPECT_EQ(out, c.expected) << "valid " << c.valid;
  }
}

// The whole sky beside the record: every system, in the shared numbering.
TEST(ReportsTest, SkyOfEverySystem) {
  SkyView sky;
  // From the expected line, the second field becomes used (1 is true) and the rest are svid, el,
  // az and ss.
  sky.sat[sky.count++] = {kGnssGlonass, 1, 3, 40, 120, 33, 0};
  sky.sat[sky.count++] = {kGnssGalileo, 0, 12, 61, 237, 31, 0};
  sky.sat[sky.count++] = {kGnssBeidou, 1, 14, 34, 246, 25, 0};
  sky.sat[sky.count++] = {kGnssSbas, 0, 120, 30, 200, 40, 0};
  GPSFix fix = SampleFix();
  fix.validFlags = GPSFIX_SATS;
  std::string out;
  // Given a sky view, the report lists its entries instead of the fix's own three, so nSat is the
  // view's count, 4.
  AppendSkyReport(fix, SampleDevice(), &out, &sky);
  // PRNs follow the shared numbering: GLONASS svid 3 becomes 67, Galileo 12 becomes 312, BeiDou 14
  // becomes 414, and SBAS 120 becomes 33.
  EXPECT_EQ(out, R"({"class":"SKY","device":"/dev/ttyUSB0","nSat":4,"uSat":2,"satellites":[)"
                 R"({"PRN":67,"gnssid":6,"svid":3,"el":40,"az":120,"ss":33,"used":true},)"
                 R"({"PRN":312,"gnssid":2,"svid":12,"el":61,"az":237,"ss":31,"used":false},)"
                 R"({"PRN":414,"gnssid":3,"svid":14,"el":34,"az":246,"ss":25,"used":true},)"
                 R"({"PRN":33,"gnssid":1,"svid":120,"el":30,"az":200,"ss":40,"used":false}]})"
                 "\r\n");
}

TEST(ReportsTest, ServiceReports) {
  ReportDevice closed = SampleDevice();
  // With activatedMs at 0 the DEVICE line holds only the path and activated as the number 0, not a
  // time string.
  closed.activatedMs = 0;
  // A default device with just a path and a time lists only those two; 1118327695123 ms since the
  // Unix epoch prints as 2005-06-09T14:34:55.123Z.
  ReportDevice bare;  // not a serial port, no driver known, no data yet
  bare.path = "tcp://[::1]:9000";
  bare.activatedMs = 1118327695123;
  const ReportDevice devices[] = {SampleDevice(), bare};
  WatchPolicy policy;
  policy.enable = true;
  // raw is written as the number given, and each flag not set on the policy comes out false.
  policy.raw = 2;
  policy.device = "/dev/ttyUSB0";
  struct Case {
    std::function<void(std::string*)> append;
    const char* expected;
  } cases[] = {
      {[](std::string* o) { AppendVersionReport("0.1", "0.1-abc", o); },
       R"({"class":"VERSION","release":"0.1","rev":"0.1-abc","proto_major":3,"proto_minor":14})"},
      {[&](std::string* o) { AppendDeviceReport(closed, o); },
       R"({"class":"DEVICE","path":"/dev/ttyUSB0","activated":0})"},
      {[&](std::string* o) { AppendDevicesReport(devices, o); },
       R"({"class":"DEVICES","devices":[{"class":"DEVICE","path":"/dev/ttyUSB0",)"
       R"("driver":"NMEA0183","activated":"2005-06-09T14:34:55.000Z","flags":1,"bps":4800,)"
       R"("parity":"N","stopbits":1},{"class":"DEVICE","path":"tcp://[::1]:9000",)"
       R"("activated":"2005-06-09T14:34:55.123Z"}]})"},
      {[](std::string* o) { AppendDevicesReport({}, o); }, R"({"class":"DEVICES","devices":[]})"},
      {[&](std::string* o) { AppendWatchReport(policy, o); },
       R"({"class":"WATCH","enable":true,"json":false,"nmea":false,"raw":2,"scaled":false,)"
       R"("timing":false,"split24":false,"pps":false,"device":"/dev/ttyUSB0"})"},
      {[](std::string* o) { AppendErrorReport("Unrecognized request '?\"x\\'", o); },
       R"({"class":"ERROR","message":"Unrecognized request '?\"x\\'"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    c.append(&out);
    // Every report, the nested DEVICES one included, ends in a single CRLF.
    EXPECT_EQ(out, std::string(c.expected) + "\r\n");
  }
}

TEST(ReportsTest, PollCarriesTheLastFixOfAnOpenDevice) {
  const int64_t now = 1118327700500;  // 2005-06-09T14:35:00.500Z
  const GPSFix fix = SampleFix();
  std::string out;
  AppendPollReport(&fix, SampleDevice(), now, &out);
  std::string tpv = kFullTpv;
  // Reports nested in POLL carry no CRLF of their own, so the last two bytes of the TPV and SKY
  // lines are cut before building the expected line; gst is always an empty array.
  tpv.resize(tpv.size() - 2);
  std::string sky;
  AppendSkyReport(fix, SampleDevice(), &sky);
  sky.resize(sky.size() - 2);
  EXPECT_EQ(out, R"({"class":"POLL","time":"2005-06-09T14:35:00.500Z","active":1,"tpv":[)" + tpv +
                     R"(],"gst":[],"sky":[)" + sky + "]}\r\n");

  ReportDevice closed = SampleDevice();
  closed.activatedMs = 0;
  const std::string empty =
      R"({"class":"POLL","time":"2005-06-09T14:35:00.500Z","active":0,"tpv":[],"gst":[],)"
      R"("sky":[]})"
      "\r\n";
  // A closed device with a fix and an open device without one give the same empty poll, with
  // active 0 and all three arrays empty.
  for (const auto& [f, d] :
       {std::pair{&fix, closed}, std::pair<const GPSFix*, ReportDevice>{nullptr, SampleDevice()}}) {
    out.clear();
    AppendPollReport(f, d, now, &out);
    EXPECT_EQ(out, empty);
  }
}

}  // namespace
}  // namespace kvgps
