// The name of what feeds the engine, as the applet's pages show it.
#ifndef KVGPS_APPLET_RECEIVER_NAME_H_
#define KVGPS_APPLET_RECEIVER_NAME_H_

#include <string>

namespace kvgps {

class EngineLink;

inline constexpr const char16_t* kPlayingLogName = u"GPS Log";

// "GPS Log" (and no option) while the engine replays a log; the receiver
// model and its option from the engine's settings while the receiver is on;
// else, and without a link, both empty. A stored text too long to read
// shows as empty.
void ReadReceiverName(EngineLink* link, std::u16string* name, std::u16string* option);

}  // namespace kvgps

#endif  // KVGPS_APPLET_RECEIVER_NAME_H_
