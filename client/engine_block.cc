#include "client/engine_block.h"

#include <cstring>

#include "contract/engine_blocks.h"
#include "platform/shared_memory.h"

namespace kvgps {

BlockState ReadEngineBlock(uint32_t* magic, HWND* window) {
  FileMapping* map = OpenFileMappingW(kHwndMapName, PageAccess::kReadOnly);
  if (!map) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? BlockState::kAbsent : BlockState::kUnreadable;
  }
  const void* view = MapViewOfFile(map, false, kHwndMapBytes);
  if (view) {
    EngineBlock block;
    memcpy(&block, view, sizeof block);
    *magic = block.magic;
    *window = block.window;
    UnmapViewOfFile(view);
  }
  CloseFileMapping(map);
  return view ? BlockState::kRead : BlockState::kUnreadable;
}

HWND RunningEngineWindow() {
  uint32_t magic = 0;
  HWND window = 0;
  return ReadEngineBlock(&magic, &window) == BlockState::kRead && magic == kHwndMapMagic ? window
                                                                                         : 0;
}

}  // namespace kvgps
