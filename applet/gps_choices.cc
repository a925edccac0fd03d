/*
 * Picks a model's starting option and formats the version caption, using only Qt strings.
 */
#include "applet/gps_choices.h"

namespace kvgps {

int ChooseModelOption(const QStringList& options, const QString& preferred) {
  const QString wanted = preferred.toUpper();
  int chosen = -1, last_m1 = -1;
  for (int i = 0; i < options.size(); ++i) {
    if (options[i].endsWith(QStringLiteral("M1:"))) last_m1 = i;
    if (!wanted.isEmpty() && options[i].toUpper().contains(wanted)) chosen = i;
  }
  if (chosen >= 0) return chosen;
  // With an empty preference and the options COM1:, COM2: and BTCOM1:, index 2 wins, as the last
  // option ending in M1:.
  return last_m1 >= 0 ? last_m1 : 0;
}

QString VersionText(int32_t build) {
  return QStringLiteral("V%1.%2 %3/%4").arg(2).arg(6, 2, 10, QChar('0')).arg(284).arg(build);
}

}  // namespace kvgps
