#include "applet/applet_scale.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace kvgps {

int ScaleFromSetting(const char* setting) {
  // One digit and nothing else: a typo falls back to the plain size rather
  // than to a window many screens wide.
  if (setting == nullptr || std::strlen(setting) != 1) return 1;
  const int scale = setting[0] - '0';
  return scale >= 1 && scale <= kMaxAppletScale ? scale : 1;
}

int AppletScale() { return ScaleFromSetting(std::getenv(kAppletScaleVariable)); }

void UseWholeScreenRatio() {
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
}

}  // namespace kvgps
