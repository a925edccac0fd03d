// A stand-in for the login manager on a test's private system bus: it owns
// the manager's name and object, hands out inhibitor locks, answers the idle
// action the test sets, and announces suspends and resumes on request.
//
// Each lock it hands out is the writing end of a pipe whose reading end it
// keeps, so it sees the holder let go (the reading end hangs up) as the
// real manager does.
//
//   PrivateBus bus;
//   bus.ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
//   LogindStandIn logind;
//   ASSERT_TRUE(logind.WaitReady());
#ifndef KVGPS_TESTS_COMMON_LOGIND_STAND_IN_H_
#define KVGPS_TESTS_COMMON_LOGIND_STAND_IN_H_

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/logind.h"
#include "platform/mutex.h"
#include "platform/unique_fd.h"
#include "tests/common/pty_receiver.h"

namespace kvgps::testing {

class LogindStandIn {
 public:
  // Joins the bus DBUS_SYSTEM_BUS_ADDRESS names and claims the manager's
  // name there.
  LogindStandIn() : bus_(BusConnection::Open(BusConnection::kSystem)) {
    if (!bus_) return;
    bus_->Post([this](sd_bus* b) {
      sd_bus_add_object_vtable(b, nullptr, kLogindPath, kLogindManager, kVtable, this);
      sd_bus_request_name_async(
          b, nullptr, kLogindService, 0,
          [](sd_bus_message* m, void* context, sd_bus_error*) {
            if (!sd_bus_message_is_method_error(m, nullptr)) {
              static_cast<LogindStandIn*>(context)->ready_ = true;
            }
            return 0;
          },
          this);
    });
  }
  // The connection goes first: no callback reaches this object afterwards.
  ~LogindStandIn() { bus_.reset(); }
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;

  bool WaitReady(int timeout_ms = 10000) {
    return bus_ && WaitUntil([this] { return ready_.load(); }, timeout_ms);
  }

  void SetIdleAction(const std::string& action, uint64_t usec) {
    MutexLock lock(&mu_);
    idle_action_ = action;
    idle_usec_ = usec;
  }

  void AnnounceSleep(bool suspending) {
    bus_->Post([suspending](sd_bus* b) {
      sd_bus_emit_signal(b, kLogindPath, kLogindManager, kPrepareForSleep, "b",
                         static_cast<int>(suspending));
    });
  }

  // How many locks were asked for, and what the last request said.
  int inhibit_calls() {
    MutexLock lock(&mu_);
    return static_cast<int>(locks_.size());
  }
  std::string last_request() {
    MutexLock lock(&mu_);
    return last_request_;
  }
  // Locks handed out that their holder still holds.
  int held_locks() {
    MutexLock lock(&mu_);
    int held = 0;
    for (const UniqueFd& lock_end : locks_) {
      pollfd p = {lock_end.get(), POLLIN, 0};
      if (poll(&p, 1, 0) == 0) ++held;
    }
    return held;
  }

 private:
  static int OnInhibit(sd_bus_message* m, void* context, sd_bus_error*) {
    auto* self = static_cast<LogindStandIn*>(context);
    const char *what, *who, *why, *mode;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
    UniqueFd reading(ends[0]), writing(ends[1]);
    {
      MutexLock lock(&self->mu_);
      self->last_request_ = std::string(what) + "|" + who + "|" + why + "|" + mode;
      self->locks_.push_back(std::move(reading));
    }
    // The reply carries a copy; the stand-in keeps no writing end.
    return sd_bus_reply_method_return(m, "h", writing.get());
  }
  static int GetIdleAction(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void* context, sd_bus_error*) {
    auto* self = static_cast<LogindStandIn*>(context);
    MutexLock lock(&self->mu_);
    return sd_bus_message_append(reply, "s", self->idle_action_.c_str());
  }
  static int GetIdleUsec(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                         void* context, sd_bus_error*) {
    auto* self = static_cast<LogindStandIn*>(context);
    MutexLock lock(&self->mu_);
    return sd_bus_message_append(reply, "t", self->idle_usec_);
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", &LogindStandIn::OnInhibit, 0),
      SD_BUS_PROPERTY("IdleAction", "s", &LogindStandIn::GetIdleAction, 0, 0),
      SD_BUS_PROPERTY("IdleActionUSec", "t", &LogindStandIn::GetIdleUsec, 0, 0),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END,
  };

  std::unique_ptr<BusConnection> bus_;
  std::atomic<bool> ready_{false};
  Mutex mu_;
  std::string idle_action_ GUARDED_BY(mu_) = "ignore";
  uint64_t idle_usec_ GUARDED_BY(mu_) = 0;
  std::vector<UniqueFd> locks_ GUARDED_BY(mu_);  // reading ends, one per lock
  std::string last_request_ GUARDED_BY(mu_);
};

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_LOGIND_STAND_IN_H_
