// kvgps decode: runs a receiver capture through the protocol layer exactly
// as a receiver's bytes would arrive, and prints each record the protocol
// hands to its store as one line of JSON, as a client would read it.
//
// A comment header ("#" lines at the start) is skipped. NMEA line ends that
// lost their CR in storage get it back; nothing else is changed, so the
// first line (the plain receiver's configuration phase) and, in SiRF mode,
// the first packet (which reveals binary mode) are consumed as the engine
// would consume them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/protocol/fix_store.h"
#include "engine/protocol/gps_protocol.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"
#include "tools/kvgps/capture_reader.h"
#include "tools/kvgps/commands.h"
#include "tools/kvgps/fix_json.h"

namespace kvgps {

namespace {

// Prints every record written to it; output is buffered in large blocks
// because one record is printed for every sentence.
class PrintingStore : public GPSFixStore {
 public:
  explicit PrintingStore(FILE* out) : out_(out) {}
  ~PrintingStore() override { Flush(); }

  void Write(const GPSFix& f) override {
    GPSFixStore::Write(f);
    GPSFix stored;
    Read(&stored);
    if (used_ + kFixJsonMax > sizeof(buffer_)) Flush();
    used_ += FormatFixJson(stored, buffer_ + used_);
  }

  bool Flush() {
    bool ok = std::fwrite(buffer_, 1, used_, out_) == used_;
    used_ = 0;
    return ok && std::fflush(out_) == 0;
  }

 private:
  FILE* out_;
  char buffer_[1 << 18];
  size_t used_ = 0;
};

int DecodeUsage() {
  std::fprintf(stderr, "usage: kvgps decode [--sirf] FILE|-\n");
  return 2;
}

}  // namespace

int DecodeMain(int argc, char** argv) {
  bool sirf = false;
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sirf")) {
      sirf = true;
    } else if (!path && (argv[i][0] != '-' || !std::strcmp(argv[i], "-"))) {
      path = argv[i];
    } else {
      return DecodeUsage();
    }
  }
  if (!path) return DecodeUsage();

  FILE* in = std::strcmp(path, "-") ? std::fopen(path, "rb") : stdin;
  if (!in) {
    std::fprintf(stderr, "kvgps decode: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  // Options 0: a plain receiver, so nothing is set up and nothing answered;
  // replies are dropped as a log player drops them.
  std::unique_ptr<GPSProtocol> protocol;
  if (sirf) {
    protocol = std::make_unique<SiRFBinaryProtocol>(0);
  } else {
    protocol = std::make_unique<NMEAProtocol>(0);
  }
  auto store = std::make_unique<PrintingStore>(stdout);
  protocol->SetSink(store.get());

  CommentHeaderSkipper header;
  CrRestorer cr;
  char reply[kReplyBufferMin * 2];
  static char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t byte = static_cast<uint8_t>(chunk[i]);
      if (!header.Pass(byte)) continue;
      if (!sirf && cr.NeedsCr(byte)) protocol->PutByte('\r', reply, false);
      protocol->PutByte(byte, reply, false);
    }
  }
  const bool read_ok = !std::ferror(in);
  if (in != stdin) std::fclose(in);
  if (!store->Flush()) {
    std::fprintf(stderr, "kvgps decode: cannot write the output\n");
    return 1;
  }
  if (!read_ok) {
    std::fprintf(stderr, "kvgps decode: cannot read %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace kvgps
