/*
 * Starts a private dbus-daemon, exports its address as the system bus, and opens one BusConnection
 * as an echo service that owns a well-known name and serves one object. A second connection acts
 * as client. Work reaches each connection's bus thread through Post, and sd-bus callbacks write
 * what they see into a shared Seen that the test thread polls with WaitUntil. The tests cover a
 * method reply, a signal heard through a match, a call to an unowned name, the daemon dying under
 * live connections, and Open answering null when no bus can be reached.
 */
#include "platform/bus/bus_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "tests/common/private_bus.h"
#include "tests/common/pty_receiver.h"

namespace kvgps {
namespace {

using testing::PrivateBus;
using testing::WaitUntil;

// Upper bound, in milliseconds, for every WaitUntil in this file.
constexpr int kGiveUpMs = 10000;
constexpr const char* kService = "org.kvgps.Test.Echo";
constexpr const char* kPath = "/org/kvgps/Test/Echo";
constexpr const char* kInterface = "org.kvgps.Test.Echo";

// What the connection under test saw, written on its bus thread.
struct Seen {
  Mutex mu;
  std::string reply GUARDED_BY(mu);
  std::string signal GUARDED_BY(mu);
  std::string error GUARDED_BY(mu);
  // These two flags are atomics outside mu: each is only set to true once from a callback and
  // polled with load().
  std::atomic<bool> name_owned{false};
  std::atomic<bool> match_installed{false};

  // Get and Set take a pointer to a member, so one locked accessor serves reply, signal and error;
  // for example, Get(&Seen::reply) copies reply under mu.
  std::string Get(std::string Seen::*field) {
    MutexLock lock(&mu);
    return this->*field;
  }
  void Set(std::string Seen::*field, std::string value) {
    MutexLock lock(&mu);
    this->*field = std::move(value);
  }
};

// The stand-in: Echo(s) answers its argument, and Shout(s) emits the signal Heard(s) with it.
int OnEchoObject(sd_bus_message* m, void*, sd_bus_error*) {
  const char* text = nullptr;
  // Both methods take one string, so it is read before the member is checked; returning 0 leaves a
  // message sd-bus was not handed a reply for unanswered here.
  if (sd_bus_message_read(m, "s", &text) < 0) return 0;
  if (sd_bus_message_is_method_call(m, kInterface, "Echo")) {
    return sd_bus_reply_method_return(m, "s", text);
  }
  if (sd_bus_message_is_method_call(m, kInterface, "Shout")) {
    sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kInterface, "Heard", "s", text);
    // Shout's signal is emitted before its empty method return.
    return sd_bus_reply_method_return(m, "");
  }
  return 0;
}

class BusConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_->ok()) << "dbus-daemon did not start";
    // The address must be exported before Open(kSystem) so the connection reaches this private
    // daemon rather than the real system bus.
    bus_->ExportAs("DBUS_SYSTEM_BUS_ADDRESS");
    service_ = BusConnection::Open(BusConnection::kSystem);
    ASSERT_NE(service_, nullptr);
    service_->Post([this](sd_bus* b) {
      sd_bus_add_object(b, nullptr, kPath, OnEchoObject, nullptr);
      sd_bus_request_name_async(
          b, nullptr, kService, 0,
          [](sd_bus_message* m, void* context, sd_bus_error*) {
            // Any reply that is not an error counts as owning the name; SetUp waits for it so no
            // test calls kService before it is owned.
            if (!sd_bus_message_is_method_error(m, nullptr)) {
              static_cast<Seen*>(context)->name_owned = true;
            }
            return 0;
          },
          &seen_);
    });
    ASSERT_TRUE(WaitUntil([this] { return seen_.name_owned.load(); }, kGiveUpMs));
  }

  // Declared first, so it is destroyed after service_ and seen_; the second test resets it early
  // to kill the daemon under the open connections.
  std::unique_ptr<PrivateBus> bus_ = std::make_unique<PrivateBus>();
  Seen seen_;  // outlives both connections, whose callbacks write it
  std::unique_ptr<BusConnection> service_;
};

// An error reply stores its name, or "?" when the name is null; a successful reply stores its
// string argument; either way returns 0.
int StoreReply(sd_bus_message* m, void* context, sd_bus_error*) {
  auto* seen = static_cast<Seen*>(context);
  const char* text = nullptr;
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    seen->Set(&Seen::error, e->name ? e->name : "?");
  } else if (sd_bus_message_read(m, "s", &text) >= 0) {
    seen->Set(&Seen::reply, text);
  }
  return 0;
}

