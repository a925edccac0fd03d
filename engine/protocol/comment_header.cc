/*
 * Reads up to n data bytes past a capture's comment header, stopping after kMaxCommentHeaderBytes
 * plus n bytes read in all.
 */
#include "engine/protocol/comment_header.h"

namespace kvgps {

size_t ReadDataHead(FILE* file, uint8_t* head, size_t n) {
  CommentHeaderSkipper header;
  size_t got = 0;
  for (size_t read = 0; got < n && read < kMaxCommentHeaderBytes + n; ++read) {
    const int c = fgetc(file);
    if (c == EOF) break;
    if (header.Pass(static_cast<uint8_t>(c))) head[got++] = static_cast<uint8_t>(c);
  }
  return got;
}

}  // namespace kvgps
