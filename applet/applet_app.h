// The applet program: one instance per user and home, whose whole life is
// one run of the sheet.
#ifndef KVGPS_APPLET_APPLET_APP_H_
#define KVGPS_APPLET_APPLET_APP_H_

#include "applet/sheet.h"
#include "platform/mutex_handle.h"

namespace kvgps {

inline constexpr const char16_t* kAppletInstanceMutex = u"KVGPSCPLAPPLETSINGLEINSTANCEMUTEX";

// Adds the applet's pages to `sheet` in their order: Status, GPS, Log.
void AddAppletPages(Sheet* sheet);

class AppletApp {
 public:
  // Claims the single-instance mutex and keeps it for the app's life. False
  // when another instance holds it: that one's sheet has then been asked to
  // come to the front, and this one must end without showing anything.
  // Needs no Qt, so a second instance ends before it touches the desktop.
  bool ClaimInstance();

  // Builds the sheet with its pages (Status, GPS, Log) and runs it; answers
  // the sheet's result. Needs the QApplication.
  int RunSheet(Sheet::ConnectEngine connect_engine = &Sheet::ConnectToEngine);

 private:
  MutexHandle instance_;
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_APPLET_APP_H_
