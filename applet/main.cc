// kavrin-gps, the settings applet: the engine's status, receiver and logs in
// one window titled "GPS". It takes no arguments.
#include <QApplication>

#include "applet/applet_app.h"
#include "applet/applet_scale.h"

int main(int argc, char** argv) {
  kvgps::AppletApp app;
  if (!app.ClaimInstance()) return 0;
  kvgps::UseWholeScreenRatio();
  QApplication qt(argc, argv);
  app.RunSheet();
  return 0;
}
