// The settings launcher's entry point: one item, "GPS", that opens the
// settings applet on its first page.
#include <iterator>

#include "cpl/kvgpscpl.h"
#include "launch/programs.h"

namespace {

// The size reported in dwSize; the static_assert below ties it to KVGPS_NEWCPLINFO, so a layout
// change fails the build instead of misinforming the launcher.
constexpr uint32_t kNewCplInfoBytes = 468;
constexpr uint32_t kIconResource = 101;
constexpr intptr_t kOnlyItem = 0;

// Copies at most capacity - 1 units and always ends with a NUL: with capacity 32, a longer text
// keeps 31 units. Needs capacity of at least 1.
void CopyText(uint16_t* to, size_t capacity, const char16_t* text) {
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < capacity; ++n) to[n] = text[n];
  to[n] = 0;
}

void FillInfo(KVGPS_NEWCPLINFO* info) {
  info->dwSize = kNewCplInfoBytes;
  info->lData = 0;
  info->hIcon = kIconResource;
  CopyText(info->szName, std::size(info->szName), u"GPS");
  CopyText(info->szInfo, std::size(info->szInfo), u"GPS");
}

}  // namespace

static_assert(sizeof(KVGPS_NEWCPLINFO) == kNewCplInfoBytes);

int32_t CPlApplet(uint32_t, uint32_t message, intptr_t param1, intptr_t param2) {
  switch (message) {
    case CPL_INIT:
    case CPL_GETCOUNT:
    case CPL_IDNAME:
      return 1;
    case CPL_SELECT:
    case CPL_DBLCLK:
      kvgps::OpenSettingsApplet(0);
      return 0;
    case CPL_NEWINQUIRE:
      // Only item 0 exists; a null info pointer or any other item fills nothing.
      if (param1 == kOnlyItem && param2 != 0) {
        FillInfo(reinterpret_cast<KVGPS_NEWCPLINFO*>(param2));
      }
      return 0;
  }
  return 0;
}
