/*
 * Compares the measurement system of Qt's default locale with ImperialUSSystem only.
 */
#include "applet/locale_units.h"

#include <QLocale>

namespace kvgps {

bool LocaleUsesUsUnits() { return QLocale().measurementSystem() == QLocale::ImperialUSSystem; }

}  // namespace kvgps
