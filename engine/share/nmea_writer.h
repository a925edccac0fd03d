// NMEA 0183 text made from a stored fix record, for programs that can only
// read a receiver's sentences while the receiver talks SiRF binary, is
// simulated or is replayed from a log.
//
// One epoch is "$GPGGA", "$GPRMC", "$GPGSA", the "$GPGSV" group and
// "$GPVTG", laid out as NMEA 0183 version 2.2 has them (no mode indicator
// fields) and from the "GP" talker, which older readers insist on; a
// solution whose used satellites are of more than one system is a combined
// one, and its GGA, RMC, GSA and VTG come from "GN". Every
// line is at most 82 bytes with its CR LF, the limit strict readers enforce.
//
// A field whose validity bit is clear, or whose value its sentence cannot
// hold, is empty. Without a usable position GGA gives quality 0, RMC status
// V and GSA mode 1. With the satellite table valid but empty a single GSV
// says that none are in view, so readers clear their sky view; with it
// invalid there is no GSV. VTG is left out when neither speed nor course
// is known: an empty VTG would read as standing still.
//
// The engine's own reader (NMEAProtocol) gets back the record it would
// have made from a receiver. Where its arithmetic loses precision the
// writer picks, among texts that mean nearly the same value, one that it
// reads back as the stored integer:
// - Latitude and longitude: the reader keeps three decimals of a minute,
//   which reach 60% of the 1/100000-degree values, among them every value
//   it produces itself. Those come back exactly; the fourth decimal keeps
//   the text within 1/100000 degree of the value for readers that take it.
//   Any other value is written exactly and comes back one unit nearer 0.
// - Speed: the fewest hundredths of a knot from which a reader using the
//   exact 1.852 km/h gets back at least the stored km/h, which the engine's
//   reader (its factor is 1.8532) reads as the same km/h up to 1526 km/h;
//   above that, the middle of the knots it reads as those km/h.
// - HDOP: two decimals, or three ("1.055", the middle of what the stored
//   hundredths stand for) where single precision would read two as one
//   hundredth less.
// - Time keeps hundredths of a second; the date its two-digit year, so only
//   years 2000 to 2099 are written.
// - Satellites with prn 0 are empty slots and are skipped, so a table with
//   gaps comes back packed.
#ifndef KVGPS_ENGINE_SHARE_NMEA_WRITER_H_
#define KVGPS_ENGINE_SHARE_NMEA_WRITER_H_

#include <string>

#include "contract/gps_fix.h"

namespace kvgps {

// Appends the sentences of one epoch for `fix`, each "$GP<type>,...*HH"
// and CR LF. Called on a receiver's reader thread for every record, so
// nothing is allocated besides the growth of `out`.
void AppendNmeaEpoch(const GPSFix& fix, std::string* out);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_SHARE_NMEA_WRITER_H_
