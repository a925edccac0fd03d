#include "engine/devices/serial_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "contract/gps_fix.h"
#include "engine/devices/model_table.h"
#include "engine/protocol/fix_store.h"
#include "platform/power.h"
#include "platform/window.h"

namespace kvgps {

namespace {

// Room for any reply a protocol gives to one byte.
constexpr size_t kReplyBytes = 256;
// Bytes taken from the port per read; each is still handed over singly.
constexpr DWORD kReadChunk = 256;
// The longest alert text shown (the alert box keeps 127 characters).
constexpr size_t kMaxAlertChars = 127;

DWORD PortBaud(int baud) {
  switch (baud) {
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200:
      return static_cast<DWORD>(baud);
    default:
      return 4800;
  }
}

}  // namespace

CGPSDevSerial::CGPSDevSerial(int baud, std::u16string_view port_hint, uint32_t model_flags)
    : baud_(baud),
      model_flags_(model_flags),
      port_hint_(port_hint.substr(0, kMaxHintChars)),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CGPSDevSerial::~CGPSDevSerial() {
  EndReader();
  if (power_timer_ != 0) KillTimer(0, power_timer_);
}

bool CGPSDevSerial::AttachProtocol(std::unique_ptr<GPSProtocol> attached) {
  AttachWithoutPorts(std::move(attached));
  return ports_.Build();
}

void CGPSDevSerial::AttachWithoutPorts(std::unique_ptr<GPSProtocol> attached) {
  AdoptProtocol(std::move(attached));
  protocol()->SetBaudRate(baud_);
  on_external_power_ = OnExternalPower();
}

int CGPSDevSerial::GetPortCount() { return ports_.GetPortCount(); }

void CGPSDevSerial::GetPortName(int index, std::u16string* out) { ports_.GetPortName(index, out); }

void CGPSDevSerial::ResolvePortName(std::u16string_view name, std::u16string* out) {
  ports_.ResolvePortName(name, out);
}

void CGPSDevSerial::GetPortHint(std::u16string* out) { *out = port_hint_; }

bool CGPSDevSerial::Open(const char16_t* name) {
  Stop();
  Close();
  int number = 0;  // stays 0 when the last port is reopened
  if (name != nullptr) {
    std::u16string com_name;
    const int index = ports_.FindPort(name, &com_name);
    if (index < 0) return false;
    port_name_ = com_name;
    number = ports_.number(index);
    is_usb_port_ = ports_.is_usb(index);
  } else if (port_name_.empty()) {
    return false;
  }

  SetLastError(ERROR_SUCCESS);
  port_ = SerialPort::Open(port_name_);
  if (port_ != nullptr) {
    state_ = PortState::kOpen;
  } else {
    const DWORD error = GetLastError();
    std::u16string text = u"Cannot open " + port_name_;
    if (error == ERROR_ACCESS_DENIED) text += u"\nPort is in use";
    if (error == ERROR_DEV_NOT_EXIST) text += u"\nPort does not exist";
    text.resize(std::min(text.size(), kMaxAlertChars));
    const bool awaited =
        error == ERROR_DEV_NOT_EXIST && (is_usb_port_ || (model_flags_ & MODEL_DEFER_OPEN) != 0);
    if (number == 1 && !awaited && host() != nullptr) host()->Alert(text);
    // A USB port that is not there yet (the receiver is not plugged in) is
    // waited for; so is any port of a model that asks for it (a Bluetooth
    // link that comes up later).
    const bool defer =
        is_usb_port_ ? error == ERROR_DEV_NOT_EXIST : (model_flags_ & MODEL_DEFER_OPEN) != 0;
    if (!defer) {
      state_ = PortState::kNotOpened;
      return false;
    }
    state_ = PortState::kPending;
  }

  power_timer_ = SetThreadTimer(kPowerWatchMs, &CGPSDevSerial::PowerWatch, this);
  return true;
}

bool CGPSDevSerial::OpenNamedPort(std::u16string_view com_name) {
  port_name_ = com_name;
  port_ = SerialPort::Open(port_name_);
  state_ = port_ != nullptr ? PortState::kOpen : PortState::kNotOpened;
  return port_ != nullptr;
}

bool CGPSDevSerial::WriteBeforeStart(const void* bytes, DWORD n) {
  if (state_ != PortState::kOpen || have_thread_) return false;
  DWORD written;
  return port_->Write(bytes, n, &written, wake_fd_.get()) && written == n;
}

void CGPSDevSerial::Close() {
  if (power_timer_ != 0) {
    KillTimer(0, power_timer_);
    power_timer_ = 0;
  }
  // The port belongs to a running reader; it is never pulled from under it.
  EndReader();
  port_.reset();
  state_ = PortState::kNotOpened;
}

bool CGPSDevSerial::Start() {
  if (state_ == PortState::kNotOpened) return false;
  if (have_thread_) {
    if (thread_running_) return true;  // already reading
    EndReader();                       // a reader that gave up on its port
  }
  stop_requested_ = false;
  idle_count_ = 0;
  {
    MutexLock lock(&started_mutex_);
    started_ = false;
  }
  if (pthread_create(&thread_, nullptr, ThreadMain, this) != 0) {
    Close();
    return false;
  }
  have_thread_ = true;

  if (GPSFixStore* store = sink()) {
    GPSFix active{};
    active.validFlags = GPSFIX_ACTIVE;
    active.active = 1;
    store->Write(active);
  }

  bool started;
  {
    MutexLock lock(&started_mutex_);
    const auto deadline = CondVar::Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (!started_) {
      if (!started_cv_.WaitUntil(deadline)) break;
    }
    started = started_;
  }
  // A reader that already ended could not configure its port.
  if (started && !thread_running_) EndReader();

  {
    MutexLock lock(&protocol_mutex_);
    protocol()->OpenAccessory();
  }
  return thread_running_;
}

void CGPSDevSerial::Stop() {
  {
    MutexLock lock(&protocol_mutex_);
    if (protocol() != nullptr) protocol()->CloseAccessory();
  }
  if (!have_thread_) return;
  idle_count_ = 0;
  EndReader();
}

void CGPSDevSerial::EndReader() {
  if (!have_thread_) return;
  stop_requested_ = true;
  if (wake_fd_) {
    uint64_t one = 1;
    (void)!write(wake_fd_.get(), &one, sizeof one);
  }
  // The reader waits in no call longer than a read or write time-out and
  // leaves every wait when woken, so this join is short.
  pthread_join(thread_, nullptr);
  have_thread_ = false;
  thread_running_ = false;
  stop_requested_ = false;
  if (wake_fd_) {
    uint64_t count;
    (void)!read(wake_fd_.get(), &count, sizeof count);
  }
}

void CGPSDevSerial::SetInitPosition(int lat, int lon, int seconds) {
  MutexLock lock(&protocol_mutex_);
  protocol()->SetInitPosition(lat, lon, seconds);
}

void CGPSDevSerial::SetInitPositionMode(int lat, int lon, unsigned reset_bits) {
  MutexLock lock(&protocol_mutex_);
  protocol()->SetInitPositionMode(lat, lon, reset_bits);
}

void* CGPSDevSerial::ThreadMain(void* self) {
  static_cast<CGPSDevSerial*>(self)->ReadThread();
  return nullptr;
}

void CGPSDevSerial::ReadThread() {
  thread_running_ = true;
  {
    MutexLock lock(&started_mutex_);
    started_ = true;
  }
  started_cv_.SignalAll();
  while (!stop_requested_) {
    if (!OpenPending() || !Configure()) break;
    SendStartCommand();
    if (!ReadUntilLost()) break;
  }
  thread_running_ = false;
}

bool CGPSDevSerial::OpenPending() {
  while (state_ == PortState::kPending) {
    if (stop_requested_) return false;
    port_ = SerialPort::Open(port_name_);
    if (port_ != nullptr) {
      state_ = PortState::kOpen;
      break;
    }
    ClearFix("CGPSDevSerial::ReadThread() - port not open");
    Pause(kReopenPauseMs);
  }
  return !stop_requested_;
}

bool CGPSDevSerial::Configure() {
  const COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, kReadTimeoutMs, kWriteTimeoutPerByteMs,
                                 kWriteTimeoutMs};
  if (!port_->SetCommTimeouts(timeouts)) return false;
  DCB dcb{};
  if (!port_->GetCommState(&dcb)) {
    ClearFix("Cannot execute GetCommState");
    return false;
  }
  dcb.BaudRate = PortBaud(baud_);
  dcb.fParity = false;
  dcb.ByteSize = 8;
  // Receivers speak 8N1, while a host port keeps whatever parity the last
  // program left on it.
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  if (!port_->SetCommState(dcb)) {
    ClearFix("Cannot execute SetCommState");
    return false;
  }
  return true;
}

