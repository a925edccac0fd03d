// Several observers of one fix store, in the order they were added: the
// store itself takes one, and the engine has a listener for each of its
// services beside the clients.
#ifndef KVGPS_ENGINE_PROTOCOL_FIX_OBSERVER_LIST_H_
#define KVGPS_ENGINE_PROTOCOL_FIX_OBSERVER_LIST_H_

#include <cstddef>
#include <string_view>

#include "contract/gps_fix.h"
#include "engine/protocol/fix_store.h"

namespace kvgps {

class FixObserverList final : public FixObserver {
 public:
  static constexpr size_t kCapacity = 4;

  // Adds `observer`; false when the list is full. Like the store's own
  // observer, the list may only change while no device feeds the store.
  bool Add(FixObserver* observer) {
    if (count_ == kCapacity) return false;
    observers_[count_++] = observer;
    return true;
  }
  void Clear() { count_ = 0; }
  bool empty() const { return count_ == 0; }

  void FixStored(const GPSFix& fix, const SkyView& sky) override {
    for (size_t i = 0; i < count_; ++i) observers_[i]->FixStored(fix, sky);
  }
  void SentenceReceived(std::string_view sentence) override {
    for (size_t i = 0; i < count_; ++i) observers_[i]->SentenceReceived(sentence);
  }

 private:
  FixObserver* observers_[kCapacity] = {};
  size_t count_ = 0;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_FIX_OBSERVER_LIST_H_
