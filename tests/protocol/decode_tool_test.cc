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
  for (const char* part :
       {"\"lat\":4811730,", "\"lon\":1151666,", "\"nrSats\":8,", "\"hdop100\":90,",
        "\"altMtr\":545,", "\"validFlags\":793,",
        "\"flags\":[\"GPSFIX_POS\",\"GPSFIX_NRSATS\",\"GPSFIX_ACTIVE\",\"GPSFIX_ALT\",\"GPSFIX_HDOP\"]",
        "\"sentenceCount\":1,", "\"utc\":{\"year\":0,", "{\"prn\":0,\"elevation\":0,\"azimuth\":0,\"snr\":0,\"used\":0}"}) {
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
