/*
 * Turns beeps into sounds of the desktop theme. SoundFor maps a beep type to an event id and a
 * description. SoundThemePlayer holds one sound-library context, which it opens with the pulse
 * driver at its first Play and closes after a failure, so the next Play reopens it. SoundThemeCues
 * is the beep sink: OnBeep only stores the type under mu_, and the thread started by the
 * constructor takes each type out through Next and plays it, until the destructor sets stopping_.
 */
#include "platform/sound_theme.h"

#include <canberra.h>

#include <chrono>

namespace kvgps {

namespace {

struct ThemeSound {
  UINT type;
  const char* event_id;
  const char* description;
};

constexpr ThemeSound kDefaultSound{MB_OK, "bell-window-system", "GPS"};
constexpr ThemeSound kSounds[] = {
    kDefaultSound,
    {MB_ICONEXCLAMATION, "dialog-warning", "GPS warning"},
    {MB_ICONHAND, "dialog-error", "GPS error"},
    {MB_ICONASTERISK, "dialog-information", "GPS information"},
};

// A linear search over kSounds; any type not listed there gets the MB_OK entry.
const ThemeSound& SoundFor(UINT type) {
  for (const ThemeSound& sound : kSounds) {
    if (sound.type == type) return sound;
  }
  return kDefaultSound;
}

}  // namespace

const char* SoundThemeEventId(UINT type) { return SoundFor(type).event_id; }

SoundThemePlayer::~SoundThemePlayer() { Close(); }

bool SoundThemePlayer::Play(UINT type) {
  // The context is opened at the first Play. Once Open has found no driver, Play answers false at
  // once and does not try again.
  if (!context_ && !Open()) return false;
  const ThemeSound& sound = SoundFor(type);
  int result = ca_context_play(context_, 0, CA_PROP_EVENT_ID, sound.event_id,
                               CA_PROP_EVENT_DESCRIPTION, sound.description, CA_PROP_MEDIA_ROLE,
                               "event", nullptr);
  // A theme without the sound, or sounds turned off in the session, say
  // nothing about the connection; anything else may be a server gone away.
  if (result < 0 && result != CA_ERROR_NOTFOUND && result != CA_ERROR_DISABLED) Close();
  return result >= 0;
}

bool SoundThemePlayer::Open() {
  if (unsupported_) return false;
  if (ca_context_create(&context_) < 0) {
    context_ = nullptr;
    return false;
  }
  int result = ca_context_set_driver(context_, "pulse");
  if (result >= 0) {
    result = ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "GPS", nullptr);
  }
  if (result >= 0) result = ca_context_open(context_);
  if (result >= 0) return true;
  // Only a missing driver is remembered. Any other failure leaves Open to be tried again at the
  // next Play.
  unsupported_ = result == CA_ERROR_NODRIVER;
  Close();
  return false;
}

void SoundThemePlayer::Close() {
  if (context_) ca_context_destroy(context_);
  context_ = nullptr;
}

std::unique_ptr<SoundThemeCues> SoundThemeCues::Install() {
  std::unique_ptr<SoundThemeCues> cues(new SoundThemeCues());
  SetBeepSink(cues.get());
  return cues;
}

// player_ is the last member, so the mutex, the condition and the ring are built before the thread
// starts running Run.
SoundThemeCues::SoundThemeCues() : player_([this] { Run(); }) {}

SoundThemeCues::~SoundThemeCues() {
  SetBeepSink(nullptr);
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  wake_.SignalAll();
  player_.join();
}

void SoundThemeCues::OnBeep(UINT type) {
  {
    MutexLock lock(&mu_);
    // A full ring drops the new beep. With first_ 6 and count_ 3, the beep goes into slot (6 + 3)
    // % 8 = 1.
    if (stopping_ || count_ == kMaxPending) return;
    pending_[(first_ + count_) % kMaxPending] = type;
    ++count_;
  }
  wake_.SignalAll();
}

bool SoundThemeCues::Next(UINT* type) {
  MutexLock lock(&mu_);
  // The condition is checked again after each wait, so the hour only bounds one wait; a queued
  // beep or stopping_ ends the wait through the signal.
  while (!stopping_ && count_ == 0) {
    wake_.WaitUntil(CondVar::Clock::now() + std::chrono::hours(1));
  }
  // Stopping takes precedence over queued beeps, which are never played.
  if (stopping_) return false;
  *type = pending_[first_];
  first_ = (first_ + 1) % kMaxPending;
  --count_;
  return true;
}

void SoundThemeCues::Run() {
  // The player exists on this thread only, so its unsynchronised context, and any blocking while
  // it connects, never reach the threads that beep.
  SoundThemePlayer player;
  UINT type;
  while (Next(&type)) player.Play(type);
}

}  // namespace kvgps
