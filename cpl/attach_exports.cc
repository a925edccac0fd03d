// The functions through which an outside program feeds receiver data to
// the engine: attach, copy data, detach.
#include <memory>
#include <unordered_set>

#include "client/engine_link.h"
#include "cpl/kvgpscpl.h"
#include "platform/mutex.h"
#include "platform/window.h"

namespace {

constexpr uint32_t kAttachMagic = 10121012;

struct AttachHandle {
  uint32_t magic = kAttachMagic;
  std::unique_ptr<kvgps::EngineLink> link;
  kvgps::HWND data_window = 0;  // the engine device's window for WM_COPYDATA
};

// The handles given out and not yet detached. A handle is looked up here
// before it is read, so a stale or forged pointer (a second detach, a copy
// after detach, any word that happens to equal the magic) is refused
// without touching the memory it points at.
kvgps::Mutex g_mutex;
std::unordered_set<const void*> g_live GUARDED_BY(g_mutex);

// The handle behind `handle` when it is a live one, else null.
AttachHandle* Live(KVGPS_ATTACH_HANDLE handle) REQUIRES(g_mutex) {
  if (!g_live.count(handle)) return nullptr;
  auto* h = static_cast<AttachHandle*>(handle);
  return h->magic == kAttachMagic ? h : nullptr;
}

}  // namespace

KVGPS_ATTACH_HANDLE AttachToKavrinGPSEngine(void) {
  auto handle = std::make_unique<AttachHandle>();
  handle->link = kvgps::EngineLink::Connect();
  if (!handle->link) return nullptr;
  // Only the device that takes data from outside programs has a data
  // window; with any other receiver the attachment is useless.
  handle->data_window = handle->link->DataWindow();
  if (handle->data_window == 0) return nullptr;
  kvgps::MutexLock lock(&g_mutex);
  g_live.insert(handle.get());
  return handle.release();
}

void DetachFromKavrinGPSEngine(KVGPS_ATTACH_HANDLE handle) {
  std::unique_ptr<AttachHandle> owned;
  {
    kvgps::MutexLock lock(&g_mutex);
    owned.reset(Live(handle));
    if (owned) g_live.erase(handle);
  }
  // Destroying the link detaches it from the engine.
}

int CopyDataToKavrinGPSEngine(KVGPS_ATTACH_HANDLE handle, uint32_t size, const void* data) {
  if (!handle || size == 0 || !data) return 0;
  kvgps::HWND window = 0;
  {
    kvgps::MutexLock lock(&g_mutex);
    const AttachHandle* h = Live(handle);
    if (!h || h->data_window == 0) return 0;
    window = h->data_window;
  }
  kvgps::COPYDATASTRUCT copy{0, size, data};
  // Sent, not posted: the engine has taken the bytes when this returns.
  kvgps::LRESULT taken =
      kvgps::SendMessageW(window, kvgps::WM_COPYDATA, 0, reinterpret_cast<kvgps::LPARAM>(&copy));
  return taken != 0 ? 1 : 0;
}
