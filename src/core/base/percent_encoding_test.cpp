/*
 * Pins the exact output of the encoders and decoder. One shared string shows how the four sets
 * differ, tables cover malformed escapes and the plus sign, and a loop over all byte values ties
 * append_percent_encoded to percent_decode.
 */
#include "core/base/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick::core {
namespace {

TEST(PercentEncodingTest, EachSetKeepsItsOwnCharacters) {
  // Holds punctuation, a blank, two control bytes and a two-byte UTF-8 letter, which comes out as
  // two escapes, %C3%A9. Changing it means changing all four expected strings.
  const std::string all = "aZ09-._~*!$&'()+,;=:@/?#[]% \"<>\\^`{|}\x7f\x01é";
  EXPECT_EQ(
      percent_encode(all, PercentEncodeSet::Form),
      "aZ09-._%7E*%21%24%26%27%28%29%2B%2C%3B%3D%3A%40%2F%3F%23%5B%5D%25+%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01%C3%A9");
  EXPECT_EQ(
      percent_encode(all, PercentEncodeSet::Component),
      "aZ09-._~%2A%21%24%26%27%28%29%2B%2C%3B%3D%3A%40%2F%3F%23%5B%5D%25%20%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01%C3%A9");
  EXPECT_EQ(percent_encode(all, PercentEncodeSet::PathSegment),
            "aZ09-._~*!$&'()+,%3B=:@%2F%3F%23%5B%5D%25%20%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01%C3%A9");
  EXPECT_EQ(percent_encode(all, PercentEncodeSet::Fragment),
            "aZ09-._~*!$&'()+,;=:@/?#[]%%20%22%3C%3E\\^%60{|}%7F%01%C3%A9");
}

TEST(PercentEncodingTest, QueryPairsAreEncodedOnBothSidesAndJoined) {
  // The pair of empty strings still yields "=", hence the "&=" at the end.
  EXPECT_EQ(encode_query_pairs({{"a b/c", "x&y=z"}, {"", ""}}, PercentEncodeSet::Component), "a%20b%2Fc=x%26y%3Dz&=");
  EXPECT_EQ(encode_query_pairs({}, PercentEncodeSet::Form), "");
}

TEST(PercentEncodingTest, DecodingTakesOnlyWholeEscapesOfEitherCase) {
  // In "%%41" the first "%" has no digits of its own and is copied alone, which leaves "%41" to
  // decode to "A". The "%00end" case gives its length of 4 explicitly, because a view built from
  // the bare literal would stop at the zero byte.
  const struct {
    std::string_view text;
    bool plus_is_space;
    std::string_view decoded;
  } cases[] = {
      {"a%2Fb%2fc", false, "a/b/c"},
      {"%C3%A9%20x", false, "\xC3\xA9 x"},
      {"%00end", false, std::string_view("\0end", 4)},
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%zz%4g%", false, "%zz%4g%"},
      {"%%41", false, "%A"},
      {"a+b%2B", false, "a+b+"},
      {"a+b%2B", true, "a b+"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_is_space), c.decoded) << c.text;
}

TEST(PercentEncodingTest, EveryByteRoundTripsThroughItsEscape) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int byte = 0; byte < 256; ++byte) {
    std::string escaped;
    append_percent_encoded(escaped, static_cast<unsigned char>(byte));
    ASSERT_EQ(escaped.size(), 3u);
    // The digits are spelled out here rather than taken from the table the encoder uses, so an
    // error in that table would show.
    EXPECT_EQ(escaped, "%" + std::string(1, "0123456789ABCDEF"[byte >> 4]) + "0123456789ABCDEF"[byte & 0xF]);
    EXPECT_EQ(percent_decode(escaped), std::string(1, static_cast<char>(byte))) << escaped;
  }
}

}  // namespace
}  // namespace tarnwick::core
