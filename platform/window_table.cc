/*
 * Keeps this process's windows and registered window classes in two maps behind one mutex, and
 * names the runtime-directory sockets that make windows reachable. CreateWindowExW adds a window
 * once its socket and title file exist, and DestroyWindow removes it. A null answer from Remove
 * tells DestroyWindow the window was already removed.
 */
#include "platform/window_table.h"

#include <cstdio>
#include <unordered_map>

#include "platform/home.h"
#include "platform/mutex.h"
#include "platform/text.h"

namespace kvgps {

namespace {

Mutex g_mutex;
std::unordered_map<HWND, std::shared_ptr<LocalWindow>> g_windows GUARDED_BY(g_mutex);
// By lower-case name.
std::unordered_map<std::u16string, WNDPROC> g_classes GUARDED_BY(g_mutex);

}  // namespace

namespace window_table {

void Add(std::shared_ptr<LocalWindow> w) {
  MutexLock lock(&g_mutex);
  g_windows[w->hwnd] = std::move(w);
}

std::shared_ptr<LocalWindow> Remove(HWND hwnd) {
  MutexLock lock(&g_mutex);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return nullptr;
  auto w = std::move(it->second);
  g_windows.erase(it);
  return w;
}

std::shared_ptr<LocalWindow> Find(HWND hwnd) {
  MutexLock lock(&g_mutex);
  auto it = g_windows.find(hwnd);
  // The shared_ptr copy keeps the window alive for the caller even if another thread removes it
  // meanwhile.
  return it == g_windows.end() ? nullptr : it->second;
}

bool RegisterClass(const std::u16string& name, WNDPROC proc) {
  MutexLock lock(&g_mutex);
  // A duplicate name, in any case, fails and keeps the first procedure.
  return g_classes.emplace(WideLower(name), proc).second;
}

WNDPROC FindClass(const std::u16string& name) {
  MutexLock lock(&g_mutex);
  auto it = g_classes.find(WideLower(name));
  return it == g_classes.end() ? nullptr : it->second;
}

}  // namespace window_table

std::string WindowDir() { return RuntimeDir(); }

std::string SocketPathOf(const std::string& dir, HWND hwnd) {
  char name[16];
  // Handle 0x1a2b gives "/w00001a2b"; FindWindowW expects exactly eight hex digits.
  snprintf(name, sizeof name, "/w%08x", hwnd);
  return dir + name;
}

}  // namespace kvgps
