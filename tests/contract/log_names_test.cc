// Log names: what recordings are called, how titles are read and written,
// and which names from clients the engine accepts.
#include <gtest/gtest.h>

#include "contract/log_names.h"
#include "platform/text.h"
#include "tests/common/system_time.h"

namespace kvgps {
namespace {

TEST(LogNamesTest, BusyAndFinishedNames) {
  const SYSTEMTIME t = testing::MakeSystemTime(2003, 7, 1, 16, 47, 4);
  const std::u16string busy = BusyLogName(t);
  EXPECT_EQ(busy, u"GPS20030701164704-busy.pgl");
  EXPECT_EQ(FinishedLogName(busy, 95), u"GPS20030701164704-95.pgl");
  EXPECT_EQ(FinishedLogName(busy, 0), u"GPS20030701164704-0.pgl");
}

TEST(LogNamesTest, WhatCountsAsALog) {
  struct Case {
    const char16_t* name;
    bool log;
  } cases[] = {
      {u"gps20040101000000-5.pgl", true},  // "GPS" in any case
      {u"GPS20040312094501-busy.pgl", true},
      {u"GPS2004-x.pgl", false},  // too short
      {u"XYZ20040101000000-5.pgl", false},
      {u"GPS200401010000000-5.pgl", false},  // "-" not at 17
      {u"GPS20040101000000-.pgl", false},    // 22 characters
      {u"GPS20040101000000-5.pg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLogFileName(c.name), c.log) << ToUtf8(c.name);
}

TEST(LogNamesTest, ParsesStartDurationAndTitle) {
  struct Case {
    const char16_t* name;
    int32_t seconds;
    const char16_t* title;
  } cases[] = {
      {u"GPS20040312094501-360.pgl", 360, u""},
      {u"GPS20040312094501-360-616263.pgl", 360, u"abc"},
      {u"GPS20040312094501-busy.pgl", 0, u""},
      {u"GPS20040312094501-360-6162632.pgl", 360, u"abc"},  // an odd last digit is dropped
      {u"GPS20040312094501-360-41zz42.pgl", 360, u"A"},     // a non-digit ends the title
      {u"GPS20040312094501-360-25.pgl", 360, u"%"},
      {u"GPS20040312094501-360-e9.pgl", 360, u"\u00e9"},
      {u"GPS20040312094501-360-u00414e2d.pgl", 360, u"A\u4e2d"},
      {u"GPS20040312094501-360-U00414E2D.pgl", 360, u"A\u4e2d"},
      {u"GPS20040312094501-360-u0041004.pgl", 360, u"A"},  // a short group is dropped
      {u"GPS20040312094501-99999999999999-41.pgl", INT32_MAX, u"A"},
      {u"GPS20040312094501-12", 0, u""},  // neither "-" nor "." follows
  };
  for (const Case& c : cases) {
    const LogName log = ParseLogName(c.name);
    EXPECT_EQ(log.seconds, c.seconds) << ToUtf8(c.name);
    EXPECT_EQ(log.title, c.title) << ToUtf8(c.name);
  }
  const LogName log = ParseLogName(u"GPS20040312094501-360.pgl");
  EXPECT_EQ(log.start.wYear, 2004);
  EXPECT_EQ(log.start.wMonth, 3);
  EXPECT_EQ(log.start.wDay, 12);
  EXPECT_EQ(log.start.wHour, 9);
  EXPECT_EQ(log.start.wMinute, 45);
  EXPECT_EQ(log.start.wSecond, 1);
  // At most 63 characters are read back.
  const std::u16string long_name = u"GPS20040312094501-1-" + std::u16string(140, u'4') + u".pgl";
  EXPECT_EQ(ParseLogName(long_name).title, std::u16string(63, u'D'));
  // Hostile names give zeros, not an overread.
  for (const char16_t* name : {u"", u"GPS", u"GPS20040312094501", u"GPS2004-x.pgl"}) {
    EXPECT_TRUE(ParseLogName(name).title.empty()) << ToUtf8(name);
  }
}

TEST(LogNamesTest, BuildsNamesThatReadBackTheSame) {
  const SYSTEMTIME start = testing::MakeSystemTime(2004, 3, 12, 9, 45, 1);
  struct Case {
    std::u16string title;
    const char16_t* name;  // null: only the round trip is checked
  } cases[] = {
      {u"", u"GPS20040312094501-360.pgl"},
      {u"abc", u"GPS20040312094501-360-616263.pgl"},
      {u"100% \u00e9t\u00e9", u"GPS20040312094501-360-3130302520e974e9.pgl"},  // Latin-1 as ever
      {u"A\u4e2d", u"GPS20040312094501-360-u00414e2d.pgl"},
      {u"\U0001F600 trip", nullptr},  // a surrogate pair
      {u"\xd800", nullptr},            // a lone surrogate
      {std::u16string(48, u'\u4e2d'), nullptr},  // the most the dialog takes
      {std::u16string(48, u'\u00ff'), nullptr},
  };
  for (const Case& c : cases) {
    const std::u16string name = BuildLogName({start, 360, c.title});
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_TRUE(IsLogFileName(name)) << ToUtf8(name);
    EXPECT_LE(ToUtf8(name).size(), kMaxFileNameBytes);
    const LogName back = ParseLogName(name);
    EXPECT_EQ(back.title, c.title) << ToUtf8(name);
    EXPECT_EQ(back.seconds, 360);
    EXPECT_EQ(BuildLogName(back), name);
  }
  // A title is cut to 64 units; 64 Latin-1 units fit, 64 wide ones do not.
  EXPECT_EQ(BuildLogName({start, 5, std::u16string(70, u'a')}),
            BuildLogName({start, 5, std::u16string(64, u'a')}));
  EXPECT_EQ(BuildLogName({start, 5, std::u16string(64, u'\u4e2d')}), u"");
}

TEST(LogNamesTest, FoldersThatStayInTheHandheld) {
  struct Case {
    const char16_t* folder;
    bool safe;
  } cases[] = {
      {u"\\My Documents\\GPS Log\\", true},
      {u"\\Storage Card\\trips\\", true},
      {u"\\My Documents\\.\\GPS Log\\\\", true},
      {u"\\", true},
      {u"", false},
      {u"My Documents\\GPS Log\\", false},  // not from the root
      {u"/etc/", true},                     // a CE folder "\etc", inside the home
      {u"\\My Documents\\..\\..\\", false},
      {u"\\My Documents\\GPS Log\\..\\", false},
      {u"\\..", false},
      {u"\\Windows\\", false},  // the programs' folder
      {u"\\windows\\logs\\", false},
      {u"\\.\\Windows\\", false},
      {u"\\My Documents\\Windows\\", true},
      {u"\\My Documents\\GPS\nLog\\", false},
      {u"\\My Documents\\GPS\x7fLog\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeLogFolder(c.folder), c.safe)
        << std::string(c.folder, c.folder + std::char_traits<char16_t>::length(c.folder));
  }
}

TEST(LogNamesTest, PlainFileNamesOnly) {
  struct Case {
    const char16_t* name;
    bool safe;
  } cases[] = {
      {u"GPS20030701164704-95.pgl", true},
      {u"Trip to the coast.pgl", true},
      {u"..pgl", true},
      {u"", false},
      {u".", false},
      {u"..", false},
      {u"..\\..\\Windows\\kvgpseng", false},
      {u"sub/file.pgl", false},
      {u"\\file.pgl", false},
      {u"file\r.pgl", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeLogFileName(c.name), c.safe)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

}  // namespace
}  // namespace kvgps
