// The program on a real X server (Xvfb), not only on Qt's offscreen
// platform: its sheet maps a window whose white Status page shows in a
// screenshot of the screen, which the test keeps as xvfb-sheet.png in its
// working folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <memory>
#include <string>

#include "applet/sheet.h"
#include "applet/sheet_page.h"
#include "contract/engine_registry.h"
#include "platform/registry_values.h"
#include "platform/shell_services.h"
#include "platform/window.h"
#include "tests/applet/applet_process.h"
#include "tests/common/engine_process.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

constexpr int kGiveUpMs = 30000;

bool OnPath(const char* program) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// An X server of its own on a free display, with a plain black root so that
// whatever is white on the screen was drawn by a client.
class Xvfb {
 public:
  Xvfb() {
    int ready[2];
    if (pipe(ready) != 0) return;
    std::string fd = std::to_string(ready[1]);
    char* const args[] = {const_cast<char*>("Xvfb"),
                          const_cast<char*>("-displayfd"),
                          fd.data(),
                          const_cast<char*>("-screen"),
                          const_cast<char*>("0"),
                          const_cast<char*>("800x600x24"),
                          const_cast<char*>("-br"),
                          const_cast<char*>("-nolisten"),
                          const_cast<char*>("tcp"),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // The server writes its display number and a line end once it accepts
    // clients; it gives up should the pipe close before the line end.
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    while (c != '\n' && poll(&p, 1, kGiveUpMs) == 1 && read(ready[0], &c, 1) == 1) number += c;
    if (c == '\n' && number.size() > 1) display_ = ":" + number.substr(0, number.size() - 1);
    close(ready[0]);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Empty when the server did not come up.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

int WhitePixels(const QImage& image) {
  int white = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) white += image.pixel(x, y) == qRgb(255, 255, 255);
  }
  return white;
}

TEST(XvfbTest, TheSheetShowsOnARealXServer) {
  if (!OnPath("Xvfb")) GTEST_SKIP() << "SKIP: Xvfb is missing (Debian package xvfb)";
  testing::TestHome home;
  const std::string sys = home.path() + "/sys";
  mkdir(sys.c_str(), 0700);
  setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
  ASSERT_EQ(WriteRegDword(CreateEngineKey().get(), kGpsdPortValue, 0), ERROR_SUCCESS);
  testing::EngineProcess engine("GPSPERSISTENT");
  ASSERT_NE(engine.WaitReady(), 0u);

  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not come up";
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  testing::AppletProcess applet;
  HWND sheet = 0;
  ASSERT_TRUE(testing::WaitUntil([&] { return (sheet = FindWindowW(nullptr, kSheetTitle)) != 0; },
                                 kGiveUpMs));

  // The test looks at the screen as one more client of the same server.
  static int argc = 1;
  static char name[] = "applet_xvfb_test";
  static char* argv[] = {name, nullptr};
  QGuiApplication qt(argc, argv);
  QImage shot;
  // The page fills its logical pixels with white; most of them show.
  const int enough = kPageWidth * kPageHeight * 3 / 4;
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        QCoreApplication::processEvents();
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return WhitePixels(shot) >= enough;
      },
      kGiveUpMs))
      << WhitePixels(shot) << " white pixels";
  EXPECT_TRUE(shot.save("xvfb-sheet.png"));

  ASSERT_TRUE(PostMessageW(sheet, WM_COMMAND, IDOK, 0));
  int code = -2;
  ASSERT_TRUE(testing::WaitUntil([&] { return applet.Ended(&code); }, kGiveUpMs));
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kvgps
