// Links to a real engine that the library starts itself: connecting, the
// client limit, the calls that wrap the engine's messages, notifications.
#include "client/engine_link.h"
#include "contract/engine_registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "contract/engine_messages.h"
#include "engine/devices/model_table.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/window.h"
#include "tests/client/engine_home.h"

namespace kvgps {
namespace {

using testing::EngineHome;
using testing::PublishedEngineWindow;
using testing::WaitUntil;

int Slot(const EngineLink& link) { return static_cast<int>(link.client_id() & 0xFF); }

bool EngineGone() { return testing::WaitEngineEnded(); }

using EngineLinkTest = EngineHome;

TEST_F(EngineLinkTest, ConnectStartsTheEngineOnceAndLaterClientsShareIt) {
  ASSERT_EQ(PublishedEngineWindow(), 0u);
  std::unique_ptr<EngineLink> first = EngineLink::Connect();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->EngineFound());
  EXPECT_NE(first->engine_window(), 0u);
  EXPECT_EQ(first->engine_window(), PublishedEngineWindow());
  EXPECT_EQ(Slot(*first), 0);

  std::unique_ptr<EngineLink> second = EngineLink::Connect();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->engine_window(), first->engine_window()) << "no second engine";
  EXPECT_EQ(Slot(*second), 1);
  EXPECT_NE(second->client_id() >> 8, first->client_id() >> 8);

  second.reset();
  GPSFix fix;
  EXPECT_TRUE(first->GetFix(&fix)) << "the engine serves the remaining client";
  first.reset();
  EXPECT_TRUE(EngineGone()) << "the last detach ends an engine that is not persistent";
}

TEST_F(EngineLinkTest, ClientsConnectingAtOnceShareOneEngine) {
  int go[2], report[2], done[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    char c;
    if (read(go[0], &c, 1) != 1) _exit(1);
    std::unique_ptr<EngineLink> link = EngineLink::Connect();
    HWND window = link ? link->engine_window() : 0;
    if (write(report[1], &window, sizeof window) != sizeof window) _exit(1);
    if (read(done[0], &c, 1) != 1) _exit(1);
    link.reset();
    _exit(0);
  }
  // Both find no engine; one starts it and the other finds it, so that no
  // second engine is left behind without clients once both have gone.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  std::unique_ptr<EngineLink> link = EngineLink::Connect();
  HWND theirs = 0;
  ASSERT_EQ(read(report[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  ASSERT_NE(link, nullptr);
  EXPECT_NE(theirs, 0u);
  EXPECT_EQ(theirs, link->engine_window());
  ASSERT_EQ(write(done[1], "d", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  link.reset();
  EXPECT_TRUE(EngineGone());
  for (int fd : {go[0], go[1], report[0], report[1], done[0], done[1]}) close(fd);
}

TEST_F(EngineLinkTest, TheThirtyThirdConnectFailsAndDisturbsNobody) {
  std::vector<std::unique_ptr<EngineLink>> links;
  for (int i = 0; i < 32; ++i) {
    links.push_back(EngineLink::Connect());
    ASSERT_NE(links.back(), nullptr) << "link " << i;
  }
  EXPECT_EQ(EngineLink::Connect(), nullptr);
  // A failed connect must not detach anyone: slot 0 in particular, which a
  // detach for client id 0 would name.
  GPSFix fix;
  for (auto& link : links) EXPECT_TRUE(link->GetFix(&fix)) << "slot " << Slot(*link);

  links[5].reset();
  links[5] = EngineLink::Connect();
  ASSERT_NE(links[5], nullptr);
  EXPECT_EQ(Slot(*links[5]), 5);
  links.clear();
  EXPECT_TRUE(EngineGone()) << "every slot was released by its own link";
}

TEST_F(EngineLinkTest, CallsAnswerAsTheEngineDoes) {
  std::unique_ptr<EngineLink> link = EngineLink::Connect();
  ASSERT_NE(link, nullptr);

  link->SetSleepMode(false);
  EXPECT_FALSE(link->GetSleepMode());
  link->SetSleepMode(true);
  EXPECT_TRUE(link->GetSleepMode());
  link->SetSoundMode(false);
  EXPECT_FALSE(link->GetSoundMode());
  link->SetSoundMode(true);
  EXPECT_TRUE(link->GetSoundMode());

  // Model 0, the simulator, offers its cities; it suggests none.
  ASSERT_EQ(GetPublishedModelName(0), u"Simulator");
  int cities = link->OptionCount(0);
  EXPECT_GT(cities, 2);
  std::u16string name = u"untouched";
  EXPECT_TRUE(link->OptionName(0, 2, &name));
  EXPECT_FALSE(name.empty());
  const std::u16string third_city = name;
  EXPECT_FALSE(link->OptionName(0, cities, &name));
  EXPECT_EQ(name, u"");
  name = u"untouched";
  EXPECT_FALSE(link->DefaultOption(0, &name));
  EXPECT_EQ(name, u"");
  EXPECT_EQ(link->OptionCount(-1), 0);

  EXPECT_FALSE(link->SelectDevice(0, cities));
  ASSERT_TRUE(link->SelectDevice(0, 2));
  EXPECT_FALSE(link->IsRunning());
  EXPECT_EQ(link->Capabilities(), 0u);
  // Recording needs a running receiver; the log folder is stored anyway.
  EXPECT_FALSE(link->StartRecording(u"\\My Documents\\Trips"));
  EXPECT_FALSE(link->IsRecording());
  std::u16string path, file;
  ReadSharedLogLocation(&path, &file);
  EXPECT_EQ(path, u"\\My Documents\\Trips\\");

  ASSERT_TRUE(link->SetRunning(true));
  EXPECT_TRUE(link->IsRunning());
  EXPECT_EQ(link->Capabilities(), MODEL_NO_SAT_VIEW | MODEL_LOGGABLE);
  EXPECT_EQ(link->DataWindow(), 0u) << "the simulator takes no data from outside";
  link->SendInit(-3000000, 4000000, 2);  // the simulator takes no initialisation
  EXPECT_TRUE(link->SetRunning(false));
  EXPECT_FALSE(link->IsRunning());

  EXPECT_FALSE(link->StartPlayback(u"\\My Documents\\Trips", u"missing.pgl"));
  ReadSharedLogLocation(&path, &file);
  EXPECT_EQ(path, u"\\My Documents\\Trips\\");
  EXPECT_EQ(file, u"missing.pgl");
  EXPECT_FALSE(link->IsPlaying());
  EXPECT_FALSE(link->PlayingLog(&path, &file));
  EXPECT_TRUE(link->StopPlayback());

  // A southern, western position travels as signed 32-bit values; the
  // engine keeps it as its last position and saves it when it ends.
  link->SetLastPosition(-3390000, -5810000);
  link.reset();
  ASSERT_TRUE(EngineGone());
  RegKey key;
  ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, kEngineKey));
  DWORD lat = 0, lon = 0;
  std::u16string device, option;
  EXPECT_TRUE(ReadRegDword(key.get(), u"LastPositionLatitude", &lat));
  EXPECT_TRUE(ReadRegDword(key.get(), u"LastPositionLongitude", &lon));
  ReadRegText(key.get(), u"Option", 520, &option);
  EXPECT_EQ(static_cast<int32_t>(lat), -3390000);
  EXPECT_EQ(static_cast<int32_t>(lon), -5810000);
  EXPECT_EQ(option, third_city);
}

}  // namespace
}  // namespace kvgps
