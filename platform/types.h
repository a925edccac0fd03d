// The handful of Win32 scalar types that the rest of the system speaks in.
//
// Window handles are 32 bits wide because they travel in 32-bit fields:
// the engine publishes its handle in a 4-byte slot of shared memory, and
// clients pass their notify window in a message parameter. Message
// parameters and answers are pointer-sized so that a thread may post the
// address of its own data to a window of its own process.
#ifndef KVGPS_PLATFORM_TYPES_H_
#define KVGPS_PLATFORM_TYPES_H_

#include <cstdint>

namespace kvgps {

using HWND = uint32_t;  // 0 is "no window"
using UINT = uint32_t;
using DWORD = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using BOOL = int;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
// A timer callback gets the tick count at which the timer fired as its last
// argument, as the platform's timers do.
using TIMERPROC = void (*)(HWND, UINT, uintptr_t id, DWORD tick);
// A thread timer's callback, given the object it serves.
using TimerCallback = void (*)(void* context, DWORD tick);

// Error codes reported through GetLastError() where the callers look at them.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;  // a receiver's message queue is full
constexpr DWORD ERROR_TIMEOUT = 1460;

// The calling thread's last error, as set by the platform calls that fail.
DWORD GetLastError();
void SetLastError(DWORD code);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_TYPES_H_
