#include "platform/power_timeouts.h"

#include <string>

#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"

namespace kvgps {

namespace {

// The largest timeout written; 0xFFFFFF and above read as "never" to some
// and as one second to others.
constexpr DWORD kLongestSeconds = 0xFFFFFE;
constexpr uint64_t kUsecPerSecond = 1000000;

// Idle actions after which the machine keeps running as it was.
constexpr std::string_view kHarmlessActions[] = {"ignore", "lock"};

Mutex g_source_mutex;
PowerTimeoutsSource g_source GUARDED_BY(g_source_mutex) = nullptr;
void* g_source_context GUARDED_BY(g_source_mutex) = nullptr;
Mutex g_store_mutex;

// A value that cannot be read (of another type, damaged) still exists: it is
// nobody's to overwrite.
bool ValueExists(HKEY key, const char16_t* name) {
  return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND;
}

}  // namespace

DWORD HostSuspendTimeoutSeconds(std::string_view idle_action, uint64_t idle_usec) {
  for (std::string_view harmless : kHarmlessActions) {
    if (idle_action == harmless) return 0;
  }
  if (idle_action.empty() || idle_usec == UINT64_MAX) return 0;
  const uint64_t seconds = idle_usec / kUsecPerSecond + (idle_usec % kUsecPerSecond ? 1 : 0);
  // An action "at once" still leaves the machine a second.
  if (seconds == 0) return 1;
  return seconds > kLongestSeconds ? kLongestSeconds : static_cast<DWORD>(seconds);
}

void StoreHostSuspendTimeout(DWORD seconds) {
  MutexLock lock(&g_store_mutex);
  RegKey power, record;
  if (!power.Create(HKEY_LOCAL_MACHINE, kPowerKey) ||
      !record.Create(power.get(), kPowerAutomaticSubkey)) {
    return;
  }
  for (const char16_t* name : kPowerTimeoutNames) {
    DWORD current = 0, written = 0;
    const bool exists = ValueExists(power.get(), name);
    const bool recorded = ReadRegDword(record.get(), name, &written);
    const bool ours = !exists || (recorded && ReadRegDword(power.get(), name, &current) &&
                                  current == written);
    if (!ours) {
      if (recorded) RegDeleteValueW(record.get(), name);
      continue;
    }
    if (exists && current == seconds) continue;
    // Should the record not follow, the value no longer matches it and is
    // left alone from then on: the safe side of a half-done write.
    if (WriteRegDword(power.get(), name, seconds) == ERROR_SUCCESS) {
      WriteRegDword(record.get(), name, seconds);
    }
  }
}

void RefreshPowerTimeouts() {
  MutexLock lock(&g_source_mutex);
  if (g_source) g_source(g_source_context);
}

void SetPowerTimeoutsSource(PowerTimeoutsSource refresh, void* context) {
  MutexLock lock(&g_source_mutex);
  g_source = refresh;
  g_source_context = context;
}

}  // namespace kvgps
