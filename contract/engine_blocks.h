// The named objects engine and clients share, and the layout of each block.
//
//  - "KVGPSHWNDMAP": an EngineBlock. It exists exactly while an engine
//    does; clients only read it.
//  - "KVGPSHWNDMAPSTRING": the answer text of the last question about a
//    model, NUL-terminated UTF-16 in kStringMapBytes. One block serves every
//    client, so a client holds kAnswerMutexName from its question until it
//    has copied the answer.
//  - One block per attached client, named by its id in decimal
//    (ClientBlockName), holding a GPSFix the engine writes on GPSM_GETFIX.
#ifndef KVGPS_CONTRACT_ENGINE_BLOCKS_H_
#define KVGPS_CONTRACT_ENGINE_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "contract/gps_fix.h"
#include "platform/types.h"

namespace kvgps {

inline constexpr const char16_t* kHwndMapName = u"KVGPSHWNDMAP";
inline constexpr const char16_t* kHwndMapStringName = u"KVGPSHWNDMAPSTRING";

// The magic says whether the engine serves: kHwndMapMagic while it does,
// kHwndMapEnded from the moment it starts to end, when clients wait for it
// to be gone and start a new one.
constexpr uint32_t kHwndMapMagic = 12345678;
constexpr uint32_t kHwndMapEnded = 0xFFFFFFFF;

struct EngineBlock {
  uint32_t magic;
  HWND window;  // the engine window every message goes to
};
static_assert(sizeof(EngineBlock) == 8);
static_assert(offsetof(EngineBlock, magic) == 0);
static_assert(offsetof(EngineBlock, window) == 4);
constexpr uint32_t kHwndMapBytes = sizeof(EngineBlock);

constexpr uint32_t kStringMapBytes = 520;
constexpr size_t kStringMapChars = kStringMapBytes / sizeof(char16_t);

// A client's id: bits 0-7 its slot, bits 8-31 a sequence number; never 0.
// The engine reads only the slot bits of the ids clients send.
using ClientId = uint32_t;
constexpr int kMaxClients = 32;
constexpr uint32_t kMaxClientSequence = 0xFFFFFF;
constexpr int ClientSlotIndex(uintptr_t id) { return static_cast<int>(id & 0xFF); }

constexpr uint32_t kClientBlockBytes = sizeof(GPSFix);

inline std::u16string ClientBlockName(ClientId id) {
  std::string digits = std::to_string(id);
  return std::u16string(digits.begin(), digits.end());
}

// Held by the engine for its whole life: a second engine bows out.
inline constexpr const char16_t* kInstanceMutexName = u"KVGPSSINGLEINSTANCEMUTEX";
// Held by a client while it looks for the engine and starts it, so that
// clients finding none at once start one engine between them.
inline constexpr const char16_t* kStartMutexName = u"KVGPSENGINESTARTMUTEX";
// Held by a client from its question about a model until it has copied the
// answer text.
inline constexpr const char16_t* kAnswerMutexName = u"KVGPSSTRINGANSWERMUTEX";

}  // namespace kvgps

#endif  // KVGPS_CONTRACT_ENGINE_BLOCKS_H_
