// Appends one JSON object to a caller's string, member by member.
//
// The reports go out many times a second to every watching client, so the
// writer allocates nothing of its own: a caller that clears and reuses one
// string pays for its growth once. Numbers are written from the engine's
// fixed-point integers digit by digit, so a report never shows a binary
// rounding artefact ("46.49829", not "46.498290000000004").
#ifndef KVGPS_ENGINE_GPSD_JSON_OUT_H_
#define KVGPS_ENGINE_GPSD_JSON_OUT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kvgps {

class JsonOut {
 public:
  // Writes the opening brace; `out` must outlive this object.
  explicit JsonOut(std::string* out);

  void String(std::string_view name, std::string_view value);
  void Int(std::string_view name, int64_t value);
  void Bool(std::string_view name, bool value);
  // `scaled` / 10^decimals, written with exactly `decimals` digits after the
  // point (1..9): Fixed("lat", -4649829, 5) writes "lat":-46.49829.
  void Fixed(std::string_view name, int64_t scaled, int decimals);

  // A member whose value the caller writes next, raw (an array, an object).
  void Name(std::string_view name);
  // Separates the elements of an array the caller is writing.
  void ArraySeparator();
  // Writes the closing brace. The object is complete only after it.
  void Close();

  // Quotes and escapes `value` as a JSON string. Control characters are
  // escaped; bytes that are not valid UTF-8 become U+FFFD, so text that came
  // from a client can never make a report unreadable.
  static void AppendString(std::string* out, std::string_view value);

 private:
  std::string* const out_;
  bool first_ = true;
};

}  // namespace kvgps

#endif  // KVGPS_ENGINE_GPSD_JSON_OUT_H_
