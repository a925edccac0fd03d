// The system's notification database: programs to start on system events.
//
// The engine registers itself to be started with "GPSUNSUSPEND" after every
// resume and clears stale registrations of earlier runs. Registrations live
// in $KVGPS_HOME/notifications/, one file each, so they outlive the process
// that made them, as the engine's start-up expects; whatever watches for
// resumes reads them from there and fires them (FireWakeupNotifications).
#ifndef KVGPS_PLATFORM_USER_NOTIFICATION_H_
#define KVGPS_PLATFORM_USER_NOTIFICATION_H_

#include <cstdint>

#include "platform/clock.h"
#include "platform/types.h"

namespace kvgps {

using HANDLE_NOTIFICATION = uint32_t;  // 0 = none

constexpr DWORD CNT_EVENT = 1;
constexpr DWORD NOTIFICATION_EVENT_WAKEUP = 11;

struct CE_NOTIFICATION_TRIGGER {
  DWORD dwSize;
  DWORD dwType;
  DWORD dwEvent;
  const char16_t* lpszApplication;
  const char16_t* lpszArguments;
  SYSTEMTIME stStartTime;
  SYSTEMTIME stEndTime;
};

// The user-visible part of a notification (a dialog or sound). The engine
// registers none; stored notifications only remember whether one was given.
struct CE_USER_NOTIFICATION {
  DWORD ActionFlags;
  const char16_t* pwszDialogTitle;
  const char16_t* pwszDialogText;
  const char16_t* pwszSound;
  DWORD nMaxSound;
  DWORD dwReserved;
};

// What CeGetUserNotification writes at the start of the caller's buffer; the
// pointers lead to copies further on in the same buffer (null when absent).
struct CE_NOTIFICATION_INFO_HEADER {
  HANDLE_NOTIFICATION hNotification;
  DWORD dwStatus;
  CE_NOTIFICATION_TRIGGER* pcent;
  CE_USER_NOTIFICATION* pceun;
};

// Registers a notification (`replace` 0 for a new one); answers its handle,
// or 0 when the trigger is missing or malformed.
HANDLE_NOTIFICATION CeSetUserNotificationEx(HANDLE_NOTIFICATION replace,
                                            const CE_NOTIFICATION_TRIGGER* trigger,
                                            const CE_USER_NOTIFICATION* user);

// Fills up to `capacity` handles; *count answers how many exist.
BOOL CeGetUserNotificationHandles(HANDLE_NOTIFICATION* handles, DWORD capacity, DWORD* count);

// Copies one notification into `buffer` (see the header struct). When the
// buffer is too small, fails with ERROR_INSUFFICIENT_BUFFER and *needed set.
BOOL CeGetUserNotification(HANDLE_NOTIFICATION handle, DWORD buffer_size, DWORD* needed,
                           uint8_t* buffer);

BOOL CeClearUserNotification(HANDLE_NOTIFICATION handle);

// What the system does after a resume: starts the program of every
// registered wake-up notification (an event trigger for
// NOTIFICATION_EVENT_WAKEUP) with its arguments, hidden, without waiting
// for it. Answers how many were started.
int FireWakeupNotifications();

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_USER_NOTIFICATION_H_
