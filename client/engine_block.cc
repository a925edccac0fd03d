/*
 * Opens the block a running engine publishes, copies it into a local EngineBlock and reports its
 * magic and window; RunningEngineWindow keeps the window only when the magic is kHwndMapMagic.
 */
#include "client/engine_block.h"

#include <cstring>

#include "contract/engine_blocks.h"
#include "platform/shared_block.h"

namespace kvgps {

BlockState ReadEngineBlock(uint32_t* magic, HWND* window) {
  const SharedBlock published = SharedBlock::Open(kHwndMapName, kHwndMapBytes);
  if (!published) {
    // Only a missing block means no engine; any other open failure is kUnreadable.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? BlockState::kAbsent : BlockState::kUnreadable;
  }
  EngineBlock block;
  memcpy(&block, published.As<const void>(), sizeof block);
  *magic = block.magic;
  *window = block.window;
  return BlockState::kRead;
}

HWND RunningEngineWindow() {
  uint32_t magic = 0;
  HWND window = 0;
  // A block read with another magic, an ending engine, also yields 0.
  return ReadEngineBlock(&magic, &window) == BlockState::kRead && magic == kHwndMapMagic ? window
                                                                                         : 0;
}

}  // namespace kvgps
