// Finding the system's programs, the published model list and the shared
// log location.
#include "client/shared_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "contract/engine_registry.h"
#include "launch/programs.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/text.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

namespace fs = std::filesystem;

class SharedSettingsTest : public ::testing::Test {
 protected:
  // Every test starts with the engine key created, so values can be written and deleted under it.
  void SetUp() override { ASSERT_TRUE(key_.Create(HKEY_LOCAL_MACHINE, kEngineKey)); }

  // A file at `host_path`, with its folders; executable when `script`.
  static void MakeFile(const fs::path& host_path, const std::string& script = "") {
    fs::create_directories(host_path.parent_path());
    // Either content gets mode 0700 on the next line, so a plain file counts as a program as well
    // as a script does.
    std::ofstream(host_path) << (script.empty() ? "x" : "#!/bin/sh\n" + script + "\n");
    chmod(host_path.c_str(), 0700);
  }
  // A storage card "\Storage Card\": a folder outside the home's file system
  // that a link in it leads to.
  fs::path MakeCard() {
    fs::path card = fs::path(home_.path()) / "card";
    fs::create_directories(card);
    fs::create_directories(fs::path(home_.path()) / "fs");
    // The home's fs folder stands for the device's root, as "\My Documents\" below shows; the link
    // makes "\Storage Card\" lead to a folder outside it.
    fs::create_directory_symlink(card, fs::path(home_.path()) / "fs" / "Storage Card");
    return card;
  }

  testing::TestHome home_;
  // Declared after home_ because members are destroyed in reverse order.
  RegKey key_;  // closed before the home goes
};

TEST_F(SharedSettingsTest, FindProgramTriesTheValueThenWindowsThenTheCards) {
  const fs::path card = MakeCard();
  MakeFile(card / "Apps" / "kvgpslog");
  MakeFile(card / "Apps" / "Deeper" / "deep-tool");  // below the top-level folders
  MakeFile(card / "loose-tool");                     // not in a folder
  MakeFile(fs::path(home_.path()) / "fs" / "My Documents" / "my-engine");
  const ProgramRef kDeep{u"FilePathDeep", u"deep-tool"};
  const ProgramRef kLoose{u"FilePathLoose", u"loose-tool"};

  struct Case {
    const char* what;
    ProgramRef program;
    const char16_t* value;  // stored for the program, or null
    size_t capacity;
    bool found;
    const char16_t* path;
  } cases[] = {
      {"value of an existing file", kEngineProgram, u"\\My Documents\\my-engine", kPathChars, true,
       u"\\My Documents\\my-engine"},
      {"stale value, program folder", kEngineProgram, u"\\Gone\\kvgpseng", kPathChars, true,
       u"\\Windows\\kvgpseng"},
      // A value that does not fit the buffer cannot be read at all.
      {"value longer than the buffer", kEngineProgram, u"\\My Documents\\my-engine", 20, true,
       u"\\Windows\\kvgpseng"},
      {"stale value, card", kLoggerProgram, u"\\Gone\\kvgpslog", kPathChars, true,
       u"\\Storage Card\\Apps\\kvgpslog"},
      {"no value, card", kLoggerProgram, nullptr, kPathChars, true,
       u"\\Storage Card\\Apps\\kvgpslog"},
      {"card path longer than the buffer", kLoggerProgram, nullptr, 27, true, u""},
      {"card path that just fits", kLoggerProgram, nullptr, 28, true,
       u"\\Storage Card\\Apps\\kvgpslog"},
      {"only deeper on the card", kDeep, nullptr, kPathChars, false, u""},
      {"only at the card's root", kLoose, nullptr, kPathChars, false, u""},
  };
  for (const Case& c : cases) {
    // Deleting first keeps a value written by an earlier case from leaking into this one.
    RegDeleteValueW(key_.get(), c.program.value_name);
    if (c.value) WriteRegText(key_.get(), c.program.value_name, c.value);
    // Filling with '#' exposes any character that FindProgram leaves unwritten or unterminated.
    std::u16string buffer(c.capacity, u'#');
    EXPECT_EQ(FindProgram(c.program, buffer.data(), c.capacity), c.found) << c.what;
    EXPECT_EQ(std::u16string(buffer.c_str()), c.path) << c.what;
    // A failure or an empty result must zero every character of the buffer, not only the first.
    if (!c.found || buffer[0] == 0) {
      EXPECT_EQ(buffer, std::u16string(c.capacity, u'\0')) << c.what << ": zeroed";
    }
  }
}

