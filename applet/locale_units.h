// The user's locale, as far as the applet's speed unit asks it.
#ifndef KVGPS_APPLET_LOCALE_UNITS_H_
#define KVGPS_APPLET_LOCALE_UNITS_H_

namespace kvgps {

// Whether Qt's default locale measures in U.S. units. Only they mean mph: a
// British locale, imperial as it is, keeps the metric default.
bool LocaleUsesUsUnits();

}  // namespace kvgps

#endif  // KVGPS_APPLET_LOCALE_UNITS_H_
