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
//
// Whatever arrives on a connection is data: a peer can make the loop hold
// only a bounded number of connections and bytes of unfinished frames
// (per peer process and in total), and running out of descriptors pauses
// accepting instead of spinning on the listening sockets.
#ifndef KVGPS_PLATFORM_MESSAGE_LOOP_H_
#define KVGPS_PLATFORM_MESSAGE_LOOP_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/frame_buffer.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"
#include "platform/window.h"
#include "platform/window_table.h"

namespace kvgps {

namespace wire {
struct Header;
}  // namespace wire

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

  int fd() const { return epoll_fd_.get(); }

  // Any thread: queues a posted message and wakes the owner.
  // `sender`: the process that posted it, for a message from another one.
  void Enqueue(const MSG& msg, pid_t sender = 0) EXCLUDES(queue_mutex_);

  // The rest is for the owner thread only.
  // Serves `w` through `listener`, its listening socket, which the loop
  // keeps until RemoveWindow (and closes at once when it answers false).
  bool AddWindow(const std::shared_ptr<LocalWindow>& w, UniqueFd listener);
  // Stops listening for `hwnd`, drops its connections and timers.
  void RemoveWindow(HWND hwnd);

  // What a tick calls: a timer procedure, or a callback with the object it
  // serves (thread timers only), or nothing for a window's WM_TIMER.
  struct TimerTarget {
    TIMERPROC proc = nullptr;
    TimerCallback callback = nullptr;
    void* context = nullptr;
  };

  uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT period_ms, TimerTarget target);
  bool KillTimer(HWND hwnd, uintptr_t id) EXCLUDES(queue_mutex_);
  // The target of the timer (hwnd, id) when the message being dispatched is
  // a tick this loop made for it and handed out; an empty target for any
  // other WM_TIMER, which is then a plain message whatever its lParam says.
  TimerTarget TakeTimerTick(HWND hwnd, uintptr_t id);
  // The process that posted `msg`, when it is the message last taken from
  // the queue and came from another process; 0 otherwise. Once.
  pid_t TakePoster(const MSG& msg);

  // Takes (or with remove false, copies) the next queued message. With wait
  // it handles sent messages and timers until one is queued; without, it
  // answers false when the queue is empty.
  bool Next(MSG* out, bool wait, bool remove) EXCLUDES(queue_mutex_);
  // Handles everything that is ready without waiting.
  void Poll() { Wait(0); }
  size_t QueuedCount() EXCLUDES(queue_mutex_);
  // Makes the loop descriptor readable again (work is left in the queue).
  void Wake();

  // Calls `callback` with `context` from this loop whenever `fd` is
  // readable, until StopWatching. The caller keeps owning `fd` and must stop
  // the watch before closing it. Answers a token, or 0 when epoll refuses.
  uint64_t WatchReadable(int fd, void (*callback)(void* context), void* context);
  void StopWatching(uint64_t token) { Unwatch(token); }

 private:
  struct Connection {
    int fd;  // its source's
    HWND hwnd;
    pid_t peer_pid = 0;  // the connecting process, from SO_PEERCRED
    uint64_t token = 0;  // its source
    FrameBuffer buf;     // the start of an incomplete frame, nothing between frames
    size_t held = 0;     // bytes of buf counted against the bounds
    bool closed = false;
    bool busy = false;    // a procedure called for one of its frames is running
    bool parked = false;  // unwatched while busy; its next frames wait for this one
  };
  struct Timer {
    int fd;              // its source's
    TimerTarget target;  // empty: post WM_TIMER to the window
    bool pending;        // a WM_TIMER for it waits in the queue
    uint64_t token;
    bool handed_out = false;  // its tick was taken from the queue, not yet dispatched
  };
  // A message waiting in the queue; `tick` marks the ones FireTimer made.
  struct Queued {
    MSG msg;
    bool tick;
    pid_t sender = 0;  // posted by another process
  };
  // What the connections of one peer process hold.
  struct PeerUse {
    size_t connections = 0;
    size_t held = 0;
  };
  enum class SourceKind { kWake, kListen, kConnection, kTimer, kAcceptRetry, kCallback };
  struct Source {
    SourceKind kind;
    HWND hwnd = 0;
    int fd;
    // `fd` when the source is its owner: a listening socket, a connection or
    // a timer, closed as its source goes. The wake-up and accept-retry
    // descriptors are the loop's own; a callback's are its watcher's.
    UniqueFd owned{};
    std::shared_ptr<Connection> conn{};  // kConnection
    std::pair<HWND, uintptr_t> timer{};  // kTimer
    void (*callback)(void*) = nullptr;   // kCallback, with its context
    void* context = nullptr;
  };

  MessageLoop();
  void Wait(int timeout_ms);
  // Answers the token of `source`, or 0 when epoll refuses it (which closes
  // a descriptor the source owns).
  uint64_t Watch(Source source);
  void Unwatch(uint64_t token);
  void Accept(HWND hwnd, int listen_fd);
  // Whether a new connection of `peer_pid` may stay; may close another
  // peer's connection to make room.
  bool Admit(pid_t peer_pid);
  // Reads to their end the connections (of `peer_pid`, or of all peers for
  // 0) whose peer has hung up, which closes them.
  void FinishHungUp(pid_t peer_pid);
  // The connection of `peer_pid` holding the most bytes, or 0.
  uint64_t LargestConnectionOf(pid_t peer_pid);
  void ShedHeldBytes();
  void PauseAccepting();
  void ResumeAccepting();
  void ReadConnection(const std::shared_ptr<Connection>& conn, uint64_t token);
  // Handles the whole frames at the start of `bytes`; `*used` is how many
  // bytes they took. Answers false when the connection must be closed.
  bool HandleFrames(const std::shared_ptr<Connection>& conn, const uint8_t* bytes, size_t n,
                    size_t* used);
  LRESULT CallProcedure(const std::shared_ptr<Connection>& conn, const wire::Header& h,
                        const uint8_t* payload);
  // Counts what `conn` holds now; false when that breaks its peer's bound.
  // Over the loop's total, connections of the heaviest peer are closed.
  bool Recount(Connection* conn);
  uint8_t* Scratch();
  void FireTimer(std::pair<HWND, uintptr_t> key) EXCLUDES(queue_mutex_);
  void CloseConnection(uint64_t token);

  UniqueFd epoll_fd_;
  UniqueFd wake_fd_;
  uint64_t next_token_ = 1;
  std::unordered_map<uint64_t, Source> sources_;
  std::map<HWND, uint64_t> listeners_;  // window -> token of its listening socket
  std::map<std::pair<HWND, uintptr_t>, Timer> timers_;
  uintptr_t next_thread_timer_ = 1;
  unsigned polls_skipped_ = 0;

  // One read buffer per level of nested loops: a procedure's own loop must
  // not overwrite the bytes its caller is still handling.
  std::vector<std::unique_ptr<uint8_t[]>> scratch_;
  size_t read_depth_ = 0;
  std::unordered_map<pid_t, PeerUse> peers_;
  size_t connections_ = 0;
  size_t held_ = 0;
  UniqueFd accept_retry_fd_;  // a timerfd, armed while accepting is paused
  bool accept_paused_ = false;

  Mutex queue_mutex_;
  std::deque<Queued> queue_ GUARDED_BY(queue_mutex_);
  Queued taken_{};  // the last message taken from the queue, owner thread only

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
