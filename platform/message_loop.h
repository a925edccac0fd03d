// The message loop of one thread.
//
// Internal to the window layer. One epoll instance per thread watches the
// listening sockets of the thread's windows, the connections accepted on
// them, one timerfd per timer and an eventfd that signals the posted-message
// queue. The epoll descriptor itself is what GetMessageLoopFd() hands out,
// so a foreign event loop can wait on it.
//
// Sent messages are dispatched as soon as they are read; posted messages and
// timer ticks wait in the queue until the thread asks for them.
#ifndef KVGPS_PLATFORM_MESSAGE_LOOP_H_
#define KVGPS_PLATFORM_MESSAGE_LOOP_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/window.h"
#include "platform/window_table.h"

namespace kvgps {

class MessageLoop {
 public:
  // The calling thread's loop, made on first use. Null only when the
  // kernel refuses the descriptors it needs.
  static std::shared_ptr<MessageLoop> Current();
  // The calling thread's loop if it has one, without making it.
  static MessageLoop* CurrentIfAny();

  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  int fd() const { return epoll_fd_; }

  // Any thread: queues a posted message and wakes the owner.
  void Enqueue(const MSG& msg);

  // The rest is for the owner thread only.
  bool AddWindow(const std::shared_ptr<LocalWindow>& w);
  // Stops listening for `hwnd`, drops its connections and timers.
  void RemoveWindow(HWND hwnd);

  uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT period_ms, TIMERPROC proc);
  bool KillTimer(HWND hwnd, uintptr_t id);

  // Takes (or with remove false, copies) the next queued message. With wait
  // it handles sent messages and timers until one is queued; without, it
  // answers false when the queue is empty.
  bool Next(MSG* out, bool wait, bool remove);
  // Handles everything that is ready without waiting.
  void Poll() { Wait(0); }
  size_t QueuedCount();
  // Makes the loop descriptor readable again (work is left in the queue).
  void Wake();

  // Calls `callback` with `context` from this loop whenever `fd` is
  // readable, until StopWatching. The caller keeps owning `fd` and must stop
  // the watch before closing it. Answers a token, or 0 when epoll refuses.
  uint64_t WatchReadable(int fd, void (*callback)(void* context), void* context);
  void StopWatching(uint64_t token) { Unwatch(token); }

 private:
  struct Connection {
    int fd;
    HWND hwnd;
    pid_t peer_pid = 0;  // the connecting process, from SO_PEERCRED
    std::vector<uint8_t> buf;
    size_t start = 0;  // first unconsumed byte of buf
    bool closed = false;
    bool busy = false;  // a procedure called for one of its frames is running
  };
  struct Timer {
    int fd;
    uintptr_t proc;  // TIMERPROC, or 0 to post WM_TIMER to the window
    bool pending;    // a WM_TIMER for it waits in the queue
    uint64_t token;
  };
  enum class SourceKind { kWake, kListen, kConnection, kTimer, kCallback };
  struct Source {
    SourceKind kind;
    HWND hwnd;
    int fd;
    std::shared_ptr<Connection> conn;   // kConnection
    std::pair<HWND, uintptr_t> timer;   // kTimer
    void (*callback)(void*) = nullptr;  // kCallback, with its context
    void* context = nullptr;
  };

  MessageLoop();
  void Wait(int timeout_ms);
  uint64_t Watch(int fd, Source source);
  void Unwatch(uint64_t token);
  void Accept(HWND hwnd, int listen_fd);
  void ReadConnection(const std::shared_ptr<Connection>& conn, uint64_t token);
  // Answers false when the connection must be closed.
  bool HandleFrames(const std::shared_ptr<Connection>& conn);
  void FireTimer(std::pair<HWND, uintptr_t> key);
  void CloseConnection(uint64_t token);

  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  uint64_t next_token_ = 1;
  std::unordered_map<uint64_t, Source> sources_;
  std::map<HWND, uint64_t> listeners_;  // window -> token of its listening socket
  std::map<std::pair<HWND, uintptr_t>, Timer> timers_;
  uintptr_t next_thread_timer_ = 1;
  unsigned polls_skipped_ = 0;

  std::mutex queue_mutex_;
  std::deque<MSG> queue_;

  friend void AbandonLoopAfterFork();
};

// Names the process whose message the calling thread's procedure is about
// to handle, for GetMessageSenderProcessId, until it goes out of scope: a
// peer's pid, or 0 for a message of this process. Nests.
class ScopedMessageSender {
 public:
  explicit ScopedMessageSender(pid_t pid);
  ~ScopedMessageSender();
  ScopedMessageSender(const ScopedMessageSender&) = delete;
  ScopedMessageSender& operator=(const ScopedMessageSender&) = delete;

 private:
  pid_t previous_;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_MESSAGE_LOOP_H_
