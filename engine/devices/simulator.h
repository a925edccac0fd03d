// A receiver that needs no hardware: once a second it moves a fix a small
// step from a chosen city and writes it straight into the fix store.
//
// Its ports are the cities of the city table, so the start is picked as a
// COM port is. The track runs diagonally and turns a quarter whenever the
// tick count's tens change phase; speed, course, fix mode and satellite
// count are drawn from the tick count too, so the figures move the way a
// real receiver's do and clients have something to show.
//
// Runs on the engine's window thread: the 1000 ms timer is a thread timer
// of the thread that calls Start.
#ifndef KVGPS_ENGINE_DEVICES_SIMULATOR_H_
#define KVGPS_ENGINE_DEVICES_SIMULATOR_H_

#include <cstdint>

#include "contract/gps_fix.h"
#include "engine/devices/gps_device.h"

namespace kvgps {

class CGPSDevSimulator : public GPSDevice {
 public:
  static constexpr UINT kTickPeriodMs = 1000;
  static constexpr uint32_t kModelFlags = 0x18;  // no sky view, loggable

  // `step`: movement per tick on each axis, 1/100000 degree.
  explicit CGPSDevSimulator(int32_t step);

  void Destroy() override;
  int GetPortCount() override;
  // The city name for 0..134, else an empty text.
  void GetPortName(int index, std::u16string* out) override;
  void ResolvePortName(std::u16string_view name, std::u16string* out) override;
  void GetPortHint(std::u16string* out) override;
  // Selects the city of that exact name; false for null or an unknown name.
  bool Open(const char16_t* port) override;
  // Forgets the city; a running timer goes on until Stop.
  void Close() override;
  void SetSink(GPSFixStore* sink) override;
  // (Re)starts the timer and puts the fix back at the selected city.
  bool Start() override;
  void Stop() override;
  // Moves the fix there, only while "[In Loco]" is selected.
  void SetInitPosition(int lat, int lon, int seconds) override;
  void SetInitPositionMode(int lat, int lon, unsigned reset_bits) override;
  uint32_t GetModelFlags() override;
  // Recording a simulation is not supported.
  bool StartLog(std::u16string_view path) override;
  int StopLog() override;
  int GetIdleCount() override;
  HWND GetDataWindow() override;

  // One simulation step at tick count `tick`; the timer calls it each
  // second, tests call it with the ticks they choose.
  void Tick(DWORD tick);

  // The simulated record, for tests.
  const GPSFix& fix() const { return fix_; }

 private:
  ~CGPSDevSimulator() override;

  static void OnTimer(void* self, DWORD tick);

  int32_t step_;
  int cityIndex_ = -1;
  GPSFixStore* sink_ = nullptr;
  GPSFix fix_{};
  uintptr_t simTimer_ = 0;
  int32_t dirLat_ = 1;
  int32_t dirLon_ = -1;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_SIMULATOR_H_
