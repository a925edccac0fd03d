// The engine's parts in process: settings, sentences, power periods, and
// the engine window's cues, icons and alerts with an injected clock.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "engine/devices/model_table.h"
#include "engine/engine_state.h"
#include "engine/engine_window.h"
#include "engine/power.h"
#include "engine/sentences.h"
#include "engine/settings.h"
#include "platform/beep.h"
#include "platform/power_timeouts.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/shell_services.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/common/fed_device.h"
#include "tests/common/scoped_clock.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

RegKey EngineKey() {
  RegKey key;
  key.Create(HKEY_LOCAL_MACHINE, kEngineKey);
  return key;
}

TEST(EngineSettings, LoadKeepsWhatIsMissingAndReadsWhatIsThere) {
  testing::TestHome home;
  EngineState state;
  EXPECT_FALSE(LoadSettings(&state)) << "no key";
  EXPECT_EQ(state.log_path, u"\\My Documents\\GPS Log\\");

  RegKey key = EngineKey();
  WriteRegDword(key.get(), u"AcceptAnyTalker", 1);
  ASSERT_FALSE(LoadSettings(&state)) << "no \"Device\"";
  EXPECT_EQ(state.receiver_settings.nmea_talkers, NmeaTalkers::kAny);
  WriteRegDword(key.get(), u"AcceptAnyTalker", 0);
  WriteRegText(key.get(), u"Device", u"Simulator");  // and no "Option"
  WriteRegDword(key.get(), u"Enabled", 2);
  WriteRegText(key.get(), u"SleepMode", u"0");  // a text is no number: unchanged
  WriteRegDword(key.get(), u"SoundMode", 0);
  WriteRegDword(key.get(), u"LastPositionLatitude", static_cast<DWORD>(-3458333));
  WriteRegText(key.get(), u"LogPath", u"\\Storage Card\\Logs");
  WriteRegDword(key.get(), u"LogPlayerEnabled", 1);
  key.reset();

  state.device_option = u"kept";
  ASSERT_TRUE(LoadSettings(&state));
  EXPECT_EQ(state.device_model, u"Simulator");
  EXPECT_EQ(state.device_option, u"kept");
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(state.sleep_mode);
  EXPECT_FALSE(state.fix_state.beepOnFix);
  int32_t lat, lon;
  state.fix_store.LastValidPosition(&lat, &lon);
  EXPECT_EQ(lat, -3458333);
  EXPECT_EQ(lon, 0);
  EXPECT_EQ(state.min_log_interval_ms, 100u);
  EXPECT_EQ(state.log_path, u"\\Storage Card\\Logs\\");
  EXPECT_TRUE(state.playing);
  EXPECT_EQ(state.receiver_settings.nmea_talkers, NmeaTalkers::kGpsOnly);

  // A "Device" longer than its 520-byte buffer is unreadable.
  key = EngineKey();
  WriteRegText(key.get(), u"Device",
               std::u16string(kDeviceValue.max_bytes / sizeof(char16_t), u'x'));
  key.reset();
  EXPECT_FALSE(LoadSettings(&state));
}

