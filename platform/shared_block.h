// A named block of shared memory held open and mapped, letting go of both
// by itself.
//
// This is how the engine and its clients hold blocks: the handle and one
// view of the block together, from the call that opens and maps them to the
// destructor that unmaps and closes them, view first. The holder that lets
// go last removes the block (see shared_memory.h), so moving a SharedBlock
// moves that duty and assigning over one lets go of the block it held.
#ifndef KVGPS_PLATFORM_SHARED_BLOCK_H_
#define KVGPS_PLATFORM_SHARED_BLOCK_H_

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/shared_memory.h"
#include "platform/types.h"

namespace kvgps {

class SharedBlock {
 public:
  SharedBlock() = default;
  ~SharedBlock() { reset(); }

  SharedBlock(SharedBlock&& other) noexcept
      : mapping_(std::exchange(other.mapping_, nullptr)),
        view_(std::exchange(other.view_, nullptr)),
        existed_(std::exchange(other.existed_, false)) {}
  SharedBlock& operator=(SharedBlock&& other) noexcept {
    if (this != &other) {
      reset();
      mapping_ = std::exchange(other.mapping_, nullptr);
      view_ = std::exchange(other.view_, nullptr);
      existed_ = std::exchange(other.existed_, false);
    }
    return *this;
  }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Opens the block `name`, creating it zero-filled with `size` bytes when
  // there is none, and maps its first `size` bytes, writable when `access`
  // is kReadWrite. existed() tells whether it was there already. Empty, with
  // the last error set, when either step fails (a block of that name
  // smaller than `size` included); else the last error is that of
  // CreateFileMappingW.
  static SharedBlock Create(std::u16string_view name, DWORD size, PageAccess access) {
    FileMapping* mapping = CreateFileMappingW(name, size, access);
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    return SharedBlock(mapping, access == PageAccess::kReadWrite, size, existed);
  }

  // Opens the existing block `name` read-only and maps its first `bytes`
  // bytes (0: all of it). Empty, with the last error set, when there is no
  // such block (ERROR_FILE_NOT_FOUND) or it cannot be mapped.
  static SharedBlock Open(std::u16string_view name, size_t bytes = 0) {
    return SharedBlock(OpenFileMappingW(name, PageAccess::kReadOnly), false, bytes, true);
  }

  explicit operator bool() const { return view_ != nullptr; }
  // Whether Create found the block made already; Open always did.
  bool existed() const { return existed_; }
  // The mapped bytes as a T (const T for a read-only view); null when empty.
  template <typename T>
  T* As() const {
    return static_cast<T*>(view_);
  }

  // Unmaps and closes now; the block is empty afterwards.
  void reset() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseFileMapping(mapping_);
    mapping_ = nullptr;
    view_ = nullptr;
    existed_ = false;
  }

 private:
  // Maps `mapping` (which may be null), or closes it when that fails.
  SharedBlock(FileMapping* mapping, bool writable, size_t bytes, bool existed) {
    if (!mapping) return;
    view_ = MapViewOfFile(mapping, writable, bytes);
    if (!view_) {
      CloseFileMapping(mapping);
      return;
    }
    mapping_ = mapping;  // a view made leaves the last error as the open did
    existed_ = existed;
  }

  FileMapping* mapping_ = nullptr;
  void* view_ = nullptr;
  bool existed_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_SHARED_BLOCK_H_
