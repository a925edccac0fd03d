// kvgps decode, run as the real program on small captures.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/test_home.h"
#include "tests/protocol/protocol_test_util.h"

namespace kvgps {
namespace {

struct ToolRun {
  int status;
  std::vector<std::string> lines;
};

ToolRun Kvgps(const std::string& args) {
  std::string command = std::string(KVGPS_BIN_DIR) + "/kvgps " + args + " 2>/dev/null";
  ToolRun run;
  FILE* p = popen(command.c_str(), "r");
  char buf[8192];
  std::string line;
  while (fgets(buf, sizeof(buf), p)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      run.lines.push_back(line);
      line.clear();
    }
  }
  int status = pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What the program says on standard error.
std::string Messages(const std::string& args) {
  std::string command = std::string(KVGPS_BIN_DIR) + "/kvgps " + args + " 2>&1 >/dev/null";
  FILE* p = popen(command.c_str(), "r");
  std::string said;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) said.append(buf, n);
  pclose(p);
  return said;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

const std::string kGGA = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

TEST(DecodeTool, SkipsTheHeaderAndPrintsOneObjectPerRecord) {
  testing::TestHome home;
  const std::string path = home.path() + "/capture.log";
  // The first line is the plain receiver's configuration phase; "#" after
  // the header is data (and here a bad line).
  WriteFile(path, "# Name: test\n#\n" + kGGA + kGGA + "#GPGGA,x*00\r\n" + kGGA);
  ToolRun run = Kvgps("decode " + path);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  const std::string& json = run.lines[0];
  EXPECT_EQ(json.front(), '{');
  for (
      const char* part :
      {"\"lat\":4811730,", "\"lon\":1151666,", "\"nrSats\":8,", "\"hdop100\":90,",
       "\"altMtr\":545,", "\"validFlags\":793,",
       "\"flags\":[\"GPSFIX_POS\",\"GPSFIX_NRSATS\",\"GPSFIX_ACTIVE\",\"GPSFIX_ALT\",\"GPSFIX_HDOP\"]",
       "\"sentenceCount\":1,", "\"utc\":{\"year\":0,",
       "{\"prn\":0,\"elevation\":0,\"azimuth\":0,\"snr\":0,\"used\":0}"}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }
  EXPECT_NE(run.lines[1].find("\"sentenceCount\":2,"), std::string::npos);
}

TEST(DecodeTool, ReadsStandardInputAndBareLineFeeds) {
  testing::TestHome home;
  const std::string path = home.path() + "/lf.log";
  std::string lf = kGGA;
  lf.erase(lf.size() - 2, 1);  // a capture stored without CRs
  WriteFile(path, lf + lf + lf);
  ToolRun run = Kvgps("decode - < " + path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.size(), 2u);
}

TEST(DecodeTool, DecodesSirfBinary) {
  testing::TestHome home;
  const std::string path = home.path() + "/sirf.log";
  std::vector<uint8_t> unknown = {41, 0, 0};  // a message the protocol does not read
  WriteFile(path, testing::Packet(unknown) + testing::Packet(unknown) + testing::Packet(unknown));
  ToolRun run = Kvgps("decode --sirf " + path);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);  // the first packet only reveals binary mode
  EXPECT_NE(run.lines[0].find("\"flags\":[\"GPSFIX_ACTIVE\"]"), std::string::npos);
}

// The protocol is chosen by the first 64 bytes after the header, as log
// playback chooses it; --sirf and --nmea force one.
TEST(DecodeTool, RecognisesSirfBinaryByItsFirstBytes) {
  testing::TestHome home;
  const std::string path = home.path() + "/sirf.log";
  std::vector<uint8_t> unknown = {41, 0, 0};
  std::string packets;
  for (int i = 0; i < 8; ++i) packets += testing::Packet(unknown);  // 88 bytes
  WriteFile(path, "# SiRF capture\n" + packets);
  EXPECT_EQ(Kvgps("decode " + path).lines.size(), 7u);
  EXPECT_EQ(Kvgps("decode - < " + path).lines.size(), 7u);
  ToolRun forced = Kvgps("decode --nmea " + path);
  EXPECT_EQ(forced.lines.size(), 0u);
  EXPECT_EQ(forced.status, 1) << "nothing decoded is told";

  // An NMEA capture whose 64 bytes hold no 0xA0, and one too short to tell.
  const std::string nmea = home.path() + "/nmea.log";
  WriteFile(nmea, kGGA + kGGA + kGGA);
  EXPECT_EQ(Kvgps("decode " + nmea).lines.size(), 2u);
  // Fewer than 64 bytes are NMEA, even with a 0xA0 among them.
  WriteFile(nmea, "\xA0\xA2\x00\x03\x29\x00\x00\x00\x29\xB0\xB3");
  EXPECT_NE(Messages("decode " + nmea).find("gave no NMEA 0183 sentence"), std::string::npos);
}

// A combined-solution "$GNGGA" is a position by default (and with the old
// --any-talker), also with a forced protocol; not with --gps-only.
TEST(DecodeTool, AnyTalkerReadsOtherTalkers) {
  testing::TestHome home;
  const std::string path = home.path() + "/gn.log";
  const std::string gga =
      testing::Sentence("GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  WriteFile(path, gga + gga);
  for (const char* args : {"decode ", "decode --any-talker ", "decode --nmea "}) {
    ToolRun run = Kvgps(args + path);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 1u) << args;
    EXPECT_NE(run.lines[0].find("\"lat\":4811730,"), std::string::npos) << run.lines[0];
  }
  ToolRun plain = Kvgps("decode --gps-only " + path);
  ASSERT_EQ(plain.lines.size(), 1u);
  EXPECT_NE(plain.lines[0].find("\"lat\":0,"), std::string::npos) << plain.lines[0];
}

TEST(DecodeTool, SaysWhenACaptureGaveNothing) {
  testing::TestHome home;
  const std::string path = home.path() + "/empty.log";
  for (const std::string& data :
       {std::string(), std::string("# only a header\n"), std::string(200, 'x')}) {
    WriteFile(path, data);
    EXPECT_EQ(Kvgps("decode " + path).status, 1);
    std::string said = Messages("decode " + path);
    EXPECT_NE(said.find("gave no NMEA 0183 sentence"), std::string::npos) << said;
  }
  std::vector<uint8_t> unknown = {41, 0, 0};
  WriteFile(path, testing::Packet(unknown));
  std::string said = Messages("decode --sirf " + path);
  EXPECT_NE(said.find("gave no SiRF binary packet"), std::string::npos) << said;
}

TEST(DecodeTool, ReportsBadArgumentsAndMissingFiles) {
  testing::TestHome home;
  EXPECT_EQ(Kvgps("decode " + home.path() + "/absent.log").status, 1);
  EXPECT_EQ(Kvgps("decode").status, 2);
  EXPECT_EQ(Kvgps("decode --bogus x").status, 2);
  EXPECT_EQ(Kvgps("nosuchcommand").status, 2);
  EXPECT_EQ(Kvgps("--help").status, 0);
}

}  // namespace
}  // namespace kvgps
