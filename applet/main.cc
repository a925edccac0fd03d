// kavrin-gps, the settings applet: the engine's status, receiver and logs in
// one window titled "GPS". Without arguments it opens that window; with
// `--screenshot DIR` it writes pictures of its pages instead (screenshot.h).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applet/applet_app.h"
#include "applet/applet_scale.h"
#include "applet/screenshot.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kvgps::kScreenshotOption) == 0) {
    // Pictures need no desktop, and no window of theirs ever shows.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt(argc, argv);
    return kvgps::TakeScreenshots(QString::fromLocal8Bit(argv[2]));
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: kavrin-gps [%s DIR]\n", kvgps::kScreenshotOption);
    return 1;
  }
  kvgps::AppletApp app;
  if (!app.ClaimInstance()) return 0;
  kvgps::UseWholeScreenRatio();
  QApplication qt(argc, argv);
  app.RunSheet();
  return 0;
}
