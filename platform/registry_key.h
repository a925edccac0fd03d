// An open registry key that closes itself.
#ifndef KVGPS_PLATFORM_REGISTRY_KEY_H_
#define KVGPS_PLATFORM_REGISTRY_KEY_H_

#include <utility>

#include "platform/registry.h"

namespace kvgps {

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { reset(); }
  RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    reset();
    key_ = std::exchange(other.key_, nullptr);
    return *this;
  }

  // Opens an existing key with `access`; false when it cannot be, with the
  // cause as the last error.
  bool Open(HKEY parent, const char16_t* path, REGSAM access = KEY_READ) {
    reset();
    return Keep(RegOpenKeyExW(parent, path, 0, access, &key_));
  }
  // Opens a key, creating it and every missing key above it; the cause as
  // the last error when it fails.
  bool Create(HKEY parent, const char16_t* path) {
    reset();
    return Keep(RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr));
  }

  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

  // Closes the key now; empty afterwards.
  void reset() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  bool Keep(LONG result) {
    if (result == ERROR_SUCCESS) return true;
    key_ = nullptr;
    SetLastError(static_cast<DWORD>(result));
    return false;
  }

  HKEY key_ = nullptr;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_REGISTRY_KEY_H_
