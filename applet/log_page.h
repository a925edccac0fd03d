// The Log page: recording, replaying, renaming and deleting GPS logs. For
// now it shows only its caption.
#ifndef KVGPS_APPLET_LOG_PAGE_H_
#define KVGPS_APPLET_LOG_PAGE_H_

#include "applet/sheet_page.h"

namespace kvgps {

class LogPage : public SheetPage {
 public:
  LogPage() : SheetPage(QStringLiteral("Log")) {}
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOG_PAGE_H_