// "\Storage Card\Apps\kvgpslog" is 27 characters and needs 28 with its terminator; under a
// 255-character folder the path does not fit either, so FindProgram reports found with an empty
// path.
TEST_F(SharedSettingsTest, AProgramFoundUnderAnOverlongPathIsNotStarted) {
  const fs::path card = MakeCard();
  const fs::path marker = fs::path(home_.path()) / "logger-ran";
  MakeFile(card / std::string(255, 'L') / "kvgpslog", "touch '" + marker.string() + "'");
  char16_t path[kPathChars];
  ASSERT_TRUE(FindProgram(kLoggerProgram, path, kPathChars));
  EXPECT_EQ(path[0], 0);
  // The script would create the marker if it ran; an empty path must make StartLogger fail rather
  // than run something else.
  EXPECT_FALSE(StartLogger());

  // The same program under a short path starts.
  fs::rename(card / std::string(255, 'L'), card / "Tools");
  EXPECT_TRUE(StartLogger());
  // StartLogger may return before the script has run, so the marker is polled for up to 5000 ms.
  EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(marker); }, 5000));
}

TEST_F(SharedSettingsTest, ModelListEndsAtTheFirstMissingValue) {
  for (int i = 0; i < 48; ++i) {
    WriteRegText(key_.get(), ToUtf16("Model" + std::to_string(i)).c_str(),
                 ToUtf16("M" + std::to_string(i)));
  }
  WriteRegText(key_.get(), u"Model49", u"after a gap");
  // Model48 is missing, so Model49 is never reached: the count is 48, and index 48 reads as empty.
  EXPECT_EQ(GetPublishedModelCount(), 48);
  EXPECT_EQ(GetPublishedModelName(47), u"M47");
  EXPECT_EQ(GetPublishedModelName(48), u"");
}

TEST_F(SharedSettingsTest, LogLocationGainsItsBackslash) {
  std::u16string path = u"untouched", file = u"untouched";
  ReadSharedLogLocation(&path, &file);
  // Absent values overwrite the "untouched" text with empty strings rather than leaving the
  // outputs as they were.
  EXPECT_EQ(path, u"") << "absent values read as empty";
  EXPECT_EQ(file, u"");

  ASSERT_TRUE(WriteSharedLogLocation(u"\\Storage Card\\Logs", u"trip.pgl"));
  ReadSharedLogLocation(&path, &file);
  EXPECT_EQ(path, u"\\Storage Card\\Logs\\");
  EXPECT_EQ(file, u"trip.pgl");

  // A path that already ends in a backslash gets no second one; a null file name writes nothing
  // for the file.
  ASSERT_TRUE(WriteSharedLogLocation(u"\\Logs\\", nullptr));
  ReadSharedLogLocation(&path, &file);
  EXPECT_EQ(path, u"\\Logs\\");
  EXPECT_EQ(file, u"trip.pgl") << "no file name given: the stored one stays";

  // A stored path without its backslash still reads with one.
  WriteRegText(key_.get(), u"LogPath", u"\\Raw");
  // The backslash is added on reading, since the raw value was written straight to the key.
  ReadSharedLogLocation(&path, &file);
  EXPECT_EQ(path, u"\\Raw\\");
}

}  // namespace
}  // namespace kvgps
