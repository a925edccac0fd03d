// The windows and window classes of this process.
//
// Internal to the window layer. A window is reachable from other processes
// through a listening socket in the runtime directory named after its
// handle, "w<handle in hex>", and findable by title through a small file
// beside it, "w<handle>.t", holding "<class>\n<title>" in UTF-8.
//
// Both names are claimed whole: the socket listens under a temporary name
// first and is linked to its final name only then, so a socket found under a
// final name that refuses connections has been closed (its process ended).
// The title is written under a temporary name and renamed into place after
// the socket exists, and removed before it, so a title without a socket is a
// leftover too. SweepRuntimeDir() relies on both.
#ifndef KVGPS_PLATFORM_WINDOW_TABLE_H_
#define KVGPS_PLATFORM_WINDOW_TABLE_H_

#include <atomic>
#include <memory>
#include <string>

#include "platform/window.h"

namespace kvgps {

class MessageLoop;

struct LocalWindow {
  HWND hwnd = 0;
  std::weak_ptr<MessageLoop> loop;  // the owner thread's loop
  std::atomic<WNDPROC> proc{nullptr};
  std::atomic<intptr_t> user_data{0};
  std::u16string class_name;
  std::u16string title;
  // The listening socket itself belongs to the owner thread's loop.
  std::string socket_path;
  std::string title_path;
};

namespace window_table {

void Add(std::shared_ptr<LocalWindow> w);
// Removes and answers the window, or null when it is not ours.
std::shared_ptr<LocalWindow> Remove(HWND hwnd);
std::shared_ptr<LocalWindow> Find(HWND hwnd);

bool RegisterClass(const std::u16string& name, WNDPROC proc);
// The procedure of a registered class (case-insensitive), or null.
WNDPROC FindClass(const std::u16string& name);

}  // namespace window_table

// The folder of window sockets and title files: the runtime directory.
std::string WindowDir();
std::string SocketPathOf(const std::string& dir, HWND hwnd);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_WINDOW_TABLE_H_