void CGPSDevSerial::SendStartCommand() {
  char command[kReplyBytes];
  int n;
  {
    MutexLock lock(&protocol_mutex_);
    n = protocol()->GetStartCommand(command);
  }
  if (n <= 0) return;
  DWORD written;
  port_->Write(command, static_cast<DWORD>(std::min<size_t>(n, sizeof command)), &written,
               wake_fd_.get());
}

bool CGPSDevSerial::ReadUntilLost() {
  uint8_t buffer[kReadChunk];
  while (!stop_requested_) {
    DWORD got = 0;
    if (!port_->Read(buffer, sizeof buffer, &got, wake_fd_.get())) {
      if (stop_requested_) break;
      port_.reset();
      state_ = PortState::kPending;
      ClearFix("ReadFile failure");
      // A recording stays open across the gap: a Bluetooth link drops out
      // often, and what the receiver sends once it is back belongs to the
      // same trip.
      return true;
    }
    if (got == 0) {
      if (!stop_requested_) ++idle_count_;
      continue;
    }
    idle_count_ = 0;
    HandleBytes(buffer, got);
  }
  return false;
}

void CGPSDevSerial::HandleBytes(const uint8_t* bytes, size_t n) {
  size_t recorded = 0;
  for (size_t i = 0; i < n; ++i) {
    char reply[kReplyBytes];
    int length;
    {
      MutexLock lock(&protocol_mutex_);
      length = protocol()->PutByte(bytes[i], reply, false);
    }
    if (length <= 0) continue;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(length, sizeof reply));
    // The recording shows the reply right after the byte that caused it.
    Record(bytes + recorded, i + 1 - recorded);
    recorded = i + 1;
    DWORD written;
    if (port_->Write(reply, size, &written, wake_fd_.get())) {
      Record(reply, size);
      RecordTimeStamp();
    } else if (!stop_requested_) {
      ClearFix("WriteFile failure");
    }
  }
  Record(bytes + recorded, n - recorded);
}

void CGPSDevSerial::ClearFix(const char* reason) {
  MutexLock lock(&protocol_mutex_);
  protocol()->ClearFix(reason);
}

void CGPSDevSerial::Pause(int ms) {
  pollfd wake = {wake_fd_.get(), POLLIN, 0};
  poll(&wake, 1, ms);
}

void CGPSDevSerial::PowerWatch(void* self, DWORD) {
  auto* device = static_cast<CGPSDevSerial*>(self);
  if (device->watch_busy_) return;
  device->watch_busy_ = true;
  if (OnExternalPower()) {
    if (!device->on_external_power_) {
      device->on_external_power_ = true;
      // Docking resets the handheld's USB port under a running reader.
      if (device->is_usb_port_ && device->thread_running_) {
        // The reopen replaces the timer whose tick is running.
        if (device->Open(nullptr)) device->Start();
      }
    }
  } else {
    device->on_external_power_ = false;
  }
  device->watch_busy_ = false;
}

}  // namespace kvgps
