// The engine program's life, driven as other programs and the system drive
// it: command words, single instance, last detach, signals, crashes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "contract/engine_messages.h"
#include "engine/devices/model_table.h"
#include "engine/settings.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/shared_memory.h"
#include "platform/user_notification.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;
using testing::PublishedEngineWindow;
using testing::RunEngineToEnd;

// The value starts as "<missing>" and is returned as is when the key will not open. The Model48
// check below also relies on it staying unchanged when only the value is absent.
std::u16string Text(const char16_t* name) {
  RegKey key;
  std::u16string value = u"<missing>";
  if (key.Open(HKEY_LOCAL_MACHINE, kEngineKey)) ReadRegText(key.get(), name, 4096, &value);
  return value;
}

// Gives -1 when either the key or the DWORD cannot be read, so an absent value never equals a
// stored 0 or 1. int64_t holds every DWORD as well as that -1.
int64_t Number(const char16_t* name) {
  RegKey key;
  DWORD value = 0;
  const bool read =
      key.Open(HKEY_LOCAL_MACHINE, kEngineKey) && ReadRegDword(key.get(), name, &value);
  return read ? value : -1;
}

// Writes one engine value as a user would before the engine starts.
template <typename Value, typename Writer>
void Set(const char16_t* name, Value value, Writer write) {
  // Create rather than Open, because before the first engine start the key may not exist yet. An
  // ASSERT failure here returns from Set only, and the test goes on.
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kEngineKey));
  EXPECT_EQ(write(key.get(), name, value), ERROR_SUCCESS);
}
void SetText(const char16_t* name, const char16_t* value) { Set(name, value, WriteRegText); }
void SetNumber(const char16_t* name, DWORD value) { Set(name, value, WriteRegDword); }

// home_ is a member, so every test builds its own before any EngineProcess in its body starts.
class EngineLifecycle : public ::testing::Test {
 protected:
  testing::TestHome home_;
};

TEST_F(EngineLifecycle, FirstStartWritesDefaultsAndStaysSingle) {
  EngineProcess engine;
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  // The 364 in the title is the same number the engine stores as Build below.
  EXPECT_EQ(FindWindowW(nullptr, u"GPS Engine (364)"), hwnd);

  EXPECT_EQ(Text(u"Device"), GetModelName(1));
  EXPECT_EQ(Text(u"Option"), u"COM1:");
  EXPECT_EQ(Number(u"Enabled"), 0);
  EXPECT_EQ(Number(u"Build"), 364);
  EXPECT_EQ(Number(u"SleepMode"), 1);
  EXPECT_EQ(Number(u"SoundMode"), 1);
  EXPECT_EQ(Text(u"FilePathEngine"), u"\\Windows\\kvgpseng");
  EXPECT_EQ(Text(u"Model0"), u"Simulator");
  EXPECT_EQ(Text(u"Model47"), GetModelName(47));
  EXPECT_EQ(Text(u"Model48"), u"<missing>");
  EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0) << "the default receiver stays off";

  // A second engine, and words that only look like commands, leave at once.
  for (const char* args : {"", "GPSPERSISTENT ", "gpskill", "GPSKILL now"}) {
    // A trailing space, lower case or an extra word make the line something other than the bare
    // word GPSKILL. Each run is then only a second engine, which must end with status 0 and leave
    // the first one running.
    EXPECT_EQ(RunEngineToEnd(args), 0) << args;
  }
  EXPECT_TRUE(engine.Running());

  EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0);
  EXPECT_EQ(engine.WaitExit(), 0);
  EXPECT_EQ(PublishedEngineWindow(), 0u) << "no client may find the ended engine";
  EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0) << "nothing to kill is no failure";
}

// Asking the program about itself prints and ends; it starts no engine.
TEST_F(EngineLifecycle, HelpAndVersionStartNoEngine) {
  for (const char* args : {"--help", "-h", "--version"}) {
    EXPECT_EQ(RunEngineToEnd(args), 0) << args;
    EXPECT_EQ(PublishedEngineWindow(), 0u) << args;
    // The program is run a second time through popen, so that its printed output can be searched
    // for its own name. At most 1023 bytes are read, and the string is built from n, so no
    // terminator is needed.
    std::string command = std::string(KVGPS_BIN_DIR) + "/kvgpseng " + args;
    FILE* p = popen(command.c_str(), "r");
    char buf[1024] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_NE(std::string(buf, n).find("kvgpseng"), std::string::npos) << args;
  }
}

