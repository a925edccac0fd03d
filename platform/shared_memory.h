// Named shared memory: blocks of bytes that several processes of one user
// map by name.
//
// The engine creates every block ("KVGPSHWNDMAP", "KVGPSHWNDMAPSTRING", one
// per client named by its id in decimal); clients open them, usually by
// "creating" them and checking that they already existed.
//
// A block lives exactly as long as some process holds an open handle to it
// (or a view of it), the way the platform's mapping objects do: the last
// close removes it. Each block is a regular file "shm-<name>" in the private
// runtime directory (RuntimeDir()), mode 0600, mapped shared, and every
// handle keeps a shared flock on it. No other user can take a block's name
// first: the directory is ours and closed to everyone else. Closing the last
// handle is detected by upgrading to an exclusive lock, and the closer then
// unlinks the file. A holder that dies (even by SIGKILL) drops its lock with
// its process, so a block whose file exists but that nobody locks is the
// leftover of a crashed process: the next create or open (or a sweep of the
// runtime directory) removes it and treats the name as free. A killed engine
// therefore never blocks the next one, and no client reads the stale window
// handle of a dead engine. New blocks are allocated in full, sized and locked
// while still unnamed (an unnamed file linked into place), so nobody ever
// sees a half-made block and a full disk fails the create, not a later write.
//
// A file of that name that is not ours (another owner, any group or other
// access bit, not a regular file) is refused with ERROR_ACCESS_DENIED, as is
// every name when there is no private runtime directory.
#ifndef KVGPS_PLATFORM_SHARED_MEMORY_H_
#define KVGPS_PLATFORM_SHARED_MEMORY_H_

#include <cstddef>
#include <string_view>

#include "platform/types.h"

namespace kvgps {

// An open handle to a named block. Owned by the caller until
// CloseFileMapping.
class FileMapping;

enum class PageAccess { kReadOnly, kReadWrite };

// Opens the block `name`, creating it zero-filled with `size` bytes when it
// does not exist. When it existed, the handle refers to the existing block
// (whatever its size) and the last error is ERROR_ALREADY_EXISTS; otherwise
// it is ERROR_SUCCESS. A read-only handle can only map read-only views.
// Answers null with the last error set on failure (ERROR_INVALID_PARAMETER
// for an empty name, a name with '/' or a size of 0).
FileMapping* CreateFileMappingW(std::u16string_view name, DWORD size, PageAccess access);

// Opens an existing block; null with ERROR_FILE_NOT_FOUND when there is none.
FileMapping* OpenFileMappingW(std::u16string_view name, PageAccess access);

// Maps `bytes` bytes of the block (0: the size asked for when the handle was
// made, or the block's own size for OpenFileMappingW). Fails with
// ERROR_ACCESS_DENIED when the block is smaller than that (a block of the
// wrong size is never read past its end) or when a writable view is asked of
// a read-only handle. A read-only view faults on any write. The view stays
// valid after the handle is closed, until UnmapViewOfFile.
void* MapViewOfFile(FileMapping* mapping, bool writable, size_t bytes = 0);

// Unmaps a view made by MapViewOfFile; false for any other address.
bool UnmapViewOfFile(const void* view);

// Closes the handle. The block goes away when no handle or view is left in
// any process. Null is accepted and answers false.
bool CloseFileMapping(FileMapping* mapping);

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_SHARED_MEMORY_H_
