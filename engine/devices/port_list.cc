#include "engine/devices/port_list.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/active_drivers.h"
#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/registry_values.h"
#include "platform/text.h"

namespace kvgps {

namespace {

// Byte limits of what a port entry may hold; a longer value is not read
// and counts as missing.
constexpr DWORD kMaxTextBytes = 184;
constexpr DWORD kMaxDllBytes = 128;
// Driver subkeys have short names ("COM1", "BTD0"); room for 12 characters.
constexpr DWORD kMaxSubkeyChars = 12;
// The expansion-pack lookup reads subkey names of up to 256 characters.
constexpr DWORD kMaxPackSubkeyChars = 256;

// What marks the driver of a receiver in an expansion pack.
constexpr std::u16string_view kPackDriverKey = u"Drivers\\OptPack\\0100";
constexpr std::u16string_view kPackCardId = u"NAVMAN";

// The decimal number at the start of `text`, read as the C library's atoi
// reads it (blanks, a sign, digits), held within the range of an int.
int32_t LeadingNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t n = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    n = std::min<int64_t>(n * 10 + (text[i] - u'0'), int64_t{INT32_MAX} + 1);
  }
  return static_cast<int32_t>(std::clamp<int64_t>(negative ? -n : n, INT32_MIN, INT32_MAX));
}

std::u16string ComName(int32_t number) { return u"COM" + ToUtf16(std::to_string(number)) + u":"; }

bool BeginsWithUsb(std::u16string_view dll) {
  std::u16string_view head = dll.substr(0, 3);
  return head == u"usb" || head == u"USB" || head == u"Usb";
}

}  // namespace

void PortList::SetSingle(std::u16string_view name, int32_t number) {
  entries_.assign(1, Entry{std::u16string(name), number, false});
}

bool PortList::Build() {
  entries_.clear();
  RefreshActiveDrivers();
  RegKey active;
  if (!active.Open(HKEY_LOCAL_MACHINE, kActiveDriversKey)) return false;
  for (DWORD i = 0; entries_.size() < kCapacity; ++i) {
    char16_t subkey[kMaxSubkeyChars + 1];
    DWORD chars = kMaxSubkeyChars + 1;
    LONG err = RegEnumKeyExW(active.get(), i, subkey, &chars, nullptr, nullptr, nullptr, nullptr);
    // A name too long to read is one driver skipped; it must not hide the
    // drivers enumerated after it.
    if (err == ERROR_MORE_DATA) continue;
    if (err != ERROR_SUCCESS) break;
    RegKey entry;
    std::u16string name;
    if (!entry.Open(active.get(), subkey) ||
        !ReadRegText(entry.get(), u"Name", kMaxTextBytes, &name) || name.rfind(u"COM", 0) != 0) {
      continue;
    }
    const int32_t number = LeadingNumber(std::u16string_view(name).substr(3));

    std::u16string text;
    if (ReadRegText(entry.get(), u"PnpId", kMaxTextBytes, &text)) {
      // The last five characters are the card's checksum ("-ABCD").
      if (text.size() > 5) {
        text.resize(text.size() - 5);
        for (char16_t& c : text) {
          if (c == u'-') c = u' ';
        }
      }
      const bool usb = text.find(u"USB") != std::u16string::npos;
      entries_.push_back(Entry{std::move(text), number, usb});
      continue;
    }
    bool usb = false;
    RegKey driver;
    if (ReadRegText(entry.get(), u"Key", kMaxTextBytes, &text) &&
        driver.Open(HKEY_LOCAL_MACHINE, text.c_str())) {
      std::u16string dll;
      usb = ReadRegText(driver.get(), u"Dll", kMaxDllBytes, &dll) && BeginsWithUsb(dll);
      if (ReadRegText(driver.get(), u"FriendlyName", kMaxTextBytes, &text)) {
        entries_.push_back(Entry{std::move(text), number, usb});
        continue;
      }
    }
    entries_.push_back(Entry{ComName(number), number, usb});
  }
  return !entries_.empty();
}

void PortList::GetPortName(int index, std::u16string* out) const {
  if (index >= 0 && index < GetPortCount()) *out = entries_[index].name;
}

int PortList::FindPort(std::u16string_view name, std::u16string* com_name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name != name) continue;
    if (entries_[i].number == -1) break;
    *com_name = ComName(entries_[i].number);
    return static_cast<int>(i);
  }
  const size_t at = name.find(u"COM");
  if (at == std::u16string_view::npos) return -1;
  const std::u16string_view text = name.substr(at);
  const bool colon = (text.size() > 4 && text[4] == u':') || (text.size() > 5 && text[5] == u':');
  if (!colon) return -1;
  const int32_t number = LeadingNumber(text.substr(3));
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].number != number) continue;
    *com_name = ComName(number);
    return static_cast<int>(i);
  }
  return -1;
}

bool FindExpansionPackPort(std::u16string* name) {
  *name = u"COM1:";
  RefreshActiveDrivers();
  RegKey active;
  if (!active.Open(HKEY_LOCAL_MACHINE, kActiveDriversKey)) return false;
  for (DWORD i = 0;; ++i) {
    char16_t subkey[kMaxPackSubkeyChars + 1];
    DWORD chars = kMaxPackSubkeyChars + 1;
    LONG err = RegEnumKeyExW(active.get(), i, subkey, &chars, nullptr, nullptr, nullptr, nullptr);
    if (err == ERROR_MORE_DATA) continue;
    if (err != ERROR_SUCCESS) return false;
    RegKey entry;
    if (!entry.Open(active.get(), subkey)) continue;
    std::u16string text;
    const bool pack = (ReadRegText(entry.get(), u"Key", kMaxTextBytes, &text) &&
                       text.find(kPackDriverKey) != std::u16string::npos) ||
                      (ReadRegText(entry.get(), u"PnpId", kMaxTextBytes, &text) &&
                       text.find(kPackCardId) != std::u16string::npos);
    if (pack && ReadRegText(entry.get(), u"Name", kMaxExpansionPortBytes, name)) return true;
  }
}

void PortList::ResolvePortName(std::u16string_view name, std::u16string* out) const {
  std::u16string com_name;
  int index = FindPort(name, &com_name);
  *out = index >= 0 ? entries_[index].name : std::u16string(name);
}

}  // namespace kvgps
