// libkvgpscpl.so as an outside program sees it: loaded with dlopen, four C
// functions found by name, attached to a real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "client/engine_link.h"
#include "contract/engine_messages.h"
#include "contract/engine_registry.h"
#include "cpl/kvgpscpl.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/window.h"
#include "tests/client/engine_home.h"
#include "tests/common/cpl_library.h"

namespace kvgps {
namespace {

using testing::PublishedEngineWindow;
using testing::WaitUntil;

const std::string kLibrary = std::string(KVGPS_BIN_DIR) + "/libkvgpscpl.so";

// Fixture that, on top of ReceiverHome, loads the library and resolves its exported functions into
// cpl_; a failed load stops the test with the loader's error text.
class CplTest : public testing::ReceiverHome {
 protected:
  void SetUp() override {
    ReceiverHome::SetUp();
    std::string error;
    ASSERT_TRUE(testing::LoadCplLibrary(kLibrary, &cpl_, &error)) << error;
  }

  testing::CplFunctions cpl_;
};

TEST_F(CplTest, ExportsTheFourFunctionsAndNothingElse) {
  // nm lists only the dynamic symbols the library itself defines, one per line as address, type
  // letter and name.
  FILE* nm = popen(("nm -D --defined-only '" + kLibrary + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[1024];
  while (fgets(line, sizeof line, nm)) {
    char type[8], name[900];
    // The address field is skipped; the widths 7 and 899 keep sscanf inside the 8- and 900-byte
    // buffers.
    if (sscanf(line, "%*s %7s %899s", type, name) == 2) names.insert(name);
  }
  // pclose gives nm's exit status, so a failed nm cannot pass as an empty symbol set.
  ASSERT_EQ(pclose(nm), 0);
  // Set equality, so any extra exported symbol fails the test as surely as a missing one.
  EXPECT_EQ(names,
            (std::set<std::string>{"AttachToKavrinGPSEngine", "CPlApplet",
                                   "CopyDataToKavrinGPSEngine", "DetachFromKavrinGPSEngine"}));
}

// If the engine key cannot be opened, the result is 0xFFFF, which matches neither 0 nor 3 in the
// cases below.
DWORD LastPage() {
  RegKey key;
  DWORD page = 0xFFFF;
  if (key.Open(HKEY_LOCAL_MACHINE, kEngineKey)) ReadRegDword(key.get(), u"LastPage", &page);
  return page;
}

TEST_F(CplTest, ControlPanelMessages) {
  // The settings applet is a stand-in that notes each start.
  namespace fs = std::filesystem;
  const fs::path applet = fs::path(home_.path()) / "fs" / "My Documents" / "applet";
  const fs::path starts = fs::path(home_.path()) / "applet-starts";
  fs::create_directories(applet.parent_path());
  std::ofstream(applet) << "#!/bin/sh\necho started >> '" << starts.string() << "'\n";
  fs::permissions(applet, fs::perms::owner_all);
  RegKey key;
  ASSERT_TRUE(key.Create(HKEY_LOCAL_MACHINE, kEngineKey));
  WriteRegText(key.get(), u"FilePathApplet", u"\\My Documents\\applet");
  auto start_count = [&] {
    std::ifstream in(starts);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };

  KVGPS_NEWCPLINFO untouched;
  // The 0xAB fill makes any byte the library writes into the record show up in the comparisons.
  memset(&untouched, 0xAB, sizeof untouched);
  // item is passed as the first message argument; fills marks the one case whose record is
  // written; opens_applet marks the cases that start the applet and set LastPage to 0.
  struct Case {
    uint32_t message;
    intptr_t item;
    int32_t answer;
    bool fills;
    bool opens_applet;
  } cases[] = {
      {CPL_INIT, 0, 1, false, false},
      {CPL_GETCOUNT, 0, 1, false, false},
      {CPL_INQUIRE, 0, 0, false, false},
      {CPL_NEWINQUIRE, 0, 0, true, false},
      {CPL_NEWINQUIRE, 1, 0, false, false},
      {CPL_IDNAME, 0, 1, false, false},
      {CPL_SELECT, 0, 0, false, true},
      {CPL_DBLCLK, 0, 0, false, true},
      {7, 0, 0, false, false},
      {101, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    KVGPS_NEWCPLINFO info = untouched;
    // LastPage is reset to 3 before every case, so 0 afterwards can only come from that message.
    WriteRegDword(key.get(), u"LastPage", 3);
    const int before = start_count();

    // The record's address travels as the second message argument.
    EXPECT_EQ(cpl_.applet(0, c.message, c.item, reinterpret_cast<intptr_t>(&info)), c.answer);
    if (c.fills) {
      EXPECT_EQ(info.dwSize, 468u);
      EXPECT_EQ(info.lData, 0u);
      EXPECT_EQ(info.hIcon, 101u);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.szName)), u"GPS");
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.szInfo)), u"GPS");
      // Fields the library must not write still hold the 0xAB pattern.
      EXPECT_EQ(info.dwFlags, untouched.dwFlags) << "left as the caller set it";
      EXPECT_EQ(info.dwHelpContext, untouched.dwHelpContext);
      EXPECT_EQ(memcmp(info.szHelpFile, untouched.szHelpFile, sizeof info.szHelpFile), 0);
    } else {
      EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0);
    }
    if (c.opens_applet) {
      EXPECT_EQ(LastPage(), 0u);
      // The applet runs apart from this call and appends its line later, so the count is polled up
      // to the 5000 limit.
      EXPECT_TRUE(WaitUntil([&] { return start_count() == before + 1; }, 5000));
    } else {
      EXPECT_EQ(LastPage(), 3u);
    }
  }
  // With a null record the message answers 0 and writes nothing.
  EXPECT_EQ(cpl_.applet(0, CPL_NEWINQUIRE, 0, 0), 0) << "no record to fill";
}

