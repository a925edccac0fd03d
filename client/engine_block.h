// Reading the block in which a running engine publishes its window.
//
// Clients look here before anything else: a valid magic means an engine is
// running (or ending, with the magic overwritten), no block means none.
// Reading it never starts an engine.
#ifndef KVGPS_CLIENT_ENGINE_BLOCK_H_
#define KVGPS_CLIENT_ENGINE_BLOCK_H_

#include <cstdint>

#include "platform/types.h"

namespace kvgps {

enum class BlockState {
  kAbsent,      // no engine has published a block
  kUnreadable,  // a block exists but cannot be read (not ours, wrong size)
  kRead,        // *magic and *window hold what it says
};

BlockState ReadEngineBlock(uint32_t* magic, HWND* window);

// The window of a running engine, or 0 when none runs (or it is ending).
HWND RunningEngineWindow();

}  // namespace kvgps

#endif  // KVGPS_CLIENT_ENGINE_BLOCK_H_
