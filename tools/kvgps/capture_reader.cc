/*
 * Loads a whole capture into memory. Each byte passes through CommentHeaderSkipper, which drops
 * the header, and then, when asked, through CrRestorer, which puts a CR before each bare LF. The
 * path overload only opens and closes the file around the stream overload.
 */
#include "tools/kvgps/capture_reader.h"

#include <cstdio>

namespace kvgps {

bool ReadCapture(const std::string& path, bool restore_cr, std::string* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = ReadCapture(f, restore_cr, data);
  std::fclose(f);
  return ok;
}

bool ReadCapture(FILE* f, bool restore_cr, std::string* data) {
  data->clear();
  CommentHeaderSkipper header;
  CrRestorer cr;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t byte = static_cast<uint8_t>(buf[i]);
      if (!header.Pass(byte)) continue;
      if (restore_cr && cr.NeedsCr(byte)) data->push_back('\r');
      data->push_back(buf[i]);
    }
  }
  return !std::ferror(f);
}

}  // namespace kvgps
