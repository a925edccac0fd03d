// Drives the engine window the way other processes of the user can: frames
// written to its socket, read by its own message loop, and posts from the
// engine's own threads. Everything runs on the fuzzer's thread, which owns
// the window, so a run is one deterministic sequence of loop turns.
//
// The input is a list of steps, each led by a byte that chooses it:
//   frame      a well-formed header for a chosen message (the engine's
//              messages, WM_COPYDATA, WM_TIMER and the platform's own),
//              kind, wParam and lParam, with a payload for WM_COPYDATA
//   raw        bytes as they come: garbage headers, frames cut anywhere
//   claim      a header that announces a payload of any length, followed
//              by a few bytes of it and never finished
//   pump       one turn of the engine's loop
//   reconnect  a fresh connection, the old one closed
//   post       a post from inside the engine's process, as its device
//              threads make (notifications may name the engine window)
//   json       bytes on a connection to the engine's JSON service, whose
//              answers are read as a client reads them (or not at all)
//   nmea       bytes on a connection to the NMEA stream, TCP or Unix
//              socket, as a reader that talks back sends them
//   names      a log folder and file name as another program may store
//              them, judged as the engine judges them, and a busy log of
//              that content left in the log folder for the sweep that
//              finishes abandoned logs (a file, a FIFO or a link)
//
// The services run threads of their own, as in the engine; only their
// sockets are shared with the fuzzer's thread, so a run is deterministic up
// to what the services' threads have read when a step ends.
//
// Checks: nothing crashes or leaks (the sanitizers), and no timer procedure
// is ever called: the harness's timers are an hour long, so any call to
// their procedure came from a message taken for a tick.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contract/engine_messages.h"
#include "contract/log_names.h"
#include "engine/devices/log_player.h"
#include "engine/engine_state.h"
#include "engine/engine_window.h"
#include "engine/gpsd/service.h"
#include "engine/recording/abandoned_logs.h"
#include "engine/share/nmea_share.h"
#include "platform/beep.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/shared_memory.h"
#include "platform/shell_services.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/window_table.h"
#include "platform/window_wire.h"

