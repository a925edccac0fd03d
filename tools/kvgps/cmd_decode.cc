// kvgps decode: runs a receiver capture through the protocol layer exactly
// as a receiver's bytes would arrive, and prints each record the protocol
// hands to its store as one line of JSON, as a client would read it.
//
// A comment header ("#" lines at the start) is skipped. The protocol is
// chosen the way log playback chooses it, by the first 64 bytes after the
// header, unless --sirf or --nmea forces one. NMEA is read from every
// talker, as the engine reads it by default; --gps-only reads "$GP" alone
// (the engine's "AcceptAnyTalker" 0). --any-talker, the default, is still
// taken. NMEA line ends that lost their
// CR in storage get it back; nothing else is changed, so the first line (the
// plain receiver's configuration phase) and, in SiRF mode, the first packet
// (which reveals binary mode) are consumed as the engine would consume them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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
    ++records_;
  }

  bool Flush() {
    bool ok = std::fwrite(buffer_, 1, used_, out_) == used_;
    used_ = 0;
    return ok && std::fflush(out_) == 0;
  }

  uint64_t records() const { return records_; }

 private:
  FILE* out_;
  char buffer_[1 << 18];
  size_t used_ = 0;
  uint64_t records_ = 0;
};

enum class Choice { kProbe, kNmea, kSirf };

// Feeds capture bytes to the protocol, choosing it first when asked to:
// the bytes after the comment header wait until the probe has its 64 (or
// the capture ends), then go to the protocol in order.
class Decoder {
 public:
  Decoder(Choice choice, NmeaTalkers talkers, GPSFixStore* store)
      : choice_(choice), talkers_(talkers), store_(store) {
    if (choice_ != Choice::kProbe) Start();
  }

  void Put(uint8_t byte) {
    if (!header_.Pass(byte)) return;
    if (!protocol_) {
      head_.push_back(byte);
      if (head_.size() == SiRFBinaryProtocol::kLogProbeBytes) Start();
      return;
    }
    Feed(byte);
  }

  // The capture ended: a short one is decided now.
  void Finish() {
    if (!protocol_) Start();
  }

  bool sirf() const { return choice_ == Choice::kSirf; }

 private:
  void Start() {
    if (choice_ == Choice::kProbe) {
      const auto* head = reinterpret_cast<const uint8_t*>(head_.data());
      choice_ = SiRFBinaryProtocol::IsSirfLog(head, head_.size()) ? Choice::kSirf : Choice::kNmea;
    }
    // Options 0: a plain receiver, so nothing is set up and nothing
    // answered; replies are dropped as a log player drops them.
    if (sirf()) {
      protocol_ = std::make_unique<SiRFBinaryProtocol>(0);
    } else {
      protocol_ = std::make_unique<NMEAProtocol>(0, nullptr, talkers_);
    }
    protocol_->SetSink(store_);
    for (char c : head_) Feed(static_cast<uint8_t>(c));
    head_.clear();
  }

  void Feed(uint8_t byte) {
    if (!sirf() && cr_.NeedsCr(byte)) protocol_->PutByte('\r', reply_, false);
    protocol_->PutByte(byte, reply_, false);
  }

  Choice choice_;
  const NmeaTalkers talkers_;
  GPSFixStore* store_;
  std::unique_ptr<GPSProtocol> protocol_;
  CommentHeaderSkipper header_;
  CrRestorer cr_;
  std::string head_;
  char reply_[kReplyBufferMin * 2];
};

int DecodeUsage() {
  std::fprintf(stderr, "usage: kvgps decode [--sirf|--nmea] [--gps-only] FILE|-\n");
  return 2;
}

}  // namespace

int DecodeMain(int argc, char** argv) {
  Choice choice = Choice::kProbe;
  NmeaTalkers talkers = NmeaTalkers::kAny;
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sirf")) {
      choice = Choice::kSirf;
    } else if (!std::strcmp(argv[i], "--nmea")) {
      choice = Choice::kNmea;
    } else if (!std::strcmp(argv[i], "--any-talker")) {
      talkers = NmeaTalkers::kAny;
    } else if (!std::strcmp(argv[i], "--gps-only")) {
      talkers = NmeaTalkers::kGpsOnly;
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
  auto store = std::make_unique<PrintingStore>(stdout);
  auto decoder = std::make_unique<Decoder>(choice, talkers, store.get());
  static char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) {
    for (size_t i = 0; i < n; ++i) decoder->Put(static_cast<uint8_t>(chunk[i]));
  }
  decoder->Finish();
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
  if (store->records() == 0) {
    std::fprintf(stderr, "kvgps decode: %s gave no %s\n", path,
                 decoder->sirf() ? "SiRF binary packet" : "NMEA 0183 sentence");
    return 1;
  }
  return 0;
}

}  // namespace kvgps
