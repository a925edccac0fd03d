// The GPS page's rules that need no window: which option a model starts
// with, and the version text on the page's map.
#ifndef KVGPS_APPLET_GPS_CHOICES_H_
#define KVGPS_APPLET_GPS_CHOICES_H_

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kvgps {

// The option a model starts with when the user chooses it: the last option
// whose name, upper-cased, contains `preferred` upper-cased (when it is not
// empty); else the last one ending in "M1:", the first port of a kind,
// which a Bluetooth port listed after the cable ports wins; else 0.
int ChooseModelOption(const QStringList& options, const QString& preferred);

// The program's version and the engine's build number ("Build"; 0 when
// absent), as the signed number it is stored as: "V2.06 284/364".
QString VersionText(int32_t build);

}  // namespace kvgps

#endif  // KVGPS_APPLET_GPS_CHOICES_H_
