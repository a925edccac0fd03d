// The bytes of one incomplete frame, held between reads of a connection.
//
// Internal to the window layer. Most frames arrive whole in one read and
// are never held; what is held is an unfinished frame, often a large
// WM_COPYDATA on its way in. Small holdings live on the heap; large ones
// live in a mapping of their own, so that their memory goes back to the
// system the moment the frame is complete or its connection closes,
// whatever the allocator would otherwise keep for later.
#ifndef KVGPS_PLATFORM_FRAME_BUFFER_H_
#define KVGPS_PLATFORM_FRAME_BUFFER_H_

#include <cstddef>
#include <cstdint>

namespace kvgps {

class FrameBuffer {
 public:
  FrameBuffer() = default;
  ~FrameBuffer() { Release(); }
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  const uint8_t* data() const { return data_ + start_; }
  size_t size() const { return end_ - start_; }
  bool empty() const { return end_ == start_; }

  // Adds `n` bytes at the end. Answers false, holding what it held before,
  // when the memory is refused.
  bool Append(const uint8_t* bytes, size_t n);
  // Drops `n` bytes from the front; gives the memory back once nothing is
  // left.
  void Consume(size_t n);
  void Release();

 private:
  bool Grow(size_t need);

  uint8_t* data_ = nullptr;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;  // data_ is a mapping rather than a heap block
};

}  // namespace kvgps

#endif  // KVGPS_PLATFORM_FRAME_BUFFER_H_
