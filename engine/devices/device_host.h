// What a device needs of the engine that made it.
//
// A device runs for the engine, yet some of what it does belongs to the
// engine: the alert shown when a port cannot be opened, the sentences that
// open and mark a recording (they carry the engine's state), and the end of
// a recording the device could not keep writing. The engine gives each
// device it runs a host (see CreateGPSDevice); throw-away devices, made only
// to list ports, get none and do without these.
#ifndef KVGPS_ENGINE_DEVICES_DEVICE_HOST_H_
#define KVGPS_ENGINE_DEVICES_DEVICE_HOST_H_

#include <string>
#include <string_view>

namespace kvgps {

class DeviceHost {
 public:
  virtual ~DeviceHost() = default;

  // Tells the user that a port cannot be opened ("Cannot open %s...").
  // Called on the engine's window thread.
  virtual void Alert(std::u16string_view text) = 0;

  // Complete sentences, CR LF included: the header of a log recorded to
  // `log_path`, and the time stamp that follows a command sent to the
  // receiver. Called on whichever thread records.
  virtual std::string LogHeader(std::u16string_view log_path) = 0;
  virtual std::string TimeStamp() = 0;

  // The device closed its recording by itself because a write failed (a
  // full disk). What was written stays in the file. Called
  // on the receiving thread, which must not touch the engine's state: the
  // engine ends the recording later on its own thread.
  virtual void RecordingLost() = 0;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_DEVICE_HOST_H_
