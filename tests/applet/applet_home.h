// What the applet's tests share: Qt's application object, made once per
// test program, and a fresh home whose engine never sees the host's ports.
#ifndef KVGPS_TESTS_APPLET_APPLET_HOME_H_
#define KVGPS_TESTS_APPLET_APPLET_HOME_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <string>

#include "tests/common/test_home.h"

namespace kvgps::testing {

// Qt's application, on the offscreen platform unless the test is told
// otherwise. It lives as long as the test program.
inline QApplication* QtApp() {
  static int argc = 1;
  static char name[] = "applet_test";
  static char* argv[] = {name, nullptr};
  if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

class AppletHome : public ::testing::Test {
 protected:
  AppletHome() {
    QtApp();
    std::string sys = home_.path() + "/sys";
    mkdir(sys.c_str(), 0700);
    setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
  }

  TestHome home_;
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_APPLET_APPLET_HOME_H_
