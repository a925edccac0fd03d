// kvgps feed: pushes a receiver capture (a file, or standard input) into the
// engine the way a receiver driver does, through the exported functions of
// libkvgpscpl.so (tools/kvgps/cpl_library.h).
//
// The engine takes such data only while its running receiver is one that
// gets its data from other programs (an "... Driver" model); otherwise the
// attach is refused and so is this command.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/protocol/sirf_protocol.h"
#include "platform/files.h"
#include "tools/kvgps/capture_reader.h"
#include "tools/kvgps/cli_support.h"
#include "tools/kvgps/commands.h"
#include "tools/kvgps/cpl_library.h"
#include "tools/kvgps/stop_signals.h"

namespace kvgps {

namespace {

constexpr size_t kChunkBytes = 1024;
constexpr long kMaxIntervalMs = 60 * 1000;

// One attachment through the library, detached when it goes.
class Attachment {
 public:
  explicit Attachment(const CplLibrary& cpl) : cpl_(cpl), handle_(cpl.attach()) {}
  ~Attachment() {
    if (handle_) cpl_.detach(handle_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  bool Copy(const char* data, size_t size) {
    return cpl_.copy(handle_, static_cast<uint32_t>(size), data) != 0;
  }

 private:
  const CplLibrary& cpl_;
  KVGPS_ATTACH_HANDLE handle_;
};

struct FeedOptions {
  bool sirf = false;
  long interval_ms = 0;
  const char* path = nullptr;  // null or "-": standard input
};

bool ParseOptions(int argc, char** argv, FeedOptions* o) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--sirf")) {
      o->sirf = true;
    } else if (!std::strcmp(argv[i], "--interval") && i + 1 < argc) {
      if (!ParseInteger(argv[++i], 0, kMaxIntervalMs, &o->interval_ms)) return false;
    } else if (!o->path && (argv[i][0] != '-' || !std::strcmp(argv[i], "-"))) {
      o->path = argv[i];
    } else {
      return false;
    }
  }
  return true;
}

bool ReadsStdin(const FeedOptions& o) { return !o.path || !std::strcmp(o.path, "-"); }

// `data` with the CRs an NMEA capture lost put back.
std::string WithCrs(const std::string& data) {
  std::string out;
  out.reserve(data.size());
  CrRestorer restorer;
  for (char c : data) {
    if (restorer.NeedsCr(static_cast<uint8_t>(c))) out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

int FeedMain(int argc, char** argv) {
  FeedOptions options;
  if (!ParseOptions(argc, argv, &options)) {
    return UsageError("feed", "expects [--sirf] [--interval MS] [FILE|-]");
  }
  const bool from_stdin = ReadsStdin(options);
  const char* source = from_stdin ? "standard input" : options.path;
  std::string data;
  const bool read = from_stdin ? ReadCapture(stdin, false, &data)
                               : ReadCapture(options.path, false, &data);
  if (!read) return Fail(kExitFailed, "feed", "cannot read %s: %s", source, std::strerror(errno));
  if (data.empty()) return Fail(kExitFailed, "feed", "%s holds no receiver data", source);
  // Told apart as a replayed log is: a CR put into binary would corrupt it.
  const bool sirf = options.sirf || SiRFBinaryProtocol::IsSirfLog(
                                        reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (!sirf) data = WithCrs(data);
  CplLibrary cpl;
  std::string error;
  if (!cpl.Load(&error)) return Fail(kExitFailed, "feed", "cannot load %s", error.c_str());

  StopSignals stop;
  // Our own link tells why an attach is refused, and keeps an engine that
  // it had to start alive until the feed is done.
  std::unique_ptr<EngineLink> link = ConnectOrComplain("feed");
  if (!link) return kExitNoEngine;
  Attachment attachment(cpl);
  if (!attachment) {
    return Fail(kExitFailed, "feed", "the engine refused the data feed (%s)",
                link->IsRunning() ? "the running receiver does not take data from other "
                                    "programs; select a \"... Driver\" model"
                                  : "the receiver is off");
  }
  size_t sent = 0;
  while (sent < data.size()) {
    const size_t n = std::min(kChunkBytes, data.size() - sent);
    if (!attachment.Copy(data.data() + sent, n)) {
      return Fail(kExitFailed, "feed", "the engine refused the data after %zu of %zu bytes", sent,
                  data.size());
    }
    sent += n;
    if (sent < data.size() && !stop.Wait(static_cast<int>(options.interval_ms))) break;
  }
  std::printf("fed %zu of %zu bytes\n", sent, data.size());
  return kExitOk;
}

}  // namespace kvgps
