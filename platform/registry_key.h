// An open registry key that closes itself.
#ifndef KVGPS_PLATFORM_REGISTRY_KEY_H_
#define KVGPS_PLATFORM_REGISTRY_KEY_H_

#include <utility>

#include "platform/registry.h"

namespace kvgps {

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Reset(); }
  RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    Reset();
    key_ = std::exchange(other.key_, nullptr);
    return *this;
  }

  // Opens an existing key; false when it is missing.
  bool Open(HKEY parent, const char16_t* path) {
    Reset();
    if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key_) == ERROR_SUCCESS) return true;
    key_ = nullptr;
    return false;
  }
  // Opens a key, creating it and every missing key above it.
  bool Create(HKEY parent, const char16_t* path) {
    Reset();
    if (RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key_, nullptr) == ERROR_SUCCESS) {
      return true;
    }
    key_ = nullptr;
    return false;
  }

  HKEY get() const { return key_; }

 private:
  void Reset() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
  }

  HKEY key_ = nullptr;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_REGISTRY_KEY_H_
