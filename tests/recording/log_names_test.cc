// Log names: what recordings are called, and which names from clients the
// engine accepts.
#include <gtest/gtest.h>

#include "engine/recording/log_names.h"
#include "tests/common/system_time.h"

namespace kvgps {
namespace {

TEST(LogNamesTest, BusyAndFinishedNames) {
  const SYSTEMTIME t = testing::MakeSystemTime(2003, 7, 1, 16, 47, 4);
  const std::u16string busy = BusyLogName(t);
  EXPECT_EQ(busy, u"GPS20030701164704-busy.pgl");
  // FinishedLogName swaps the busy marker for the number given, and writes 0 as well.
  EXPECT_EQ(FinishedLogName(busy, 95), u"GPS20030701164704-95.pgl");
  EXPECT_EQ(FinishedLogName(busy, 0), u"GPS20030701164704-0.pgl");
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
  // From these cases: a folder must start at the root and may hold . and doubled backslashes, but
  // fails on any .., on a root Windows folder in any case even through \.\, and on control
  // characters; Windows deeper down and forward slashes pass.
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
  // A name passes only if it is nonempty, not . or .., and holds no slash of either kind and no
  // control character; ..pgl counts as a plain name.
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeLogFileName(c.name), c.safe)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

}  // namespace
}  // namespace kvgps
