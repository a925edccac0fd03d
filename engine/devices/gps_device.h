// The receiver device interface, and what every protocol-driven device
// shares.
//
// Every source of receiver data is a GPSDevice: a serial port, a recorded
// log, the simulator, or data pushed in by an outside program. The engine
// drives one device at a time on its window thread:
//
//   CreateGPSDevice -> SetSink -> Open -> Start -> ... -> Stop -> Close -> Destroy
//
// A device hands every received byte to the protocol object it owns, which
// writes the fixes into the engine's GPSFixStore (the sink, not owned).
//
// The operations are virtual and their order is fixed; devices that have no
// use for one answer with nothing (0, an empty text).
#ifndef KVGPS_ENGINE_DEVICES_GPS_DEVICE_H_
#define KVGPS_ENGINE_DEVICES_GPS_DEVICE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "engine/devices/device_host.h"
#include "engine/protocol/gps_protocol.h"
#include "platform/mutex.h"
#include "platform/types.h"

namespace kvgps {

class GPSFixStore;

class GPSDevice {
 public:
  GPSDevice() = default;
  GPSDevice(const GPSDevice&) = delete;
  GPSDevice& operator=(const GPSDevice&) = delete;

  // Stops and closes the device, releases what it owns and deletes it. The
  // only way to end a device (see GPSDevicePtr).
  virtual void Destroy() = 0;
  // The ports (options) the engine may list for this device's model.
  virtual int GetPortCount() = 0;
  // Port `index`; what an index outside the list does is the device's own.
  virtual void GetPortName(int index, std::u16string* out) = 0;
  // The display name of the port `name` designates, else `name` unchanged.
  virtual void ResolvePortName(std::u16string_view name, std::u16string* out) = 0;
  // The model's default port; empty when it has none.
  virtual void GetPortHint(std::u16string* out) = 0;
  // Opens the port named; null means "the last port" where a device has one.
  virtual bool Open(const char16_t* port) = 0;
  virtual void Close() = 0;
  virtual void SetSink(GPSFixStore* sink) = 0;
  // Starts the flow of data; true when it runs.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // A starting position for the receiver, 1/100000 degree, north and east
  // positive; `seconds` as the protocol takes it.
  virtual void SetInitPosition(int lat, int lon, int seconds) = 0;
  // An initialisation due at once; only models with MODEL_INIT_COMMANDS.
  virtual void SetInitPositionMode(int lat, int lon, unsigned reset_bits) = 0;
  // The model flags (MODEL_*), reported to clients as capabilities.
  virtual uint32_t GetModelFlags() = 0;
  // Starts recording the received bytes into the file at CE path `path`;
  // an open recording is ended first. False when the file cannot be made.
  virtual bool StartLog(std::u16string_view path) = 0;
  // Ends the recording; the close result (0 when none was open).
  virtual int StopLog() = 0;
  // Consecutive reads that brought no byte.
  virtual int GetIdleCount() = 0;
  // The window that accepts data pushed by other programs, or 0.
  virtual HWND GetDataWindow() = 0;
  // Whether a recording file is open. A device closes it by itself when it
  // cannot go on writing (see DeviceHost::RecordingLost); devices that never
  // record answer false.
  virtual bool IsLogOpen() { return false; }

 protected:
  // Devices end through Destroy, never by a plain delete from outside.
  virtual ~GPSDevice() = default;
};

// Owning handle that ends its device with Destroy.
struct GPSDeviceDestroyer {
  void operator()(GPSDevice* device) const { device->Destroy(); }
};
using GPSDevicePtr = std::unique_ptr<GPSDevice, GPSDeviceDestroyer>;

// A device that owns a protocol object and can record what it receives: the
// serial device, the log player and the external driver. It keeps the sink,
// the protocol and the recording file, and implements SetSink, StartLog,
// StopLog and Destroy once for all of them.
//
// The recording file is written from the thread that receives the bytes (a
// serial reader thread) while the window thread may start or stop the
// recording, so every use of it holds `log_mutex_`. The file is unbuffered:
// every byte is on disk, or known lost, when Record returns, so a full disk
// is seen at the write that hits it and the file keeps everything before.
class ProtocolDevice : public GPSDevice {
 public:
  // Takes ownership of `protocol` in every case, also when it fails, so a
  // failed device still releases the protocol through Destroy. The default
  // runs the protocol at 4800 baud and always succeeds.
  virtual bool AttachProtocol(std::unique_ptr<GPSProtocol> protocol);

  // The engine's side of the device; null (the default) for a device that
  // only answers questions. Set before the device is opened, kept until it
  // is destroyed; `host` must outlive the device.
  void SetHost(DeviceHost* host) { host_ = host; }

  // StopLog, Stop, Close, then the protocol and the device are deleted.
  // Devices that own more override it and call this at the end.
  void Destroy() override;
  // Stores the sink and passes it to the protocol.
  void SetSink(GPSFixStore* sink) override;
  // Opens the file (binary, truncated); for an NMEA protocol the host's
  // header sentences open the recording. A header that cannot be written
  // (disk full) fails the start and removes the file.
  bool StartLog(std::u16string_view path) EXCLUDES(log_mutex_) override;
  int StopLog() EXCLUDES(log_mutex_) override;
  bool IsLogOpen() EXCLUDES(log_mutex_) override;

  GPSProtocol* protocol() const { return protocol_.get(); }
  GPSFixStore* sink() const { return sink_; }

 protected:
  ProtocolDevice() = default;
  ~ProtocolDevice() override = default;

  void AdoptProtocol(std::unique_ptr<GPSProtocol> protocol);
  // Appends bytes to the recording, when one is open. A write that fails
  // closes the file with what it holds and tells the host.
  void Record(const void* bytes, size_t n) EXCLUDES(log_mutex_);
  // Appends the host's time-stamp sentence, when a recording is open.
  void RecordTimeStamp() EXCLUDES(log_mutex_);

  DeviceHost* host() const { return host_; }

 private:
  // Writes `n` bytes to the open file. False when they did not all go in;
  // the file is then closed and the caller tells the host.
  bool WriteToLog(const void* bytes, size_t n) REQUIRES(log_mutex_);

  DeviceHost* host_ = nullptr;
  // Set before a receiving thread starts and kept while it runs, so that
  // thread reads them without a lock.
  GPSFixStore* sink_ = nullptr;
  std::unique_ptr<GPSProtocol> protocol_;
  Mutex log_mutex_;
  FILE* log_file_ GUARDED_BY(log_mutex_) = nullptr;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_GPS_DEVICE_H_
