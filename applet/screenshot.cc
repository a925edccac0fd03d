#include "applet/screenshot.h"

#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <cstdio>

#include "applet/applet_app.h"
#include "applet/sheet_settings.h"
#include "applet/status_page.h"

namespace kvgps {

namespace {

struct PageFile {
  int index;
  const char* name;
};
constexpr PageFile kPageFiles[] = {{kStatusPage, "status"}, {kGpsPage, "gps"}, {kLogPage, "log"}};
constexpr int kScales[] = {1, 2};

bool HasPosition(const StatusDisplay& shown) {
  return shown.position_enabled && shown.position != MapPosition{};
}

// Runs Qt's loop, which drives the engine link's notifications, until the
// page shows a position or the wait is over.
bool WaitForPosition(const StatusPage& page) {
  if (HasPosition(page.display())) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (HasPosition(page.display())) loop.quit();
  });
  poll.start(50);
  QTimer::singleShot(kScreenshotFixWaitMs, &loop, &QEventLoop::quit);
  loop.exec();
  return HasPosition(page.display());
}

}  // namespace

int TakeScreenshots(const QString& dir, Sheet::ConnectEngine connect_engine) {
  Sheet sheet;
  AddAppletPages(&sheet);
  // Nobody would see the box that says there is no engine, nor close it.
  if (!sheet.Open(connect_engine, false)) {
    std::fprintf(stderr, "kavrin-gps: %s\n", kNoEngineText);
    return kScreenshotNoEngine;
  }
  sheet.ShowPage(kStatusPage);
  sheet.show();
  const auto& status = static_cast<const StatusPage&>(*sheet.page(kStatusPage));
  const bool live = sheet.link()->IsRunning() && WaitForPosition(status);
  if (!live) std::fprintf(stderr, "kavrin-gps: no fix with a position; pictures without one\n");

  if (!QDir().mkpath(dir)) return kScreenshotNotWritten;
  // No event is handled from here on: every picture shows the same fix.
  for (int scale : kScales) {
    sheet.SetScale(scale);
    for (const PageFile& file : kPageFiles) {
      SheetPage* page = sheet.page(file.index);
      page->resize(page->minimumSize());
      const QString path = QDir(dir).filePath(QString("%1-%2x.png").arg(file.name).arg(scale));
      if (!page->grab().toImage().save(path, "PNG")) {
        std::fprintf(stderr, "kavrin-gps: cannot write %s\n", qPrintable(path));
        return kScreenshotNotWritten;
      }
    }
  }
  return live ? 0 : kScreenshotNoFix;
}

}  // namespace kvgps
