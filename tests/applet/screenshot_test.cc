// kavrin-gps --screenshot against a real engine whose Simulator runs: every
// page at scales 1 and 2, the Status page with a live position, and the 2x
// picture exactly the 1x one with each pixel doubled wherever the page draws
// in logical pixels (everything but the text a font draws afresh at each
// size).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QRect>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "applet/log_page.h"
#include "applet/screenshot.h"
#include "applet/sheet_page.h"
#include "applet/status_page.h"
#include "contract/engine_registry.h"
#include "platform/files.h"
#include "tests/applet/applet_process.h"
#include "tests/applet/live_sheet.h"
#include "tests/common/pty_receiver.h"

namespace kvgps {
namespace {

class ScreenshotTest : public testing::LiveSheetTest {};

// The first pixel where `twice` is not `once` doubled, or none.
std::optional<QPoint> FirstUndoubled(const QImage& once, const QImage& twice,
                                     const std::vector<QRect>& skip) {
  for (int y = 0; y < once.height(); ++y) {
    for (int x = 0; x < once.width(); ++x) {
      bool skipped = false;
      for (const QRect& rect : skip) skipped = skipped || rect.contains(x, y);
      if (skipped) continue;
      const QRgb want = once.pixel(x, y);
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          if (twice.pixel(2 * x + dx, 2 * y + dy) != want) return QPoint(x, y);
        }
      }
    }
  }
  return std::nullopt;
}

// Whether the picture has a black pixel inside `rect`: displays draw their
// digits black while they show a value, light grey while greyed.
bool HasBlack(const QImage& image, const QRect& rect) {
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == 0) return true;
    }
  }
  return false;
}

TEST_F(ScreenshotTest, WritesEveryPageAtBothScalesWithTheLivePosition) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_TRUE(steer_->SelectDevice(0, 0));  // the Simulator
  ASSERT_TRUE(steer_->SetRunning(true));
  // A titled log, which the Log page selects and shows the information of.
  const std::string logs = HostPathOf(kDefaultLogPath);
  ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
  std::ofstream(logs + "GPS20040312094501-360-616263.pgl") << "$GPGGA\r\n";
  const std::string dir = home_.path() + "/shots";
  testing::AppletProcess run({kScreenshotOption, dir});
  int code = -2;
  ASSERT_TRUE(testing::WaitUntil([&] { return run.Ended(&code); }, testing::kGiveUpMs));
  EXPECT_EQ(code, 0) << "the pictures show a fix with a position";
  for (int scale : {1, 2}) {
    const QImage info(QString::fromStdString(dir) + QString("/info-%1x.png").arg(scale));
    EXPECT_EQ(info.width(), kPageWidth * scale);
    EXPECT_GT(info.height(), 0);
  }

  // Text that a font draws afresh at each size: the Status page's model
  // name, the GPS page's lists, buttons and sliders above its map, the
  // Log page's lists.
  struct Page {
    const char* name;
    std::vector<QRect> text;
  } const pages[] = {
      {"status", {StatusPage::LogicalPlace(kControlModelName)}},
      {"gps", {QRect(0, 0, kPageWidth, 140)}},
      {"log", {LogPage::LogicalPlace(kControlFolderList), LogPage::LogicalPlace(kControlLogList)}},
  };
  for (const Page& p : pages) {
    const char* page = p.name;
    const QString stem = QString::fromStdString(dir) + "/" + page;
    const QImage once(stem + "-1x.png");
    const QImage twice(stem + "-2x.png");
    ASSERT_EQ(once.size(), QSize(kPageWidth, kPageHeight)) << page;
    ASSERT_EQ(twice.size(), QSize(kPageWidth, kPageHeight) * 2) << page;
    const std::optional<QPoint> undoubled = FirstUndoubled(once, twice, p.text);
    EXPECT_FALSE(undoubled) << page << " at " << undoubled->x() << "," << undoubled->y();
  }
  const QImage status(QString::fromStdString(dir) + "/status-1x.png");
  EXPECT_TRUE(HasBlack(status, StatusPage::LogicalPlace(kControlPosition)));
  // The GPS page shows its switch, on.
  const QImage gps(QString::fromStdString(dir) + "/gps-1x.png");
  EXPECT_TRUE(HasBlack(gps, QRect(8, 8, 32, 32)));
}

TEST_F(ScreenshotTest, AFolderThatCannotBeMadeIsSaidWithItsReason) {
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  const std::string file = home_.path() + "/plain-file";
  std::ofstream(file) << "not a folder";
  const std::string errors = home_.path() + "/errors.txt";
  testing::AppletProcess run({kScreenshotOption, file + "/shots"}, errors);
  int code = -2;
  ASSERT_TRUE(testing::WaitUntil([&] { return run.Ended(&code); }, testing::kGiveUpMs));
  EXPECT_EQ(code, kScreenshotNotWritten);
  std::ifstream in(errors);
  const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(said.find(file + "/shots"), std::string::npos) << said;
  EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
}

}  // namespace
}  // namespace kvgps
