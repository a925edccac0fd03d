// The desktop form of the alert against a stand-in notification service on
// a private session bus: what the service is given, when Alert returns, and
// when the alert falls back to standard error.
#include "platform/bus/desktop_notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/beep.h"
#include "platform/shell_services.h"
#include "tests/common/desktop_standins.h"
#include "tests/common/private_bus.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/stderr_to_file.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::NotificationStandIn;
using testing::ReadWholeFile;
using testing::StderrToFile;
using testing::WaitUntil;

// kAlertStyle joins the exclamation icon with the foreground and topmost flags;
// UrgencyFollowsTheBoxIcon expects it to give urgency 2, the same as MB_ICONHAND alone.
constexpr UINT kAlertStyle = MB_ICONEXCLAMATION | MB_SETFOREGROUND | MB_TOPMOST;

// Each test gets its own private bus, a session connection to it, and a DesktopNotifications that
// is handed that connection as a raw pointer and does not own it.
class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    // The address must be exported before BusConnection::Open below, so that the session
    // connection reaches this private bus.
    bus_.ExportAs("DBUS_SESSION_BUS_ADDRESS");
    connection_ = BusConnection::Open(BusConnection::kSession);
    ASSERT_NE(connection_, nullptr);
    alerts_ = std::make_unique<DesktopNotifications>(connection_.get());
  }
  // Unblock comes first so that an alert thread still waiting on a notification returns and the
  // join cannot hang; the connection goes last because that thread may still be using it until the
  // join.
  void TearDown() override {
    if (alerts_) alerts_->Unblock();
    if (alerting_.joinable()) alerting_.join();
    connection_.reset();
  }

  // Shows an alert on a thread of its own, as the engine does; Alert holds
  // that thread until the notification is gone.
  void StartAlert(const std::u16string& text, UINT type = kAlertStyle) {
    // The flag is reset on every start so that a previous alert's completion is not taken as this
    // one's.
    alert_done_ = false;
    // text and type are captured by value because the thread outlives this call.
    alerting_ = std::thread([this, text, type] {
      alerts_->Alert(text, u"GPS", type);
      alert_done_ = true;
    });
  }
  // It gives up after 5000 ms and returns false without joining, leaving the stuck thread to
  // TearDown's Unblock and join.
  bool AlertReturned() {
    if (!WaitUntil([&] { return alert_done_.load(); }, 5000)) return false;
    alerting_.join();
    return true;
  }

  testing::TestHome home_;
  testing::PrivateBus bus_;
  std::unique_ptr<BusConnection> connection_;
  std::unique_ptr<DesktopNotifications> alerts_;
  std::thread alerting_;
  // The flag is atomic because the alert thread writes it while the test thread polls it.
  std::atomic<bool> alert_done_{false};
};

// With "body-markup" among the capabilities, <, > and & reach the service as &lt;, &gt; and &amp;;
// with "body" alone the same text arrives unchanged.
TEST_F(DesktopNotificationsTest, BodyIsEscapedOnlyForAServiceThatReadsMarkup) {
  struct Case {
    std::vector<std::string> capabilities;
    const char* body;
  } cases[] = {
      {{"body", "body-markup"}, "Port &lt;COM1:&gt; &amp; more"},
      {{"body"}, "Port <COM1:> & more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A new service per case, so each case gets the capabilities it lists.
    NotificationStandIn service(c.capabilities);
    ASSERT_TRUE(service.Appear());
    StartAlert(u"Port <COM1:> & more");
    // Alert runs on its own thread, so the test polls until the notification arrives instead of
    // checking at once.
    ASSERT_TRUE(WaitUntil([&] { return service.Notifications().size() == 1; }, 5000));
    const NotificationStandIn::Shown shown = service.Notifications()[0];
    EXPECT_EQ(shown.summary, "GPS");
    EXPECT_EQ(shown.body, c.body);
    // The alert stays until the notification is closed.
    EXPECT_FALSE(alert_done_);
    // Closing the notification by its id is what lets the blocked Alert return.
    service.Close(shown.id);
    EXPECT_TRUE(AlertReturned());
    // Vanish gives up the name so the next case's service can take it.
    service.Vanish();
  }
}

// Cases: kAlertStyle and MB_ICONHAND give urgency 2, while MB_ICONASTERISK and a plain MB_OK give
// 1.
TEST_F(DesktopNotificationsTest, UrgencyFollowsTheBoxIcon) {
  NotificationStandIn service;
  ASSERT_TRUE(service.Appear());
  struct Case {
    UINT type;
    int urgency;
  } cases[] = {{kAlertStyle, 2}, {MB_ICONHAND, 2}, {MB_ICONASTERISK, 1}, {MB_OK, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The same service is kept across cases and still lists earlier notifications, so each case
    // counts from the size before its own alert.
    const size_t before = service.Notifications().size();
    StartAlert(u"text", c.type);
    ASSERT_TRUE(WaitUntil([&] { return service.Notifications().size() == before + 1; }, 5000));
    EXPECT_EQ(service.Notifications().back().urgency, c.urgency);
    service.Close(service.Notifications().back().id);
    ASSERT_TRUE(AlertReturned());
  }
}

TEST_F(DesktopNotificationsTest, AServiceThatGoesTakesItsNotificationWithIt) {
  NotificationStandIn service;
  ASSERT_TRUE(service.Appear());
  StartAlert(u"Cannot open COM1:");
  ASSERT_TRUE(WaitUntil([&] { return service.Notifications().size() == 1; }, 5000));
  // Nobody will ever close it now: the alert must not stay busy for good.
  service.Vanish();
  // Within 5000 ms, even though no notification was ever closed.
  EXPECT_TRUE(AlertReturned());
}

TEST_F(DesktopNotificationsTest, UnblockReleasesAShowingAlertAndLaterOnesGoToStandardError) {
  NotificationStandIn service;
  ASSERT_TRUE(service.Appear());
  StartAlert(u"first");
  ASSERT_TRUE(WaitUntil([&] { return service.Notifications().size() == 1; }, 5000));
  // Unblock both releases the alert that is waiting and changes where later alerts go.
  alerts_->Unblock();
  EXPECT_TRUE(AlertReturned());

  const std::string err = home_.path() + "/stderr";
  {
    StderrToFile to_file(err);
    // Called on the test thread itself: the expected line on standard error shows this alert takes
    // the fallback path instead of reaching the service.
    alerts_->Alert(u"second", u"GPS", kAlertStyle);
  }
  // The fallback line is the program's short name, then the title, then the text, separated by ":
  // " and ending in one newline.
  EXPECT_EQ(ReadWholeFile(err), std::string(program_invocation_short_name) + ": GPS: second\n");
  // Still one notification, so the second alert never reached the service.
  EXPECT_EQ(service.Notifications().size(), 1u);
}

TEST_F(DesktopNotificationsTest, NoServiceOrARefusingOneMeansStandardError) {
  // A name owned by someone who serves no notifications refuses the call.
  testing::StandIn refusing(kNotificationsName);
  struct Case {
    const char* what;
    bool name_owned;
  } cases[] = {{"nobody owns the service's name", false}, {"the owner refuses", true}};
  // The cases run in order: the first runs before the name has an owner, and the second runs after
  // the refusing owner appears and keeps the name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.name_owned) {
      ASSERT_TRUE(refusing.Appear());
    }
    const std::string err = home_.path() + "/stderr";
    {
      StderrToFile to_file(err);
      // A newline inside the text stays as it is in the middle of the line, and only one newline
      // ends it.
      alerts_->Alert(u"Cannot open COM1:\nPort does not exist", u"GPS", kAlertStyle);
    }
    EXPECT_EQ(ReadWholeFile(err), std::string(program_invocation_short_name) +
                                      ": GPS: Cannot open COM1:\nPort does not exist\n");
  }
}