TEST_F(EngineLifecycle, LastDetachEndsOnlyANonPersistentEngine) {
  // With two clients, detaching one must keep the engine alive. After the second detach, a
  // non-persistent engine ends by itself, so the WaitExit after the branch returns 0. A persistent
  // one is still there after 500 ms (-1) and has to be ended with GPSKILL.
  for (bool persistent : {true, false}) {
    EngineProcess engine(persistent ? "GPSPERSISTENT" : "");
    HWND hwnd = engine.WaitReady();
    ASSERT_NE(hwnd, 0u);
    LRESULT a = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
    LRESULT b = SendMessageW(hwnd, GPSM_ATTACH, 0, 0);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    SendMessageW(hwnd, GPSM_DETACH, static_cast<WPARAM>(a), 0);
    EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0) << "still there with one client";
    SendMessageW(hwnd, GPSM_DETACH, static_cast<WPARAM>(b), 0);
    if (persistent) {
      EXPECT_EQ(engine.WaitExit(500), -1) << "a persistent engine outlives its clients";
      EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0);
    }
    EXPECT_EQ(engine.WaitExit(), 0);
  }
}

TEST_F(EngineLifecycle, TerminationSavesTheRunningReceiverAndTheNextStartReopensIt) {
  SetText(u"Device", u"Simulator");
  SetText(u"Option", u"Berlin");
  SetNumber(u"Enabled", 0);
  {
    EngineProcess engine;
    HWND hwnd = engine.WaitReady();
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0);
    // The receiver is switched on only while the engine runs. The SIGTERM path must write Enabled
    // as 1, while the Option given before the start stays Berlin.
    EXPECT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 1);
    engine.Kill(SIGTERM);
    EXPECT_EQ(engine.WaitExit(), 0);
  }
  EXPECT_EQ(Number(u"Enabled"), 1);
  EXPECT_EQ(Text(u"Option"), u"Berlin");
  {
    EngineProcess engine;
    HWND hwnd = engine.WaitReady();
    ASSERT_NE(hwnd, 0u);
    // The restore is posted to the loop, so it may take a moment.
    LRESULT running = 0;
    // Polls up to 100 times, 10 ms apart, for about a second at most, and stops at the first
    // nonzero answer.
    for (int i = 0; i < 100 && !running; ++i) {
      running = SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0);
      if (!running) usleep(10000);
    }
    EXPECT_EQ(running, 1);
    engine.Kill(SIGINT);
    EXPECT_EQ(engine.WaitExit(), 0);
  }
}

TEST_F(EngineLifecycle, ACrashedEngineBlocksNothing) {
  EngineProcess first;
  HWND hwnd = first.WaitReady();
  ASSERT_NE(hwnd, 0u);
  first.Kill(SIGKILL);
  first.WaitExit();
  EXPECT_EQ(PublishedEngineWindow(), 0u) << "clients see a killed engine as absent";
  // A message sent to the killed window's handle gets 0, the same answer as from an engine whose
  // receiver is off.
  EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0);

  EngineProcess second;
  HWND again = second.WaitReady();
  ASSERT_NE(again, 0u);
  // The new engine has a new handle, so a client that kept the old one cannot reach the new engine
  // through it.
  EXPECT_NE(again, hwnd);
  EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0);
  EXPECT_EQ(second.WaitExit(), 0);
}

// The registry the engine makes is its owner's alone, even when the umask
// and the home let everyone in.
TEST_F(EngineLifecycle, RegistryFilesAreTheOwnersOnly) {
  // With the home open to all and umask 0, the only thing that can keep the files to 0600 is a
  // mode the engine sets itself. The umask is put back once the files exist.
  ASSERT_EQ(chmod(home_.path().c_str(), 0777), 0);
  const mode_t previous = umask(0);
  EngineProcess engine;
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  {
    // A key held open keeps the side files in place while they are looked at.
    RegKey key;
    ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kEngineKey));
    umask(previous);
    // The empty suffix is the database itself. "-wal" and "-shm" are SQLite's log and shared-index
    // side files, which exist only while a connection is open; that is why the key is held at the
    // Open above.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st;
      const std::string path = home_.path() + "/registry.sqlite3" + suffix;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
  }
  EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0);
}

