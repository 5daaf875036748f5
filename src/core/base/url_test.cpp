#include "core/base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::core {
namespace {

// What an address normalises to; the normal form reads back as itself, so that the address
// shown is the one any later reader (a browser, curl) takes it for.
TEST(UrlTest, NormalFormReadsBackAsItself) {
  const struct {
    std::string text;
    std::string normal;
  } cases[] = {
      {"HTTPS://Example.ORG", "https://example.org/"},
      {"http://127.0.0.1:8/a/../b?q=1#f", "http://127.0.0.1:8/b?q=1#f"},
      // A host given as percent-encoded digits is an IPv4 number once decoded.
      {"HTTP:/48%33", "http://0.0.1.227/"},
      {"http://%31%32%37.0.0.1:9/x", "http://127.0.0.1:9/x"},
  };
  for (const auto& c : cases) {
    const auto parsed = url::parse_absolute(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.normal) << c.text;
    EXPECT_EQ(url::parse_absolute(*parsed).value_or(""), *parsed) << c.text;
    EXPECT_EQ(url::resolve("http://base.example/dir/", c.text).value_or(""), c.normal) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::core
