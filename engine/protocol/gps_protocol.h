// The interface every receiver protocol implements.
//
// A device owns one protocol object and pushes each received byte into it
// with PutByte; the protocol builds its GPSFix and hands every finished
// record to its sink. Whatever the protocol wants said to the receiver comes
// back from PutByte as reply bytes, which the device writes to the port (or
// drops, when it cannot talk back).
//
// A protocol object holds no lock: all calls come from one thread at a time.
#ifndef KVGPS_ENGINE_PROTOCOL_GPS_PROTOCOL_H_
#define KVGPS_ENGINE_PROTOCOL_GPS_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

namespace kvgps {

class GPSFixStore;

// The smallest reply buffer a caller may pass to PutByte and GetStartCommand.
constexpr size_t kReplyBufferMin = 128;

// The ten operations keep their slot order; the destructor comes last.
class GPSProtocol {
 public:
  // The baud rate the device runs the port at; protocols that switch the
  // receiver's mode write it into their commands.
  virtual void SetBaudRate(int baud) = 0;
  // The store whose Write receives each record; must be set before the
  // first byte arrives.
  virtual void SetSink(GPSFixStore* sink) = 0;
  // Arms a receiver initialisation with a starting position (1/100000
  // degree), due `delay_s` seconds from now.
  virtual void SetInitPosition(int lat, int lon, int delay_s) = 0;
  // Arms an initialisation due at once; `reset_bits` 0..7 select the
  // receiver's reset configuration, 0x08 forces it even with a valid fix.
  virtual void SetInitPositionMode(int lat, int lon, unsigned reset_bits) = 0;
  // Opens and closes an accessory unit attached beside the receiver.
  virtual void OpenAccessory() = 0;
  virtual void CloseAccessory() = 0;
  // Handles one received byte. `reply` holds at least kReplyBufferMin bytes;
  // the result is the number of bytes placed there for the receiver, 0 for
  // none. `reset_count` restarts the sentence count (a rewound log).
  virtual int PutByte(uint8_t byte, char* reply, bool reset_count) = 0;
  // Zeroes the protocol's record and hands it to the sink, so that clients
  // see the fix disappear. `reason` is informational only.
  virtual void ClearFix(const char* reason) = 0;
  virtual const char* GetName() = 0;
  // Bytes to send when the port opens; returns their number (0 = none).
  virtual int GetStartCommand(char* buffer) = 0;

  // Devices own their protocol through this interface and delete it so.
  virtual ~GPSProtocol() = default;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_PROTOCOL_GPS_PROTOCOL_H_
