// A store that aborts the fuzz run when a stored record breaks a rule that
// readers rely on.
#ifndef KVGPS_FUZZ_PROTOCOL_CHECKING_STORE_H_
#define KVGPS_FUZZ_PROTOCOL_CHECKING_STORE_H_

#include <cstdio>
#include <cstdlib>

#include "engine/protocol/fix_store.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "tests/protocol/fix_invariants.h"

namespace kvgps {

class CheckingStore : public GPSFixStore {
 public:
  using GPSFixStore::GPSFixStore;
  void Write(const GPSFix& f) override {
    GPSFixStore::Write(f);
    GPSFix stored;
    Read(&stored);
    if (const char* broken = testing::BrokenFixInvariant(stored)) {
      std::fprintf(stderr, "fix invariant broken: %s\n", broken);
      std::abort();
    }
  }
};

// A tick count that moves on with every call, so that time-dependent rules
// (the 5-second fix loss, due initialisations) are reached.
// Sets the process up for a fuzz input: a tick count that moves on with
// every call, so that the time-dependent rules (the 5-second fix loss, due
// initialisations) are reached; beeps not recorded, which would only spend
// the fuzzer's time.
inline void PrepareFuzzRun() {
  SetTickSource([]() -> DWORD {
    static DWORD tick = 0;
    return tick += 250;
  });
  SetBeepRecording(false);
}

}  // namespace kvgps

#endif  // KVGPS_FUZZ_PROTOCOL_CHECKING_STORE_H_
