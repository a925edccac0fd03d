// The messages clients send to the engine window, what each answers, and
// what the engine posts back.
//
// Every message goes to the engine window, whose handle the engine
// publishes in its block (contract/engine_blocks.h). The numbers, the
// answers and the notification encoding are fixed: programs built against
// other versions of this header talk to the engine with them.
#ifndef KVGPS_CONTRACT_ENGINE_MESSAGES_H_
#define KVGPS_CONTRACT_ENGINE_MESSAGES_H_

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

// GPSM_ISRECORDING and GPSM_ISPLAYING answer this for yes, 0 for no; the
// other questions answer 1 for yes. Clients test for non-zero.
constexpr LRESULT kAnswerYesAllBits = -1;

// GPSM_SENDINIT carries the kind of start in the low bits of wParam, the
// first value (its own low bits cleared) above them.
constexpr WPARAM kInitModeBits = 0xF;

// Model flags: what GPSM_GETCAPABILITIES answers for the running receiver,
// and what each model of the engine's table states.
constexpr uint32_t MODEL_INIT_COMMANDS = 0x01;  // takes position/time initialisation
constexpr uint32_t MODEL_SIRF_RATES = 0x02;     // SiRF chipset: output rates set at start
constexpr uint32_t MODEL_WIRELESS = 0x04;       // reported only
constexpr uint32_t MODEL_NO_SAT_VIEW = 0x08;    // the applet shows the model, not the sky
constexpr uint32_t MODEL_LOGGABLE = 0x10;       // recordings allowed
constexpr uint32_t MODEL_DEFER_OPEN = 0x20;     // a missing port is retried until it appears
constexpr uint32_t MODEL_ACCELEROMETER = 0x80;  // an accelerometer unit sits on COM1:

// The notifications the engine posts to a client's notify window for every
// fix: position (wParam latitude, lParam longitude) and motion (wParam the
// speed in km/h with this bit set when the speed is valid, lParam the
// course). A latitude never reaches this bit, so clients tell the two kinds
// apart by it.
constexpr WPARAM kSpeedNotifyBit = 0x40000000;

// Words the engine program takes as its whole command line.
inline constexpr const char16_t* kPersistentWord = u"GPSPERSISTENT";  // outlive the last client
inline constexpr const char16_t* kKillWord = u"GPSKILL";              // tell the engine to quit
inline constexpr const char16_t* kUnsuspendWord = u"GPSUNSUSPEND";    // the system resumed

}  // namespace kvgps

#endif  // KVGPS_CONTRACT_ENGINE_MESSAGES_H_