namespace kvgps {
namespace {

constexpr UINT kHourMs = 3600 * 1000;
constexpr uintptr_t kCanaryTimerId = 0xC0FFEE;

void Canary(HWND, UINT, uintptr_t, DWORD) { std::abort(); }

// Messages worth choosing by name; any other number comes from the input.
const UINT kMessages[] = {
    WM_NULL,
    WM_CREATE,
    WM_DESTROY,
    WM_CLOSE,
    WM_QUIT,
    WM_COPYDATA,
    WM_TIMER,
    WM_USER,
    GPSM_ATTACH,
    GPSM_DETACH,
    GPSM_GETFIX,
    GPSM_SETRUNNING,
    GPSM_SETPOSITION,
    GPSM_RESERVED,
    GPSM_ISRUNNING,
    GPSM_GETOPTIONCOUNT,
    GPSM_GETOPTIONNAME,
    GPSM_SELECTDEVICE,
    GPSM_GETSLEEPMODE,
    GPSM_SETSLEEPMODE,
    GPSM_SETNOTIFYWINDOW,
    GPSM_SETNOTIFYMESSAGE,
    GPSM_STARTRECORDING,
    GPSM_STOPRECORDING,
    GPSM_GETSOUNDMODE,
    GPSM_SETSOUNDMODE,
    GPSM_TRAYNOTIFY,
    GPSM_ISRECORDING,
    GPSM_STARTPLAYBACK,
    GPSM_STOPPLAYBACK,
    GPSM_ISPLAYING,
    GPSM_GETDEFAULTOPTION,
    GPSM_GETDATAWINDOW,
    GPSM_SENDINIT,
    GPSM_GETCAPABILITIES,
};

// The input, consumed from the front; reads past its end give zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint64_t Word(size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t{Byte()} << (8 * i);
    return v;
  }
  const uint8_t* Take(size_t* n) {
    if (*n > size_ - std::min(at_, size_)) *n = size_ - std::min(at_, size_);
    const uint8_t* p = data_ + std::min(at_, size_);
    at_ += *n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A stream connection to one of the services, remade on demand.
class ServiceLink {
 public:
  ~ServiceLink() { Close(); }
  void Open(const sockaddr* addr, socklen_t len) {
    Close();
    fd_ = socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A connect in progress finishes in the background; sends before then
    // fail, as they would for a hasty client.
    if (fd_ >= 0) (void)connect(fd_, addr, len);
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool open() const { return fd_ >= 0; }
  void Send(const uint8_t* bytes, size_t n) {
    if (fd_ >= 0) (void)!send(fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  void Drain() {
    uint8_t sink[4096];
    while (fd_ >= 0 && recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  int fd_ = -1;
};

// The engine's JSON service and NMEA streams on ports the system picks,
// started once for the whole run as the engine starts them once.
class Services {
 public:
  explicit Services(const std::string& home) {
    std::string error;
    json_ = GpsdService::Start({0, "1", "1"}, &error);
    NmeaShare::Options options;
    options.tcp = true;
    options.socket_path = home + "/nmea.sock";
    std::vector<std::string> problems;
    nmea_ = NmeaShare::Start(options, &problems);
    if (!json_ || !nmea_) std::abort();
    socket_path_ = options.socket_path;
  }
  void Json(Input* in) {
    const uint8_t how = in->Byte();
    if (how & 1 || !json_link_.open()) {
      sockaddr_in addr = Loopback(json_->port());
      json_link_.Open(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    size_t n = in->Byte() * 4u;
    const uint8_t* bytes = in->Take(&n);
    json_link_.Send(bytes, n);
    if (how & 2) json_link_.Drain();  // else a client that does not read
  }
  void Nmea(Input* in) {
    const uint8_t how = in->Byte();
    if (how & 1 || !nmea_link_.open()) {
      if (how & 2) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
        nmea_link_.Open(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      } else {
        sockaddr_in addr = Loopback(nmea_->tcp_port());
        nmea_link_.Open(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      }
    }
    size_t n = in->Byte() * 4u;
    const uint8_t* bytes = in->Take(&n);
    nmea_link_.Send(bytes, n);
    nmea_link_.Drain();
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  std::unique_ptr<GpsdService> json_;
  std::unique_ptr<NmeaShare> nmea_;
  std::string socket_path_;
  ServiceLink json_link_;
  ServiceLink nmea_link_;
};

// A folder and a name as the registry may hold them (any 16-bit text),
// judged as the engine judges them; and what a busy log of the log folder
// may hold when an engine starts.
void NamesStep(Input* in) {
  size_t n = in->Byte();
  const uint8_t* bytes = in->Take(&n);
  std::u16string text;
  for (size_t i = 0; i + 1 < n; i += 2) text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
  const size_t cut = text.find(u'|');
  const std::u16string folder = text.substr(0, cut);
  const std::u16string name = cut == std::u16string::npos ? u"" : text.substr(cut + 1);
  if (IsSafeLogFolder(folder) && IsSafeLogFileName(name)) {
    // A name the engine accepts stays a name in that folder.
    const std::string host = HostPathOf(folder + name);
    if (!host.empty() && host.find("/../") != std::string::npos) std::abort();
  }
  (void)FinishedLogName(name, static_cast<int32_t>(in->Word(4)));
  (void)CGPSDevLogPlayer::DurationFromName(folder + name);

  const std::u16string logs = u"\\My Documents\\GPS Log\\";
  CreateDirectoryW(u"\\My Documents\\GPS Log");
  SYSTEMTIME when = UnixMsToSystemTime(static_cast<int64_t>(in->Word(5)));
  const std::u16string busy = BusyLogName(when);
  const std::string path = HostPathOf(logs + busy);
  switch (in->Byte() % 3) {
    case 0:
      if (FILE* f = CreateNewFile(logs + busy)) {
        fwrite(bytes, 1, n, f);
        fclose(f);
      }
      break;
    case 1:
      mkfifo(path.c_str(), 0600);
      break;
    case 2:
      (void)!symlink("/dev/zero", path.c_str());
      break;
  }
  FinishAbandonedLogs(logs);
  (void)HeaderStartSeconds(std::string_view(reinterpret_cast<const char*>(bytes), n));
  // The next run starts from an empty folder.
  for (const FindData& entry : FindFiles(logs + u"*")) DeleteFileW(logs + entry.name);
  unlink(path.c_str());
}

// The engine window with its state and a client connection to it.
class Harness {
 public:
  Harness() {
    // A home of its own, on a memory file system where there is one: the
    // engine stores settings with every selection.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string home = base + "/kvgps-fuzz-XXXXXX";
    if (!mkdtemp(home.data())) std::abort();
    setenv("KVGPS_HOME", home.c_str(), 1);
    std::string sys = home + "/sys";  // no serial ports
    mkdir(sys.c_str(), 0700);
    setenv("KVGPS_SYSFS_ROOT", sys.c_str(), 1);
    SetTickSource([]() -> DWORD {
      static DWORD tick = 0;
      return tick += 250;
    });
    thread_timer_ = SetTimer(0, 0, kHourMs, Canary);
    if (!thread_timer_) std::abort();
    services_ = std::make_unique<Services>(home);
  }

  Services& services() { return *services_; }

  void Start() {
    state_ = std::make_unique<EngineState>();
    hwnd_ = CreateEngineWindow(state_.get());
    if (!hwnd_ || SetTimer(hwnd_, kCanaryTimerId, kHourMs, Canary) != kCanaryTimerId) std::abort();
    Reconnect();
  }

  // Leaves nothing behind for the next run: no client blocks, no window,
  // no queued message, no recorded events.
  void Stop() {
    Disconnect();
    for (const ClientSlot& slot : state_->clients.slots) {
      if (slot.id) SendMessageW(hwnd_, GPSM_DETACH, slot.id, 0);
    }
    StopReceiver();
    DestroyEngineWindow(hwnd_);
    Pump();
    state_.reset();
    TakeRecordedBeeps();
    TakeIconEvents();
    TakeAlertEvents();
  }

  HWND hwnd() const { return hwnd_; }

  void Write(const void* bytes, size_t n) {
    if (fd_ < 0) return;
    // The engine may close the connection at any frame; its answers are
    // drained so that it never finds this side full.
    (void)!send(fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    Pump();
  }

  void Pump() {
    for (int turn = 0; turn < 3; ++turn) {
      PumpMessages();
      Drain();
    }
  }

  void Reconnect() {
    Disconnect();
    std::string path = SocketPathOf(WindowDir(), hwnd_);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::abort();
    }
    Pump();
  }

 private:
  void Disconnect() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    Pump();  // the loop sees the end of the stream and lets go
  }
  void Drain() {
    uint8_t sink[4096];
    while (fd_ >= 0 && recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  // A started receiver runs threads of its own, which would make runs
  // depend on timing; the harness never lets one start (see below), but a
  // stop is still sent in case the engine's state says otherwise.
  void StopReceiver() {
    if (state_->device) SendMessageW(hwnd_, GPSM_SETRUNNING, 0, 0);
  }

  std::unique_ptr<EngineState> state_;
  std::unique_ptr<Services> services_;
  HWND hwnd_ = 0;
  int fd_ = -1;
  uintptr_t thread_timer_ = 0;
};

UINT ChooseMessage(Input* in) {
  uint8_t pick = in->Byte();
  if (pick < std::size(kMessages)) return kMessages[pick];
  if (pick < 0xF0) return GPSM_ATTACH + pick % 27;
  return static_cast<UINT>(in->Word(4));
}

// Values with a meaning somewhere (slot ids, windows, the canary, flags),
// else eight bytes of the input.
uint64_t ChooseValue(Input* in, const Harness& h) {
  switch (uint8_t pick = in->Byte()) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return ~uint64_t{0};
    case 3:
      return h.hwnd();
    case 4:
      return reinterpret_cast<uintptr_t>(&Canary);
    case 5:
      return kCanaryTimerId;
    case 6:
      return 0x41414141;
    default:
      if (pick < 0x40) return pick - 7;  // small numbers: slots, models, options
      if (pick < 0x80) return (pick & 0x1Fu) | uint64_t{in->Byte()} << 8;  // client ids
      return in->Word(8);
  }
}

// Starting a receiver is the one thing left out: it would start threads.
void KeepReceiverStopped(UINT message, uint64_t* lparam) {
  if (message == GPSM_SETRUNNING) *lparam = 0;
}

void FrameStep(Input* in, Harness* h) {
  wire::Header hdr{};
  hdr.magic = wire::kMagic;
  hdr.kind = in->Byte() & 1 ? wire::kPost : wire::kSend;
  hdr.seq = in->Byte();
  hdr.hwnd = h->hwnd();
  hdr.message = ChooseMessage(in);
  hdr.wparam = ChooseValue(in, *h);
  uint64_t lparam = ChooseValue(in, *h);
  KeepReceiverStopped(hdr.message, &lparam);
  hdr.lparam = static_cast<int64_t>(lparam);
  std::vector<uint8_t> frame(sizeof hdr);
  if (hdr.message == WM_COPYDATA) {
    size_t n = wire::kCopyDataPrefix + in->Byte();
    const uint8_t* payload = in->Take(&n);
    hdr.payload_len = static_cast<uint32_t>(n);
    frame.insert(frame.end(), payload, payload + n);
  }
  memcpy(frame.data(), &hdr, sizeof hdr);
  h->Write(frame.data(), frame.size());
}

void ClaimStep(Input* in, Harness* h) {
  wire::Header hdr{wire::kMagic, wire::kSend, 1, h->hwnd(), WM_COPYDATA, 0, 0, 0};
  hdr.payload_len = static_cast<uint32_t>(in->Word(4));
  size_t n = in->Byte();
  std::vector<uint8_t> frame(sizeof hdr);
  memcpy(frame.data(), &hdr, sizeof hdr);
  const uint8_t* part = in->Take(&n);
  frame.insert(frame.end(), part, part + n);
  h->Write(frame.data(), frame.size());
}

void PostStep(Input* in, Harness* h) {
  UINT message = ChooseMessage(in);
  uint64_t wparam = ChooseValue(in, *h);
  uint64_t lparam = ChooseValue(in, *h);
  KeepReceiverStopped(message, &lparam);
  PostMessageW(h->hwnd(), message, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam));
  h->Pump();
}

Harness& TheHarness() {
  static Harness* harness = new Harness();
  return *harness;
}

}  // namespace
}  // namespace kvgps

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvgps;
  Harness& h = TheHarness();
  Input in(data, size);
  h.Start();
  while (!in.empty()) {
    switch (in.Byte() % 9) {
      case 0:
        FrameStep(&in, &h);
        break;
      case 1: {
        size_t n = in.Byte();
        const uint8_t* bytes = in.Take(&n);
        h.Write(bytes, n);
        break;
      }
      case 2:
        ClaimStep(&in, &h);
        break;
      case 3:
        h.Pump();
        break;
      case 4:
        h.Reconnect();
        break;
      case 5:
        PostStep(&in, &h);
        break;
      case 6:
        h.services().Json(&in);
        break;
      case 7:
        h.services().Nmea(&in);
        break;
      case 8:
        NamesStep(&in);
        break;
    }
  }
  h.Stop();
  return 0;
}