TEST(EngineSettings, SaveWritesRunningAndPrunesModelsUpToTheFirstGap) {
  testing::TestHome home;
  RegKey key = EngineKey();
  // Stale names of any kind go, up to the first gap: a number, or a text
  // too long to be read as a name, is still a stale value.
  WriteRegText(key.get(), u"Model48", u"old");
  WriteRegDword(key.get(), u"Model49", 49);
  WriteRegText(key.get(), u"Model50", std::u16string(200, u'x'));
  WriteRegText(key.get(), u"Model52", u"old");
  key.reset();
  EngineState state;
  state.device_model = u"Simulator";
  state.device_option = u"Berlin";
  state.enabled = true;  // as loaded; what counts is whether it runs now
  state.running = false;
  SaveSettings(&state);

  key = EngineKey();
  std::u16string text;
  DWORD number = 99;
  EXPECT_TRUE(ReadRegDword(key.get(), u"Enabled", &number));
  EXPECT_EQ(number, 0u);
  EXPECT_TRUE(ReadRegDword(key.get(), u"Build", &number));
  EXPECT_EQ(number, 364u);
  EXPECT_TRUE(ReadRegText(key.get(), u"Model47", 128, &text));
  EXPECT_EQ(text, GetModelName(47));
  for (const char16_t* gone : {u"Model48", u"Model49", u"Model50"}) {
    EXPECT_NE(RegQueryValueExW(key.get(), gone, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS)
        << ToUtf8(gone);
  }
  EXPECT_TRUE(ReadRegText(key.get(), u"Model52", 128, &text)) << "beyond the gap stays";
}

// Every expected sentence is written out whole; its checksum is the
// exclusive-or of the characters between "$" and "*", worked out by hand.
TEST(EngineSentences, EachIdFromItsFacts) {
  EngineState state;
  state.device_model = u"NMEA 0183v2 4800";
  state.device_option = u"COM1:";
  const struct {
    int id;
    const char* text;
    const char* expected;
  } cases[] = {
      // The engine's name, ENGINE_BUILD (364), the state's model and option.
      {kSentenceEngine, nullptr, "$PKVN102,GPS Engine,364,NMEA 0183v2 4800,COM1:*44\r\n"},
      // The text as given; no text is an empty field.
      {kSentenceText, "hello", "$PKVN100,hello*7C\r\n"},
      {kSentenceText, nullptr, "$PKVN100,*1E\r\n"},
      // An id without a sentence of its own becomes the text of 100.
      {105, nullptr, "$PKVN100,105*2A\r\n"},
  };
  std::string s;
  for (const auto& c : cases) {
    BuildSentence(state, c.id, c.text, &s);
    EXPECT_EQ(s, c.expected) << c.id;
  }

  // The log path, as the recording converts it.
  const std::string path = LogPathText(u"\\My Documents\\GPS Log\\a.pgl");
  BuildSentence(state, kSentenceLogPath, path.c_str(), &s);
  EXPECT_EQ(s, "$PKVN104,\\My Documents\\GPS Log\\a.pgl*1A\r\n");

  // A long option is cut to what fits 128 bytes with its terminator, never
  // inside a character: 63 of the 200 two-byte letters.
  state.device_option = std::u16string(200, u'\u00e9');
  std::string cut;
  for (int i = 0; i < 63; ++i) cut += "\xC3\xA9";
  BuildSentence(state, kSentenceEngine, nullptr, &s);
  EXPECT_EQ(s, "$PKVN102,GPS Engine,364,NMEA 0183v2 4800," + cut + "*64\r\n");
}

TEST(EngineSentences, TimeIsUtcThenLocal) {
  // 2009-03-01 09:05:07.004 UTC; Berlin is an hour ahead in winter.
  testing::ScopedClock clock([]() -> int64_t { return 1235898307004; });
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EngineState state;
  std::string s;
  BuildSentence(state, kSentenceTime, nullptr, &s);
  unsetenv("TZ");
  tzset();
  // UTC date (yymmdd) and time, then local date and time.
  EXPECT_EQ(s, "$PKVN103,090301,090507.004,090301,100507.004*39\r\n");
}

TEST(EngineSentences, RecorderCarriesTheMachineFacts) {
  // The system's name, the maker and model, the processor-type number, the
  // kernel's major and minor version.
  const PlatformFacts facts{"Linux", "Acme Board 7", 8664, 6, 1};
  std::string s;
  BuildRecorderSentence(facts, &s);
  EXPECT_EQ(s, "$PKVN101,Linux,Acme Board 7,8664,6.1*17\r\n");

  // Sentence 101 of the engine is this machine's.
  const PlatformFacts machine = ReadPlatformFacts();
  EXPECT_EQ(machine.platform_type, "Linux");
  EngineState state;
  std::string own;
  BuildSentence(state, kSentenceRecorder, nullptr, &own);
  BuildRecorderSentence(machine, &s);
  EXPECT_EQ(own, s);
}

TEST(EnginePower, TimerPeriodFromTheSuspendTimeouts) {
  struct Case {
    DWORD batt, ext, wakeup;
    UINT period_ms;
  } cases[] = {
      {180, 0, 60, 50000}, {5, 0, 0, 1000},        {0, 0, 0, 0},     {0, 300, 0, 290000},
      {10, 20, 30, 1000},  {0xFFFFFF, 0, 0, 1000}, {11, 0, 0, 1000},
      // Weeks of idle time: the longest period a timer takes, not what
      // the milliseconds would wrap to.
      {2147493, 0, 0, 2147483000}, {2147494, 0, 0, USER_TIMER_MAXIMUM},
      {4294978, 0, 0, USER_TIMER_MAXIMUM}, {0xFFFFFE, 0, 0xFFFFFE, USER_TIMER_MAXIMUM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PowerTimerPeriodMs(c.batt, c.ext, c.wakeup), c.period_ms)
        << c.batt << "/" << c.ext << "/" << c.wakeup;
  }
  // The hold covers a period and the lead, however long the period.
  EngineState state;
  for (uint32_t period_ms : {0u, 50000u, USER_TIMER_MAXIMUM, UINT32_MAX}) {
    state.power_timer_ms = period_ms;
    const uint64_t hold = period_ms == 0 ? 0 : std::min<uint64_t>(period_ms + 10000ull, UINT32_MAX);
    EXPECT_EQ(IdleResetHoldMs(state), hold) << period_ms;
  }
}

DWORD g_tick;
DWORD FakeTick() { return g_tick; }

// The engine window on the test's own thread; sends are direct calls.
class EngineWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tick = 100000;
    hwnd_ = CreateEngineWindow(&state_);
    ASSERT_NE(hwnd_, 0u);
    TakeRecordedBeeps();
    TakeAlertEvents();
    TakeIconEvents();
  }
  void TearDown() override { DestroyEngineWindow(hwnd_); }
  void Fix(bool valid) {
    GPSFix f{};
    f.validFlags = GPSFIX_ACTIVE | (valid ? GPSFIX_POS : 0);
    f.lat = valid ? 5250000 : 0;
    f.lon = valid ? 1341667 : 0;
    state_.fix_store.Write(f);
  }

  testing::ScopedClock clock_{FakeTick};
  testing::TestHome home_;
  EngineState state_;
  HWND hwnd_ = 0;
};

