#include "core/base/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::core {
namespace {

TEST(PercentEncodingTest, EachSetKeepsItsOwnCharacters) {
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
  EXPECT_EQ(encode_query_pairs({{"a b/c", "x&y=z"}, {"", ""}}, PercentEncodeSet::Component), "a%20b%2Fc=x%26y%3Dz&=");
  EXPECT_EQ(encode_query_pairs({}, PercentEncodeSet::Form), "");
}

}  // namespace
}  // namespace tarnwick::core
