// The protocol between the engine and its clients: message numbers, the
// names of the shared objects and the notification bits.
//
// Every message goes to the engine window, whose handle the engine
// publishes in the "KVGPSHWNDMAP" block.
#ifndef KVGPS_CLIENT_ENGINE_MESSAGES_H_
#define KVGPS_CLIENT_ENGINE_MESSAGES_H_

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace kvgps {

constexpr UINT GPSM_ATTACH = 1124;
constexpr UINT GPSM_DETACH = 1125;
constexpr UINT GPSM_GETFIX = 1126;
constexpr UINT GPSM_SETRUNNING = 1127;
constexpr UINT GPSM_SETPOSITION = 1128;
constexpr UINT GPSM_RESERVED = 1129;
constexpr UINT GPSM_ISRUNNING = 1130;
constexpr UINT GPSM_GETOPTIONCOUNT = 1131;
constexpr UINT GPSM_GETOPTIONNAME = 1132;
constexpr UINT GPSM_SELECTDEVICE = 1133;
constexpr UINT GPSM_GETSLEEPMODE = 1134;
constexpr UINT GPSM_SETSLEEPMODE = 1135;
constexpr UINT GPSM_SETNOTIFYWINDOW = 1136;
constexpr UINT GPSM_SETNOTIFYMESSAGE = 1137;
constexpr UINT GPSM_STARTRECORDING = 1138;
constexpr UINT GPSM_STOPRECORDING = 1139;
constexpr UINT GPSM_GETSOUNDMODE = 1140;
constexpr UINT GPSM_SETSOUNDMODE = 1141;
constexpr UINT GPSM_TRAYNOTIFY = 1142;
constexpr UINT GPSM_ISRECORDING = 1143;
constexpr UINT GPSM_STARTPLAYBACK = 1144;
constexpr UINT GPSM_STOPPLAYBACK = 1145;
constexpr UINT GPSM_ISPLAYING = 1146;
constexpr UINT GPSM_GETDEFAULTOPTION = 1147;
constexpr UINT GPSM_GETDATAWINDOW = 1148;
constexpr UINT GPSM_SENDINIT = 1149;
constexpr UINT GPSM_GETCAPABILITIES = 1150;

// Shared blocks published by the engine. "KVGPSHWNDMAP": a little-endian
// magic, then the engine window's handle; the magic becomes kHwndMapEnded
// when the engine ends. "KVGPSHWNDMAPSTRING": a NUL-terminated UTF-16
// answer text.
inline constexpr const char16_t* kHwndMapName = u"KVGPSHWNDMAP";
inline constexpr const char16_t* kHwndMapStringName = u"KVGPSHWNDMAPSTRING";
constexpr uint32_t kHwndMapBytes = 8;
constexpr uint32_t kHwndMapMagic = 12345678;
constexpr uint32_t kHwndMapEnded = 0xFFFFFFFF;
constexpr uint32_t kStringMapBytes = 520;
constexpr size_t kStringMapChars = kStringMapBytes / sizeof(char16_t);

}  // namespace kvgps

#endif  // KVGPS_CLIENT_ENGINE_MESSAGES_H_
