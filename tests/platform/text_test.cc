/*
 * Tests the text helpers. ToUtf8 and ToUtf16 convert between UTF-8 and UTF-16 and turn malformed
 * input into U+FFFD. WideToNarrow writes UTF-8 into a fixed buffer without splitting a character.
 * The wide-string helpers compare with only ASCII case folded, and copy with truncation.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvgps {
namespace {

TEST(Text, RoundTripsAcrossPlanes) {
  std::u16string wide = u"Zürich \u6771\u4eac \U0001F30D";
  EXPECT_EQ(ToUtf16(ToUtf8(wide)), wide);
  EXPECT_EQ(ToUtf8(u"S\u00e3o Paulo"), "S\xc3\xa3o Paulo");
}

TEST(Text, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf16("a\xC3"), u"a\uFFFD");                    // truncated sequence
  EXPECT_EQ(ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong slash
  EXPECT_EQ(ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(Text, NarrowingNeverSplitsACharacter) {
  struct Case {
    size_t capacity;
    const char* expected;
  } cases[] = {
      {0, nullptr},
      {1, ""},
      {2, "a"},
      {3, "a"},
      {4, "a\xc3\xbc"},
      {5, "a\xc3\xbc"},
      {8, "a\xc3\xbc\xf0\x9f\x8c\x8d"},
      {64, "a\xc3\xbc\xf0\x9f\x8c\x8d"},
  };
  for (const auto& c : cases) {
    char buf[64];
    memset(buf, 'x', sizeof buf);
    // The source is 1+2+4 UTF-8 bytes. Capacity counts the NUL, so capacity 3 keeps only "a": ü
    // needs 2 more bytes plus the NUL. Capacity 8 fits all 7 bytes and the NUL.
    size_t n = WideToNarrow(u"a\u00fc\U0001F30D", buf, c.capacity);
    if (!c.expected) {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(buf[0], 'x') << "capacity 0 must write nothing";
      continue;
    }
    EXPECT_STREQ(buf, c.expected) << "capacity " << c.capacity;
    EXPECT_EQ(n, strlen(c.expected));
  }
}

TEST(Text, NamesCompareWithoutAsciiCase) {
  EXPECT_TRUE(WideEqualsNoCase(u"Drivers\\Active", u"DRIVERS\\active"));
  EXPECT_FALSE(WideEqualsNoCase(u"COM1:", u"COM1"));
  EXPECT_FALSE(WideEqualsNoCase(u"\u00c4", u"\u00e4"));  // only ASCII folds
  char16_t buf[4];
  // A capacity of 4 leaves room for three characters and the NUL.
  WideCopy(buf, 4, u"COM12:");
  EXPECT_EQ(std::u16string(buf), u"COM");
  EXPECT_EQ(WideLength(buf), 3u);
}

}  // namespace
}  // namespace kvgps
