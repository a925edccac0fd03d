// The accelerometer log: its name, where it goes, its lines, and what a
// full disk does to it.
#include "engine/recording/accel_log.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/text.h"
#include "tests/common/host_files.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/system_time.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

namespace fs = std::filesystem;

// 2003-07-01 16:47:34 local time, whatever the machine's time zone.
int64_t FixedWall() {
  // mktime reads the fields as local time and, with tm_isdst at -1, decides daylight saving
  // itself, so the same wall-clock second comes back on any machine; seconds times 1000 gives the
  // milliseconds the clock returns.
  const SYSTEMTIME t = testing::MakeSystemTime(2003, 7, 1, 16, 47, 34);
  std::tm local{};
  local.tm_year = t.wYear - 1900;
  local.tm_mon = t.wMonth - 1;
  local.tm_mday = t.wDay;
  local.tm_hour = t.wHour;
  local.tm_min = t.wMinute;
  local.tm_sec = t.wSecond;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local)) * 1000;
}
// The file name the log takes while the clock stands at FixedWall: GPSA, the local time as
// yyyymmddhhmmss, then .ALG, as NameFromLocalTime checks.
constexpr char16_t kFixedName[] = u"GPSA20030701164734.ALG";

// The host path of the log in CE folder `folder`.
std::string LogHostPath(std::u16string_view folder) {
  // Plain concatenation, so folder must end in a backslash, as every caller's does.
  return HostPathOf(std::u16string(folder) + kFixedName);
}

// Every field is nonzero and every flag set, so a column that drops to 0 can be traced to the one
// bit cleared; the negative lon, altMtr and accelY check that signs are written.
GPSFix FullRecord() {
  GPSFix f{};
  f.tick = 4000000000u;
  f.lon = -1151666;
  f.lat = 4811730;
  f.velKmh = 41;
  f.course = 84;
  f.nrSats = 8;
  f.fixMode = 3;
  f.utc.wYear = 2003;
  f.utc.wMonth = 7;
  f.utc.wDay = 1;
  f.utc.wHour = 6;
  f.utc.wMinute = 5;
  f.utc.wSecond = 9;
  f.altMtr = -12;
  f.hdop100 = 90;
  f.accelX = 258;
  f.accelY = -2;
  f.validFlags = GPSFIX_ALL;
  return f;
}

// FormatAccelLogLine returns the count of characters it wrote, so the string takes exactly those
// and needs no terminator.
std::string Line(const GPSFix& f) {
  char line[kAccelLogLineMax];
  return std::string(line, FormatAccelLogLine(f, line));
}

TEST(AccelLogTest, NameFromLocalTime) {
  const SYSTEMTIME t = testing::MakeSystemTime(2003, 7, 1, 16, 47, 4);
  EXPECT_EQ(AccelLogName(t), u"GPSA20030701164704.ALG");
}

TEST(AccelLogTest, LineWritesOnlyValidFields) {
  // Columns: tick, lon, lat, velKmh, course, nrSats, fixMode, UTC as yyyymmddhhmmss, altMtr,
  // hdop100, accelX, accelY, ended by CR LF.
  EXPECT_EQ(Line(FullRecord()),
            "4000000000,-1151666,4811730,41,84,8,3,20030701060509,-12,90,258,-2\r\n");

  // Each validity bit and the columns that stand as 0 without it.
  struct Case {
    uint32_t bit;
    const char* line;
  } cases[] = {
      {GPSFIX_POS, "4000000000,0,0,41,84,8,3,20030701060509,-12,90,258,-2\r\n"},
      {GPSFIX_SPEED, "4000000000,-1151666,4811730,0,84,8,3,20030701060509,-12,90,258,-2\r\n"},
      {GPSFIX_COURSE, "4000000000,-1151666,4811730,41,0,8,3,20030701060509,-12,90,258,-2\r\n"},
      {GPSFIX_NRSATS, "4000000000,-1151666,4811730,41,84,0,3,20030701060509,-12,90,258,-2\r\n"},
      {GPSFIX_MODE, "4000000000,-1151666,4811730,41,84,8,0,20030701060509,-12,90,258,-2\r\n"},
      {GPSFIX_UTC, "4000000000,-1151666,4811730,41,84,8,3,00000000000000,-12,90,258,-2\r\n"},
      {GPSFIX_ALT, "4000000000,-1151666,4811730,41,84,8,3,20030701060509,0,90,258,-2\r\n"},
      {GPSFIX_HDOP, "4000000000,-1151666,4811730,41,84,8,3,20030701060509,-12,0,258,-2\r\n"},
      {GPSFIX_ACCEL, "4000000000,-1151666,4811730,41,84,8,3,20030701060509,-12,90,0,0\r\n"},
  };
  for (const Case& c : cases) {
    GPSFix f = FullRecord();
    // One bit is cleared per case; POS empties both lon and lat, ACCEL both accel columns, UTC all
    // fourteen digits, and tick never depends on a flag.
    f.validFlags &= ~c.bit;
    EXPECT_EQ(Line(f), c.line) << FixFlagName(c.bit);
  }

  GPSFix none = FullRecord();
  none.validFlags = 0;
  EXPECT_EQ(Line(none), "4000000000,0,0,0,0,0,0,00000000000000,0,0,0,0\r\n");
}

