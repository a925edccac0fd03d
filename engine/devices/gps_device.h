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
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
// recording, so every use of it holds `log_mutex_`.
class ProtocolDevice : public GPSDevice {
 public:
  // Takes ownership of `protocol` in every case, also when it fails, so a
  // failed device still releases the protocol through Destroy. The default
  // runs the protocol at 4800 baud and always succeeds.
  virtual bool AttachProtocol(std::unique_ptr<GPSProtocol> protocol);

  // StopLog, Stop, Close, then the protocol and the device are deleted.
  // Devices that own more override it and call this at the end.
  void Destroy() override;
  // Stores the sink and passes it to the protocol.
  void SetSink(GPSFixStore* sink) override;
  // Opens the file (binary, truncated); for an NMEA protocol the engine's
  // header sentences open the recording (see SetRecordingMarks).
  bool StartLog(std::u16string_view path) EXCLUDES(log_mutex_) override;
  int StopLog() EXCLUDES(log_mutex_) override;

  GPSProtocol* protocol() const { return protocol_.get(); }
  GPSFixStore* sink() const { return sink_; }

 protected:
  ProtocolDevice() = default;
  ~ProtocolDevice() override = default;

  void AdoptProtocol(std::unique_ptr<GPSProtocol> protocol);
  // Appends bytes to the recording, when one is open.
  void Record(const void* bytes, size_t n) EXCLUDES(log_mutex_);
  // Appends the engine's time-stamp sentence, when a recording is open.
  void RecordTimeStamp() EXCLUDES(log_mutex_);

 private:
  // Set before a receiving thread starts and kept while it runs, so that
  // thread reads them without a lock.
  GPSFixStore* sink_ = nullptr;
  std::unique_ptr<GPSProtocol> protocol_;
  Mutex log_mutex_;
  FILE* log_file_ GUARDED_BY(log_mutex_) = nullptr;
};

// The sentences the engine writes into recordings: the header that opens a
// log of an NMEA receiver, and the time stamp that follows every command the
// serial device sends. They carry the engine's state, so the engine
// provides them; until it installs its marks, recordings hold receiver
// traffic only.
class RecordingMarks {
 public:
  virtual ~RecordingMarks() = default;
  // Complete sentences, CR LF included, for a log recorded to `log_path`.
  virtual std::string Header(std::u16string_view log_path) = 0;
  virtual std::string TimeStamp() = 0;
};

// Installs the engine's marks for every device of the process; null removes
// them. `marks` must outlive every recording; install before devices run.
void SetRecordingMarks(RecordingMarks* marks);

// How a device tells the user that its port cannot be opened ("Cannot open
// %s..."). Called on the engine's window thread; the engine shows the text.
using DeviceAlertHandler = std::function<void(std::u16string_view text)>;

// Installs the engine's alert handler; an empty handler drops the alerts.
void SetDeviceAlertHandler(DeviceAlertHandler handler);
// Passes `text` to the installed handler, if any.
void RaiseDeviceAlert(std::u16string_view text);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_GPS_DEVICE_H_
