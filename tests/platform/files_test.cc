/*
 * Checks how CE-style paths ("\A\B") map onto the host folder home/fs, with "\Windows" mapped to
 * ProgramDir. It also checks that links leading out of the home and mounted volumes under the
 * removable-media roots show up as storage cards marked FILE_ATTRIBUTE_TEMPORARY, and that
 * FindFiles lists wildcard matches sorted with their attributes, size and UTC write time. The
 * remaining cases cover the GetLastError codes for create, move and delete failures.
 * SetRemovableMediaForTesting swaps the media roots and mount table, and the fixture clears it
 * again after each test.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // The host root must exist before any mapping or listing, so each test starts with it.
  FilesTest() { fs::create_directories(Root()); }
  // Clears the override so one test's media roots and mount table do not carry into the next test.
  ~FilesTest() override { SetRemovableMediaForTesting({}, {}); }

  // The host folder behind "\".
  std::string Root() const { return home_.path() + "/fs"; }

  // The file holds `bytes` letters 'x'; 0 makes an empty file. A failed ASSERT here only leaves
  // this helper, not the test.
  void WriteFile(const std::string& host, size_t bytes) {
    FILE* f = fopen(host.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i < bytes; ++i) fputc('x', f);
    fclose(f);
  }

  // An empty mount table: the machine's own mounted volumes stay out.
  void NoRemovableMedia() {
    std::string table = outside_.path() + "/mountinfo";
    WriteFile(table, 0);
    // The media root lies outside the home, and the table it is paired with is empty, so no mount
    // can qualify as a card.
    SetRemovableMediaForTesting({outside_.path() + "/media"}, table);
  }

  testing::TestHome outside_;  // a folder that is not part of the home
  // home_ is where the fs folder lives.
  testing::TestHome home_;
};

// Rules shown by the cases: the leading backslash is optional, and repeated separators collapse.
// "/" counts as a separator, a trailing separator is kept, "." is dropped and ".." removes one
// component. "\Windows" matches without regard to case but only as a whole component, and names
// are written as UTF-8. For example, "\A\..\B" gives root/B and "\A\.." gives root with no slash.
// "\Windows\..\.." is refused: the first ".." goes back to the root and the second would climb
// above it.
TEST_F(FilesTest, MapsCePathsToHostPaths) {
  const std::string root = Root();
  const std::string programs = ProgramDir();
  ASSERT_FALSE(programs.empty());
  const struct {
    std::u16string ce;
    std::string host;  // empty: refused
  } kCases[] = {
      {u"\\My Documents\\GPS Log\\", root + "/My Documents/GPS Log/"},
      {u"\\My Documents\\GPS Log\\GPS20040312094501-360.pgl",
       root + "/My Documents/GPS Log/GPS20040312094501-360.pgl"},
      {u"\\", root + "/"},
      {u"\\A\\B", root + "/A/B"},
      {u"A\\B", root + "/A/B"},
      {u"\\A\\\\B\\\\", root + "/A/B/"},
      {u"\\A/B", root + "/A/B"},
      {u"\\A\\.\\B", root + "/A/B"},
      {u"\\A\\..\\B", root + "/B"},
      {u"\\A\\..", root},
      {u"\\Windows\\kvgpseng", programs + "/kvgpseng"},
      {u"\\WINDOWS\\", programs + "/"},
      {u"\\Windowsx\\kvgpseng", root + "/Windowsx/kvgpseng"},
      {u"\\Karte \u00e4\u20ac\\\u00dfe", root + "/Karte \xc3\xa4\xe2\x82\xac/\xc3\x9f"
                                                "e"},
      {u"\\..", ""},
      {u"\\..\\etc\\passwd", ""},
      {u"\\A\\..\\..\\etc", ""},
      {u"\\A/../../etc", ""},
      {u"\\Windows\\..\\..", ""},
      {u"", ""},
      {std::u16string(u"\\A\0B", 4), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.ce));
    EXPECT_EQ(HostPathOf(c.ce), c.host);
    // A refused path returns an empty string and sets ERROR_INVALID_NAME.
    if (c.host.empty()) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
  }
}

// The test creates neither folder itself: "\My Documents" and "\Windows" exist in a fresh home,
// and the path lookup ignores case and a trailing backslash.
TEST_F(FilesTest, FreshHomeHasMyDocumentsAndTheProgramFolder) {
  NoRemovableMedia();
  EXPECT_EQ(GetFileAttributesW(u"\\My Documents"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"\\"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"\\windows\\"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"\\Nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"\\Nothing\\Deeper"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"\\..\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(FindStorageCards().empty());

  // Exactly these two entries, in name order.
  std::vector<FindData> root = FindFiles(u"\\*");
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].name, u"My Documents");
  EXPECT_EQ(root[1].name, u"Windows");
  for (const FindData& d : root) EXPECT_EQ(d.attributes, FILE_ATTRIBUTE_DIRECTORY);
}

// Of the links in the root, only the one leading outside the home becomes a card. The link leading
// to "My Documents" is a plain folder, and the dangling "Removed Card" does not appear at all.
TEST_F(FilesTest, LinkLeadingOutOfTheHomeIsAStorageCard) {
  NoRemovableMedia();
  fs::create_directories(outside_.path() + "/card/GPS Log");
  fs::create_directory_symlink(outside_.path() + "/card", Root() + "/Storage Card");
  fs::create_directory_symlink("My Documents", Root() + "/Docs");  // stays inside
  fs::create_directory_symlink(outside_.path() + "/gone", Root() + "/Removed Card");
  fs::create_directory(Root() + "/Plain");

  std::vector<FindData> root = FindFiles(u"\\*");
  std::vector<std::u16string> names;
  for (const FindData& d : root) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Docs", u"My Documents", u"Plain", u"Storage Card",
                                                u"Windows"}));
  for (const FindData& d : root) {
    DWORD expected = FILE_ATTRIBUTE_DIRECTORY;
    // Only the card carries FILE_ATTRIBUTE_TEMPORARY, on top of the folder attribute.
    if (d.name == u"Storage Card") expected |= FILE_ATTRIBUTE_TEMPORARY;
    EXPECT_EQ(d.attributes, expected) << ToUtf8(d.name);
  }
  std::vector<FindData> cards = FindStorageCards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].name, u"Storage Card");
  EXPECT_EQ(GetFileAttributesW(u"\\Storage Card"),
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);

  // Files on the card land on the card, and a card is not a file to delete.
  FILE* f = CreateNewFile(u"\\Storage Card\\GPS Log\\x.pgl");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_TRUE(fs::exists(outside_.path() + "/card/GPS Log/x.pgl"));
  // Deleting the card fails, and the link itself is left in place.
  EXPECT_FALSE(DeleteFileW(u"\\Storage Card"));
  EXPECT_TRUE(fs::is_symlink(Root() + "/Storage Card"));
}

// In mountinfo, field 5 is the mount point. "SD CARD" is written with the octal escape \040 for
// the space and is read back as "SD CARD". The USB mount is hidden because fs/USB has the same
// name and the fs folder wins. "elsewhere" is mounted but not under a media root, and "leftover"
// is under the root but not mounted, so only SD CARD counts.
TEST_F(FilesTest, MountedVolumesOfTheUserAreStorageCards) {
  const std::string media = outside_.path() + "/media";
  fs::create_directories(media + "/SD CARD/Programs");
  fs::create_directories(media + "/USB");       // mounted, but hidden by fs/USB
  fs::create_directories(media + "/leftover");  // not mounted any more
  fs::create_directories(Root() + "/USB");
  fs::create_directories(outside_.path() + "/elsewhere");
  std::string table = outside_.path() + "/mountinfo";
  FILE* f = fopen(table.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
  fprintf(f, "90 22 8:17 / %s/SD\\040CARD rw,nosuid - vfat /dev/sdb1 rw\n", media.c_str());
  fprintf(f, "91 22 8:33 / %s/USB rw,nosuid - vfat /dev/sdc1 rw\n", media.c_str());
  fprintf(f, "92 22 8:49 / %s/elsewhere rw - vfat /dev/sdd1 rw\n", outside_.path().c_str());
  fclose(f);
  SetRemovableMediaForTesting({media}, table);

  std::vector<FindData> cards = FindStorageCards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].name, u"SD CARD");
  EXPECT_EQ(cards[0].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY);
  EXPECT_EQ(HostPathOf(u"\\SD CARD\\Programs\\kvgpseng"), media + "/SD CARD/Programs/kvgpseng");
  EXPECT_EQ(HostPathOf(u"\\USB\\x"), Root() + "/USB/x");
  std::vector<FindData> on_card = FindFiles(u"\\SD CARD\\*");
  ASSERT_EQ(on_card.size(), 1u);
  EXPECT_EQ(on_card[0].name, u"Programs");

  // A folder of fs/ that is itself a mount point is a card too.
  f = fopen(table.c_str(), "a");
  // A folder inside fs/ that is itself a mount point counts as a card as well, which brings the
  // count to 2.
  fprintf(f, "93 22 8:65 / %s/USB rw - vfat /dev/sde1 rw\n", Root().c_str());
  fclose(f);
  EXPECT_EQ(FindStorageCards().size(), 2u);
}

// The names sort in byte order: "GPS-" comes before "GPS2" because '-' is below '2', and uppercase
// sorts before "gps". The *.pgl match ignores case, so ".PGL" is included. The dangling link and
// the FIFO are left out, which leaves 4 entries.
TEST_F(FilesTest, ListsMatchingEntriesWithTheirAttributes) {
  const std::string dir = Root() + "/My Documents/GPS Log";
  fs::create_directories(dir + "/GPS-folder.pgl");
  WriteFile(dir + "/GPS20040312094501-360.pgl", 5000);
  WriteFile(dir + "/gps20040101000000-5.PGL", 0);
  WriteFile(dir + "/notes.txt", 3);
  WriteFile(dir + "/old.pgl", 1);
  // Mode 0444 is what gives FILE_ATTRIBUTE_READONLY in place of FILE_ATTRIBUTE_NORMAL.
  chmod((dir + "/old.pgl").c_str(), 0444);
  ASSERT_EQ(symlink("nowhere", (dir + "/dangling.pgl").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo.pgl").c_str(), 0600), 0);
  // 2004-03-12 09:45:01.250 UTC
  struct timespec times[2] = {{1079084701, 250000000}, {1079084701, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/GPS20040312094501-360.pgl").c_str(), times, 0), 0);

  std::vector<FindData> logs = FindFiles(u"\\My Documents\\GPS Log\\*.pgl");
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].name, u"GPS-folder.pgl");
  EXPECT_EQ(logs[0].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(logs[0].size, 0u);
  EXPECT_EQ(logs[1].name, u"GPS20040312094501-360.pgl");
  EXPECT_EQ(logs[1].attributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(logs[1].size, 5000u);
  const SYSTEMTIME& t = logs[1].last_write;
  EXPECT_EQ(t.wYear, 2004);
  EXPECT_EQ(t.wMonth, 3);
  EXPECT_EQ(t.wDay, 12);
  // Day 5 is Friday in SYSTEMTIME numbering, where Sunday is 0; the hour of 9 shows the time is
  // given in UTC.
  EXPECT_EQ(t.wDayOfWeek, 5);
  EXPECT_EQ(t.wHour, 9);
  EXPECT_EQ(t.wMinute, 45);
  EXPECT_EQ(t.wSecond, 1);
  EXPECT_EQ(t.wMilliseconds, 250);
  EXPECT_EQ(logs[2].name, u"gps20040101000000-5.PGL");
  EXPECT_EQ(logs[3].name, u"old.pgl");
  EXPECT_EQ(logs[3].attributes, FILE_ATTRIBUTE_READONLY);

  // "*" and "*.*" both give 5: the four .pgl entries plus notes.txt. The 14 '?' match the 14
  // digits of both GPS log names but not "GPS-folder.pgl". Matching covers the whole name, so
  // "*.pg" finds nothing. An empty last component, a missing folder or an escaping path each give
  // 0.
  const struct {
    std::u16string pattern;
    size_t count;
  } kPatterns[] = {
      {u"\\My Documents\\GPS Log\\*", 5},
      {u"\\My Documents\\GPS Log\\*.*", 5},
      {u"\\My Documents\\GPS Log\\GPS" + std::u16string(14, u'?') + u"-*.pgl", 2},
      {u"\\My Documents\\GPS Log\\notes.txt", 1},
      {u"\\My Documents\\GPS Log\\NOTES.TXT", 1},
      {u"\\My Documents\\GPS Log\\*s*t", 1},
      {u"\\My Documents\\GPS Log\\*.pg", 0},
      {u"\\My Documents\\GPS Log\\", 0},
      {u"\\My Documents\\Missing\\*", 0},
      {u"\\..\\*", 0},
  };
  for (const auto& p : kPatterns) {
    SCOPED_TRACE(ToUtf8(p.pattern));
    EXPECT_EQ(FindFiles(p.pattern).size(), p.count);
  }
}

// In a home open to others, a file system folder another user made first
// is not used: nothing of ours goes where they can read and change it, and
// nothing of theirs is taken for ours.
TEST_F(FilesTest, AFileSystemFolderOfAnotherUserLeadsNowhere) {
  // Without root the test is skipped, since only root can chown the folder to another user.
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  constexpr uid_t kNobody = 65534;
  // The root folder is now owned by uid 65534 and open to everyone. The mapping then refuses paths
  // under it, creating anything fails and leaves nothing on disk, and the listing shows only
  // "Windows".
  ASSERT_EQ(chown(Root().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(Root().c_str(), 0777), 0);
  EXPECT_EQ(HostPathOf(u"\\My Documents\\GPS Log\\a.pgl"), "");
  EXPECT_FALSE(CreateDirectoryW(u"\\My Documents\\GPS Log"));
  EXPECT_EQ(CreateNewFile(u"\\My Documents\\track.pgl"), nullptr);
  EXPECT_FALSE(fs::exists(Root() + "/My Documents/track.pgl"));
  NoRemovableMedia();
  std::vector<FindData> root = FindFiles(u"\\*");
  ASSERT_EQ(root.size(), 1u) << "nothing but the program folder";
  EXPECT_EQ(root[0].name, u"Windows");
  EXPECT_FALSE(HostPathOf(u"\\Windows\\kvgpseng").empty()) << "the programs stay reachable";
}

TEST_F(FilesTest, CreatesMovesAndDeletes) {
  EXPECT_TRUE(CreateDirectoryW(u"\\My Documents\\GPS Log"));
  // A second create of the same folder fails with ERROR_ALREADY_EXISTS; a missing parent gives
  // ERROR_PATH_NOT_FOUND, and an escaping path gives ERROR_INVALID_NAME.
  EXPECT_FALSE(CreateDirectoryW(u"\\My Documents\\GPS Log"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"\\No\\Such"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreateDirectoryW(u"\\..\\escape"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  const std::u16string busy = u"\\My Documents\\GPS Log\\GPS20040312094501-busy.pgl";
  const std::u16string done = u"\\My Documents\\GPS Log\\GPS20040312094501-95.pgl";
  FILE* f = CreateNewFile(busy);
  ASSERT_NE(f, nullptr);
  // Six bytes, which are read back from the renamed file below.
  fputs("$GPGGA", f);
  fclose(f);
  EXPECT_EQ(OpenFileToRead(u"\\No\\Such\\file"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(MoveFileW(busy, done));
  EXPECT_EQ(GetFileAttributesW(busy), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(done), FILE_ATTRIBUTE_NORMAL);

  // A rename onto an existing log must not destroy it.
  const std::u16string other = u"\\My Documents\\GPS Log\\GPS20040312094501-95-616263.pgl";
  fclose(CreateNewFile(other));
  // MoveFileW refuses an existing target with ERROR_ALREADY_EXISTS, and the source keeps its
  // contents.
  EXPECT_FALSE(MoveFileW(done, other));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  f = OpenFileToRead(done);
  ASSERT_NE(f, nullptr);
  // The buffer is zero-filled and longer than the 6 bytes read, so text stays null-terminated for
  // EXPECT_STREQ.
  char text[8] = {};
  EXPECT_EQ(fread(text, 1, sizeof text, f), 6u);
  fclose(f);
  EXPECT_STREQ(text, "$GPGGA");

  EXPECT_TRUE(DeleteFileW(done));
  EXPECT_FALSE(DeleteFileW(done));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Deleting a folder fails with ERROR_ACCESS_DENIED, and the folder is still there afterwards.
  EXPECT_FALSE(DeleteFileW(u"\\My Documents\\GPS Log"));  // a folder
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_directory(Root() + "/My Documents/GPS Log"));
}

TEST_F(FilesTest, StreamsAreNotInheritedByStartedPrograms) {
  FILE* f = CreateNewFile(u"\\My Documents\\log.ALG");
  ASSERT_NE(f, nullptr);
  // Streams from CreateNewFile carry FD_CLOEXEC, so they close when a program is started by exec.
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  fclose(f);
}

}  // namespace
}  // namespace kvgps
