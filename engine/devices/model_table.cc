/*
 * Holds the fixed table of receiver models and the two ways to look a row up. Each row pairs a
 * display name with a device class, a baud rate, a port text, a protocol kind and two flag values.
 * The serial and expansion-pack rows give a baud, while the simulator, driver and log rows carry
 * 0; the driver and log devices talk to no port. GetModelName reads the table by position and
 * FindModel by name, and both return pointers into this static table, which stay valid for the
 * program's life.
 */
#include "engine/devices/model_table.h"

namespace kvgps {

// Names are stored by users as their receiver setting and listed by clients
// by position, so neither names nor order may change. The expansion-pack
// rows carry 4800 although their device always runs at 57600.
const GPSModel GPSModelTable[kModelCount] = {
    {u"Simulator", DeviceClass::kSimulator, 0, u"", ProtocolKind::kNone, 0x18, 0},
    {u"Kavrin Navigator GPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"Kavrin Wireless GPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x77, 0x77},
    {u"Kavrin GPS (iPAQ Sleeve)", DeviceClass::kExpansionPack, 4800, u"", ProtocolKind::kNmea, 0x33,
     0x33},
    {u"Ambicom GPS-CF", DeviceClass::kSerial, 4800, u"CFGPS", ProtocolKind::kNmea, 0x13, 0x13},
    {u"DeLORME TripMate", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"Destinator GPS", DeviceClass::kSerial, 19200, u"", ProtocolKind::kSirfBinary, 0x12, 0x12},
    {u"Emtac CRUX GPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"Emtac GPSJAQ", DeviceClass::kSerial, 4800, u"EMTAC GPSJAQ", ProtocolKind::kNmea, 0x33, 0x33},
    {u"Emtac Wireless GPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x37, 0x37},
    {u"Garmin Etrex", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"Garmin GPS12", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"Garmin GPSIII", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"GNS gpsCard CF II", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"Haicom GPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"Holux GM-200", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"Holux GM-210", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"Holux GM-270 CF", DeviceClass::kSerial, 4800, u"CF_CARD GENERIC", ProtocolKind::kNmea, 0x13,
     0x13},
    {u"NAVMAN GPS1000", DeviceClass::kExpansionPack, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NAVMAN GPS3000", DeviceClass::kExpansionPack, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NAVMAN GPS100", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"Pharos iGPS-180", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"Pocket CoPilot GPS Jacket", DeviceClass::kSerial, 4800, u"EMTAC GPSJAQ", ProtocolKind::kNmea,
     0x33, 0x33},
    {u"Pocket Track", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"PRETEC CompactGPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"PRETEC CompactGPS-LP", DeviceClass::kSerial, 4800, u"GPS port", ProtocolKind::kNmea, 0x13,
     0x13},
    {u"Rikaline GPS-6010", DeviceClass::kSerial, 4800, u"GPS port", ProtocolKind::kNmea, 0x13,
     0x13},
    {u"Scania Falcom A3D", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x18, 0x18},
    {u"StreetNav iGPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"SysOnChip GPS CF Plus", DeviceClass::kSerial, 57600, u"SysOnChip", ProtocolKind::kNmea, 0x13,
     0x13},
    {u"SysOnChip Serial GPS", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x13, 0x13},
    {u"NMEA 0183v2 4800", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NMEA 0183v2 9600", DeviceClass::kSerial, 9600, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NMEA 0183v2 19200", DeviceClass::kSerial, 19200, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NMEA 0183v2 38400", DeviceClass::kSerial, 38400, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NMEA 0183v2 57600", DeviceClass::kSerial, 57600, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NMEA 0183v2 115200", DeviceClass::kSerial, 115200, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"NMEA 0183v2 Bluetooth", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0x34, 0x34},
    {u"NMEA 0183v2 Driver", DeviceClass::kExtDriver, 0, u"", ProtocolKind::kNmea, 0x10, 0x10},
    {u"SiRF 4800", DeviceClass::kSerial, 4800, u"", ProtocolKind::kSirfBinary, 0x12, 0x12},
    {u"SiRF 9600", DeviceClass::kSerial, 9600, u"", ProtocolKind::kSirfBinary, 0x12, 0x12},
    {u"SiRF 19200", DeviceClass::kSerial, 19200, u"", ProtocolKind::kSirfBinary, 0x12, 0x12},
    {u"SiRF 38400", DeviceClass::kSerial, 38400, u"", ProtocolKind::kSirfBinary, 0x12, 0x12},
    {u"SiRF 57600", DeviceClass::kSerial, 57600, u"", ProtocolKind::kSirfBinary, 0x12, 0x12},
    {u"SiRF 115200", DeviceClass::kSerial, 115200, u"", ProtocolKind::kSirfBinary, 0x12, 0x12},
    {u"SiRF Bluetooth", DeviceClass::kSerial, 4800, u"", ProtocolKind::kSirfBinary, 0x36, 0x36},
    {u"SiRF Driver", DeviceClass::kExtDriver, 0, u"", ProtocolKind::kSirfBinary, 0x10, 0x10},
    {u"Luciflor AC", DeviceClass::kSerial, 4800, u"", ProtocolKind::kNmea, 0xB7, 0xB7},
    {u"Log (SiRF)", DeviceClass::kLogPlayer, 0, u"", ProtocolKind::kSirfBinary, 0x10, 0x10},
    {u"Log", DeviceClass::kLogPlayer, 0, u"", ProtocolKind::kNmea, 0x10, 0x10},
};

// Gives a row's name by its position, the order clients list it in; the text lives in the table's
// static storage, so callers may keep the pointer without copying it.
const char16_t* GetModelName(int index) {
  // Negative or past-the-end indices give null instead of reading outside the table: with the rows
  // as listed, 0 gives "Simulator" and -1 gives null.
  if (index < 0 || index >= kModelCount) return nullptr;
  return GPSModelTable[index].name;
}

// Finds the row whose name equals `name` exactly, case included: u"Log" finds the last row, not
// "Log (SiRF)", and u"log" finds nothing.
const GPSModel* FindModel(std::u16string_view name) {
  for (const GPSModel& model : GPSModelTable) {
    // Every name appears once in the table, so the first match is the only one; comparing the view
    // with the stored text compares whole strings, not prefixes.
    if (name == model.name) return &model;
  }
  // A name no row carries gives null, which callers must check before reading any field of the
  // row.
  return nullptr;
}

}  // namespace kvgps
