#include "client/engine_block.h"

#include <cstring>

#include "client/engine_messages.h"
#include "platform/shared_memory.h"

namespace kvgps {

BlockState ReadEngineBlock(uint32_t* magic, HWND* window) {
  FileMapping* map = OpenFileMappingW(kHwndMapName, PageAccess::kReadOnly);
  if (!map) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? BlockState::kAbsent : BlockState::kUnreadable;
  }
  const auto* view = static_cast<const uint8_t*>(MapViewOfFile(map, false, kHwndMapBytes));
  if (view) {
    memcpy(magic, view, 4);
    memcpy(window, view + 4, 4);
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
