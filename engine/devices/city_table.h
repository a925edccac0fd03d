// The simulator's starting places: 134 cities and "[In Loco]", the place the
// engine supplies. The simulator lists them as its ports, so a user picks a
// starting city exactly as a COM port is picked.
#ifndef KVGPS_ENGINE_DEVICES_CITY_TABLE_H_
#define KVGPS_ENGINE_DEVICES_CITY_TABLE_H_

#include <cstdint>
#include <string_view>

namespace kvgps {

struct City {
  const char16_t* name;  // shown to the user and stored as the port name
  int32_t lon;           // 1/100000 degree, east positive
  int32_t lat;           // 1/100000 degree, north positive
};

constexpr int kCityCount = 135;
// The last entry: starts at (0, 0) and takes the position the engine gives.
constexpr int kInLocoIndex = 134;

extern const City kCityTable[kCityCount];

// The index of the city called exactly `name` (case counts), or -1.
int FindCity(std::u16string_view name);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_CITY_TABLE_H_
