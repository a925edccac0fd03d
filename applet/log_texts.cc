#include "applet/log_texts.h"

#include <QDate>
#include <QLocale>
#include <QTime>

namespace kvgps {

namespace {

// The locale's long time form less what a 24-hour clock without a zone
// leaves out: the AM/PM marker and the zone, with the blanks around them;
// hours counted 0 to 23. Made once: the locale does not change under a run.
const QString& TimeFormat() {
  static const QString format = [] {
    QString f = QLocale().timeFormat(QLocale::LongFormat);
    f.replace(u'h', u'H');
    for (const char* marker : {"AP", "ap", "A", "a", "tttt", "ttt", "tt", "t"}) {
      f.remove(QLatin1String(marker));
    }
    return f.simplified();
  }();
  return format;
}

}  // namespace

QString LogDateText(const SYSTEMTIME& start) {
  const QDate date(start.wYear, start.wMonth, start.wDay);
  if (!date.isValid()) {
    return QStringLiteral("%1-%2-%3").arg(start.wYear).arg(start.wMonth).arg(start.wDay);
  }
  return QLocale().toString(date, QLocale::ShortFormat);
}

QString LogTimeText(const SYSTEMTIME& start) {
  // The fields come from a file name: a date or time that is none shows as
  // its numbers, never as nothing.
  const QTime time(start.wHour, start.wMinute, start.wSecond);
  if (!time.isValid()) {
    return QStringLiteral("%1:%2:%3")
        .arg(start.wHour)
        .arg(start.wMinute, 2, 10, QChar(u'0'))
        .arg(start.wSecond, 2, 10, QChar(u'0'));
  }
  return QLocale().toString(time, TimeFormat());
}

QString LogListText(std::u16string_view file) {
  const LogName log = ParseLogName(file);
  QString text = !log.title.empty() ? QString::fromStdU16String(log.title)
                                    : QString::fromStdU16String(kUntitledLog) + u' ' +
                                          LogDateText(log.start) + u' ' + LogTimeText(log.start);
  text.truncate(kLogTextChars);
  return text;
}

}  // namespace kvgps
