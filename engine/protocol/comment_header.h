// The comment header of a receiver capture: lines that begin with "#"
// before the receiver's first byte (who recorded what, where). Captures are
// passed around in this form; replays, feeds and decoding all skip it.
#ifndef KVGPS_ENGINE_PROTOCOL_COMMENT_HEADER_H_
#define KVGPS_ENGINE_PROTOCOL_COMMENT_HEADER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kvgps {

// Drops the comment header of a byte stream: while the stream is at the
// start of a line that begins with "#", that line (through its LF) is not
// data. The first other line ends the header for good, so "#" in receiver
// data later on is passed through.
class CommentHeaderSkipper {
 public:
  // True when `byte` is receiver data.
  bool Pass(uint8_t byte) {
    if (data_) return true;
    if (in_comment_) {
      if (byte == '\n') in_comment_ = false;
      return false;
    }
    if (byte == '#') {
      in_comment_ = true;
      return false;
    }
    data_ = true;
    return true;
  }

 private:
  bool in_comment_ = false;
  bool data_ = false;
};

// Reads the first `n` bytes of receiver data of `file` after its comment
// header into `head`; fewer when the file ends. Looks at most
// kMaxCommentHeaderBytes into the file, so a file of nothing but comment
// lines is judged quickly.
constexpr size_t kMaxCommentHeaderBytes = 64 * 1024;
size_t ReadDataHead(FILE* file, uint8_t* head, size_t n);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_COMMENT_HEADER_H_
