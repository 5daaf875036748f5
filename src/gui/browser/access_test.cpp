/*
 * Checks the form and freshness of tokens, the comparison of whole secrets, and the exact match of
 * host and origin against the server's loopback address and port.
 */
#include "gui/browser/access.h"

#include <gtest/gtest.h>

namespace tarnwick::gui::browser {
namespace {

TEST(Access, TokensAreFreshHexOf32Bytes) {
  const auto a = random_token();
  const auto b = random_token();
  ASSERT_TRUE(a && b);
  // Each of the 32 bytes gives two hex digits.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Access, SecretsCompareWhole) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  EXPECT_FALSE(same_secret("abc", "ab"));
  EXPECT_FALSE(same_secret("", "a"));
}

TEST(Access, HostAndOriginMustNameTheServer) {
  const Access access("t", 4321);
  EXPECT_TRUE(access.host_allowed("127.0.0.1:4321"));
  // The match is by text, so another name for the same machine is refused.
  EXPECT_FALSE(access.host_allowed("localhost:4321"));
  EXPECT_FALSE(access.host_allowed("127.0.0.1:4322"));
  EXPECT_FALSE(access.host_allowed("evil.example"));
  EXPECT_TRUE(access.origin_allowed(std::nullopt));
  EXPECT_TRUE(access.origin_allowed(std::string("http://127.0.0.1:4321")));
  EXPECT_FALSE(access.origin_allowed(std::string("http://evil.example")));
  // Browsers send the text "null" for an opaque origin; it is a present value, unlike the absent
  // one above.
  EXPECT_FALSE(access.origin_allowed(std::string("null")));
}

}  // namespace
}  // namespace tarnwick::gui::browser