TEST(AccelLogTest, OpensInTheFirstFolderThatTakesIt) {
  testing::TestHome home;
  testing::ScopedClock clock(&FixedWall);
  const std::string cards = home.path() + "/cards";
  const fs::path fs_root = home.path() + "/fs";

  AccelLog log;
  ASSERT_TRUE(log.Open());  // no card: the handheld's memory
  log.Close();
  // Open alone writes the header: the file holds it even with nothing appended.
  EXPECT_EQ(testing::ReadHostFile(LogHostPath(u"\\My Documents\\")), kAccelLogHeader);

  // The second card, then the first, take precedence once they are there.
  for (const char* card : {"Storage Card2", "Storage Card"}) {
    // The card folder exists on the host and is linked under the CE root by its name; Storage
    // Card2 comes first, so the second pass shows Storage Card winning while both exist.
    fs::create_directories(cards + "/" + card);
    fs::create_directory_symlink(cards + "/" + card, fs_root / card);
    ASSERT_TRUE(log.Open());
    log.Append(FullRecord());
    log.Close();
    EXPECT_EQ(testing::ReadHostFile(LogHostPath(u"\\" + ToUtf16(card) + u"\\")),
              std::string(kAccelLogHeader) + Line(FullRecord()))
        << card;
  }
}

TEST(AccelLogTest, NoFolderLeavesItClosed) {
  testing::TestHome home;
  testing::ScopedClock clock(&FixedWall);
  // A file where the folder should be: nothing can be made in it.
  const std::string folder = home.path() + "/fs/My Documents";
  fs::create_directories(folder);
  // Removing the folder and writing a file at its path leaves a name that Open cannot create the
  // log in.
  fs::remove(folder);
  std::ofstream(folder) << "not a folder";
  AccelLog log;
  EXPECT_FALSE(log.Open());
  log.Append(FullRecord());  // dropped
  // Append on a log that failed to open writes nothing, so the file keeps its text.
  EXPECT_EQ(testing::ReadHostFile(folder), "not a folder");
}

TEST(AccelLogTest, LogOfTheSameSecondIsNotOverwritten) {
  testing::TestHome home;
  testing::ScopedClock clock(&FixedWall);
  AccelLog first;
  ASSERT_TRUE(first.Open());
  first.Append(FullRecord());
  first.Close();
  const std::string kept = testing::ReadHostFile(LogHostPath(u"\\My Documents\\"));

  AccelLog second;
  // The same clock second yields the same name, and Open refuses the existing file instead of
  // truncating it.
  EXPECT_FALSE(second.Open());
  second.Append(FullRecord());
  EXPECT_EQ(testing::ReadHostFile(LogHostPath(u"\\My Documents\\")), kept);
}

TEST(AccelLogTest, ShortWriteEndsTheLogAndKeepsWhatItHad) {
  testing::TestHome home;
  testing::ScopedClock clock(&FixedWall);
  const std::string line = Line(FullRecord());
  const std::string header = kAccelLogHeader;
  AccelLog log;
  ASSERT_TRUE(log.Open());
  {
    // Room for the header, one line and half of the next.
    testing::ScopedFileSizeLimit limit(header.size() + line.size() + line.size() / 2);
    // The second Append meets the limit part way through its line.
    log.Append(FullRecord());
    log.Append(FullRecord());
  }
  const std::string path = LogHostPath(u"\\My Documents\\");
  const std::string kept = testing::ReadHostFile(path);
  // Only the header and the whole first line are compared, since how much of the cut line survives
  // is not pinned down.
  EXPECT_EQ(kept.substr(0, header.size() + line.size()), header + line);
  // The disk has room again, but the log stays closed.
  log.Append(FullRecord());
  EXPECT_EQ(testing::ReadHostFile(path), kept);
}

}  // namespace
}  // namespace kvgps
