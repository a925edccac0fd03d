// The COM ports a serial device offers, each under the most telling name
// the registry gives it.
//
// The list is read from "Drivers\Active" (see platform/active_drivers.h),
// one entry per driver whose "Name" begins with "COM", in the registry's
// order, at most kCapacity of them. An entry shows
//  - the card's Plug and Play identifier ("PnpId"), its last five characters
//    (a checksum) cut off and dashes turned into blanks, when there is one;
//  - else the "FriendlyName" of the driver's own key (named by "Key");
//  - else the plain "COM<n>:".
// An entry belongs to a USB driver when its identifier names "USB" or its
// driver's "Dll" begins with "usb" (any of three spellings).
//
// What users see and store is the display name; what is opened is always
// "COM<n>:", so either one designates a port.
#ifndef KVGPS_ENGINE_DEVICES_PORT_LIST_H_
#define KVGPS_ENGINE_DEVICES_PORT_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvgps {

class PortList {
 public:
  static constexpr size_t kCapacity = 24;
  // Longest display name, in UTF-16 units, without the NUL.
  static constexpr size_t kMaxNameChars = 91;

  // Reads the list anew, after bringing the automatic entries of
  // "Drivers\Active" up to date. True when at least one port was found.
  bool Build();

  int GetPortCount() const { return static_cast<int>(entries_.size()); }
  // Copies the display name of entry `index`; outside the list `out` is
  // left as it was.
  void GetPortName(int index, std::u16string* out) const;
  // The entry `name` designates: the first whose display name equals it
  // exactly, else the first with the COM number of a "COM<n>:" text within
  // `name` (the colon is required). Writes "COM<n>:" into `com_name` and
  // answers the index; -1 when no entry matches, `com_name` untouched.
  int FindPort(std::u16string_view name, std::u16string* com_name) const;
  // The display name of the port `name` designates, else `name` itself.
  void ResolvePortName(std::u16string_view name, std::u16string* out) const;

  // Makes the list the one entry `name`, COM number `number`, not USB,
  // whatever the machine has.
  void SetSingle(std::u16string_view name, int32_t number);

  int number(int index) const { return entries_[index].number; }
  bool is_usb(int index) const { return entries_[index].usb; }

 private:
  struct Entry {
    std::u16string name;
    int32_t number;
    bool usb;
  };
  std::vector<Entry> entries_;
};

// The port of a receiver built into an expansion pack or sleeve: the "Name"
// of the first driver in "Drivers\Active" that is the expansion pack's own
// (its "Key" names "Drivers\OptPack\0100") or a NAVMAN card (its "PnpId"
// names "NAVMAN"). A "Name" longer than kMaxExpansionPortBytes counts as
// missing. False, with "COM1:" in `name`, when no driver is found.
constexpr size_t kMaxExpansionPortBytes = 92;
bool FindExpansionPackPort(std::u16string* name);

}  // namespace kvgps

#endif  // KVGPS_ENGINE_DEVICES_PORT_LIST_H_