TEST_F(EngineWindowTest, FixCuesFollowTheSoundMode) {
  for (bool sound : {true, false}) {
    SendMessageW(hwnd_, GPSM_SETSOUNDMODE, sound ? 1 : 0, 0);
    EXPECT_EQ(SendMessageW(hwnd_, GPSM_GETSOUNDMODE, 0, 0), sound ? 1 : 0);
    g_tick += 10000;
    Fix(true);  // more than 5 s after the last fix: gained
    g_tick += 4000;
    Fix(false);  // a 4 s gap: nothing
    g_tick += 900;
    Fix(true);
    g_tick += 6000;
    Fix(false);  // 6 s without a fix: lost, once
    g_tick += 1000;
    Fix(false);
    Fix(true);  // back after more than 5 s: gained
    std::vector<UINT> expected;
    if (sound) expected = {MB_ICONEXCLAMATION, MB_OK, MB_ICONEXCLAMATION};
    EXPECT_EQ(TakeRecordedBeeps(), expected) << "sound " << sound;
  }
}

TEST_F(EngineWindowTest, IconShowsAFixOnlyWhileRunning) {
  LRESULT id = SendMessageW(hwnd_, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);
  GPSFix f{};
  f.validFlags = GPSFIX_POS | GPSFIX_MODE;
  f.lat = 100;
  f.lon = 100;
  f.fixMode = 3;
  state_.fix_store.Write(f);
  EXPECT_EQ(SendMessageW(hwnd_, GPSM_GETFIX, static_cast<WPARAM>(id), 0), 1);
  EXPECT_TRUE(TakeIconEvents().empty()) << "no receiver runs";

  state_.running = true;
  SendMessageW(hwnd_, GPSM_GETFIX, static_cast<WPARAM>(id), 0);
  SendMessageW(hwnd_, GPSM_GETFIX, static_cast<WPARAM>(id), 0);
  auto events = TakeIconEvents();
  ASSERT_EQ(events.size(), 1u) << "changed once, then left alone";
  EXPECT_EQ(events[0].message, NIM_MODIFY);
  EXPECT_EQ(events[0].icon, kIconFix);
  EXPECT_EQ(events[0].tip, u"GPS");

  f.fixMode = 1;
  state_.fix_store.Write(f);
  SendMessageW(hwnd_, GPSM_GETFIX, static_cast<WPARAM>(id), 0);
  events = TakeIconEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].icon, kIconNoFix);
  state_.running = false;
  SendMessageW(hwnd_, GPSM_DETACH, static_cast<WPARAM>(id), 0);
}