TEST_F(CplTest, AttachNeedsARunningReceiverThatTakesOutsideData) {
  // No engine yet: one is started, attached to, and left again, which ends
  // it, as it has no other client.
  EXPECT_EQ(cpl_.attach(), nullptr);
  EXPECT_TRUE(testing::WaitEngineEnded());

  // An engine whose receiver is a serial one.
  std::unique_ptr<EngineLink> link = EngineLink::Connect();
  ASSERT_NE(link, nullptr);
  // A serial receiver takes no outside data, so the next attach is refused.
  ASSERT_TRUE(RunReceiver(link.get()));
  EXPECT_EQ(cpl_.attach(), nullptr);
  // Slot 1, taken by the refused attach with sequence 2, is free again.
  LRESULT id = SendMessageW(link->engine_window(), GPSM_ATTACH, 0, 0);
  // The attach id keeps the slot in its low 8 bits and the sequence above them; slot 1 with
  // sequence 3 is 3 << 8 | 1 = 769.
  EXPECT_EQ(id & 0xFF, 1);
  EXPECT_EQ(id >> 8, 3);
  // Detaching gives the slot back, leaving the engine as the test found it.
  SendMessageW(link->engine_window(), GPSM_DETACH, static_cast<WPARAM>(id), 0);
}

// A window of this test that counts the data it is given.
int g_copies = 0;
// Answers 1 to every message; only WM_COPYDATA is counted.
LRESULT CountCopies(HWND, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_COPYDATA) ++g_copies;
  return 1;
}

TEST_F(CplTest, HandlesTheLibraryDidNotGiveOutAreRefused) {
  WNDCLASSW wc{CountCopies, u"DataSink"};
  RegisterClassW(&wc);
  HWND sink = CreateWindowExW(0, u"DataSink", u"", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(sink, 0u);
  // Shaped like a handle, even to its magic and a live data window.
  struct {
    uint32_t magic;
    void* link;
    HWND data_window;
  } forged{10121012, nullptr, sink}, wrong{10121013, nullptr, sink};
  const char bytes[] = "$GPGGA,1*00\r\n";

  EXPECT_EQ(cpl_.copy(nullptr, sizeof bytes, bytes), 0);
  EXPECT_EQ(cpl_.copy(&wrong, sizeof bytes, bytes), 0);
  EXPECT_EQ(cpl_.copy(&forged, sizeof bytes, bytes), 0);
  EXPECT_EQ(cpl_.copy(&forged, 0, bytes), 0);
  EXPECT_EQ(cpl_.copy(&forged, sizeof bytes, nullptr), 0);
  // Detaching null, wrong and forged handles must leave each of them unchanged.
  cpl_.detach(nullptr);
  cpl_.detach(&wrong);
  cpl_.detach(&forged);
  EXPECT_EQ(forged.magic, 10121012u);
  EXPECT_EQ(wrong.magic, 10121013u);
  // Pumping first delivers any queued copy, so a zero count means none was sent.
  PumpMessages();
  EXPECT_EQ(g_copies, 0);
  DestroyWindow(sink);
}

}  // namespace
}  // namespace kvgps
