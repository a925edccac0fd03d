// Clients of a real engine, attached through raw messages: the client
// table, the shared blocks, notifications and the questions about models.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "contract/engine_blocks.h"
#include "contract/engine_messages.h"
#include "contract/gps_fix.h"
#include "engine/devices/city_table.h"
#include "engine/devices/model_table.h"
#include "engine/settings.h"
#include "platform/clock.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/shared_block.h"
#include "platform/window.h"
#include "tests/common/engine_process.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

using testing::EngineProcess;

// Narrows an attach result to a ClientId so the block name is built from exactly the id the engine
// handed out.
std::u16string BlockName(LRESULT id) { return ClientBlockName(static_cast<ClientId>(id)); }

// Only presence is checked: no size is asked for, so any block under the client's name counts.
bool BlockExists(LRESULT id) { return static_cast<bool>(SharedBlock::Open(BlockName(id))); }

std::u16string StringBlock() {
  // When the block cannot be opened, the marker text makes the comparison fail with a readable
  // value instead of reading through a null block.
  const SharedBlock block = SharedBlock::Open(kHwndMapStringName, 520);
  return block ? block.As<const char16_t>() : u"<no block>";
}

class EngineClients : public ::testing::Test {
 protected:
  // WaitReady yields 0 when the engine never shows its window; the assert then stops the test
  // before any message is sent to a null handle.
  void SetUp() override {
    hwnd_ = engine_.WaitReady();
    ASSERT_NE(hwnd_, 0u);
  }
  // Synchronous, so the return value is the engine's own answer to the message.
  LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(hwnd_, msg, wp, lp); }

  // Declared before engine_, so the test home is built first and the engine process starts inside
  // it; members are constructed in declaration order.
  testing::TestHome home_;
  EngineProcess engine_{"GPSPERSISTENT"};
  HWND hwnd_ = 0;
};

// An id packs the slot in the low byte and the sequence above it: the sixth attach (i = 5) yields
// (6 << 8) | 5 = 1541.
TEST_F(EngineClients, ThirtyTwoSlotsThenRefusalThenReuseWithANewName) {
  std::vector<LRESULT> ids;
  for (int i = 0; i < 32; ++i) {
    LRESULT id = Send(GPSM_ATTACH);
    ASSERT_NE(id, 0);
    EXPECT_EQ(id & 0xFF, i) << "lowest free slot";
    EXPECT_EQ(id >> 8, i + 1) << "sequence";
    EXPECT_TRUE(BlockExists(id));
    ids.push_back(id);
  }
  EXPECT_EQ(Send(GPSM_ATTACH), 0) << "the 33rd attach";
  EXPECT_EQ(Send(GPSM_DETACH, static_cast<WPARAM>(ids[5])), 0);
  EXPECT_FALSE(BlockExists(ids[5]));
  EXPECT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(ids[5])), 0) << "a free slot";
  LRESULT reused = Send(GPSM_ATTACH);
  EXPECT_EQ(reused & 0xFF, 5);
  // Thirty-two attaches used sequences 1 to 32 and the refused one used none, so the reuse is (33
  // << 8) | 5 = 8453.
  EXPECT_EQ(reused >> 8, 33) << "a refused attach takes no sequence number";
  // The new sequence number gives the reused slot a different block name from its previous owner.
  EXPECT_NE(BlockName(reused), BlockName(ids[5]));
  EXPECT_TRUE(BlockExists(reused));
  // Only the low 8 bits name the slot; 32 and above are nobody.
  EXPECT_EQ(Send(GPSM_GETFIX, 7), 1);
  EXPECT_EQ(Send(GPSM_GETFIX, 32), 0);
  // Window 40 names slot 40, beyond the 32 slots, so the engine answers 0.
  EXPECT_EQ(Send(GPSM_SETNOTIFYWINDOW, 40, 1), 0);
}

