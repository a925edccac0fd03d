// A real engine on a desktop: a private bus as its session bus, with
// stand-ins for the panel's item watcher and the notification service. The
// engine's icon is an item on that bus that follows the fix rule and opens
// the settings applet when clicked; its alerts are notifications, one at a
// time; without those services the alert is a line on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/engine_window.h"
#include "engine/icon_resources.h"
#include "platform/registry_values.h"
#include "platform/window.h"
#include "tests/common/desktop_standins.h"
#include "tests/common/engine_process.h"
#include "tests/common/private_bus.h"
#include "tests/common/pty_model.h"
#include "tests/common/pty_receiver.h"
#include "tests/common/stderr_to_file.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

namespace fs = std::filesystem;
using testing::EngineProcess;
using testing::NotificationStandIn;
using testing::PrivateBus;
using testing::PtyReceiver;
using testing::ReadWholeFile;
using testing::RunEngineToEnd;
using testing::StderrToFile;
using testing::WaitUntil;
using testing::WatcherStandIn;

// Sentences with their checksums computed, so fixtures stay readable.
std::string Sentences(const char* text) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    unsigned char sum = 0;
    for (char c : line.substr(1)) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    out += line + tail;
  }
  return out;
}
// A receiver with a three-dimensional fix, and the same receiver losing it.
const std::string kFix = Sentences(
    "$GPGGA,123519,3436.123,S,05822.456,W,1,08,0.9,545.4,M,46.9,M,,\n"
    "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1\n"
    "$GPRMC,123519,A,3436.123,S,05822.456,W,022.4,084.4,230394,003.1,W");
const std::string kNoFix = Sentences(
    "$GPGGA,123520,,,,,0,00,,,M,,M,,\n"
    "$GPGSA,A,1,,,,,,,,,,,,,,,\n"
    "$GPRMC,123520,V,,,,,,,230394,,");

const char kOpenFailure[] = "Cannot open COM1:\nPort does not exist";

// The test's own view of the engine's item, on a connection of its own.
class ItemProbe {
 public:
  ItemProbe(const PrivateBus& bus, pid_t engine)
      : bus_(bus.Connect()),
        name_(std::string(kItemInterface) + "-" + std::to_string(engine) + "-1") {
    if (bus_) {
      sd_bus_match_signal(bus_, nullptr, nullptr, kItemPath, kItemInterface, "NewIcon",
                          &ItemProbe::OnNewIcon, this);
    }
  }
  ~ItemProbe() { sd_bus_flush_close_unref(bus_); }

  bool ok() const { return bus_ != nullptr; }
  const std::string& name() const { return name_; }

  // The item's first picture; empty when it has none or cannot be asked.
  IconPixmap Pixmap() {
    IconPixmap out;
    sd_bus_message* reply = Get("IconPixmap", "a(iiay)");
    const void* data = nullptr;
    size_t size = 0;
    if (reply && sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0 &&
        sd_bus_message_enter_container(reply, 'r', "iiay") > 0 &&
        sd_bus_message_read(reply, "ii", &out.width, &out.height) > 0 &&
        sd_bus_message_read_array(reply, 'y', &data, &size) >= 0) {
      out.argb.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    sd_bus_message_unref(reply);
    return out;
  }

  std::string Text(const char* property) {
    char* value = nullptr;
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL is a C compound literal
    sd_bus_get_property_string(bus_, name_.c_str(), kItemPath, kItemInterface, property, &error,
                               &value);
    sd_bus_error_free(&error);
    std::string out = value ? value : "<none>";
    free(value);
    return out;
  }

  // The tool tip's title (its third field).
  std::string ToolTipTitle() {
    std::string out = "<none>";
    sd_bus_message* reply = Get("ToolTip", "(sa(iiay)ss)");
    const char* icon_name = nullptr;
    const char* title = nullptr;
    const char* text = nullptr;
    if (reply && sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 &&
        sd_bus_message_read(reply, "s", &icon_name) > 0 &&
        sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
        sd_bus_message_read(reply, "ss", &title, &text) > 0) {
      out = title;
    }
    sd_bus_message_unref(reply);
    return out;
  }

  bool Activate() {
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL is a C compound literal
    const int r = sd_bus_call_method(bus_, name_.c_str(), kItemPath, kItemInterface, "Activate",
                                     &error, nullptr, "ii", 10, 10);
    sd_bus_error_free(&error);
    return r >= 0;
  }

  // NewIcon signals seen so far.
  int NewIcons() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    return new_icons_;
  }

