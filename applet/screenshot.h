// `kavrin-gps --screenshot DIR`: pictures of the applet's pages, for the
// README and for looking at a change without a desktop.
//
// The sheet attaches to the engine exactly as a run of the applet does and
// shows each page once, as a user opening it would, ending on the Status
// page, without showing a window (the program sets Qt's offscreen platform).
// When the receiver is on, it waits a bounded time for a fix with a
// position, so that the Status page shows live data; then it draws each
// page at scales 1 and 2 and writes DIR/<page>-<scale>x.png: status-1x.png,
// status-2x.png, gps-1x.png, ..., and, when the Log page has a log
// selected, that log's information dialog as info-1x.png and info-2x.png.
// The sheet's settings are read but not saved back. What goes wrong is said
// on standard error, with its reason.
#ifndef KVGPS_APPLET_SCREENSHOT_H_
#define KVGPS_APPLET_SCREENSHOT_H_

#include <QString>

#include "applet/sheet.h"

namespace kvgps {

inline constexpr const char* kScreenshotOption = "--screenshot";
// How long a run waits for the first fix with a position.
inline constexpr int kScreenshotFixWaitMs = 30000;
// The stem of the information dialog's pictures.
inline constexpr const char* kInfoFile = "info";

// Exit codes of the screenshot command besides 0 (all written, every page
// with its content, the Status page with a fix).
inline constexpr int kScreenshotNoEngine = Sheet::kNoEngine;
inline constexpr int kScreenshotNoFix = 3;  // written, but without a fix
inline constexpr int kScreenshotNotWritten = 4;
inline constexpr int kScreenshotPageEmpty = 5;  // written, a page without its content

// Writes the pictures into `dir` (made if missing) and answers the exit
// code. Needs the QApplication.
int TakeScreenshots(const QString& dir,
                    Sheet::ConnectEngine connect_engine = &Sheet::ConnectToEngine);

}  // namespace kvgps

#endif  // KVGPS_APPLET_SCREENSHOT_H_