// Collects the engine's notifications to a window of this test.
std::vector<MSG> g_notes;
constexpr UINT kNotify = WM_USER + 7;
// A window procedure gets no context pointer, hence the global list; every other message is
// ignored and answered 0.
LRESULT NoteProc(HWND, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kNotify) g_notes.push_back(MSG{0, msg, wp, lp, 0});
  return 0;
}

TEST_F(EngineClients, SimulatedFixReachesBlockAndNotifications) {
  // Rio de Janeiro lies south and west: both notification values negative.
  ASSERT_EQ(Send(GPSM_SELECTDEVICE, 0, FindCity(u"Rio de Janeiro")), 1);
  LRESULT id = Send(GPSM_ATTACH);
  ASSERT_NE(id, 0);
  WNDCLASSW wc{NoteProc, u"NoteTarget"};
  RegisterClassW(&wc);
  HWND target = CreateWindowExW(0, u"NoteTarget", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  // Posted rather than sent, so only the queueing is checked here; the notifications below show
  // whether they took effect.
  EXPECT_TRUE(PostMessageW(hwnd_, GPSM_SETNOTIFYWINDOW, static_cast<WPARAM>(id), target));
  EXPECT_TRUE(PostMessageW(hwnd_, GPSM_SETNOTIFYMESSAGE, static_cast<WPARAM>(id), kNotify));
  ASSERT_EQ(Send(GPSM_SETRUNNING, 0, 1), 1);
  EXPECT_EQ(Send(GPSM_GETCAPABILITIES), MODEL_NO_SAT_VIEW | MODEL_LOGGABLE);

  g_notes.clear();
  bool position = false, motion = false;
  DWORD start = GetTickCount();
  // Bounded to 5 s; the whole list is rescanned on each pass, and a flag once set stays set.
  while ((!position || !motion) && GetTickCount() - start < 5000) {
    // Delivers queued messages to NoteProc, which fills g_notes.
    PumpMessages();
    for (const MSG& m : g_notes) {
      // Bit 30 alone marks speed and course: a southern latitude has bit 30
      // set too, but always together with the sign bit.
      if ((static_cast<uint32_t>(m.wParam) & 0xC0000000u) == 0x40000000u) {
        motion = true;
      } else {
        position = true;
        EXPECT_LT(static_cast<int32_t>(m.wParam), 0) << "southern latitude";
        EXPECT_LT(static_cast<int32_t>(m.lParam), 0) << "western longitude";
      }
    }
    usleep(20000);
  }
  EXPECT_TRUE(position);
  EXPECT_TRUE(motion);

  // The block holds the stored fix as it was copied.
  ASSERT_EQ(Send(GPSM_GETFIX, static_cast<WPARAM>(id)), 1);
  const SharedBlock block = SharedBlock::Open(BlockName(id), sizeof(GPSFix));
  ASSERT_TRUE(block);
  const auto* fix = block.As<const GPSFix>();
  EXPECT_TRUE(fix->validFlags & GPSFIX_POS);
  // A tolerance of 1000 in the fix's own units lets the simulated position drift around the city.
  EXPECT_NEAR(fix->lat, kCityTable[FindCity(u"Rio de Janeiro")].lat, 1000);
  EXPECT_NEAR(fix->lon, kCityTable[FindCity(u"Rio de Janeiro")].lon, 1000);
  EXPECT_EQ(fix->changedFlags, 0u) << "the engine leaves the change mask to clients";

  ASSERT_EQ(Send(GPSM_SETRUNNING, 0, 0), 1);
  // Once stopped, the capabilities fall back to 0.
  EXPECT_EQ(Send(GPSM_GETCAPABILITIES), 0);
  DestroyWindow(target);
}

TEST_F(EngineClients, QuestionsAboutModelsAroundTheModelCount) {
  const int count = kSelectableModelCount;
  struct Case {
    UINT msg;
    int model;
    int option;
    LRESULT answer;
    const char16_t* text;  // the string block afterwards, when answered 1
  } cases[] = {
      {GPSM_GETOPTIONCOUNT, 0, 0, kCityCount, nullptr},
      {GPSM_GETOPTIONCOUNT, count, 0, 0, nullptr},  // a log row is not counted
      {GPSM_GETOPTIONCOUNT, -1, 0, 0, nullptr},
      {GPSM_GETOPTIONNAME, 0, 0, 1, kCityTable[0].name},
      {GPSM_GETOPTIONNAME, 0, kCityCount - 1, 1, u"[In Loco]"},
      {GPSM_GETOPTIONNAME, 0, kCityCount, 0, nullptr},
      {GPSM_GETOPTIONNAME, 0, -1, 0, nullptr},
      {GPSM_GETOPTIONNAME, count, 0, 1, u"<--->"},  // the log player's one port
      {GPSM_GETOPTIONNAME, count + 1, 0, 0, nullptr},
      {GPSM_GETOPTIONNAME, -1, 0, 0, nullptr},
      {GPSM_GETDEFAULTOPTION, 0, 0, 0, nullptr},  // the simulator has no hint
      {GPSM_GETDEFAULTOPTION, count + 1, 0, 0, nullptr},
      {GPSM_SELECTDEVICE, 0, kCityCount, 0, nullptr},
      {GPSM_SELECTDEVICE, count + 1, 0, 0, nullptr},
      {GPSM_SELECTDEVICE, 0, 2, 1, nullptr},
  };
  for (const Case& c : cases) {
    // Going through uint32_t keeps -1 as 0xFFFFFFFF in WPARAM instead of sign-extending it to 64
    // bits.
    LRESULT answer = Send(c.msg, static_cast<WPARAM>(static_cast<uint32_t>(c.model)),
                          static_cast<LPARAM>(c.option));
    EXPECT_EQ(answer, c.answer) << "message " << c.msg << " model " << c.model << " option "
                                << c.option;
    // The string block is only compared when the question was answered 1.
    if (c.text && answer == 1) {
      EXPECT_EQ(StringBlock(), c.text);
    }
  }
  RegKey key;
  // The only successful selection in the table is model 0, option 2, so the stored device and
  // option must name it.
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kEngineKey));
  std::u16string device, option;
  ReadRegText(key.get(), u"Device", 520, &device);
  ReadRegText(key.get(), u"Option", 520, &option);
  EXPECT_EQ(device, u"Simulator");
  EXPECT_EQ(option, kCityTable[2].name);
}

