#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/home.h"
#include "platform/mutex.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace kvgps {

namespace {

// Guards the reference counts of the handles and the table of views.
Mutex g_mu;

}  // namespace

// One open handle. Every view made through it holds a reference too, so the
// descriptor (and with it the flock that keeps the block alive) lives until
// the handle is closed and every view unmapped.
class FileMapping {
 public:
  UniqueFd fd;
  std::string path;
  size_t default_view = 0;
  bool writable = false;
  int refs GUARDED_BY(g_mu) = 1;
};

namespace {

constexpr char kBlockPrefix[] = "/shm-";
// Bounds the retries of a create or open that keeps meeting blocks being
// removed by their last holders at that very moment.
constexpr int kMaxAttempts = 1000;

std::map<const void*, std::pair<FileMapping*, size_t>> g_views GUARDED_BY(g_mu);

bool IsValidName(std::u16string_view name) {
  return !name.empty() && name.find(u'/') == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos && name.size() <= 200;
}

// The block's file, or an empty string (last error set) when there is no
// private runtime directory to hold it.
std::string BlockPath(std::u16string_view name) {
  std::string dir = RuntimeDir();
  if (dir.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return dir + kBlockPrefix + ToUtf8(name);
}

std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

int Lock(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool Linked(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Removes the block's name when `fd` is its last holder; a failed upgrade
// just drops this holder's lock.
void UnlinkIfLast(int fd, const std::string& path) {
  if (Lock(fd, LOCK_EX | LOCK_NB) == 0 && Linked(fd)) unlink(path.c_str());
}

enum class Found { kOpened, kMissing, kRetry, kFailed };

// Opens the existing block at `path` and takes its shared lock.
Found OpenExisting(const std::string& path, UniqueFd* out) {
  // O_NONBLOCK: a fifo planted under the name must not hang us.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return Found::kMissing;
    SetLastError(ErrorFromErrno(errno));
    return Found::kFailed;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return Found::kFailed;
  }
  if (Lock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: what a crashed holder left behind. The name is free.
    if (Linked(fd.get())) unlink(path.c_str());
    return Found::kMissing;
  }
  if (Lock(fd.get(), LOCK_SH) != 0 || !Linked(fd.get())) {
    // Its last holder removed it while we waited for the lock.
    return Found::kRetry;
  }
  *out = std::move(fd);
  return Found::kOpened;
}

// Makes a new block of `size` bytes at `path`: sized and locked while still
// unnamed, then linked into place. kRetry when the name got taken meanwhile.
Found CreateNew(const std::string& path, DWORD size, UniqueFd* out) {
  UniqueFd fd(open(DirOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd) {
    SetLastError(ErrorFromErrno(errno));
    return Found::kFailed;
  }
  std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  // Allocated now, so that a full disk fails here and not as a SIGBUS
  // at the first write.
  int err = posix_fallocate(fd.get(), 0, size);
  if (err == 0 &&
      (fchmod(fd.get(), 0600) != 0 || Lock(fd.get(), LOCK_SH) != 0 ||
       linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)) {
    err = errno;
  }
  if (err != 0) {
    if (err == EEXIST) return Found::kRetry;
    SetLastError(ErrorFromErrno(err));
    return Found::kFailed;
  }
  *out = std::move(fd);
  return Found::kOpened;
}

FileMapping* MakeHandle(UniqueFd fd, std::string path, size_t default_view, PageAccess access) {
  FileMapping* m = new FileMapping;
  m->fd = std::move(fd);
  m->path = std::move(path);
  m->default_view = default_view;
  m->writable = access == PageAccess::kReadWrite;
  return m;
}

size_t BlockSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// Drops one reference; the last one lets go of the block.
void Release(FileMapping* m) {
  {
    MutexLock lock(&g_mu);
    if (--m->refs > 0) return;
  }
  UnlinkIfLast(m->fd.get(), m->path);
  delete m;
}

}  // namespace

FileMapping* CreateFileMappingW(std::u16string_view name, DWORD size, PageAccess access) {
  if (!IsValidName(name) || size == 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::string path = BlockPath(name);
  if (path.empty()) return nullptr;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    UniqueFd fd;
    Found found = OpenExisting(path, &fd);
    if (found == Found::kOpened) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return MakeHandle(std::move(fd), path, size, access);
    }
    if (found == Found::kMissing) found = CreateNew(path, size, &fd);
    if (found == Found::kOpened) {
      SetLastError(ERROR_SUCCESS);
      return MakeHandle(std::move(fd), path, size, access);
    }
    if (found == Found::kFailed) return nullptr;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

FileMapping* OpenFileMappingW(std::u16string_view name, PageAccess access) {
  if (!IsValidName(name)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::string path = BlockPath(name);
  if (path.empty()) return nullptr;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    UniqueFd fd;
    switch (OpenExisting(path, &fd)) {
      case Found::kOpened: {
        SetLastError(ERROR_SUCCESS);
        const size_t size = BlockSize(fd.get());
        return MakeHandle(std::move(fd), path, size, access);
      }
      case Found::kMissing:
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      case Found::kFailed:
        return nullptr;
      case Found::kRetry:
        break;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

void* MapViewOfFile(FileMapping* mapping, bool writable, size_t bytes) {
  if (!mapping) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  if (bytes == 0) bytes = mapping->default_view;
  if ((writable && !mapping->writable) || bytes == 0 || bytes > BlockSize(mapping->fd.get())) {
    return SetLastError(ERROR_ACCESS_DENIED), nullptr;
  }
  void* view = mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                    mapping->fd.get(), 0);
  if (view == MAP_FAILED) return SetLastError(ErrorFromErrno(errno)), nullptr;
  MutexLock lock(&g_mu);
  ++mapping->refs;
  g_views[view] = {mapping, bytes};
  return view;
}

bool UnmapViewOfFile(const void* view) {
  std::pair<FileMapping*, size_t> entry;
  {
    MutexLock lock(&g_mu);
    auto it = g_views.find(view);
    if (it == g_views.end()) return SetLastError(ERROR_INVALID_PARAMETER), false;
    entry = it->second;
    g_views.erase(it);
  }
  munmap(const_cast<void*>(view), entry.second);
  Release(entry.first);
  return true;
}

bool CloseFileMapping(FileMapping* mapping) {
  if (!mapping) return SetLastError(ERROR_INVALID_HANDLE), false;
  Release(mapping);
  return true;
}

}  // namespace kvgps
