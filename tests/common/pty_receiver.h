// A receiver at the far end of a pseudo terminal, and the registry entry
// that makes it a COM port.
//
// The device side opens the terminal's slave through "Drivers\Active"; the
// test holds the master and plays the receiver: it sends sentences and
// reads what the device writes back. Closing the master is pulling the
// receiver's cable. The entry's path may be a symbolic link, so a new
// terminal can take the old one's place, as a replugged receiver does.
#ifndef KVGPS_TESTS_COMMON_PTY_RECEIVER_H_
#define KVGPS_TESTS_COMMON_PTY_RECEIVER_H_

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/text.h"

namespace kvgps::testing {

class PtyReceiver {
 public:
  // Opens a new terminal pair; with `link` given, `link` is made to point
  // at the slave (replacing what it pointed at).
  explicit PtyReceiver(const std::string& link = "") {
    int slave = -1;
    char name[128];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    // Only the device keeps the slave open, so that it alone sees hang-ups.
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Engines the test starts must not hold the receiver's end open.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    slave_path_ = name;
    if (!link.empty()) {
      const std::string tmp = link + ".new";
      unlink(tmp.c_str());
      if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) Close();
    }
  }
  ~PtyReceiver() { Close(); }
  PtyReceiver(const PtyReceiver&) = delete;
  PtyReceiver& operator=(const PtyReceiver&) = delete;

  bool ok() const { return master_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  void Send(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // What the device wrote, collected until `count` bytes have come or
  // `timeout_ms` passed.
  std::string Receive(size_t count, int timeout_ms) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else {
        // The slave is closed for now (the device is reopening it).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return got;
  }

  // The terminal's settings as the device left them.
  termios Settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }

  // Pulls the receiver: the device's reads fail from now on.
  void Close() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// Adds the hand-made entry "Drivers\Active\<subkey>" with only "Name" and
// "DevicePath"; further REG_SZ values (pairs of name and text) may follow.
inline bool AddPortEntry(
    std::u16string_view subkey, std::u16string_view com_name, const std::string& device_path,
    std::initializer_list<std::pair<const char16_t*, std::u16string>> extra = {}) {
  const std::u16string path = u"Drivers\\Active\\" + std::u16string(subkey);
  RegKey entry;
  if (!entry.Create(HKEY_LOCAL_MACHINE, path.c_str())) return false;
  auto set = [key = entry.get()](const char16_t* name, std::u16string_view text) {
    std::u16string s(text);
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(s.c_str()),
                          static_cast<DWORD>((s.size() + 1) * 2)) == ERROR_SUCCESS;
  };
  bool ok = set(u"Name", com_name);
  if (!device_path.empty()) {
    ok = ok && set(u"DevicePath", ToUtf16(device_path));
  }
  for (const auto& [name, text] : extra) ok = ok && set(name, text);
  return ok;
}

// Polls `done` every 10 ms until it holds or `timeout_ms` passed.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_PTY_RECEIVER_H_
