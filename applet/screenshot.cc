#include "applet/screenshot.h"

#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "applet/applet_app.h"
#include "applet/log_info_dialog.h"
#include "applet/log_page.h"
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

// Writes `widget` as DIR/<name>-<scale>x.png; false, after saying why, when
// it cannot.
bool WritePicture(QWidget* widget, const QString& dir, const char* name, int scale) {
  const QString path = QDir(dir).filePath(QString("%1-%2x.png").arg(name).arg(scale));
  QFile out(path);
  if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
      widget->grab().toImage().save(&out, "PNG")) {
    return true;
  }
  std::fprintf(stderr, "kavrin-gps: cannot write %s: %s\n", qPrintable(path),
               qPrintable(out.errorString()));
  return false;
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
  // Each page lays itself out the first time it shows; the Status page
  // last, so that it is the one that waits for the fix.
  for (const PageFile& file : kPageFiles) sheet.ShowPage(file.index);
  sheet.ShowPage(kStatusPage);
  sheet.show();
  const auto& status = static_cast<const StatusPage&>(*sheet.page(kStatusPage));
  const bool live = sheet.link()->IsRunning() && WaitForPosition(status);
  if (!live) std::fprintf(stderr, "kavrin-gps: no fix with a position; pictures without one\n");

  std::error_code error;
  std::filesystem::create_directories(dir.toStdString(), error);
  if (error) {
    std::fprintf(stderr, "kavrin-gps: cannot make %s: %s\n", qPrintable(dir),
                 error.message().c_str());
    return kScreenshotNotWritten;
  }
  // No event is handled from here on: every picture shows the same fix.
  for (int scale : kScales) {
    sheet.SetScale(scale);
    for (const PageFile& file : kPageFiles) {
      SheetPage* page = sheet.page(file.index);
      page->resize(page->minimumSize());
      if (!WritePicture(page, dir, file.name, scale)) return kScreenshotNotWritten;
    }
    // The information of the log the Log page has selected, as its
    // properties button opens it, a page wide.
    const auto& logs = static_cast<const LogPage&>(*sheet.page(kLogPage));
    if (!logs.selected_file().empty()) {
      LogInfoDialog info(logs.log_path(), logs.selected_file(), scale);
      info.resize(kPageWidth * scale, info.sizeHint().height());
      if (!WritePicture(&info, dir, kInfoFile, scale)) return kScreenshotNotWritten;
    }
  }
  int result = live ? 0 : kScreenshotNoFix;
  for (const PageFile& file : kPageFiles) {
    if (sheet.page(file.index)->ShowsContent()) continue;
    std::fprintf(stderr, "kavrin-gps: the %s page shows nothing of its own yet\n", file.name);
    result = kScreenshotPageEmpty;
  }
  return result;
}

}  // namespace kvgps
