/*
 * Tests the user-notification store. CeSetUserNotificationEx saves a trigger and optional user
 * data as a record under the test home and answers a nonzero handle. CeGetUserNotificationHandles
 * lists the handles and CeGetUserNotification unpacks a record into a caller buffer.
 * CeClearUserNotification deletes a record. FireWakeupNotifications starts the program of each
 * wake-up record whose program exists and returns how many it started. Records it cannot store,
 * and record folders owned by another user, are refused.
 */
#include "platform/user_notification.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/pty_receiver.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// Builds an event trigger for the wake-up event naming a program and its arguments; the strings
// are pointed to, not copied here.
CE_NOTIFICATION_TRIGGER WakeTrigger(const char16_t* app, const char16_t* args) {
  CE_NOTIFICATION_TRIGGER t{};
  t.dwSize = sizeof t;
  t.dwType = CNT_EVENT;
  t.dwEvent = NOTIFICATION_EVENT_WAKEUP;
  t.lpszApplication = app;
  t.lpszArguments = args;
  return t;
}

// The first call only learns the count; the second fills a vector of that size.
std::vector<HANDLE_NOTIFICATION> Handles() {
  DWORD count = 0;
  CeGetUserNotificationHandles(nullptr, 0, &count);
  std::vector<HANDLE_NOTIFICATION> handles(count);
  CeGetUserNotificationHandles(handles.data(), count, &count);
  return handles;
}

TEST(UserNotification, RegistrationsPersistAndReadBack) {
  testing::TestHome home;
  auto trigger = WakeTrigger(u"\\Windows\\kvgpseng", u"GPSUNSUSPEND");
  HANDLE_NOTIFICATION a = CeSetUserNotificationEx(0, &trigger, nullptr);
  CE_USER_NOTIFICATION user{};
  auto plain = WakeTrigger(u"\\Windows\\other", nullptr);
  HANDLE_NOTIFICATION b = CeSetUserNotificationEx(0, &plain, &user);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(Handles().size(), 2u);

  uint8_t buffer[512];
  DWORD needed = 0;
  ASSERT_TRUE(CeGetUserNotification(a, sizeof buffer, &needed, buffer));
  auto* info = reinterpret_cast<CE_NOTIFICATION_INFO_HEADER*>(buffer);
  EXPECT_EQ(info->hNotification, a);
  // No user data was given for a, so the unpacked header points to none.
  EXPECT_EQ(info->pceun, nullptr);
  ASSERT_NE(info->pcent, nullptr);
  EXPECT_EQ(info->pcent->dwType, CNT_EVENT);
  EXPECT_EQ(info->pcent->dwEvent, NOTIFICATION_EVENT_WAKEUP);
  EXPECT_EQ(std::u16string(info->pcent->lpszApplication), u"\\Windows\\kvgpseng");
  EXPECT_EQ(std::u16string(info->pcent->lpszArguments), u"GPSUNSUSPEND");

  ASSERT_TRUE(CeGetUserNotification(b, sizeof buffer, &needed, buffer));
  EXPECT_NE(info->pceun, nullptr);
  EXPECT_EQ(info->pcent->lpszArguments, nullptr) << "absent arguments stay absent";

  // A 16-byte buffer cannot hold the header and strings; the call fails and reports in needed the
  // size it wants.
  EXPECT_FALSE(CeGetUserNotification(a, 16, &needed, buffer));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_GT(needed, 16u);

  EXPECT_TRUE(CeClearUserNotification(a));
  // A cleared handle is gone, so clearing it again fails.
  EXPECT_FALSE(CeClearUserNotification(a));
  EXPECT_EQ(Handles(), std::vector<HANDLE_NOTIFICATION>{b});
}

TEST(UserNotification, RefusesWhatCannotBeStored) {
  testing::TestHome home;
  EXPECT_EQ(CeSetUserNotificationEx(0, nullptr, nullptr), 0u);
  auto no_app = WakeTrigger(nullptr, u"x");
  EXPECT_EQ(CeSetUserNotificationEx(0, &no_app, nullptr), 0u);
  // A record stores its fields on separate lines, as the planted file below shows, so a newline
  // inside the arguments cannot be stored and is refused.
  auto broken = WakeTrigger(u"app", u"GPS\nUNSUSPEND");
  EXPECT_EQ(CeSetUserNotificationEx(0, &broken, nullptr), 0u);
  EXPECT_TRUE(Handles().empty());
}

// Records name programs to start: in a folder another user made first, none
// is written and none of theirs is read.
TEST(UserNotification, AFolderOfAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  testing::TestHome home;
  const std::string dir = home.path() + "/notifications";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  FILE* planted = fopen((dir + "/0badf00d").c_str(), "w");
  ASSERT_NE(planted, nullptr);
  fputs("1 11 0 1\n/tmp/their-program\nGPSUNSUSPEND\n", planted);
  fclose(planted);
  // The folder and the record in it are handed to another user, so they are no longer owned by the
  // test user.
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(Handles().empty()) << "their record is not ours";
  auto trigger = WakeTrigger(u"\\Windows\\kvgpseng", u"GPSUNSUSPEND");
  EXPECT_EQ(CeSetUserNotificationEx(0, &trigger, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A resume starts every wake-up registration's program with its arguments,
// and nothing else that is registered.
TEST(UserNotification, FiringWakeupsStartsTheirProgramsOnly) {
  testing::TestHome home;
  const std::string fs = home.path() + "/fs";
  mkdir(fs.c_str(), 0700);
  const std::string script = fs + "/probe";
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The probe appends its first argument as a line to fired, next to the script.
  fputs("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/fired\"\n", f);
  fclose(f);
  chmod(script.c_str(), 0700);

  auto first = WakeTrigger(u"\\probe", u"GPSUNSUSPEND");
  auto second = WakeTrigger(u"\\probe", u"again");
  auto missing = WakeTrigger(u"\\no such program", u"GPSUNSUSPEND");
  auto other_event = WakeTrigger(u"\\probe", u"other event");
  other_event.dwEvent = NOTIFICATION_EVENT_WAKEUP + 1;
  for (const auto* t : {&first, &second, &missing, &other_event}) {
    // Each registration succeeds, even the one whose program does not exist.
    ASSERT_NE(CeSetUserNotificationEx(0, t, nullptr), 0u);
  }

  // Two start: the missing program is not counted and the other event's record is not fired.
  EXPECT_EQ(FireWakeupNotifications(), 2);
  std::vector<std::string> fired;
  // The started programs run on their own, so the test polls the file until both lines appear.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        fired.clear();
        std::ifstream in(fs + "/fired");
        for (std::string line; std::getline(in, line);) fired.push_back(line);
        return fired.size() >= 2;
      },
      10000));
  // The two programs may finish in either order, so the lines are sorted before comparing.
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (std::vector<std::string>{"GPSUNSUSPEND", "again"}));
  EXPECT_EQ(Handles().size(), 4u) << "firing keeps the registrations";
}

}  // namespace
}  // namespace kvgps
