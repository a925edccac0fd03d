// Named mutexes: one name, shared by every process of one user and home.
//
// The engine and the settings applet each create theirs at start-up and
// keep the handle for their whole life; a second instance that creates the
// same name learns that it already exists and bows out.
//
// A mutex exists while any process holds a handle to it, as on the
// platform. Each name is a lock file in RuntimeDir(), and each handle an
// open file description holding a shared record lock on its first byte. A
// creator that can take that byte exclusively is the only holder, so the
// mutex is new; it then downgrades to shared, which for record locks is
// atomic, so no second creator can slip in between (flock cannot promise
// that). Open-file-description locks belong to the handle, not the thread
// or process, and the kernel drops them when the holder dies, even by
// SIGKILL: a crashed engine never keeps the next one from starting.
// The lock files stay behind; they are empty and cost nothing.
//
// The second byte is the mutex proper, for callers that lock and unlock.
// It is not recursive: a second lock through another handle waits, also in
// the same thread.
#ifndef KVGPS_PLATFORM_NAMED_MUTEX_H_
#define KVGPS_PLATFORM_NAMED_MUTEX_H_

#include <string_view>

#include "platform/types.h"

namespace kvgps {

// An open handle, owned by the caller until CloseMutex.
class NamedMutex;

// Creates the mutex `name`, not owned, or opens it when it exists. The last
// error is ERROR_ALREADY_EXISTS when some handle to it (in any process, this
// one included) was open already, else ERROR_SUCCESS. Null with the last
// error set when the runtime directory is unusable or the name is empty or
// holds a '/'.
NamedMutex* CreateMutexW(std::u16string_view name);

// Takes the mutex, waiting for it when `wait` is true; with `wait` false,
// answers false at once (ERROR_TIMEOUT) when another handle owns it.
bool LockMutex(NamedMutex* mutex, bool wait);
// Takes the mutex, waiting at most `timeout_ms` for another handle to give
// it up; false with ERROR_TIMEOUT when it did not, so that a holder that
// hangs cannot hang everyone else.
bool LockMutexWithin(NamedMutex* mutex, DWORD timeout_ms);
bool UnlockMutex(NamedMutex* mutex);

// Closes the handle, giving up ownership. Null answers false.
bool CloseMutex(NamedMutex* mutex);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_NAMED_MUTEX_H_
