// How a log reads on the Log page and in its information dialog: its
// start date and time in the user's locale, and the text that names it in
// the list.
#ifndef KVGPS_APPLET_LOG_TEXTS_H_
#define KVGPS_APPLET_LOG_TEXTS_H_

#include <QString>
#include <string_view>

#include "contract/log_names.h"

namespace kvgps {

// What stands for a log without a title, in the list (with its start) and
// in the dialog's title field.
inline constexpr const char16_t* kUntitledLog = u"GPS Log";
// The longest text of a list entry.
constexpr int kLogTextChars = 128;

// The date in the locale's short form, and the time of day in its form
// with seconds, on a 24-hour clock and without a time zone.
QString LogDateText(const SYSTEMTIME& start);
QString LogTimeText(const SYSTEMTIME& start);

// The log's title as it stands; without one, "GPS Log", its start date and
// time. At most kLogTextChars characters.
QString LogListText(std::u16string_view file);

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOG_TEXTS_H_
