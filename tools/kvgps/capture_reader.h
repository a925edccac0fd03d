// Reading receiver captures: raw receiver bytes, optionally preceded by a
// comment header of lines that begin with "#" (who recorded what, where).
#ifndef KVGPS_TOOLS_KVGPS_CAPTURE_READER_H_
#define KVGPS_TOOLS_KVGPS_CAPTURE_READER_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/protocol/comment_header.h"

namespace kvgps {

// Gives NMEA line ends their CR back: captures kept as text files often
// lost it, while receivers always send CR LF, which is what the NMEA
// framing waits for. Binary captures must not pass through it.
class CrRestorer {
 public:
  // True when a CR must be fed before `byte`.
  bool NeedsCr(uint8_t byte) {
    bool needs = byte == '\n' && previous_ != '\r';
    previous_ = byte;
    return needs;
  }

 private:
  uint8_t previous_ = 0;
};

// Reads the capture at `path` without its comment header into `data`, with
// CRs restored when `restore_cr` is set. False when the file cannot be read.
bool ReadCapture(const std::string& path, bool restore_cr, std::string* data);
// The same for a stream the caller owns (standard input), read to its end.
bool ReadCapture(FILE* in, bool restore_cr, std::string* data);

}  // namespace kvgps

#endif  // KVGPS_TOOLS_KVGPS_CAPTURE_READER_H_
