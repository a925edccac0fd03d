/*
 * Builds JSON straight into the caller's string. The constructor writes the brace, Name puts a
 * comma before every member but the first, the typed members write their value after it, and Close
 * ends the object. AppendString passes valid UTF-8 through whole and replaces any other byte with
 * U+FFFD.
 */
#include "engine/gpsd/json_out.h"

#include <charconv>

namespace kvgps {

namespace {

void AppendUnsigned(std::string* out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->append(digits, end);
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0. Overlong
// forms and surrogates count as invalid, as a strict JSON reader counts them.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t len;
  // The second byte's range is narrowed by lead: E0 needs A0 or more to rule out overlong
  // three-byte forms, and ED stops at 9F to keep out surrogates. F0 needs 90 or more to rule out
  // overlong four-byte forms, and F4 stops at 8F to stay at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid; the later bytes need only be
  // continuation bytes, 80..BF.
  if (s.size() < len || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

JsonOut::JsonOut(std::string* out) : out_(out) { out_->push_back('{'); }

void JsonOut::Name(std::string_view name) {
  if (!first_) out_->push_back(',');
  first_ = false;
  AppendString(out_, name);
  out_->push_back(':');
}

void JsonOut::String(std::string_view name, std::string_view value) {
  Name(name);
  AppendString(out_, value);
}

void JsonOut::Int(std::string_view name, int64_t value) {
  Name(name);
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_->append(digits, end);
}

void JsonOut::Bool(std::string_view name, bool value) {
  Name(name);
  out_->append(value ? "true" : "false");
}

void JsonOut::Fixed(std::string_view name, int64_t scaled, int decimals) {
  Name(name);
  // Unsigned magnitude, so that the most negative value has one too.
  uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : scaled;
  if (scaled < 0) out_->push_back('-');
  // Fixed(x, -4649829, 5) gives unit 100000, integer part 46 and fraction 49829, written digit by
  // digit for places 10000 down to 1. Leading zeros survive: scaled 5 with two decimals gives
  // 0.05.
  uint64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  AppendUnsigned(out_, magnitude / unit);
  out_->push_back('.');
  uint64_t fraction = magnitude % unit;
  for (uint64_t place = unit / 10; place > 0; place /= 10) {
    out_->push_back(static_cast<char>('0' + fraction / place));
    fraction %= place;
  }
}

void JsonOut::ArraySeparator() { out_->push_back(','); }

void JsonOut::Close() { out_->push_back('}'); }

void JsonOut::AppendString(std::string* out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < value.size()) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out->append("\\u00");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
      ++i;
    } else if (c < 0x80) {
      out->push_back(static_cast<char>(c));
      ++i;
    } else if (size_t len = Utf8SequenceLength(value.substr(i)); len > 0) {
      out->append(value.substr(i, len));
      i += len;
    } else {
      out->append("\\ufffd");
      ++i;
    }
  }
  out->push_back('"');
}

}  // namespace kvgps