 private:
  sd_bus_message* Get(const char* property, const char* type) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL is a C compound literal
    sd_bus_get_property(bus_, name_.c_str(), kItemPath, kItemInterface, property, &error, &reply,
                        type);
    sd_bus_error_free(&error);
    return reply;
  }
  static int OnNewIcon(sd_bus_message*, void* context, sd_bus_error*) {
    ++static_cast<ItemProbe*>(context)->new_icons_;
    return 0;
  }

  sd_bus* bus_;
  const std::string name_;
  int new_icons_ = 0;
};

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class EngineDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    bus_.ExportAs("DBUS_SESSION_BUS_ADDRESS");
  }


  // The default receiver sits on COM1:, made to name a missing device.
  void BreakCom1() {
    ASSERT_TRUE(testing::AddPortEntry(u"GPS1", u"COM1:", home_.path() + "/no-such-tty"));
  }

  testing::TestHome home_;
  PrivateBus bus_;
};

TEST_F(EngineDesktop, ItemShowsNoFixThenFixThenNoFixAgain) {
  const std::map<int, IconPixmap> icons = DecodeIconResources();
  ASSERT_EQ(icons.count(kIconFix), 1u);
  ASSERT_EQ(icons.count(kIconNoFix), 1u);
  PtyReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(testing::AddPortEntry(u"GPS7", u"COM7:", receiver.slave_path()));
  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.ok() && watcher.Appear());

  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  ItemProbe item(bus_, engine.pid());
  ASSERT_TRUE(item.ok());
  ASSERT_TRUE(WaitUntil([&] { return watcher.Registered().size() == 1; }, 5000));
  EXPECT_EQ(watcher.Registered()[0], item.name());
  EXPECT_EQ(item.Text("Category"), "Hardware");
  EXPECT_EQ(item.Text("Status"), "Active");
  EXPECT_EQ(item.Text("Id"), "kvgpseng");
  EXPECT_EQ(item.Text("Title"), "GPS");
  EXPECT_EQ(item.ToolTipTitle(), "GPS");
  EXPECT_EQ(item.Pixmap().argb, icons.at(kIconNoFix).argb);

  ASSERT_TRUE(testing::StartPtyReceiver(hwnd));
  const LRESULT client = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
  ASSERT_NE(client, 0);
  // The icon follows what a client's fix copy finds, as the rule says.
  auto shows = [&](int icon) {
    SendMessageW(hwnd, GPSM_GETFIX, static_cast<WPARAM>(client), 0);
    return item.Pixmap().argb == icons.at(icon).argb;
  };
  receiver.Send(kFix);
  ASSERT_TRUE(WaitUntil([&] { return shows(kIconFix); }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return item.NewIcons() >= 1; }, 5000));
  receiver.Send(kNoFix);
  ASSERT_TRUE(WaitUntil([&] { return shows(kIconNoFix); }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return item.NewIcons() >= 2; }, 5000));
  // Registered once: the icon changes, the item stays.
  EXPECT_EQ(watcher.Registered().size(), 1u);
}

TEST_F(EngineDesktop, ItemFindsAWatcherThatComesLaterAndOneThatReplacesIt) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  ItemProbe item(bus_, engine.pid());
  // No watcher yet: nothing is shown, and the engine carries on.
  EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0);

  WatcherStandIn first;
  ASSERT_TRUE(first.ok() && first.Appear());
  ASSERT_TRUE(WaitUntil([&] { return first.Registered().size() == 1; }, 5000));
  EXPECT_EQ(first.Registered()[0], item.name());

  first.Vanish();
  WatcherStandIn second;
  ASSERT_TRUE(second.ok() && second.Appear());
  ASSERT_TRUE(WaitUntil([&] { return second.Registered().size() == 1; }, 5000));
  EXPECT_EQ(second.Registered()[0], item.name());
}

