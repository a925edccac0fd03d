// The cues' sounds exist in the freedesktop theme, and a session without a
// sound server leaves the beeps silent, recorded, and the engine unharmed.
#include "platform/sound_theme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/test_home.h"

namespace kvgps {
namespace {

constexpr const char* kThemeDir = "/usr/share/sounds/freedesktop/stereo";

bool FileExists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The theme lookup of the sound library: the id itself, then the id with its
// last "-part" cut off, and so on.
bool ThemeHas(std::string id) {
  while (!id.empty()) {
    for (const char* ext : {".oga", ".ogg", ".wav"}) {
      if (FileExists(std::string(kThemeDir) + "/" + id + ext)) return true;
    }
    size_t dash = id.rfind('-');
    id = dash == std::string::npos ? std::string() : id.substr(0, dash);
  }
  return false;
}

TEST(SoundTheme, EveryCueHasASoundInTheFreedesktopTheme) {
  if (!FileExists(kThemeDir)) GTEST_SKIP() << "no freedesktop sound theme installed";
  for (UINT type : {MB_OK, MB_ICONEXCLAMATION, MB_ICONHAND, MB_ICONQUESTION, MB_ICONASTERISK,
                    0x99u}) {
    EXPECT_TRUE(ThemeHas(SoundThemeEventId(type)))
        << "beep " << type << ": " << SoundThemeEventId(type);
  }
  EXPECT_STRNE(SoundThemeEventId(MB_OK), SoundThemeEventId(MB_ICONEXCLAMATION))
      << "the fix cue and the warning must sound different";
}

// A session of its own with no sound server in it: its runtime folder is
// empty, nothing names another server, and no server may be started for it.
class NoSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = home_.path() + "/runtime";
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    const std::string config = home_.path() + "/client.conf";
    std::ofstream(config) << "autospawn = no\n";
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", config.c_str(), 1);
    for (const char* name : {"PULSE_SERVER", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
    TakeRecordedBeeps();
  }

  testing::TestHome home_;
  std::string runtime_;
};

TEST_F(NoSoundServer, PlayerAnswersSilenceAndTriesAgain) {
  SoundThemePlayer player;
  EXPECT_FALSE(player.Play(MB_OK));
  EXPECT_FALSE(player.Play(MB_ICONEXCLAMATION));
}

TEST_F(NoSoundServer, CuesRecordEveryBeepOfABurstAndEndCleanly) {
  std::vector<UINT> sent;
  {
    std::unique_ptr<SoundThemeCues> cues = SoundThemeCues::Install();
    // More than the player queues at once: whatever it drops or plays, every
    // beep is recorded.
    for (int i = 0; i < 20; ++i) {
      sent.push_back(i % 2 ? MB_ICONEXCLAMATION : MB_OK);
      MessageBeep(sent.back());
    }
  }
  // After the player has gone, a beep is only recorded.
  MessageBeep(MB_OK);
  sent.push_back(MB_OK);
  EXPECT_EQ(TakeRecordedBeeps(), sent);
}

}  // namespace
}  // namespace kvgps