// Each window keeps its state in its own data slot, so two engines can live
// in one process side by side.
TEST_F(EngineWindowTest, TwoWindowsInOneProcessKeepTheirOwnState) {
  EngineState other;
  other.persistent = true;
  other.id_sequence = 100;  // client blocks are named by id: keep the two apart
  HWND second = CreateEngineWindow(&other);
  ASSERT_NE(second, 0u);
  SendMessageW(hwnd_, GPSM_SETSOUNDMODE, 1, 0);
  SendMessageW(second, GPSM_SETSOUNDMODE, 0, 0);
  EXPECT_EQ(SendMessageW(hwnd_, GPSM_GETSOUNDMODE, 0, 0), 1);
  EXPECT_EQ(SendMessageW(second, GPSM_GETSOUNDMODE, 0, 0), 0);

  LRESULT id = SendMessageW(second, GPSM_ATTACH, 0, 0);
  ASSERT_NE(id, 0);
  EXPECT_EQ(other.clients.count, 1);
  EXPECT_EQ(state_.clients.count, 0);
  EXPECT_EQ(SendMessageW(hwnd_, GPSM_GETFIX, static_cast<WPARAM>(id), 0), 0)
      << "a client of one window is unknown to the other";
  other.running = true;
  GPSFix f{};
  f.validFlags = GPSFIX_POS | GPSFIX_MODE;
  f.fixMode = 3;
  other.fix_store.Write(f);
  EXPECT_EQ(SendMessageW(second, GPSM_GETFIX, static_cast<WPARAM>(id), 0), 1);
  auto events = TakeIconEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].icon, kIconFix);

  SendMessageW(second, GPSM_DETACH, static_cast<WPARAM>(id), 0);
  DestroyEngineWindow(second);
  EXPECT_EQ(SendMessageW(hwnd_, GPSM_GETSOUNDMODE, 0, 0), 1) << "the first outlives the second";
}

TEST_F(EngineWindowTest, OneAlertAtATime) {
  ShowEngineAlert(&state_, u"");
  EXPECT_TRUE(TakeRecordedBeeps().empty()) << "an empty text shows nothing";
  state_.alert_busy = true;  // a box is up
  ShowEngineAlert(&state_, u"Cannot open COM3:");
  EXPECT_TRUE(TakeRecordedBeeps().empty());
  state_.alert_busy = false;
  ShowEngineAlert(&state_, std::u16string(300, u'a'));
  EXPECT_EQ(TakeRecordedBeeps(), std::vector<UINT>{MB_ICONEXCLAMATION});
  // The box comes up on a thread of its own; wait for it to close, however busy the machine.
  for (int i = 0; i < 2000 && state_.alert_busy; ++i) usleep(5000);
  auto alerts = TakeAlertEvents();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].caption, u"GPS");
  EXPECT_EQ(alerts[0].text.size(), 127u);
  EXPECT_EQ(alerts[0].type, 0x00050030u);
}

