// The user's locale, as far as the applet's speed unit asks it.
#ifndef KVGPS_APPLET_LOCALE_UNITS_H_
#define KVGPS_APPLET_LOCALE_UNITS_H_

namespace kvgps {

// Whether Qt's default locale measures in U.S. units. The British imperial
// system does not count: its locales have always meant km/h here.
bool LocaleUsesUsUnits();

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOCALE_UNITS_H_