TEST_F(EngineClients, SwitchesAndModesAnswerAsTheyShould) {
  EXPECT_EQ(Send(GPSM_GETSOUNDMODE), 1);
  EXPECT_EQ(Send(GPSM_SETSOUNDMODE, 0), 0);
  EXPECT_EQ(Send(GPSM_GETSOUNDMODE), 0);
  EXPECT_EQ(Send(GPSM_GETSLEEPMODE), 1);
  EXPECT_EQ(Send(GPSM_SETSLEEPMODE, 0), 0);
  EXPECT_EQ(Send(GPSM_GETSLEEPMODE), 0);
  EXPECT_EQ(Send(GPSM_RESERVED), 0);
  EXPECT_EQ(Send(GPSM_ISRECORDING), 0);
  EXPECT_EQ(Send(GPSM_ISPLAYING), 0);
  EXPECT_EQ(Send(GPSM_STOPPLAYBACK), 1);
  EXPECT_EQ(Send(GPSM_GETDATAWINDOW), 0);
  // 0x5250000 | 3 is 0x5250003; a stopped engine answers with its capabilities, which are 0 while
  // not running.
  EXPECT_EQ(Send(GPSM_SENDINIT, 0x5250000 | 3, 1341667), 0) << "not running: the capabilities";
  // The default receiver ("Kavrin Navigator GPS" on COM1:) has no port here.
  EXPECT_EQ(Send(GPSM_SETRUNNING, 0, 1), 0);
  // The failed start leaves the engine stopped, yet stopping it still answers 1.
  EXPECT_EQ(Send(GPSM_ISRUNNING), 0);
  EXPECT_EQ(Send(GPSM_SETRUNNING, 0, 0), 1);
}

}  // namespace
}  // namespace kvgps