TEST_F(DesktopNotificationsTest, AConnectionWhoseLoopEndedSendsTheAlertToStandardError) {
  NotificationStandIn service;
  ASSERT_TRUE(service.Appear());
  // The posted call ends the connection's event loop; Sync follows so that the loop has stopped
  // before the alert starts.
  connection_->Post([](sd_bus* b) { sd_event_exit(sd_bus_get_event(b), 0); });
  connection_->Sync();
  const std::string err = home_.path() + "/stderr";
  {
    StderrToFile to_file(err);
    // The alert runs on its own thread so that, if it blocked, AlertReturned would fail instead of
    // hanging the test.
    StartAlert(u"Cannot open COM1:");
    EXPECT_TRUE(AlertReturned());
  }
  EXPECT_EQ(ReadWholeFile(err),
            std::string(program_invocation_short_name) + ": GPS: Cannot open COM1:\n");
  // The service got nothing, so the whole alert went to standard error.
  EXPECT_TRUE(service.Notifications().empty());
}

// No fixture here: the bus is held through a unique_ptr so the test can destroy it while an alert
// is showing.
TEST(DesktopNotificationsBusEnds, AShowingAlertReturnsAndTheNextGoesToStandardError) {
  testing::TestHome home;
  auto bus = std::make_unique<testing::PrivateBus>();
  ASSERT_TRUE(bus->ok());
  bus->ExportAs("DBUS_SESSION_BUS_ADDRESS");
  std::unique_ptr<BusConnection> connection = BusConnection::Open(BusConnection::kSession);
  ASSERT_NE(connection, nullptr);
  DesktopNotifications alerts(connection.get());
  NotificationStandIn service;
  ASSERT_TRUE(service.Appear());
  std::atomic<bool> done{false};
  std::thread alerting([&] {
    alerts.Alert(u"first", u"GPS", kAlertStyle);
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return service.Notifications().size() == 1; }, 5000));
  bus.reset();  // the session's bus ends, and every connection to it
  // The showing alert must return once the bus is gone, without any close from the service.
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 5000));
  alerts.Unblock();  // lets the test end even when the alert is stuck
  alerting.join();

  const std::string err = home.path() + "/stderr";
  {
    StderrToFile to_file(err);
    alerts.Alert(u"second", u"GPS", kAlertStyle);
  }
  // After the bus has ended, a new alert falls back to standard error.
  EXPECT_EQ(ReadWholeFile(err), std::string(program_invocation_short_name) + ": GPS: second\n");
  connection.reset();
}

// With a null connection, each alert becomes one line on standard error.
TEST(DesktopNotificationsWithoutBus, EveryAlertIsALineOnStandardError) {
  testing::TestHome home;
  DesktopNotifications alerts(nullptr);
  const std::string err = home.path() + "/stderr";
  {
    StderrToFile to_file(err);
    alerts.Alert(u"a <b> & c", u"GPS", kAlertStyle);
  }
  // Shown as given: standard error reads no markup.
  EXPECT_EQ(ReadWholeFile(err), std::string(program_invocation_short_name) + ": GPS: a <b> & c\n");
}

}  // namespace
}  // namespace kvgps
