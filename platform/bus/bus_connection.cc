/*
 * Runs one sd-bus connection on its own thread. Open connects and builds an sd_event loop plus an
 * eventfd, and the constructor hooks the eventfd into that loop before starting Run. Post queues
 * work under mu_ and writes the eventfd; OnWake then drains the queue on the bus thread one item
 * at a time. The destructor sets stopping_ and wakes the loop so OnWake exits it. Run then sets
 * loop_ended_, discards the queue and wakes any Sync waiter.
 */
#include "platform/bus/bus_connection.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <utility>

namespace kvgps {

std::unique_ptr<BusConnection> BusConnection::Open(Kind kind) {
  sd_bus* bus = nullptr;
  const int r = kind == kSystem ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  if (r < 0) return nullptr;
  sd_event* event = nullptr;
  // The eventfd is a counter: several posts before one read give a single wake, so OnWake loops
  // until the queue is empty.
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake || sd_event_new(&event) < 0) {
    sd_bus_close_unref(bus);
    return nullptr;
  }
  if (sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0) {
    sd_bus_close_unref(bus);
    sd_event_unref(event);
    return nullptr;
  }
  return std::unique_ptr<BusConnection>(new BusConnection(bus, event, std::move(wake)));
}

BusConnection::BusConnection(sd_bus* bus, sd_event* event, UniqueFd wake)
    : bus_(bus), event_(event), wake_(std::move(wake)) {
  // Floating: the source lives as long as the event loop.
  sd_event_add_io(event_, nullptr, wake_.get(), EPOLLIN, &BusConnection::OnWake, this);
  // The thread starts last, once every member it touches is set.
  thread_ = std::thread(&BusConnection::Run, this);
}

BusConnection::~BusConnection() {
  {
    MutexLock lock(&mu_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
  // Joined before the unrefs because the bus thread still uses bus_ and event_ until the loop
  // returns.
  thread_.join();
  sd_bus_detach_event(bus_);
  sd_bus_close_unref(bus_);
  sd_event_unref(event_);
}

void BusConnection::Post(Work work) {
  {
    MutexLock lock(&mu_);
    // Work posted after stop or after the loop ended is dropped without running.
    if (stopping_ || loop_ended_) return;
    queue_.push_back(std::move(work));
  }
  const uint64_t one = 1;
  (void)!write(wake_.get(), &one, sizeof one);
}

void BusConnection::Sync() {
  if (OnBusThread()) return;
  bool done = false;  // guarded by mu_
  Post([&](sd_bus*) {
    MutexLock lock(&mu_);
    done = true;
    synced_cv_.SignalAll();
  });
  MutexLock lock(&mu_);
  while (!done && !loop_ended_) {
    // The wait runs in one-hour slices; the loop rechecks both flags after each one.
    synced_cv_.WaitUntil(CondVar::Clock::now() + std::chrono::hours(1));
  }
}

bool BusConnection::OnBusThread() const { return std::this_thread::get_id() == thread_.get_id(); }

int BusConnection::OnWake(sd_event_source*, int fd, uint32_t, void* context) {
  auto* self = static_cast<BusConnection*>(context);
  uint64_t count = 0;
  (void)!read(fd, &count, sizeof count);
  for (;;) {
    // Once work has asked the loop to end, what follows is left for Run to
    // drop: run now, it could start calls whose answers no loop would read.
    int exit_code = 0;
    if (sd_event_get_exit_code(self->event_, &exit_code) >= 0) return 0;
    Work work;
    {
      MutexLock lock(&self->mu_);
      // stopping_ is checked before each item, so the destructor ends the loop after the work in
      // progress.
      if (self->stopping_) return sd_event_exit(self->event_, 0);
      if (self->queue_.empty()) return 0;
      work = std::move(self->queue_.front());
      self->queue_.pop_front();
    }
    // Runs outside mu_, so work may itself call Post.
    work(self->bus_);
  }
}

void BusConnection::Run() {
  sd_event_loop(event_);
  // Declared before the lock, so the discarded work is destroyed only after mu_ is released.
  std::deque<Work> dropped;
  MutexLock lock(&mu_);
  loop_ended_ = true;
  dropped.swap(queue_);
  synced_cv_.SignalAll();
}

}  // namespace kvgps
