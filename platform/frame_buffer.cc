#include "platform/frame_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kvgps {

namespace {

// Below this a holding stays on the heap: a few partial headers are not
// worth a mapping each, and the heap reuses small blocks well.
constexpr size_t kMapThreshold = 64 * 1024;

size_t RoundToPages(size_t n) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

bool FrameBuffer::Append(const uint8_t* bytes, size_t n) {
  if (n == 0) return true;
  if (end_ + n > capacity_ && !Grow(size() + n)) return false;
  memcpy(data_ + end_, bytes, n);
  end_ += n;
  return true;
}

void FrameBuffer::Consume(size_t n) {
  start_ += n;
  if (start_ >= end_) Release();
}

void FrameBuffer::Release() {
  if (data_) {
    if (mapped_) {
      munmap(data_, capacity_);
    } else {
      free(data_);
    }
  }
  data_ = nullptr;
  start_ = end_ = capacity_ = 0;
  mapped_ = false;
}

// Makes room for `need` bytes from data(), moving the held bytes to the
// front. Capacity doubles so that a frame arriving in many reads is copied
// a bounded number of times.
bool FrameBuffer::Grow(size_t need) {
  size_t held = size();
  if (start_ > 0 && need <= capacity_) {
    memmove(data_, data_ + start_, held);
    start_ = 0;
    end_ = held;
    return true;
  }
  size_t capacity = capacity_ * 2 > need ? capacity_ * 2 : need;
  if (capacity < kMapThreshold) {
    auto* block = static_cast<uint8_t*>(malloc(capacity));
    if (!block) return false;
    if (held) memcpy(block, data_ + start_, held);
    Release();
    data_ = block;
  } else {
    capacity = RoundToPages(capacity);
    void* map = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
    if (held) memcpy(map, data_ + start_, held);
    Release();
    data_ = static_cast<uint8_t*>(map);
    mapped_ = true;
  }
  capacity_ = capacity;
  end_ = held;
  return true;
}

}  // namespace kvgps