// What clients change is stored as it changes: a killed engine loses none
// of it, and the next engine starts as the last one was left.
TEST_F(EngineLifecycle, ClientChangesOutliveAKilledEngine) {
  SetText(u"Device", u"Simulator");
  SetText(u"Option", u"Berlin");
  {
    EngineProcess engine("GPSPERSISTENT");
    HWND hwnd = engine.WaitReady();
    ASSERT_NE(hwnd, 0u);
    SendMessageW(hwnd, GPSM_SETSOUNDMODE, 0, 0);
    SendMessageW(hwnd, GPSM_SETSLEEPMODE, 0, 0);
    // Negative coordinates travel through casts to WPARAM and LPARAM. SIGKILL gives the engine no
    // chance to save, so every value checked below must have been written when the message
    // arrived.
    SendMessageW(hwnd, GPSM_SETPOSITION, static_cast<WPARAM>(-3390000),
                 static_cast<LPARAM>(-5810000));
    ASSERT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 1), 1);
    engine.Kill(SIGKILL);
    engine.WaitExit();
  }
  EXPECT_EQ(Number(u"SoundMode"), 0);
  EXPECT_EQ(Number(u"SleepMode"), 0);
  // The stored DWORD comes back as a nonnegative int64_t. Casting it to int32_t turns 4291577296
  // back into -3390000.
  EXPECT_EQ(static_cast<int32_t>(Number(u"LastPositionLatitude")), -3390000);
  EXPECT_EQ(static_cast<int32_t>(Number(u"LastPositionLongitude")), -5810000);
  EXPECT_EQ(Number(u"Enabled"), 1);

  EngineProcess next;
  HWND hwnd = next.WaitReady();
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(SendMessageW(hwnd, GPSM_GETSOUNDMODE, 0, 0), 0);
  EXPECT_EQ(SendMessageW(hwnd, GPSM_GETSLEEPMODE, 0, 0), 0);
  // Switching off right before another SIGKILL checks that Enabled is stored as 0 at once, too.
  ASSERT_EQ(SendMessageW(hwnd, GPSM_SETRUNNING, 0, 0), 1);
  next.Kill(SIGKILL);
  next.WaitExit();
  EXPECT_EQ(Number(u"Enabled"), 0) << "off is stored as it happens too";
}

TEST_F(EngineLifecycle, UnsuspendOnlyAsksAnEngineWhoseReceiverIsOff) {
  EngineProcess engine("GPSPERSISTENT");
  HWND hwnd = engine.WaitReady();
  ASSERT_NE(hwnd, 0u);
  // A GPSUNSUSPEND run only asks the running engine; the receiver that was off stays off.
  EXPECT_EQ(RunEngineToEnd("GPSUNSUSPEND"), 0);
  EXPECT_EQ(SendMessageW(hwnd, GPSM_ISRUNNING, 0, 0), 0) << "an off receiver stays off";
  EXPECT_TRUE(engine.Running());
}

std::vector<std::u16string> Registrations() {
  DWORD count = 0;
  // The first call, with no buffer, gets the count, and the second fills the handles.
  CeGetUserNotificationHandles(nullptr, 0, &count);
  std::vector<HANDLE_NOTIFICATION> handles(count);
  CeGetUserNotificationHandles(handles.data(), count, &count);
  std::vector<std::u16string> out;
  for (HANDLE_NOTIFICATION h : handles) {
    uint8_t buffer[512];
    DWORD needed;
    // A notification that does not fit in the 512-byte buffer, or cannot be read, is skipped.
    if (!CeGetUserNotification(h, sizeof buffer, &needed, buffer)) continue;
    auto* info = reinterpret_cast<CE_NOTIFICATION_INFO_HEADER*>(buffer);
    // Each entry reads "application arguments", with "-" for no arguments and " +user" when a user
    // notification is attached. Sorting lets whole lists be compared regardless of order.
    out.push_back(std::u16string(info->pcent->lpszApplication) + u" " +
                  (info->pcent->lpszArguments ? info->pcent->lpszArguments : u"-") +
                  (info->pceun ? u" +user" : u""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(EngineLifecycle, WakeupRegistrationReplacesStaleOnesAndEndsWithTheEngine) {
  CE_NOTIFICATION_TRIGGER t{
      sizeof t, CNT_EVENT, NOTIFICATION_EVENT_WAKEUP, u"\\old\\kvgpseng", u"GPSUNSUSPEND", {}, {}};
  // The plain wakeup registration under another path is replaced by the engine's own \Windows
  // path. The one with a user notification is kept, and it is the only one left once the engine
  // has ended.
  ASSERT_NE(CeSetUserNotificationEx(0, &t, nullptr), 0u);  // left by a crashed run
  CE_USER_NOTIFICATION user{};
  ASSERT_NE(CeSetUserNotificationEx(0, &t, &user), 0u);  // someone else's, with a dialog
  EngineProcess engine;
  ASSERT_NE(engine.WaitReady(), 0u);
  EXPECT_EQ(Registrations(), (std::vector<std::u16string>{u"\\Windows\\kvgpseng GPSUNSUSPEND",
                                                          u"\\old\\kvgpseng GPSUNSUSPEND +user"}));
  EXPECT_EQ(RunEngineToEnd("GPSKILL"), 0);
  EXPECT_EQ(engine.WaitExit(), 0);
  EXPECT_EQ(Registrations(), std::vector<std::u16string>{u"\\old\\kvgpseng GPSUNSUSPEND +user"});
}

}  // namespace
}  // namespace kvgps