// Writes the power key's three timeouts (seconds).
void SetPowerKey(DWORD batt, DWORD ext, DWORD wakeup) {
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kPowerKey));
  const DWORD values[] = {batt, ext, wakeup};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(WriteRegDword(key.get(), kPowerTimeoutNames[i], values[i]), ERROR_SUCCESS);
  }
}

// Whether POWER_TIMER runs on `hwnd`; stops it to find out.
bool TakePowerTimer(HWND hwnd) { return KillTimer(hwnd, POWER_TIMER) != 0; }

TEST_F(EngineWindowTest, SleepModeOffRunsThePowerTimerWithThePeriodOfThePowerKey) {
  // No power key at all: the timer runs with its fallback period.
  SendMessageW(hwnd_, GPSM_SETSLEEPMODE, 0, 0);
  EXPECT_EQ(state_.power_timer_ms, 50000u);
  EXPECT_TRUE(TakePowerTimer(hwnd_));

  struct Case {
    DWORD batt, ext, wakeup;
    UINT period_ms;  // 0: no timer
  } cases[] = {{180, 0, 60, 50000}, {5, 0, 0, 1000}, {0, 0, 0, 0}, {0, 300, 0, 290000}};
  for (const Case& c : cases) {
    SetPowerKey(c.batt, c.ext, c.wakeup);
    SendMessageW(hwnd_, GPSM_SETSLEEPMODE, 0, 0);
    EXPECT_EQ(state_.power_timer_ms, c.period_ms) << c.batt << "/" << c.ext << "/" << c.wakeup;
    EXPECT_EQ(TakePowerTimer(hwnd_), c.period_ms != 0);
  }

  // Sleep mode on stops the timer whatever the key says.
  SetPowerKey(180, 0, 60);
  SendMessageW(hwnd_, GPSM_SETSLEEPMODE, 0, 0);
  SendMessageW(hwnd_, GPSM_SETSLEEPMODE, 1, 0);
  EXPECT_EQ(state_.power_timer_ms, 0u);
  EXPECT_FALSE(TakePowerTimer(hwnd_));
}

TEST_F(EngineWindowTest, PowerTimerTicksResetTheIdleTimerOnlyWhileDataFlows) {
  SetPowerKey(180, 0, 60);
  SendMessageW(hwnd_, GPSM_SETSLEEPMODE, 0, 0);
  TakeIdleResets();

  // Without a device a tick does nothing: no reset, no new reading of the
  // key (the period stays what it was).
  SetPowerKey(5, 0, 0);
  SendMessageW(hwnd_, WM_TIMER, POWER_TIMER, 0);
  EXPECT_EQ(TakeIdleResets(), 0);
  EXPECT_EQ(state_.power_timer_ms, 50000u);

  auto* device = new testing::FedDevice;
  state_.device = GPSDevicePtr(device);
  struct Case {
    int idle_reads;
    int resets;
  } cases[] = {{0, 1}, {1999, 1}, {2000, 0}, {100000, 0}};
  for (const Case& c : cases) {
    device->SetIdleCount(c.idle_reads);
    SendMessageW(hwnd_, WM_TIMER, POWER_TIMER, 0);
    EXPECT_EQ(TakeIdleResets(), c.resets) << c.idle_reads << " empty reads";
    // Every tick with a device reads the key again.
    EXPECT_EQ(state_.power_timer_ms, 1000u);
    EXPECT_TRUE(TakePowerTimer(hwnd_));
  }
  // Another window timer is not the power timer.
  device->SetIdleCount(0);
  SendMessageW(hwnd_, WM_TIMER, POWER_TIMER + 1, 0);
  EXPECT_EQ(TakeIdleResets(), 0);
}

}  // namespace
}  // namespace kvgps
