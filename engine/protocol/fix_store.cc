/*
 * Keeps the current fix under a mutex and distributes each write. Write counts the call and runs
 * Store under the lock, which normalises the record, updates the fix-gained/fix-lost state and
 * fills an Outbox. It copies the record for the observer, and only after unlocking posts the
 * Outbox and calls the observer. Read and the observer both get PrepareCopy's result. A sky given
 * by SetSky is no longer rebuilt from the record's slots until Clear.
 */
#include "engine/protocol/fix_store.h"

#include <cstring>

#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace kvgps {

GPSFixStore::GPSFixStore(FixStoreState* state) : state_(state) {}

void GPSFixStore::Write(const GPSFix& f) {
  writes_.fetch_add(1, std::memory_order_relaxed);
  Outbox out;
  // Loaded once, so one Write uses the same observer both to decide on the copy and to call it.
  FixObserver* observer = observer_.load(std::memory_order_acquire);
  GPSFix copy;
  SkyView sky;
  {
    MutexLock lock(&mutex_);
    Store(f, &out);
    // Without a protocol sky, the sky is rebuilt from this record's own table.
    if (!protocolSky_) SkyFromSlots(fix_, &sky_);
    if (observer) {
      copy = fix_;
      sky = sky_;
    }
  }
  Send(out);
  if (observer) {
    PrepareCopy(&copy);
    observer->FixStored(copy, sky);
  }
}

void GPSFixStore::SetSky(const SkyView& sky) {
  MutexLock lock(&mutex_);
  sky_ = sky;
  protocolSky_ = true;
}

void GPSFixStore::ReadSky(SkyView* out) const {
  MutexLock lock(&mutex_);
  *out = sky_;
}

void GPSFixStore::Send(const Outbox& out) const {
  auto notify = [&out](WPARAM wp, LPARAM lp) {
    for (int i = 0; i < out.target_count; ++i) {
      PostMessageW(out.targets[i].window, out.targets[i].message, wp, lp);
    }
  };
  if (out.position) notify(out.position_wp, out.position_lp);
  if (out.beeps) MessageBeep(out.beep);
  if (out.motion) notify(out.motion_wp, out.motion_lp);
}

void GPSFixStore::Store(const GPSFix& f, Outbox* out) {
  fix_ = f;
  const DWORD now = GetTickCount();
  fix_.tick = now;
  const uint32_t flags = fix_.validFlags;
  if (state_) {
    for (const FixStoreState::NotifyTarget& target : state_->notify) {
      HWND window = target.window.load(std::memory_order_relaxed);
      UINT message = target.message.load(std::memory_order_relaxed);
      // Targets are snapshotted under the lock, and any with window or message 0 is skipped;
      // notify has kMaxNotifyTargets entries, so the outbox cannot overflow.
      if (window != 0 && message != 0) out->targets[out->target_count++] = {window, message};
    }
  }

  if (!(flags & GPSFIX_POS)) {
    if (state_) {
      state_->haveFix = false;
      // Unsigned differences stay right when the tick counter wraps.
      if (now - state_->lastValidTick > kFixLossMs && !state_->lossReported) {
        if (state_->beepOnFix.load(std::memory_order_relaxed)) {
          out->beeps = true;
          out->beep = MB_OK;
        }
        // Set even when no beep sounds, so later invalid records stay quiet until a valid position
        // clears it.
        state_->lossReported = true;
      }
    }
    // An invalid position reads 0, 0 with tick 0.
    fix_.lat = 0;
    fix_.lon = 0;
    fix_.tick = 0;
  } else if (state_) {
    // Sign-extended, so a southern latitude arrives as a negative wParam.
    out->position = true;
    out->position_wp = static_cast<WPARAM>(static_cast<intptr_t>(fix_.lat));
    out->position_lp = fix_.lon;
    // A position at exactly 0, 0 is distributed but is no fix.
    if (fix_.lat != 0 && fix_.lon != 0) {
      // The gain cue needs more than kFixLossMs since the last valid position and no current fix:
      // last at 1000, now 7000 gives 6000, so it beeps; now 4000 does not.
      if (now - state_->lastValidTick > kFixLossMs && !state_->haveFix &&
          state_->beepOnFix.load(std::memory_order_relaxed)) {
        out->beeps = true;
        out->beep = MB_ICONEXCLAMATION;
      }
      state_->lastValidTick = now;
      state_->haveFix = true;
      state_->lossReported = false;
      state_->lastLat = fix_.lat;
      state_->lastLon = fix_.lon;
    }
  }

  if (!(flags & GPSFIX_ALT)) fix_.altMtr = 0;
  if (!(flags & GPSFIX_SPEED)) fix_.velKmh = 0;
  if (!(flags & GPSFIX_COURSE)) {
    fix_.course = 0;
  } else {
    // A negative course (a malformed sentence) must still land in 0..359.
    fix_.course %= 360;
    // In C++ -90 % 360 is -90, so adding 360 gives 270; 725 becomes 5.
    if (fix_.course < 0) fix_.course += 360;
  }

  if (state_ && (flags & (GPSFIX_SPEED | GPSFIX_COURSE))) {
    out->motion = true;
    out->motion_wp =
        (flags & GPSFIX_SPEED) ? (static_cast<uint32_t>(fix_.velKmh) | kSpeedNotifyBit) : 0;
    out->motion_lp = (flags & GPSFIX_COURSE) ? fix_.course : 0;
  }

  if (!(flags & GPSFIX_NRSATS)) fix_.nrSats = 0;
  if (!(flags & GPSFIX_ACTIVE)) fix_.active = 0;
  if (!(flags & GPSFIX_MODE)) fix_.fixMode = 0;
  if (!(flags & GPSFIX_HDOP)) fix_.hdop100 = 0;
  if (!(flags & GPSFIX_ACCEL)) {
    fix_.accelX = 0;
    fix_.accelY = 0;
  }
  if (!(flags & GPSFIX_SATS)) std::memset(fix_.sat, 0, sizeof(fix_.sat));
}

void GPSFixStore::Read(GPSFix* out) const {
  {
    MutexLock lock(&mutex_);
    *out = fix_;
  }
  PrepareCopy(out);
}

void GPSFixStore::PrepareCopy(GPSFix* copy) {
  // Only the copy loses the flags; fix_ keeps its validFlags.
  if (copy->lat == 0 && copy->lon == 0 && copy->velKmh == 0) {
    copy->validFlags &= ~(GPSFIX_POS | GPSFIX_SPEED);
  }
}

void GPSFixStore::Clear() {
  MutexLock lock(&mutex_);
  // The memset also zeroes validFlags, so every field reads as invalid.
  std::memset(&fix_, 0, sizeof(fix_));
  sky_.count = 0;
  protocolSky_ = false;
}

void GPSFixStore::LastValidPosition(int32_t* lat, int32_t* lon) const {
  MutexLock lock(&mutex_);
  *lat = state_ ? state_->lastLat : 0;
  *lon = state_ ? state_->lastLon : 0;
}

void GPSFixStore::SetLastValidPosition(int32_t lat, int32_t lon) {
  MutexLock lock(&mutex_);
  if (!state_) return;
  state_->lastLat = lat;
  state_->lastLon = lon;
}

}  // namespace kvgps
