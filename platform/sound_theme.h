// The audible form of the cues: each beep plays a sound of the desktop's
// sound theme (the freedesktop sound naming) through the session's sound
// server.
//
//   MB_OK (the default beep: fix gained or lost, an initialisation sent)
//                        "bell-window-system", which themes without it
//                        play as their "bell"
//   MB_ICONEXCLAMATION   "dialog-warning" (an alert, a refused request)
//   MB_ICONHAND          "dialog-error"
//   MB_ICONASTERISK      "dialog-information"
//   anything else        as MB_OK
//
// Only a sound server is used, never a sound device directly: a background
// program must not take a device from the session, and a machine without a
// server (a server room, a test run) stays silent and quiet, where the
// device layer would print its failures on every beep. Beeps are recorded
// either way (platform/beep.h).
#ifndef KVGPS_PLATFORM_SOUND_THEME_H_
#define KVGPS_PLATFORM_SOUND_THEME_H_

#include <array>
#include <cstddef>
#include <memory>
#include <thread>

#include "platform/beep.h"
#include "platform/mutex.h"

struct ca_context;

namespace kvgps {

// The theme's event id for a beep of `type`.
const char* SoundThemeEventId(UINT type);

// One connection to the session's sound server, made at the first sound and
// made anew after a failure (a session's server may start after the engine,
// or restart under it). Not thread-safe; may block while it connects.
class SoundThemePlayer {
 public:
  SoundThemePlayer() = default;
  ~SoundThemePlayer();
  SoundThemePlayer(const SoundThemePlayer&) = delete;
  SoundThemePlayer& operator=(const SoundThemePlayer&) = delete;

  // Starts the sound for a beep of `type` and returns without waiting for
  // its end. False when nothing will be heard: no server, no sound library
  // support for one, or no such sound in the theme.
  bool Play(UINT type);

 private:
  bool Open();
  void Close();

  ca_context* context_ = nullptr;
  // The sound library has no way to reach a server at all; trying again
  // would not change that.
  bool unsupported_ = false;
};

// The beep sink that plays cues with a SoundThemePlayer on a thread of its
// own, so that a beep only queues.
class SoundThemeCues final : public BeepSink {
 public:
  // Starts the player and makes it the beep sink until it is destroyed.
  static std::unique_ptr<SoundThemeCues> Install();

  // Uninstalls, drops the beeps not played yet and ends the player.
  ~SoundThemeCues();
  SoundThemeCues(const SoundThemeCues&) = delete;
  SoundThemeCues& operator=(const SoundThemeCues&) = delete;

  void OnBeep(UINT type) override;

 private:
  // Beeps waiting to be played. More than this is a burst nobody can tell
  // apart; the rest of it is dropped rather than played late.
  static constexpr size_t kMaxPending = 8;

  SoundThemeCues();
  void Run();
  // Waits for the next beep to play; false once the player is to end.
  bool Next(UINT* type);

  Mutex mu_;
  CondVar wake_{&mu_};
  std::array<UINT, kMaxPending> pending_ GUARDED_BY(mu_){};
  size_t first_ GUARDED_BY(mu_) = 0;
  size_t count_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread player_;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_SOUND_THEME_H_
