// The lock-protected current fix, and the one sink every protocol writes to.
//
// A protocol object builds its record from the receiver's data on the
// device's reader thread and hands each finished record to Write; the engine
// window reads the current record on its own thread. Write also keeps the
// engine's fix-gained/fix-lost state, sounds the matching cues and posts the
// position and speed notifications to the clients that asked for them.
#ifndef KVGPS_ENGINE_PROTOCOL_FIX_STORE_H_
#define KVGPS_ENGINE_PROTOCOL_FIX_STORE_H_

#include <atomic>
#include <cstdint>
#include <string_view>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/gps_fix.h"
#include "engine/protocol/sky_view.h"
#include "platform/mutex.h"
#include "platform/types.h"

namespace kvgps {

// One notify target for each client the engine can serve.
constexpr int kMaxNotifyTargets = kMaxClients;

// A fix older than this without a new valid position counts as lost.
constexpr DWORD kFixLossMs = 5000;

// The part of the engine's state that Write maintains. The engine owns one
// and embeds it in its own state; a store without one (the accelerometer's
// private store, tools) keeps the fix only.
//
// The notify targets and beepOnFix are changed by the engine window while a
// reader thread may be inside Write, hence atomic. The remaining fields are
// guarded by the store's lock, which the compiler cannot see from here (the
// state is a part of the engine's, the lock the store's): outside Write,
// reach them only through the store's LastValidPosition and
// SetLastValidPosition.
struct FixStoreState {
  struct NotifyTarget {
    std::atomic<HWND> window{0};   // 0 = none
    std::atomic<UINT> message{0};  // 0 = none
  };
  NotifyTarget notify[kMaxNotifyTargets];
  std::atomic<bool> beepOnFix{false};

  DWORD lastValidTick = 0;  // tick of the last valid non-zero position
  bool haveFix = false;
  bool lossReported = true;  // so that no loss cue sounds before a first fix
  int32_t lastLat = 0;       // the last valid position, 1/100000 degree
  int32_t lastLon = 0;
};

// A listener beside the engine's clients that sees each stored record and
// each sentence a protocol received, on the thread that parsed them. It
// must return at once: the receiver's reader waits for it.
class FixObserver {
 public:
  // The record as Read would copy it right after this Write, and the whole
  // sky beside it.
  virtual void FixStored(const GPSFix& fix, const SkyView& sky) = 0;
  // One complete sentence as received, without its line end.
  virtual void SentenceReceived(std::string_view sentence) = 0;

 protected:
  ~FixObserver() = default;
};

class GPSFixStore {
 public:
  // `state` may be null; when given it must outlive the store.
  explicit GPSFixStore(FixStoreState* state = nullptr);
  virtual ~GPSFixStore() = default;
  GPSFixStore(const GPSFixStore&) = delete;
  GPSFixStore& operator=(const GPSFixStore&) = delete;

  // Stores `f` stamped with the current tick count, normalised so that every
  // field whose validity bit is clear reads 0 and a valid course lies in
  // 0..359; notifies, cues and tracks the last valid position. Runs on the
  // thread that parsed the data. The notifications and cues are decided
  // under the lock and sent after it is released: a post may have to
  // connect to a slow client, and no reader of the fix waits for that.
  virtual void Write(const GPSFix& f) EXCLUDES(mutex_);

  // Copies the stored record. In the copy only, a position that is all zero
  // together with a zero speed loses GPSFIX_POS and GPSFIX_SPEED.
  void Read(GPSFix* out) const EXCLUDES(mutex_);

  // The whole sky beside the record: a protocol that sees more satellites
  // than the record holds sets it before its Write; for the others it is
  // what the record's own table holds.
  void SetSky(const SkyView& sky) EXCLUDES(mutex_);
  void ReadSky(SkyView* out) const EXCLUDES(mutex_);

  // Sets the observer, or none with null. The observer must stay alive
  // until it has been replaced and no Write that saw it can still run:
  // replace it only while no device feeds the store.
  void SetObserver(FixObserver* observer) { observer_.store(observer, std::memory_order_release); }

  // Hands a protocol's received sentence to the observer, if any.
  void PassSentence(std::string_view sentence) const {
    if (FixObserver* o = observer_.load(std::memory_order_acquire)) o->SentenceReceived(sentence);
  }

  // How many records were written: a feeder's way to tell whether its input
  // gave a sentence or packet at all.
  uint64_t writes() const { return writes_.load(std::memory_order_relaxed); }

  // Zeroes the stored record and empties the sky. Only when no thread feeds
  // the store any more.
  void Clear() EXCLUDES(mutex_);

  // The last valid position kept by Write (0, 0 without a state), and the
  // engine's way to replace it (a client's set-position request).
  void LastValidPosition(int32_t* lat, int32_t* lon) const EXCLUDES(mutex_);
  void SetLastValidPosition(int32_t lat, int32_t lon) EXCLUDES(mutex_);

 private:
  // What one Write has to tell, in the order it is told: the position to
  // every target, then a cue, then speed and course to every target.
  struct Outbox {
    struct Target {
      HWND window;
      UINT message;
    };
    Target targets[kMaxNotifyTargets];
    int target_count = 0;
    bool position = false;
    WPARAM position_wp = 0;
    LPARAM position_lp = 0;
    UINT beep = 0;
    bool beeps = false;
    bool motion = false;
    WPARAM motion_wp = 0;
    LPARAM motion_lp = 0;
  };

  // Decides under the lock; the outbox is sent by Send after it.
  void Store(const GPSFix& f, Outbox* out) REQUIRES(mutex_);
  // What Read hands out of a stored record.
  static void PrepareCopy(GPSFix* copy);
  void Send(const Outbox& out) const EXCLUDES(mutex_);

  mutable Mutex mutex_;
  GPSFix fix_ GUARDED_BY(mutex_) = {};
  std::atomic<uint64_t> writes_{0};
  SkyView sky_ GUARDED_BY(mutex_);
  bool protocolSky_ GUARDED_BY(mutex_) = false;  // sky_ came from SetSky
  FixStoreState* const state_;  // set once, at construction
  std::atomic<FixObserver*> observer_{nullptr};
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_FIX_STORE_H_
