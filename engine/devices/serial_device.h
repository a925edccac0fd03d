// A receiver on a serial port: a cable or cradle port, a card that registers
// a COM port, a USB serial adapter or a Bluetooth serial link.
//
// The device opens the port the user chose ("COM<n>:" or its display name,
// see engine/devices/port_list.h), sets it to the model's rate, 8 data bits,
// no parity, one stop bit, and runs a reader thread that hands every
// received byte to the protocol at once and writes the protocol's replies
// back to the receiver. Reads wait at most kReadTimeoutMs for a byte; each
// read that brings none counts as one idle read (GetIdleCount), which is
// how the engine sees that the receiver has gone quiet.
//
// Ports come and go. A port lost while reading (cable pulled, link down)
// clears the fix and is reopened every kReopenPauseMs until it returns or
// the device is stopped; a recording stays open meanwhile and goes on with
// the bytes of the port that returns.
// A model with MODEL_DEFER_OPEN, and a USB port that does not exist yet,
// open "deferred": Open succeeds and the reader thread keeps trying. While
// open, a power watch on the opening thread checks the machine's external
// power every kPowerWatchMs and reopens a USB port when power comes back (a
// handheld put into its cradle resets its USB port).
//
// When a port cannot be opened the device tells the user through its
// host's Alert with "Cannot open COM<n>:" followed by "\nPort is in
// use" or "\nPort does not exist" when the cause is known. Only a failure
// of COM1: is raised, and never the "does not exist" of a port that is
// waited for (deferred).
//
// Threads: Open, Close, Start, Stop, the logging calls and the power watch
// run on the engine's window thread (which must run a message loop for the
// watch to fire); the reader thread owns the port while it runs. Stop ends
// the reader at once, also in the middle of a wait.
#ifndef KVGPS_ENGINE_DEVICES_SERIAL_DEVICE_H_
#define KVGPS_ENGINE_DEVICES_SERIAL_DEVICE_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/devices/gps_device.h"
#include "engine/devices/port_list.h"
#include "platform/mutex.h"
#include "platform/serial_port.h"
#include "platform/types.h"
#include "platform/unique_fd.h"

namespace kvgps {

class CGPSDevSerial : public ProtocolDevice {
 public:
  static constexpr DWORD kReadTimeoutMs = 1000;
  static constexpr DWORD kWriteTimeoutPerByteMs = 250;
  static constexpr DWORD kWriteTimeoutMs = 1000;
  static constexpr int kReopenPauseMs = 2000;
  static constexpr int kStartWaitMs = 5000;
  static constexpr UINT kPowerWatchMs = 500;
  // The longest port hint kept, in UTF-16 units.
  static constexpr size_t kMaxHintChars = 64;

  // `baud` is the model's rate; rates other than 9600, 19200, 38400, 57600
  // and 115200 run the port at 4800.
  CGPSDevSerial(int baud, std::u16string_view port_hint, uint32_t model_flags);

  // Takes the protocol and runs it at the model's rate, notes the power
  // state and builds the port list. False when the machine has no COM port;
  // the device is then of no use and is destroyed.
  bool AttachProtocol(std::unique_ptr<GPSProtocol> attached) override;

  int GetPortCount() override;
  void GetPortName(int index, std::u16string* out) override;
  void ResolvePortName(std::u16string_view name, std::u16string* out) override;
  void GetPortHint(std::u16string* out) override;
  // Stops and closes, then opens `port` (a display name or "COM<n>:" of
  // the list); null reopens the port used last. True also when the open
  // was deferred to the reader thread.
  bool Open(const char16_t* port) override;
  void Close() override;
  // Starts the reader thread on the opened (or deferred) port and tells the
  // sink that a receiver is active. False when no port was opened.
  bool Start() override;
  void Stop() override;
  void SetInitPosition(int lat, int lon, int seconds) override;
  void SetInitPositionMode(int lat, int lon, unsigned reset_bits) override;
  uint32_t GetModelFlags() override { return model_flags_; }
  int GetIdleCount() override { return idle_count_.load(); }
  HWND GetDataWindow() override { return 0; }

 protected:
  ~CGPSDevSerial() override;

  // For variants that find their port themselves rather than through the
  // port list. Opens `com_name` exclusively as this device's port: no
  // alert, no waiting for a late port, no power watch. False when it
  // cannot be opened; the device then has no port.
  bool OpenNamedPort(std::u16string_view com_name);
  // AttachProtocol without the port list, for a variant that makes its own
  // list (see ports()).
  void AttachWithoutPorts(std::unique_ptr<GPSProtocol> attached);
  // The list of ports Open chooses from.
  PortList* ports() { return &ports_; }
  // Writes `n` bytes to a port that is open and has no reader yet; false
  // when it is not open or the write fails.
  bool WriteBeforeStart(const void* bytes, DWORD n);
  // "COM<n>:" of the port opened last, until ForgetPortName.
  const std::u16string& port_name() const { return port_name_; }
  void ForgetPortName() { port_name_.clear(); }

 private:
  enum class PortState {
    kNotOpened,  // no Open yet, or closed
    kPending,    // to be opened by the reader thread (deferred or lost)
    kOpen,
  };

  static void* ThreadMain(void* self);
  void ReadThread();
  // Opens a pending port, retrying every kReopenPauseMs; false when a stop
  // was requested first.
  bool OpenPending();
  // Time-outs and comm state; false (the thread then ends) when the port
  // refuses them.
  bool Configure();
  void SendStartCommand();
  // Reads until a stop is requested (false) or the port is lost (true).
  bool ReadUntilLost();
  // Hands `n` received bytes to the protocol one by one, records them and
  // writes the protocol's replies back.
  void HandleBytes(const uint8_t* bytes, size_t n);
  void ClearFix(const char* reason);
  // Sleeps `ms` unless a stop is requested meanwhile.
  void Pause(int ms);
  // Ends the reader thread, if any, and waits for it.
  void EndReader();

  // Looks after this device's port while it is open (window thread only).
  static void PowerWatch(void* self, DWORD tick);

  const int baud_;
  const uint32_t model_flags_;
  std::u16string port_hint_;
  PortList ports_;

  // Port and thread. The reader thread alone touches the port state while
  // it runs; the window thread only while no reader runs.
  PortState state_ = PortState::kNotOpened;
  std::unique_ptr<SerialPort> port_;
  std::u16string port_name_;  // "COM<n>:" of the port opened last
  pthread_t thread_{};
  bool have_thread_ = false;
  // Read and written by both threads without a lock, hence atomic.
  std::atomic<bool> thread_running_{false};
  std::atomic<bool> stop_requested_{false};
  UniqueFd wake_fd_;  // an eventfd, readable while a stop is requested
  Mutex started_mutex_;
  CondVar started_cv_{&started_mutex_};
  bool started_ GUARDED_BY(started_mutex_) = false;
  std::atomic<int> idle_count_{0};

  // The protocol is fed by the reader thread and told positions by the
  // window thread; this keeps the two from meeting inside it. The protocol
  // is the base class's, out of reach of a GUARDED_BY here.
  Mutex protocol_mutex_;

  // Power watch (window thread only).
  uintptr_t power_timer_ = 0;
  bool on_external_power_ = false;
  bool is_usb_port_ = false;
  bool watch_busy_ = false;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_SERIAL_DEVICE_H_