TEST_F(EngineDesktop, ActivatingTheItemOpensTheAppletOnTheGpsPage) {
  const fs::path applet = fs::path(home_.path()) / "fs" / "My Documents" / "applet";
  const fs::path starts = fs::path(home_.path()) / "applet-starts";
  fs::create_directories(applet.parent_path());
  std::ofstream(applet) << "#!/bin/sh\necho started >> '" << starts.string() << "'\n";
  fs::permissions(applet, fs::perms::owner_all);
  RegKey key = CreateEngineKey();
  ASSERT_EQ(WriteRegText(key.get(), kAppletPathValue.name, u"\\My Documents\\applet"),
            ERROR_SUCCESS);
  ASSERT_EQ(WriteRegDword(key.get(), kLastPageValue, 3), ERROR_SUCCESS);
  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.ok() && watcher.Appear());

  EngineProcess engine("GPSPERSISTENT");
  ASSERT_NE(engine.WaitReady(), 0u);
  ItemProbe item(bus_, engine.pid());
  ASSERT_TRUE(WaitUntil([&] { return watcher.Registered().size() == 1; }, 5000));
  ASSERT_TRUE(item.Activate());
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(starts) == "started\n"; }, 5000));
  // The page a click on the icon has always asked for: 1, the GPS page.
  DWORD page = 0;
  ASSERT_TRUE(ReadRegDword(key.get(), kLastPageValue, &page));
  EXPECT_EQ(page, 1u);
}

TEST_F(EngineDesktop, OpenFailuresOnCom1RaiseOneNotificationAtATime) {
  BreakCom1();
  NotificationStandIn service;
  ASSERT_TRUE(service.ok() && service.Appear());
  const std::string log = home_.path() + "/events";
  EngineProcess engine("GPSPERSISTENT", log);
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);

  EXPECT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return service.Notifications().size() == 1; }, 5000));
  const NotificationStandIn::Shown shown = service.Notifications()[0];
  EXPECT_EQ(shown.summary, "GPS");
  EXPECT_EQ(shown.body, kOpenFailure);
  EXPECT_EQ(shown.urgency, 2);

  // While it shows, a second failure is dropped: its cue (sounded before
  // an alert starts) never comes.
  EXPECT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 0);
  EXPECT_EQ(CountOf(ReadWholeFile(log), "beep 48\n"), 1);

  // Once closed, the next failure shows again.
  service.Close(shown.id);
  ASSERT_TRUE(WaitUntil(
      [&] {
        SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1);
        return service.Notifications().size() == 2;
      },
      5000));
  EXPECT_EQ(CountOf(ReadWholeFile(log), "beep 48\n"), 2);

  // An engine told to end while its alert shows ends all the same.
  EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0);
  EXPECT_EQ(engine.WaitExit(), 0);
  EXPECT_EQ(service.Notifications().size(), 2u);
}

TEST_F(EngineDesktop, WithoutTheServicesTheAlertGoesToStandardError) {
  BreakCom1();
  struct Case {
    const char* what;
    bool bus;
  } cases[] = {{"a session bus without watcher or notification service", true},
               {"no session bus at all", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.bus) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kvgps-no-bus", 1);
    const std::string err = home_.path() + "/stderr";
    const std::string log = home_.path() + "/events";
    fs::remove(log);
    std::unique_ptr<EngineProcess> engine;
    {
      StderrToFile to_file(err);
      engine = std::make_unique<EngineProcess>("GPSPERSISTENT", log);
    }
    HWND hwnd = engine->WaitReady();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 0);
    const std::string line = std::string("kvgpseng: GPS: ") + kOpenFailure + "\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(err).find(line) != std::string::npos; }, 5000))
        << ReadWholeFile(err);
    // The recording is there as always, and the engine carries on.
    EXPECT_NE(ReadWholeFile(log).find("icon add 104\n"), std::string::npos);
    EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0);
    EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0);
    EXPECT_EQ(engine->WaitExit(), 0);
  }
}

}  // namespace
}  // namespace kvgps
