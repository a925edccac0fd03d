// The JSON writer: strings that stay valid JSON whatever bytes they hold,
// and fixed-point numbers written exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/gpsd/json_out.h"

namespace kvgps {
namespace {

TEST(JsonOutTest, StringsAreEscaped) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"/dev/ttyUSB0", R"("/dev/ttyUSB0")"},
      {"", R"("")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {std::string("a\0b\n\x1f\x7f", 6), R"("a\u0000b\u000a\u001f\u007f")"},
      {"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x9b\xb0",
       "\"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x9b\xb0\""},
      {"\xff\xfe", R"("\ufffd\ufffd")"},
      {"\xc3", R"("\ufffd")"},                                // cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonOut::AppendString(&out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonOutTest, MembersAndNumbers) {
  // The writer appends to out without clearing it, so the leading "[" survives and the first
  // member opens the object with "{".
  std::string out = "[";
  JsonOut json(&out);
  json.Int("i", std::numeric_limits<int64_t>::min());
  // Keys are not checked for duplicates: "b" is written twice.
  json.Bool("b", false);
  json.Fixed("a", 0, 1);
  // Fixed writes value divided by 10^digits with exactly that many decimals: -7 with 3 gives
  // -0.007, and 0 with 1 gives 0.0.
  json.Fixed("b", -7, 3);
  json.Fixed("c", 123456789, 9);
  // The most negative int64_t, which has no positive counterpart, still comes out exact with two
  // decimals.
  json.Fixed("d", std::numeric_limits<int64_t>::min(), 2);
  // Name writes only the key and colon, leaving the caller to append the value, here a raw empty
  // array.
  json.Name("e");
  out += "[]";
  json.Close();
  EXPECT_EQ(out, R"([{"i":-9223372036854775808,"b":false,"a":0.0,"b":-0.007,"c":0.123456789,)"
                 R"("d":-92233720368547758.08,"e":[]})");
}

}  // namespace
}  // namespace kvgps
