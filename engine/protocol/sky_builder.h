// Builds the whole sky from the satellites-in-view (GSV) groups and the
// used lists (GSA) of an NMEA receiver.
//
// A receiver of several systems sends one GSV group per system and, since
// NMEA 4.10, per signal: each talker and signal id is a source whose latest
// complete group replaces what it said before. A satellite that several
// sources name (one per signal) is one entry, with the strongest of its
// signals. A source that falls silent is forgotten after kStaleGroups
// groups of the others.
#ifndef KVGPS_ENGINE_PROTOCOL_SKY_BUILDER_H_
#define KVGPS_ENGINE_PROTOCOL_SKY_BUILDER_H_

#include <cstdint>

#include "engine/protocol/sky_view.h"

namespace kvgps {

class SkyBuilder {
 public:
  // A GSV group has at most nine messages of four satellites.
  static constexpr int kGroupMax = 36;
  static constexpr int kSources = 12;
  static constexpr int kStaleGroups = 24;
  // Used satellites of one epoch, every system's GSA together.
  static constexpr int kUsedMax = 64;

  // Starts a GSV message of the source named by `talker` (two letters) and
  // `signal` (0 before NMEA 4.10). `number` is the message's number in a
  // group of `total`.
  void BeginMessage(const char* talker, int signal, int total, int number);
  // One satellite of that message; its system and svid are set.
  void AddSatellite(const SkySatellite& s);
  // Ends the message; true when it was the last of its group. The group
  // replaces what its source said before only when every message of it
  // arrived, in order; else the source's last complete group stands.
  bool EndMessage();
  // True when the last EndMessage changed the sky.
  bool changed() const { return changed_; }

  // The used list: Clear at the start of an epoch's GSA sentences, then Use
  // for each satellite they name.
  void ClearUsed() { usedCount_ = 0; }
  void Use(const SkySatellite& s);
  // Marks the sky's used satellites from the list (after a fix loss: none).
  void MarkUsed();

  void Clear();

  const SkyView& view() const { return view_; }

 private:
  struct Source {
    char talker[2];
    int signal;
    int count;                   // satellites of the last complete group
    SkySatellite sat[kGroupMax];
    int pending;                 // satellites of the group being received
    SkySatellite next[kGroupMax];
    int expect;                  // the next message's number; 0: the group broke
    uint32_t lastGroup;          // groups_ when its last group completed
  };

  void Rebuild();
  bool IsUsed(const SkySatellite& s) const;

  Source sources_[kSources] = {};
  int sourceCount_ = 0;
  Source* current_ = nullptr;  // the source of the message being received
  bool completes_ = false;     // that message ends its group
  bool changed_ = false;
  uint32_t groups_ = 0;        // groups completed, of every source
  SkySatellite used_[kUsedMax] = {};
  int usedCount_ = 0;
  SkyView view_;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_SKY_BUILDER_H_
