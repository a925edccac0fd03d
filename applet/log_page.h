// The Log page: recording, replaying, renaming and deleting GPS logs. For
// now it shows only its caption.
#ifndef KVGPS_APPLET_LOG_PAGE_H_
#define KVGPS_APPLET_LOG_PAGE_H_

#include <QString>
#include <string>

#include "applet/sheet_page.h"

namespace kvgps {

class LogPage : public SheetPage {
 public:
  LogPage() : SheetPage(QStringLiteral("Log")) {}

  // The log the list has selected: its file name, and its text as the list
  // shows it. Both empty when none is.
  std::u16string selected_file() const { return {}; }
  QString selected_title() const { return {}; }
};

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOG_PAGE_H_