TEST_F(BusConnectionTest, CallsAServiceAndHearsItsSignal) {
  auto client = BusConnection::Open(BusConnection::kSystem);
  ASSERT_NE(client, nullptr);
  // The call and the match are both set up from within posted work; the test waits for the match
  // to be installed before Shout, because a signal emitted earlier would not reach this
  // connection.
  client->Post([this](sd_bus* b) {
    sd_bus_call_method_async(b, nullptr, kService, kPath, kInterface, "Echo", StoreReply, &seen_,
                             "s", "hello");
    sd_bus_match_signal_async(
        b, nullptr, nullptr, kPath, kInterface, "Heard",
        [](sd_bus_message* m, void* context, sd_bus_error*) {
          const char* text = nullptr;
          if (sd_bus_message_read(m, "s", &text) >= 0) {
            static_cast<Seen*>(context)->Set(&Seen::signal, text);
          }
          return 0;
        },
        [](sd_bus_message*, void* context, sd_bus_error*) {
          static_cast<Seen*>(context)->match_installed = true;
          return 0;
        },
        &seen_);
  });
  ASSERT_TRUE(WaitUntil([this] { return seen_.Get(&Seen::reply) == "hello"; }, kGiveUpMs));
  ASSERT_TRUE(WaitUntil([this] { return seen_.match_installed.load(); }, kGiveUpMs));

  // Posted from the test's thread, the call still runs on the bus thread.
  std::atomic<bool> ran_on_bus_thread{false};
  client->Post([&](sd_bus* b) {
    ran_on_bus_thread = client->OnBusThread();
    sd_bus_call_method_async(b, nullptr, kService, kPath, kInterface, "Shout", nullptr, nullptr,
                             "s", "over here");
  });
  EXPECT_TRUE(WaitUntil([this] { return seen_.Get(&Seen::signal) == "over here"; }, kGiveUpMs));
  client->Sync();
  // OnBusThread reads true inside the posted work and false from the test's own thread.
  EXPECT_TRUE(ran_on_bus_thread);
  EXPECT_FALSE(client->OnBusThread());
}

TEST_F(BusConnectionTest, ACallToNobodyFailsAndABusThatGoesAwayHoldsNothingUp) {
  auto client = BusConnection::Open(BusConnection::kSystem);
  ASSERT_NE(client, nullptr);
  client->Post([this](sd_bus* b) {
    sd_bus_call_method_async(b, nullptr, "org.kvgps.Test.Nobody", kPath, kInterface, "Echo",
                             StoreReply, &seen_, "s", "anyone?");
  });
  // A call to a name nobody owns gets an error reply, so error fills and reply stays empty.
  ASSERT_TRUE(WaitUntil([this] { return !seen_.Get(&Seen::error).empty(); }, kGiveUpMs));
  EXPECT_EQ(seen_.Get(&Seen::reply), "");

  // The daemon dies under both connections: work still posted runs, its
  // call fails (at once, or through its reply once the connection notices),
  // and closing neither waits nor crashes.
  bus_.reset();
  // Cleared so the wait below sees only the failure of the call made after the daemon is gone.
  seen_.Set(&Seen::error, "");
  // Starts non-negative, so the wait passes only on a negative result or a stored error.
  std::atomic<int> call_result{1};
  client->Post([&](sd_bus* b) {
    call_result = sd_bus_call_method_async(b, nullptr, kService, kPath, kInterface, "Echo",
                                           StoreReply, &seen_, "s", "still there?");
  });
  EXPECT_TRUE(WaitUntil(
      [&] { return call_result < 0 || !seen_.Get(&Seen::error).empty(); }, kGiveUpMs));
  EXPECT_EQ(seen_.Get(&Seen::reply), "");
  // Client and service are closed while the daemon is gone, to check neither blocks nor crashes.
  client.reset();
  service_.reset();
}

TEST(BusConnectionOpenTest, AnswersNullWithoutABus) {
  // The test program's environment already points both buses nowhere; a
  // session bus is not found through the runtime folder either.
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  const std::string saved = runtime ? runtime : "";
  // A missing runtime folder leaves no fallback path to a session bus.
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_EQ(BusConnection::Open(BusConnection::kSystem), nullptr);
  EXPECT_EQ(BusConnection::Open(BusConnection::kSession), nullptr);
  // With the address unset, Open must fall back on the runtime folder, which does not exist.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(BusConnection::Open(BusConnection::kSession), nullptr);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kvgps-test-no-bus", 1);
  // XDG_RUNTIME_DIR goes back to its saved value, or is unset when it had none.
  if (runtime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace kvgps
