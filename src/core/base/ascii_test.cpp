#include "core/base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick::core::ascii {
namespace {

TEST(AsciiTest, HexValuesOfBothCasesAndNothingElse) {
  // The digits written out, so that the expectation is no copy of the arithmetic under test.
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    std::size_t at = kLower.find(c);
    if (at == std::string_view::npos) at = kUpper.find(c);
    const int expected = at == std::string_view::npos ? -1 : static_cast<int>(at);
    EXPECT_EQ(hex_value(c), expected) << byte;
    if (expected >= 0) {
      EXPECT_EQ(hex_value(kUpperHexDigits[expected]), expected);
      EXPECT_EQ(hex_value(kLowerHexDigits[expected]), expected);
    }
  }
}

TEST(AsciiTest, CaseFoldsOnlyTheLettersAToZ) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"Transfer-Encoding", "transfer-encoding", true},
      {"CHUNKED", "chunked", true},
      {"close", "close ", false},
      {"@[`{", "`{@[", false},          // the bytes beside the letters are no letters' other case
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII, not folded
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(to_lower("URN:UUID:Ab-\xC3\x89"), "urn:uuid:ab-\xC3\x89");
  EXPECT_TRUE(starts_with_ignoring_case("URN:uuid:0", "urn:uuid:"));
  EXPECT_FALSE(starts_with_ignoring_case("urn:uui", "urn:uuid:"));
}

}  // namespace
}  // namespace tarnwick::core::ascii
